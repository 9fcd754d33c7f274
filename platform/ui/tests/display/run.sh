#!/usr/bin/env bash
# The live display test: starts Xvfb on a free display number with its own auth file, runs the test
# program (which drives xdotool), and stops the server by its PID at the end, also on failure.
# Usage: run.sh TEST_PROGRAM [OUTPUT_DIR]; the program has RWD_DISPLAY_TIMEOUT seconds (120) of real time;
# RWD_DISPLAY_SCREEN sets the screen (1024x768x24).
set -uo pipefail
program=$1
out=${2:-/tmp}
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "skipped: xvfb or xdotool missing"
    exit 77
fi
mkdir -p "$out"
work=$(mktemp -d)
auth="$work/Xauthority"
# One MIT-MAGIC-COOKIE-1 entry for any address and any display number (the number is Xvfb's choice).
{ printf '\377\377\000\000\000\000\000\022MIT-MAGIC-COOKIE-1\000\020'; head -c 16 /dev/urandom; } >"$auth"
# Xvfb picks a free display number itself and writes it to fd 3 (no race with other servers). With
# -noreset it does not reset when its last client leaves: a program connecting during a reset (after
# an xdotool call, before the program under test is up) would be refused and stay headless.
Xvfb -displayfd 3 -screen 0 "${RWD_DISPLAY_SCREEN:-1024x768x24}" -nolisten tcp -noreset -auth "$auth" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
n=
for _ in $(seq 300); do
    n=$(tr -dc '0-9' <"$work/display" 2>/dev/null)
    [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
    # No X server to be had is a skip, not a failure.
    kill -0 "$xvfb" 2>/dev/null || { echo "skipped: Xvfb did not start:"; cat "$work/xvfb.log"; exit 77; }
    sleep 0.1
done
[ -n "$n" ] || { echo "skipped: Xvfb gave no display number"; exit 77; }
export DISPLAY=":$n" XAUTHORITY="$auth" RWD_DISPLAY_TEST_DIR="$out"
unset RWD_UI_DISPLAY
timeout "${RWD_DISPLAY_TIMEOUT:-120}" "$program"
