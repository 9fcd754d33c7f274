#!/usr/bin/env bash
# The furniture demo on a live X display (run.sh starts Xvfb and sets DISPLAY): xdotool clicks the lamp
# button, presses F5, right-clicks the list and picks "List" by its mnemonic, drags the splitter
# bar by 50 pixels, and in the LCD bar clicks the panel text, presses Tab and Alt+B; after each step F12 makes the program write its dump and a PNG. Each dump must
# be the headless run's (expected/step-N.txt). Ctrl+Q ends the program, which must exit with 0.
# No input is sent before the program has taken the one before: the program says in input.txt what
# it has taken whenever it waits for input (see sdi_app.h), and each step polls for the state it must
# reach (a bounded poll: 20 s at most), as a person waits to see the effect of a click.
# Environment: SDI_DEMO (the program), SDI_EXPECTED (the expected dumps), RWD_DISPLAY_TEST_DIR (output).
set -uo pipefail
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/sdi
rm -rf "$out"
mkdir -p "$out"
# shellcheck source=/dev/null
. "$(dirname "$0")/../../../platform/ui/tests/display/live_steps.sh"
has_lines() {  # has_lines FILE LINE...: the file holds every one of the lines
    local file=$1 line
    shift
    [ -s "$file" ] || return 1
    for line in "$@"; do grep -qxF -- "$line" "$file" || return 1; done
}
finish() {
    trap - EXIT
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
}
taken() {  # taken WHAT LINE...: the program reports every line; else the step fails and the run ends
    local what=$1
    shift
    if poll has_lines "$out/input.txt" "$@"; then return 0; fi
    check 1 "$what: the program did not report \"$*\" (it reports: $(tr '\n' ';' <"$out/input.txt" 2>/dev/null))"
    kill "$demo" 2>/dev/null
    finish
}

"$SDI_DEMO" "/dump:$out" &
demo=$!
trap 'kill "$demo" 2>/dev/null' EXIT
poll has_lines "$out/points.txt" || { echo "FAILED: the program wrote no points"; exit 1; }
read -r _ lx ly < <(grep '^lamp ' "$out/points.txt")
read -r _ tx ty < <(grep '^list ' "$out/points.txt")
read -r _ sx sy < <(grep '^splitter ' "$out/points.txt")
read -r _ px py < <(grep '^panel ' "$out/points.txt")
xdotool search --sync --onlyvisible --name '^Rack - Furniture Demo$' >/dev/null 2>&1
taken "the frame shown" "loop main" "log 0"

step=0
dump() {  # dump WHAT: F12, then the step's file against the expected one
    step=$((step + 1))
    xdotool key F12
    if poll has_lines "$out/step-$step.txt" && diff -u "$SDI_EXPECTED/step-$step.txt" "$out/step-$step.txt"; then
        check 0 "step $step ($1): the dump is the headless run's"
    else
        check 1 "step $step ($1): the dump is the headless run's"
    fi
    [ -s "$out/step-$step.png" ]
    check $? "step $step: $out/step-$step.png"
}

# Each move waits until the main loop has taken it, each button until its effect shows.
xdotool mousemove "$lx" "$ly"
taken "the move to the lamp button" "pointer $lx $ly"
xdotool click 1
taken "the lamp button's click" "loop main" "buttons 1 1" "log 1"
dump "the lamp button clicked"

xdotool key F5
taken "F5" "loop main" "log 2"
dump "F5 pressed"

xdotool mousemove "$tx" "$ty"
taken "the move to the list" "pointer $tx $ty"
xdotool click 3
taken "the right click: the context menu open" "loop menu" "buttons 2 2"
xdotool key l
taken "the mnemonic: the menu closed, its command handled" "loop main" "log 3"
dump "the list's context menu, List chosen"

xdotool mousemove "$sx" "$sy"
taken "the move to the splitter bar" "loop main" "pointer $sx $sy"
xdotool mousedown 1
taken "the button-down on the bar: the splitter tracks" "buttons 3 2" "capture splitter"
xdotool mousemove $((sx + 25)) "$sy"
taken "the drag's first move" "pointer $((sx + 25)) $sy" "capture splitter"
xdotool mousemove $((sx + 50)) "$sy"
taken "the drag's second move" "pointer $((sx + 50)) $sy" "capture splitter"
xdotool mouseup 1
taken "the button-up: the drag ended" "loop main" "buttons 3 3" "capture none"
dump "the splitter bar dragged by 50"

# The LCD bar takes dialog keys: Tab from the panel text goes round to the back-light box (the Set
# button is disabled), Alt+B checks it.
xdotool mousemove "$px" "$py"
taken "the move to the panel text" "loop main" "pointer $px $py"
xdotool click 1
taken "the click into the panel text" "loop main" "focus panel text"
xdotool key Tab
taken "Tab in the dialog bar" "loop main" "focus backlight"
xdotool key alt+b
taken "Alt+B in the dialog bar" "loop main" "backlight on"
dump "the LCD bar by the keyboard: Tab, Alt+B"

xdotool key ctrl+q
poll eval '! kill -0 "$demo" 2>/dev/null'
if kill -0 "$demo" 2>/dev/null; then
    kill "$demo"
    check 1 "Ctrl+Q ends the program (still running after 20 s)"
else
    wait "$demo"
    code=$?
    check "$code" "Ctrl+Q ends the program with 0 (got $code)"
fi
finish
