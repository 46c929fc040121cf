#!/usr/bin/env bash
# Left recordings finished by a start under Xvfb: from the start until the
# last of them is in the save folder, with the working folder free and beside
# a hold of the user's own on it (a process that keeps the folder's flock, as
# a stopped earlier start would). Several programs are measured in turn.
#   bench/left_beside_held_folder.sh [build-dir] [program...]   (default: build, <build-dir>/Tavol_m)
#   RUNS=5     starts of each program, free and held
#   LEFT=3     left recordings for each start
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
PROGRAMS=("$@")
[[ ${#PROGRAMS[@]} -gt 0 ]] || PROGRAMS=("$BUILD/Tavol_m")
RUNS=${RUNS:-5}
LEFT=${LEFT:-3}
for f in "${PROGRAMS[@]}"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
for tool in ffmpeg flock; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done

source bench/support/xvfb.sh

APP_PID=""
HOLD_PID=""
left_cleanup() {
  local p
  for p in $APP_PID $HOLD_PID; do kill -9 "$p" 2>/dev/null || true; done
  for p in $APP_PID $HOLD_PID; do wait "$p" 2>/dev/null || true; done
  bench_cleanup
}
trap left_cleanup EXIT
trap 'exit 130' INT TERM HUP

now_ms() { date +%s%3N; }

# One video of 12 frames, made once and copied for every left recording.
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 12 -c:v mpeg4 "$WORK/video.mkv"

# A home with $LEFT left recordings in its working folder, as an ended program left them.
make_home() {
  local home=$1 work i
  rm -rf "$home"
  work="$home/AppData/Local/Brenvik/Tavol-m/recordings"
  mkdir -p "$work" "$home/Desktop"
  for ((i = 1; i <= LEFT; i++)); do
    cp "$WORK/video.mkv" "$work/tavol_recording_Left0$i.mkv"
    echo "{\"started\":$((1741356300000 + i * 1000)),\"frames\":12,\"seconds\":1.2}" >"$work/tavol_recording_Left0$i.mkv.json"
  done
}

# One start of program $1 ("free" or "held" in $2): its ms until every left recording is saved, in RUN_MS.
one_start() {
  local program=$1 how=$2 home="$WORK/home" work t0
  make_home "$home"
  work="$home/AppData/Local/Brenvik/Tavol-m/recordings"
  if [[ "$how" == held ]]; then
    flock "$work" sleep 600 &
    HOLD_PID=$!
    until ! flock -n "$work" true; do sleep 0.01; done
  fi
  t0=$(now_ms)
  USERPROFILE="$home" HOME="$home" TMPDIR="$WORK" QT_QPA_PLATFORM=xcb "$program" >>"$WORK/program.log" 2>&1 &
  APP_PID=$!
  until [[ $(find "$home/Desktop" -name 'screen_record_*.mp4' | wc -l) -eq $LEFT &&
           -z $(find "$work" -name 'tavol_recording_*' -print -quit) ]]; do
    kill -0 "$APP_PID" 2>/dev/null || { echo "$program ended"; tail -n 20 "$WORK/program.log"; exit 1; }
    (($(now_ms) - t0 < 300000)) || { echo "$program left recordings unfinished"; exit 1; }
    sleep 0.02
  done
  RUN_MS=$(($(now_ms) - t0))
  kill -9 "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
  if [[ -n "$HOLD_PID" ]]; then
    kill "$HOLD_PID" 2>/dev/null || true
    wait "$HOLD_PID" 2>/dev/null || true
    HOLD_PID=""
  fi
}

median() { tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

printf '%-40s %8s %8s   (ms to the last of %d left recordings saved, median of %d)\n' program free held "$LEFT" "$RUNS"
for program in "${PROGRAMS[@]}"; do
  declare -A times=([free]="" [held]="")
  for ((r = 0; r < RUNS; r++)); do
    for how in free held; do
      one_start "$program" "$how"
      times[$how]+="$RUN_MS "
    done
  done
  printf '%-40s %8s %8s\n' "$program" "$(median <<<"${times[free]}")" "$(median <<<"${times[held]}")"
done
