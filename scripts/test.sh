#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test twice: a normal
# build, then one with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

JOBS=$(nproc)
XVFB_PIDS=()
WINE_TMP=""
cleanup() {
  if [[ -n "$WINE_TMP" ]]; then
    WINEPREFIX="$WINE_TMP/prefix" timeout 30 wineserver -k 2>/dev/null || true
    rm -rf "$WINE_TMP"
  fi
  for pid in "${XVFB_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts an X server of its own and prints its display.
start_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  XVFB_PIDS+=($!)
  for _ in $(seq 100); do [[ -s "$fdfile" ]] && break; sleep 0.1; done
  echo ":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
}

# One X server for the tests that need a display; the end-to-end tests start their own.
start_xvfb >/tmp/tavol_display.$$ && DISPLAY=$(cat /tmp/tavol_display.$$) && rm -f /tmp/tavol_display.$$
export DISPLAY
echo "Xvfb on $DISPLAY"

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j"$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 600
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The platform layer cross-compiled for Windows, its contract suite run under
# Wine with a prefix in a temporary folder and an X server of its own.
run_wine_contract() {
  local start=$SECONDS
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOL_PLATFORM_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
  cmake --build build-win -j"$JOBS"
  WINE_TMP=$(mktemp -d)
  local wine_display
  start_xvfb >"$WINE_TMP/display"
  wine_display=$(cat "$WINE_TMP/display")
  (
    export DISPLAY="$wine_display" WINEPREFIX="$WINE_TMP/prefix" WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
    if ! timeout 300 wineboot -i >"$WINE_TMP/wineboot.log" 2>&1; then
      echo "wineboot failed:"; tail -n 20 "$WINE_TMP/wineboot.log"; exit 1
    fi
    timeout 60 wineserver -w || true
    ctest --test-dir build-win --output-on-failure --timeout 600
  )
  # The cases Wine cannot run, each with the call it lacks.
  grep -h -A1 ": Skipped$" build-win/Testing/Temporary/LastTest.log | grep -v -e ": Skipped$" -e "^--$" || true
  echo "Wine contract suite: $((SECONDS - start)) s"
}
run_wine_contract

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVOL_SANITIZE=ON -DTAVOL_BUILD_BENCH=OFF
