#!/usr/bin/env bash
# The live display test: starts Xvfb on a free display number with its own auth file, runs the test
# program (which drives xdotool), and stops the server by its PID at the end, also on failure.
# Usage: run.sh TEST_PROGRAM [OUTPUT_DIR]
set -uo pipefail
program=$1
out=${2:-/tmp}
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || ! command -v xauth >/dev/null; then
    echo "skipped: xvfb or xdotool missing"
    exit 77
fi
mkdir -p "$out"
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
    n=$((n + 1))
    [ $n -gt 200 ] && { echo "no free display number"; exit 1; }
done
work=$(mktemp -d)
auth="$work/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -f "$auth" add ":$n" . "$cookie" >/dev/null 2>&1
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -auth "$auth" >"$work/xvfb.log" 2>&1 &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
    sleep 0.1
done
export DISPLAY=":$n" XAUTHORITY="$auth" RWD_DISPLAY_TEST_DIR="$out"
unset RWD_UI_DISPLAY
timeout 120 "$program"
