# Sourced by the benchmark scripts: a work folder and an X server of their
# own (Xvfb 1920x1080), both removed on exit. Sets WORK and exports DISPLAY.
WORK=$(mktemp -d)
XVFB_PID=""
bench_cleanup() {
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap bench_cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/fd" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/fd" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$WORK/fd")"
