#!/usr/bin/env bash
# Resident memory of the real program read from outside: idle in the tray,
# after five screenshots, after a recording has been saved, and a bare Qt
# window of the same run. The benchmark starts its own X server.
#   bench/memory_after_use.sh [build-dir] [recording seconds]   (default: build, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SECONDS_RECORDED=${2:-10}
BIN="$BUILD/bench/bench_memory_after_use"
[[ -x "$BIN" ]] || { echo "missing $BIN (build first)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TMPDIR="$WORK" "$BIN" "$SECONDS_RECORDED"
