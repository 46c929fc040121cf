#!/usr/bin/env bash
# A second start of the program under Xvfb: from its start until its box
# ("already running") shows, while a first instance runs, idle and beside
# each load of bench/lock_load: another user's 100,000 flocks, another user's
# 2,000 processes, the user's own 500 processes (another user's need root).
# Each load starts before the first instances, so that a walk over /proc meets
# its processes before them. Several programs are measured in turn, one second
# start of each at a time, each with a first instance of its own.
#   bench/second_start.sh [build-dir] [program...]   (default: build, <build-dir>/Tavol_m)
#   RUNS=10            second starts of each program beside each load
#   RUNS_<load>=N      as many beside that load (e.g. RUNS_others_flocks=3)
#   LOADS="idle others_flocks others_processes own_processes"
#   JUDGE=1            then the judge alone (bench_lock_holder), beside the same loads
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
PROGRAMS=("$@")
[[ ${#PROGRAMS[@]} -gt 0 ]] || PROGRAMS=("$BUILD/Tavol_m")
LOAD_TOOL="$BUILD/bench/lock_load"
RUNS=${RUNS:-10}
LOADS=${LOADS:-idle others_flocks others_processes own_processes}
JUDGE=${JUDGE:-0}
for f in "$LOAD_TOOL" "${PROGRAMS[@]}"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
if [[ $(id -u) -ne 0 && "$LOADS" == *others_* ]]; then
  echo "another user's loads need root: left out"
  LOADS=$(tr ' ' '\n' <<<"$LOADS" | grep -v '^others_' | tr '\n' ' ')
fi

source bench/support/xvfb.sh

FIRST_PIDS=()
SECOND_PID=""
SECOND_MS=0
LOAD_TOOL_PID=""
second_start_cleanup() {
  local p
  for p in $SECOND_PID "${FIRST_PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  # The load tool kills its load on SIGTERM, as when its input closes.
  [[ -n "$LOAD_TOOL_PID" ]] && kill "$LOAD_TOOL_PID" 2>/dev/null || true
  for p in $SECOND_PID "${FIRST_PIDS[@]}" $LOAD_TOOL_PID; do wait "$p" 2>/dev/null || true; done
  bench_cleanup
}
trap second_start_cleanup EXIT
trap 'exit 130' INT TERM HUP

# A wait of a few milliseconds without starting a process.
mkfifo "$WORK/never"
exec {NEVER}<>"$WORK/never"
nap() { read -r -t "$1" -u "$NEVER" _ || true; }

now_ms() { date +%s%3N; }

# The first visible window of process $1 at least $2 by $3; nothing when none.
window_of() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    local WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    if ((WIDTH >= $2 && HEIGHT >= $3)); then
      echo "$w"
      return
    fi
  done
}

# Starts program $1 with home $2 and temporary folder $3 in the background (its pid in STARTED).
start_program() {
  USERPROFILE="$2" HOME="$2" TMPDIR="$3" QT_QPA_PLATFORM=xcb "$1" >>"$WORK/program.log" 2>&1 &
  STARTED=$!
}

# Starts the first instance of program number $1 and waits for its main window.
start_first() {
  local i=$1
  rm -rf "$WORK/home.$i" "$WORK/tmp.$i"
  mkdir -p "$WORK/home.$i" "$WORK/tmp.$i"
  start_program "${PROGRAMS[$i]}" "$WORK/home.$i" "$WORK/tmp.$i"
  FIRST_PIDS[$i]=$STARTED
  local until=$(($(now_ms) + 120000))
  until [[ -n "$(window_of "$STARTED" 400 280)" ]]; do
    kill -0 "$STARTED" 2>/dev/null || { echo "the first instance of ${PROGRAMS[$i]} ended"; exit 1; }
    (($(now_ms) < until)) || { echo "no main window of ${PROGRAMS[$i]}"; exit 1; }
    nap 0.02
  done
}

# One second start of program number $1: the ms until its box shows, in SECOND_MS.
second_start() {
  local i=$1 t0 w
  t0=$(now_ms)
  start_program "${PROGRAMS[$i]}" "$WORK/home.$i" "$WORK/tmp.$i"
  SECOND_PID=$STARTED
  while :; do
    w=$(window_of "$SECOND_PID" 50 50)
    [[ -n "$w" ]] && break
    kill -0 "$SECOND_PID" 2>/dev/null || { echo "the second start of ${PROGRAMS[$i]} ended without its box"; exit 1; }
    (($(now_ms) - t0 < 300000)) || { echo "no box from the second start of ${PROGRAMS[$i]}"; exit 1; }
    nap 0.002
  done
  local t1
  t1=$(now_ms)
  # A main window instead of the box: the guard let the second start through.
  if [[ -n "$(window_of "$SECOND_PID" 400 280)" ]]; then
    echo "the second start of ${PROGRAMS[$i]} was not refused"
    exit 1
  fi
  kill -9 "$SECOND_PID" 2>/dev/null || true
  wait "$SECOND_PID" 2>/dev/null || true
  SECOND_PID=""
  SECOND_MS=$((t1 - t0))
}

start_load() {
  [[ "$1" == idle ]] && return
  coproc LOAD { exec "$LOAD_TOOL" "$1"; }
  LOAD_TOOL_PID=$LOAD_PID
  local line=""
  read -r line <&"${LOAD[0]}" || true
  [[ "$line" == ready ]] || { echo "the load $1 was not made"; exit 1; }
}

stop_load() {
  [[ -z "$LOAD_TOOL_PID" ]] && return
  local pid=$LOAD_TOOL_PID
  eval "exec ${LOAD[1]}>&-"
  wait "$pid" 2>/dev/null || true
  LOAD_TOOL_PID=""
}

# How many processes /proc lists before process $1, and in all.
listed_before() {
  local before=0 all=0 e
  for e in /proc/[0-9]*; do
    e=${e#/proc/}
    ((all += 1))
    ((e < $1)) && ((before += 1))
  done
  echo "$before of $all"
}

stats() { sort -n | awk '{a[NR]=$1} END {printf "%6d %6d %6d", a[int((NR+1)/2)], a[1], a[NR]}'; }

declare -A RESULT
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for load in $LOADS; do
  runs_var="RUNS_$load"
  runs=${!runs_var:-$RUNS}
  start_load "$load"
  for i in "${!PROGRAMS[@]}"; do start_first "$i"; done
  for i in "${!PROGRAMS[@]}"; do
    echo "$load: first instance of ${PROGRAMS[$i]}: $(listed_before "${FIRST_PIDS[$i]}") processes listed before it"
  done
  declare -A times=()
  for r in $(seq "$runs"); do
    order=("${!PROGRAMS[@]}")
    ((r % 2 == 0)) && order=($(printf '%s\n' "${order[@]}" | sort -rn))
    for i in "${order[@]}"; do
      second_start "$i"
      times[$i]+="$SECOND_MS "
    done
  done
  for i in "${!PROGRAMS[@]}"; do
    RESULT["$load/$i"]="$(tr ' ' '\n' <<<"${times[$i]}" | grep . | stats) $runs"
    echo "$load: ${PROGRAMS[$i]}: ${times[$i]}(ms)"
  done
  for i in "${!PROGRAMS[@]}"; do
    kill -9 "${FIRST_PIDS[$i]}" 2>/dev/null || true
    wait "${FIRST_PIDS[$i]}" 2>/dev/null || true
  done
  FIRST_PIDS=()
  stop_load
  unset times
done

echo
echo "second start until its box shows (ms), load average now $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %-40s %6s %6s %6s %5s\n' load program median min max runs
for load in $LOADS; do
  for i in "${!PROGRAMS[@]}"; do
    read -r med min max runs <<<"${RESULT[$load/$i]}"
    printf '%-18s %-40s %6d %6d %6d %5d\n' "$load" "${PROGRAMS[$i]}" "$med" "$min" "$max" "$runs"
  done
done

if [[ "$JUDGE" == 1 && -x "$BUILD/bench/bench_lock_holder" ]]; then
  echo
  echo "the judge alone:"
  filter=$(tr ' ' '|' <<<"$LOADS" | sed 's/|$//')
  "$BUILD/bench/bench_lock_holder" --benchmark_filter="/($filter)/"
fi
