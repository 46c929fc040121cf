#!/usr/bin/env bash
# Builds icon.ico at the repository root from app-icon.svg beside this script.
# Needs ImageMagick (Debian package "imagemagick"). Output is byte-for-byte repeatable.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sizes=(16 24 32 48 64 256)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ImageMagick's own SVG renderer, so the result does not depend on installed delegates.
convert -background none -density 288 "msvg:$here/app-icon.svg" -strip "PNG32:$tmp/master.png"
frames=()
for s in "${sizes[@]}"; do
  convert "$tmp/master.png" -filter Lanczos -resize "${s}x${s}" -strip "PNG32:$tmp/$s.png"
  frames+=("$tmp/$s.png")
done
convert "${frames[@]}" -define png:exclude-chunks=date,time "$root/icon.ico"
echo "wrote $root/icon.ico (${sizes[*]})"
