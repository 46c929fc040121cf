#!/usr/bin/env bash
# Start-up time and idle memory of the real program under Xvfb, side by side
# with a bare Qt Widgets window built by the same toolchain.
#   bench/shell_startup.sh [build-dir]   (default: build; needs Tavol_m and bench/bare_qt_window)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
APP="$BUILD/Tavol_m"
BARE="$BUILD/bench/bare_qt_window"
RUNS=${RUNS:-5}
for f in "$APP" "$BARE"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done

source bench/support/xvfb.sh

now_ms() { date +%s%3N; }

# Starts "$@", waits until it has a visible window; prints "<ms to window> <RSS kB after 1.5 s idle>".
measure() {
  local home="$WORK/home.$RANDOM" tmp="$WORK/tmp.$RANDOM"
  mkdir -p "$home" "$tmp"
  local t0 pid t1 rss
  t0=$(now_ms)
  USERPROFILE="$home" HOME="$home" TMPDIR="$tmp" QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>&1 &
  pid=$!
  until [[ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)" ]]; do
    kill -0 "$pid" 2>/dev/null || { echo "process ended"; return 1; }
    sleep 0.005
  done
  t1=$(now_ms)
  sleep 2.5
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  [[ -n "${SMAPS_OUT:-}" ]] && cp "/proc/$pid/smaps" "$SMAPS_OUT.$(basename "$1").$RANDOM" 2>/dev/null || true
  kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  # A build from before the per-user lock leaves its single-instance objects
  # behind when killed; they are keyed on files in $tmp.
  for f in "$tmp"/qipc_*; do
    [[ -e "$f" ]] || continue
    read -r dev ino < <(stat -c '%d %i' "$f")
    key=$(printf '0x%08x' $(( (0x51 << 24) | ((dev & 0xff) << 16) | (ino & 0xffff) )))  # ftok(f, 'Q')
    ipcrm -M "$key" 2>/dev/null || true
    ipcrm -S "$key" 2>/dev/null || true
  done
  echo "$((t1 - t0)) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

app_t=(); app_m=(); bare_t=(); bare_m=()
for _ in $(seq "$RUNS"); do
  read -r t m < <(measure "$APP"); app_t+=("$t"); app_m+=("$m")
  read -r t m < <(measure "$BARE"); bare_t+=("$t"); bare_m+=("$m")
done

at=$(printf '%s\n' "${app_t[@]}" | median); am=$(printf '%s\n' "${app_m[@]}" | median)
bt=$(printf '%s\n' "${bare_t[@]}" | median); bm=$(printf '%s\n' "${bare_m[@]}" | median)
echo "runs: $RUNS (medians)"
echo "Tavol_m:        start to window shown ${at} ms, idle RSS ${am} kB"
echo "bare Qt window: start to window shown ${bt} ms, idle RSS ${bm} kB"
awk -v a="$am" -v b="$bm" 'BEGIN {printf "RSS ratio: %.2f (limit 1.50)\n", a / b}'
