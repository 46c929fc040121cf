#!/usr/bin/env bash
# The screenshot road on an X server of its own (Xvfb 1920x1080).
#   bench/screenshot_road.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
source bench/support/xvfb.sh
TMPDIR="$WORK" "$BUILD/bench/bench_screenshot_road"
