#!/usr/bin/env bash
# RwdQuor on a live display (Xvfb, run by platform/ui/tests/display/run.sh) over the real chain
# (chain_site.sh), used as a person uses it: the tree built, "Sensors" and then "Temperatures" opened
# by clicks on their buttons, SERVER1's dmispd stopped (SIGSTOP, the call time-out 3 s), a click on the
# first temperature probe (or, with the argument "refresh", F5 on the Temperatures folder, whose
# list the refresh reads again while the status walk meets the loss too). The click is drawn and the
# program waits for the control's calls; then one box "Lost communication with server : SERVER1.
# Exiting." is on the screen (its PNG) and stays there until the person answers it; the program
# then ends with 0, no second box, no crash. Every step waits on what the program shows (rwdsnap
# dump), bounded. Output in OUT/container-lost-live (OUT/container-lost-live-refresh).
# Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA, RWD_LOST_WAY (the way: "click", the default, or
# "refresh"); argument: the output folder.
set -uo pipefail
way=${RWD_LOST_WAY:-click}
out=${1:-${RWD_DISPLAY_TEST_DIR:-/tmp}}/container-lost-live$([ "$way" = click ] || echo "-$way")
rm -rf "$out"
mkdir -p "$out"
. "$(dirname "$0")/chain_site.sh"
chain_site
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }

RWD_MACHINE=CONSOLE RWD_UI_DISPLAY= RWD_DMI_CALL_TIMEOUT_MS=3000 RWD_UI_SNAPSHOT_SOCKET="$work/quor.sock" \
    "$bin/RwdQuor" "/addr:$address" /name:SERVER1 > "$out/stdout.txt" 2> "$out/stderr.txt" &
quor=$!
started+=("$quor")
poll xdotool search --onlyvisible --name '^SERVER1 - Telemetrix Control$' >/dev/null 2>&1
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
open_item() {  # a click on the item's label, then (once it is selected) the Right key opens it
    local x y
    read -r x y < <(point "$1")
    [ -n "${x:-}" ] || return 1
    xdotool mousemove "$x" "$y" click 1
    poll shows "sel=shown:\"$1\"" || return 1
    xdotool key Right
}
in_tree() { screen && [ -n "$(point "$1")" ]; }  # the item is on the screen in the tree
open_item Sensors
poll in_tree Temperatures
check $? "Sensors opened: Temperatures shown in the tree"
open_item Temperatures
poll in_tree "Baseboard Temp"
check $? "Temperatures opened: its probes shown in the tree"
mkdir -p "$out/before" "$out/box"
"$bin/rwdsnap" pid "$quor" "$out/before" >/dev/null 2>&1
check $? "PNGs of the window before ($out/before)"
kill -STOP "$(cat "$server/run/dmispd.pid")"
if [ "$way" = refresh ]; then
    xdotool key F5
else
    read -r px py < <(point "Baseboard Temp")
    xdotool mousemove "${px:-0}" "${py:-0}" click 1
fi
# The box is a window of its own on the screen; its text in the dump.
poll shows 'Lost communication with server : SERVER1.  Exiting.'
check $? "the lost-connection box is shown"
"$bin/rwdsnap" pid "$quor" "$out/box" > "$out/box.txt" 2>&1
check $? "PNGs of the windows with the box ($out/box)"
[ "$(grep -c 'Lost communication with server' "$out/screen.txt")" -ge 1 ]
check $? "the box's text"
# Nothing but the person answers it: the program's other reads meet the same time-out within moments
# of the first, and a box the program took away itself would be gone from the next dumps.
for _ in 1 2 3; do "$bin/rwdsnap" dump "$quor" "$out/screen-later.txt" /screen >/dev/null 2>&1; done
grep -qF 'Lost communication with server : SERVER1.  Exiting.' "$out/screen-later.txt"
check $? "the box waits for its answer"
# The person presses the box's OK (its place on the screen from the window tree).
read -r ox oy < <(awk '/^"#32770" .*"RwdQuor"/ {box = 1; next} /^"/ {box = 0}
    box && /"Button" id=1 "OK"/ && match($0, /screen=[0-9]+,[0-9]+/) {
        split(substr($0, RSTART + 7, RLENGTH - 7), p, ","); print p[1] + 37, p[2] + 11; exit}' "$out/screen.txt")
[ -n "${ox:-}" ]
check $? "the box's OK on the screen (${ox:-none},${oy:-none})"
# Either way the box has the keyboard: it is the active window and its OK holds the focus.
awk '/^"#32770" .*"RwdQuor"/ {box = / active /; next} /^"/ {box = 0}
    box && /"Button" id=1 "OK"/ && / focus / {found = 1} END {exit !found}' "$out/screen-later.txt"
check $? "the box is active and its OK has the focus"
# The person answers: a click on OK after the click on the probe, Enter after F5.
if [ "$way" = refresh ]; then xdotool key Return; else xdotool mousemove "${ox:-0}" "${oy:-0}" click 1; fi
timeout 30 tail --pid="$quor" -f /dev/null
if kill -0 "$quor" 2>/dev/null; then code=running; else wait "$quor"; code=$?; fi
started=()
kill -CONT "$(cat "$server/run/dmispd.pid")"
[ "$code" = 0 ]
check $? "the program ended with 0 after the box (got $code; stderr: $out/stderr.txt)"
! grep -q "Segmentation\|SIGSEGV" "$out/stderr.txt"
check $? "no crash"
