#!/usr/bin/env bash
# scripts/run while Parlorix runs: it says so and builds nothing (and, with
# no display, starts nothing). The running copy is a listening socket where
# the product keeps its own.
set -euo pipefail
script="$1"
command -v python3 >/dev/null 2>&1 || { echo "no python3 to listen on a socket"; exit 77; }
command -v ss >/dev/null 2>&1 || { echo "no ss to look for the socket"; exit 77; }
scratch=$(mktemp -d)
listener=""
cleanup() {
  [[ -n $listener ]] && kill "$listener" 2>/dev/null
  rm -rf -- "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export XDG_DATA_HOME="$scratch/data" PARLORIX_PRODUCT_BUILD_DIR="$scratch/build"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_DATA_HOME/Parlorix"
socket="$XDG_DATA_HOME/Parlorix/engine.sock"
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen()
time.sleep(120)
' "$socket" &
listener=$!
for _ in $(seq 100); do
  ss -xlnH | awk '{print $5}' | grep -Fxq -- "$socket" && break
  sleep 0.1
done

status=0
"$script" >"$scratch/out" 2>"$scratch/err" || status=$?
[[ $status -eq 0 ]] || fail "ended with $status: $(cat "$scratch/err")"
grep -q "Parlorix is already running (it listens on $socket), so this run builds nothing." \
  "$scratch/out" || fail "said: $(cat "$scratch/out")"
[[ ! -e "$scratch/build" ]] || fail "a run beside a running copy began a build"

# Once it stops, the socket left behind does not count.
kill "$listener"
wait "$listener" 2>/dev/null || true
listener=""
[[ -S $socket ]] || fail "the socket file is gone; the stale case is not tested"
ss -xlnH | awk '{print $5}' | grep -Fxq -- "$socket" && fail "the socket still listens"
echo ok
