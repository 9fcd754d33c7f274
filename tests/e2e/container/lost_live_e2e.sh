#!/usr/bin/env bash
# RwdQuor on a live display (Xvfb, run by platform/ui/tests/display/run.sh) over the real chain
# (chain_site.sh), used as a person uses it: the tree built, "Sensors" and then "Temperatures" opened
# by clicks on their buttons, SERVER1's dmispd stopped (SIGSTOP, the call time-out 3 s), a click on the
# first temperature probe. The click is drawn and the program waits for the control's calls; then
# one box "Lost communication with server : SERVER1.  Exiting." is on the screen (its PNG), Enter
# answers it and the program ends with 0, no second box, no crash. Every step waits on what the
# program shows (rwdsnap dump), bounded. Output in OUT/container-lost-live.
# Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA; argument: the output folder.
set -uo pipefail
out=${1:-${RWD_DISPLAY_TEST_DIR:-/tmp}}/container-lost-live
rm -rf "$out"
mkdir -p "$out"
. "$(dirname "$0")/chain_site.sh"
chain_site
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }

RWD_MACHINE=CONSOLE RWD_UI_DISPLAY= RWD_DMI_CALL_TIMEOUT_MS=3000 RWD_UI_SNAPSHOT_SOCKET="$work/quor.sock" \
    "$bin/RwdQuor" "/addr:$address" /name:SERVER1 > "$out/stdout.txt" 2> "$out/stderr.txt" &
quor=$!
started+=("$quor")
xdotool search --sync --onlyvisible --name '^SERVER1 - Telemetrix Control$' >/dev/null 2>&1
check $? "the window by its caption"
screen() { "$bin/rwdsnap" dump "$quor" "$out/screen.txt" /screen >/dev/null 2>&1; }
shows() { screen && grep -qF -- "$1" "$out/screen.txt"; }
poll shows '"Ready"'
check $? "the tree built (the status bar says Ready)"
point() {  # point TEXT: the screen point of the tree item TEXT (its button when "button" follows)
    awk -v item="shown:\"$1\"" '
        $1 == "\"SysTreeView32\"" {inside = 1; depth = match($0, /[^ ]/); next}
        inside && match($0, /[^ ]/) <= depth {inside = 0}
        inside && index($0, item) {if (match($0, /at=[0-9]+,[0-9]+/)) {print substr($0, RSTART + 3, RLENGTH - 3); exit}}
    ' "$out/screen.txt" | tr , ' '
}
open_item() {  # a double click on the item's label opens it, as a person does
    local x y
    read -r x y < <(point "$1")
    [ -n "${x:-}" ] || return 1
    xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
}
open_item Sensors
poll shows 'shown:"Temperatures"'
check $? "Sensors opened: Temperatures shown"
open_item Temperatures
poll shows 'shown:"Baseboard Temp"'
check $? "Temperatures opened: its probes shown"
"$bin/rwdsnap" pid "$quor" "$out/before" >/dev/null 2>&1
kill -STOP "$(cat "$server/run/dmispd.pid")"
read -r px py < <(point "Baseboard Temp")
xdotool mousemove "${px:-0}" "${py:-0}" click 1
# The box is a window of its own on the screen; its text in the dump.
poll shows 'Lost communication with server : SERVER1.  Exiting.'
check $? "the lost-connection box is shown"
"$bin/rwdsnap" pid "$quor" "$out/box" >/dev/null 2>&1
check $? "PNGs of the windows with the box ($out/box)"
[ "$(grep -c 'Lost communication with server' "$out/screen.txt")" -ge 1 ]
check $? "the box's text"
xdotool key Return
timeout 30 tail --pid="$quor" -f /dev/null
if kill -0 "$quor" 2>/dev/null; then code=running; else wait "$quor"; code=$?; fi
started=()
kill -CONT "$(cat "$server/run/dmispd.pid")"
[ "$code" = 0 ]
check $? "the program ended with 0 after the box (got $code; stderr: $out/stderr.txt)"
! grep -q "Segmentation\|SIGSEGV" "$out/stderr.txt"
check $? "no crash"
