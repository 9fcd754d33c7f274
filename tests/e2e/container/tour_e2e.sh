#!/usr/bin/env bash
# The container over the real chain, headless: a site with CONSOLE and SERVER1, dmispd on both,
# bbinstd on SERVER1's simulated baseboard (data/probeio/baseboard.scn), CONSOLE set up by
# console_setup.sh; quor_tour walks the demo's scenario and its window trees are checked (caption,
# root, the front panel's text, the probe's control, the dialogs). PNGs and dumps stay in
# OUT/container-tour. On a live display (run.sh sets DISPLAY; the test quor_tour_live) it then starts
# quor_tour /dump:DIR as a real X11 window, waits for its input.txt to say the tree is built, presses
# F12 with xdotool, checks step-1.txt and closes the window with its close box (exit 0). Every process it
# starts is stopped by its pid at the end.
# Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA; argument: the output folder.
set -uo pipefail
out=${1:-${RWD_DISPLAY_TEST_DIR:-/tmp}}/container-tour
rm -rf "$out"
mkdir -p "$out"
bin=$RWD_STAGE/bin here=$(cd "$(dirname "$0")" && pwd)
passed=0 failed=0
check() {  # check OK WHAT
    if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}
poll() {  # poll COMMAND...: until it succeeds, 30 s at most
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    "$@"
}
work=$(mktemp -d)
export RWD_SITE=$work/site RWD_UI_DISPLAY=none
live_pid=
finish() {
    trap - EXIT
    local f pid
    [ -n "$live_pid" ] && kill "$live_pid" 2>/dev/null
    for f in "$RWD_SITE/machines/SERVER1/run/bbinstd.pid" "$RWD_SITE/machines/SERVER1/run/dmispd.pid" \
             "$RWD_SITE/machines/CONSOLE/run/dmispd.pid"; do
        pid=$(cat "$f" 2>/dev/null || true)
        [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && timeout 60 tail --pid="$pid" -f /dev/null
    done
    rm -rf "$work"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit $?
}
trap finish EXIT

"$bin/rwdsite" init "$RWD_SITE" >/dev/null && "$bin/rwdsite" add CONSOLE --kind winnt >/dev/null &&
    "$bin/rwdsite" add SERVER1 --kind unixware >/dev/null
check $? "the site"
address=$("$bin/rwdsite" show SERVER1 | awk '$1 == "address:" {print $2}')
server=$RWD_SITE/machines/SERVER1
"$bin/dmispd" --machine CONSOLE && "$bin/dmispd" --machine SERVER1
check $? "dmispd on both machines"
mkdir -p "$server/fs/usr/lib/dmi"
cp "$RWD_DATA/mif/basebrd.mif" "$RWD_DATA/mif/bbinstdprst.mif" "$server/fs/usr/lib/dmi/"
echo "probeio_scenario = $RWD_DATA/probeio/baseboard.scn" >> "$server/machine.conf"
RWD_MACHINE=SERVER1 UXDMIPATH=/usr/lib/dmi "$bin/bbinstd"
poll grep -qs "Up and Running" "$server/log/syslog"
check $? "bbinstd up on SERVER1"
RWD_MACHINE=SERVER1 "$bin/dmictl" install "$RWD_DATA/mif/console/server_health.mif" >/dev/null
check $? "the server-health component"
"$bin/rwdreg" -m CONSOLE import "$RWD_DATA/registry/temperature_celsius.reg" >/dev/null &&
    "$bin/rwdreg" -m CONSOLE add 'HKLM\SOFTWARE\Orvik\Pyx Toolkit\PyxDmiEngine\1.0\Remoting\DCE\Tcp/ip\Machines' \
        /v SERVER1 /d "$address" >/dev/null
check $? "the engine's machine table"
"$here/console_setup.sh" "$RWD_STAGE" "$RWD_DATA" SERVER1
check $? "CONSOLE set up for the container"

RWD_MACHINE=CONSOLE timeout 300 "$RWD_TEST_BIN/quor_tour" "/tour:$out" "/addr:$address" /name:SERVER1 \
    > "$out/stdout.txt" 2> "$out/stderr.txt"
check $? "the tour walked every step (stderr: $out/stderr.txt)"
has() { grep -qF -- "$2" "$out/$1"; }
has 01-root.txt '"SERVER1 - Telemetrix Control"'; check $? "the caption"
has 01-root.txt '"SERVER1"'; check $? "the tree's root"
has 01-root.txt '"READY"'; check $? "the LCD bar shows the front panel's text"
has 03-temperature-probe.txt '"Sensor Settings"'; check $? "the probe's control in the right pane"
has 04-options.txt '"&Fahrenheit"'; check $? "the options dialog"
"$bin/rwdreg" -m CONSOLE query 'HKLM\SOFTWARE\Orvik\Rackwarden\Console\Quor' /v "Temperature Type" | grep -q Fahrenheit
check $? "Options -> Fahrenheit written to the registry"
has 07-paging.txt '"Paging Configuration"'; check $? "the paging dialog"
has 08-watchdog-timeout.txt '"Watchdog Timeout Value"'; check $? "the watchdog time-out dialog"
! grep -q "Failed to create or initialize ActiveX control" "$out/stderr.txt"; check $? "every control was created"
[ "$(grep -c '\.png$' "$out/stdout.txt")" -ge 8 ]; check $? "a PNG per step"

[ -n "${DISPLAY:-}" ] || exit 0
# The live window: the F12 handshake of tests/e2e/sdi.
live=$out/live
mkdir -p "$live"
RWD_MACHINE=CONSOLE RWD_UI_DISPLAY= "$RWD_TEST_BIN/quor_tour" "/dump:$live" "/addr:$address" /name:SERVER1 \
    > "$live/stdout.txt" 2> "$live/stderr.txt" &
live_pid=$!
xdotool search --sync --onlyvisible --name '^SERVER1 - Telemetrix Control$' >/dev/null 2>&1
check $? "the live window by its caption"
poll grep -qs "^tree done" "$live/input.txt"
check $? "the live window's tree built (input.txt)"
xdotool search --onlyvisible --name '^SERVER1 - Telemetrix Control$' windowactivate --sync >/dev/null 2>&1
xdotool key F12
poll test -s "$live/step-1.txt"
check $? "F12 wrote step-1.txt"
grep -qF '"SERVER1 - Telemetrix Control"' "$live/step-1.txt"; check $? "the live dump shows the caption"
test -s "$live/step-1.png"; check $? "F12 wrote step-1.png"
# The close box: at the right end of the caption, over the frame's rectangle in the dump.
read -r fx fy fw < <(awk -F'rect=\\(' '/ - Telemetrix Control" / {split($2, a, /[ ,x)]/); print a[1], a[2], a[3]; exit}' "$live/step-1.txt")
xdotool mousemove $((fx + fw - 14)) $((fy + 12)) click 1
gone() { ! kill -0 "$live_pid" 2>/dev/null; }
poll gone
if gone; then
    wait "$live_pid"
    code=$?
    check "$code" "the close box ends the live window with 0 (got $code)"
else
    check 1 "the close box ends the live window (still running after 30 s)"
fi
live_pid=
