#!/usr/bin/env bash
# The container's application object in process, driven by a user thread as a person would
# (quor_display_test, display_test.cpp), over the real chain: dmispd on CONSOLE and SERVER1, bbinstd
# on SERVER1 (chain_site.sh). First headless (the window system's own input injection), then on the
# live display run.sh started (xdotool): a click on the first temperature probe, F5, Options by the
# keyboard with Fahrenheit and OK, F5; F12 after each step. Every live dump must equal the headless
# run's of the same step. PNGs and dumps stay in OUT/container-display/{headless,live}.
# Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA; DISPLAY (without one the test is skipped).
set -uo pipefail
[ -n "${DISPLAY:-}" ] || { echo "skipped: no display"; exit 77; }
out=${1:-${RWD_DISPLAY_TEST_DIR:-/tmp}}/container-display
rm -rf "$out"
mkdir -p "$out/headless" "$out/live"
. "$(dirname "$0")/chain_site.sh"
chain_site

# Each run starts from the same settings: the reading in Celsius, the window at the same place.
fresh() {
    "$bin/rwdreg" -m CONSOLE import "$RWD_DATA/registry/temperature_celsius.reg" >/dev/null &&
        "$bin/rwdreg" -m CONSOLE add 'HKCU\Software\Orvik\RwdQuor\General' /v MainWindow /d "10 20 610 820" /f >/dev/null
}
run_display() {  # run_display MODE: the program in the background (its pid in $!), bounded
    RWD_MACHINE=CONSOLE timeout 300 "$RWD_TEST_BIN/quor_display_test" "$1" "/dump:$out/$1" "/addr:$address" /name:SERVER1 \
        > "$out/$1/stdout.txt" 2> "$out/$1/stderr.txt" &
}
for mode in headless live; do
    fresh
    check $? "$mode: the settings"
    if [ "$mode" = headless ]; then
        RWD_UI_DISPLAY=none run_display "$mode"
    else
        RWD_UI_DISPLAY= run_display "$mode"
    fi
    pid=$!
    started+=("$pid")
    wait "$pid"
    code=$?
    started=()
    sed "s/^/  $mode: /" "$out/$mode/stdout.txt"
    check "$code" "$mode: every step taken, the program ended with 0 (got $code; stderr: $out/$mode/stderr.txt)"
    "$bin/rwdreg" -m CONSOLE query 'HKLM\SOFTWARE\Orvik\Rackwarden\Console\Quor' /v "Temperature Type" | grep -q Fahrenheit
    check $? "$mode: Options -> Fahrenheit written to the registry"
done

# The dumps compared as text. Taken out first: the addresses the dump prints as item data (the tree's
# and the list's nodes, the server commands' bound items), which differ from process to process
# whatever the display. Nothing else is: the frame opens at the profile's place in both runs and
# Xvfb has no window manager to move it, so even the screen coordinates are the same.
normal() { sed -E 's/data=0x[0-9a-fA-F]+/data=ADDRESS/g' "$1"; }
for n in 1 2 3 4 5; do
    h=$out/headless/step-$n.txt l=$out/live/step-$n.txt
    [ -s "$h" ] && [ -s "$l" ] && diff -u <(normal "$h") <(normal "$l") > "$out/step-$n.diff"
    check $? "step $n: the live dump equals the headless run's ($out/step-$n.diff)"
    for mode in headless live; do
        [ -s "$out/$mode/step-$n.png" ] && [ -s "$out/$mode/screen-$n.png" ]
        check $? "step $n: $mode PNGs ($out/$mode/step-$n.png, screen-$n.png)"
    done
done
