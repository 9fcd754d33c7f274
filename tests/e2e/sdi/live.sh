#!/usr/bin/env bash
# The furniture demo on a live X display (run.sh starts Xvfb and sets DISPLAY): xdotool clicks the lamp
# button, presses F5, right-clicks the list and picks "List" by its mnemonic, and drags the splitter
# bar by 50 pixels; after each step F12 makes the program write its dump and a PNG. Each dump must
# be the headless run's (expected/step-N.txt). Ctrl+Q ends the program, which must exit with 0.
# Environment: SDI_DEMO (the program), SDI_EXPECTED (the expected dumps), RWD_DISPLAY_TEST_DIR (output).
set -uo pipefail
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/sdi
rm -rf "$out"
mkdir -p "$out"
passed=0 failed=0
check() {  # check OK WHAT
    if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}
wait_for() {  # wait_for FILE: up to 20 s
    for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.1; done
    return 1
}

"$SDI_DEMO" "/dump:$out" &
demo=$!
trap 'kill "$demo" 2>/dev/null' EXIT
wait_for "$out/points.txt" || { echo "FAILED: the program wrote no points"; exit 1; }
xdotool search --sync --name '^Rack - Furniture Demo$' >/dev/null 2>&1
read -r _ lx ly < <(grep '^lamp ' "$out/points.txt")
read -r _ tx ty < <(grep '^list ' "$out/points.txt")
read -r _ sx sy < <(grep '^splitter ' "$out/points.txt")

step=0
dump() {  # dump WHAT: F12, then the step's file against the expected one
    step=$((step + 1))
    xdotool key F12
    if wait_for "$out/step-$step.txt" && sleep 0.2 && diff -u "$SDI_EXPECTED/step-$step.txt" "$out/step-$step.txt"; then
        check 0 "step $step ($1): the dump is the headless run's"
    else
        check 1 "step $step ($1): the dump is the headless run's"
    fi
    [ -s "$out/step-$step.png" ]
    check $? "step $step: $out/step-$step.png"
}

xdotool mousemove "$lx" "$ly" click 1
dump "the lamp button clicked"
xdotool key F5
dump "F5 pressed"
xdotool mousemove "$tx" "$ty" click 3 sleep 0.3 key l
dump "the list's context menu, List chosen"
xdotool mousemove "$sx" "$sy" sleep 0.2 mousedown 1 sleep 0.2 mousemove $((sx + 25)) "$sy" sleep 0.2 \
    mousemove $((sx + 50)) "$sy" sleep 0.2 mouseup 1 sleep 0.2
dump "the splitter bar dragged by 50"

xdotool key ctrl+q
for _ in $(seq 200); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$demo" 2>/dev/null; then
    kill "$demo"
    check 1 "Ctrl+Q ends the program (still running after 20 s)"
else
    wait "$demo"
    code=$?
    check "$code" "Ctrl+Q ends the program with 0 (got $code)"
fi
trap - EXIT
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
