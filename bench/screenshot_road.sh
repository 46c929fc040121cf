#!/usr/bin/env bash
# The screenshot road on an X server of its own (Xvfb 1920x1080).
#   bench/screenshot_road.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
WORK=$(mktemp -d)
XVFB_PID=""
cleanup() {
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/fd" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/fd" ]] && break; sleep 0.05; done
DISPLAY=":$(head -n1 "$WORK/fd")" TMPDIR="$WORK" "$BUILD/bench/bench_screenshot_road"
