#!/usr/bin/env bash
# A full-HD recording with the real program beside ffmpeg's x11grab, runs
# alternated in one X session of its own: frames, frames short of 30 a second,
# CPU per frame of each side.
#   bench/recording_pace.sh [build-dir] [seconds] [rounds]   (default: build, 20, 2)
# TAVOL_BENCH_CORES=6,7 runs the program, its helpers and ffmpeg on those cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BIN="$BUILD/bench/bench_recording_pace"
[[ -x "$BIN" ]] || { echo "missing $BIN (build first)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TMPDIR="$WORK" "$BIN" "${2:-20}" "${3:-2}"
