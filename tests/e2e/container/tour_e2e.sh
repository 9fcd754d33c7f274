#!/usr/bin/env bash
# The container over the real chain, headless: a site with CONSOLE and SERVER1, dmispd on both,
# bbinstd on SERVER1's simulated baseboard (data/probeio/baseboard.scn), CONSOLE set up by
# console_setup.sh; quor_tour walks the demo's scenario and its window trees are checked (caption,
# root, the front panel's text, the probe's control, the dialogs). PNGs and dumps stay in
# OUT/container-tour. On a live display (run.sh sets DISPLAY; the test quor_tour_live) it then starts
# quor_tour /dump:DIR as a real X11 window, waits for its input.txt to say the tree is built, presses
# F12 with xdotool, checks step-1.txt and closes the window with its close box (exit 0); a second live window is
# closed by Alt+F4 with the focus in a probe's control (exit 0, its placement saved). Every process it
# starts is stopped by its pid at the end.
# Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA; argument: the output folder.
set -uo pipefail
out=${1:-${RWD_DISPLAY_TEST_DIR:-/tmp}}/container-tour
rm -rf "$out"
mkdir -p "$out"
live_pid=
. "$(dirname "$0")/chain_site.sh"
chain_site
# Every control the tree names is registered on CONSOLE (its program identifier names a class).
for progid in $(sed -n 's/^"[^"]*"="\([A-Z]*\.[A-Za-z]*\.[0-9]\)"$/\1/p' "$RWD_DATA/registry/quor_server.reg" | sort -u); do
    "$bin/rwdreg" -m CONSOLE query "HKCR\\$progid\\CLSID" >/dev/null 2>&1
    check $? "the tree's control $progid is registered"
done
"$chain_dir/chassis_bus.sh" "$RWD_STAGE" "$RWD_DATA" SERVER1 >/dev/null
check $? "three chassis on SERVER1's chassis-management bus"
# A threshold crossing before the tour: the controller logs it, the event log's page shows it.
RWD_MACHINE=SERVER1 "$bin/probeioctl" "reading voltage 1 13100" >/dev/null
check $? "the 12 V probe above its upper critical threshold (probeioctl)"

RWD_MACHINE=CONSOLE timeout 300 "$RWD_TEST_BIN/quor_tour" "/tour:$out" "/addr:$address" /name:SERVER1 \
    > "$out/stdout.txt" 2> "$out/stderr.txt"
check $? "the tour walked every step (stderr: $out/stderr.txt)"
has() { grep -qF -- "$2" "$out"/$1; }  # has FILE-PATTERN TEXT
has 01-root.txt '"SERVER1 - Telemetrix Control"'; check $? "the caption"
has 01-root.txt '"SERVER1"'; check $? "the tree's root"
has 01-root.txt '"READY"'; check $? "the LCD bar shows the front panel's text"
has 03-temperature-probe.txt '"Sensor Settings"'; check $? "the probe's control in the right pane"
has 03-temperature-probe.txt '"35.00 Celsius"'; check $? "the probe's reading in Celsius (the scenario's 350)"
has 04-options.txt '"&Fahrenheit"'; check $? "the options dialog"
has 05-temperature-probe-fahrenheit.txt '"95.00 Fahrenheit"'; check $? "the same reading in Fahrenheit after Options"
"$bin/rwdreg" -m CONSOLE query 'HKLM\SOFTWARE\Orvik\Rackwarden\Console\Quor' /v "Temperature Type" | grep -q Fahrenheit
check $? "Options -> Fahrenheit written to the registry"
has 07-paging.txt '"Paging Configuration"'; check $? "the paging dialog"
has '*-watchdog-timeout.txt' '"Watchdog Timeout Value"'; check $? "the watchdog time-out dialog"
! grep -q "Failed to create or initialize ActiveX control" "$out/stderr.txt"; check $? "every control was created"
[ "$(grep -c '\.png$' "$out/stdout.txt")" -ge 8 ]; check $? "a PNG per step"
# The paging dialog shows the server's paging configuration (the alert agent console_setup.sh
# installs): the default pager, the first additional one, the repeat count and interval.
for text in '"Edit" id=211 "555-0100"' '"Edit" id=214 "555-0101"' '"Edit" id=222 "3"' '"Edit" id=223 "10"'; do
    has 07-paging.txt "$text"; check $? "the paging dialog: $text"
done
has '*-icmb.txt' '"CHASSIS-2"'; check $? "the chassis-bus dialog lists the bus's chassis"
# Every node of the tree opened in turn: each has a name and shows its control or its list.
nodes=$(grep -c '^node ' "$out/stdout.txt")
[ "$nodes" -ge 30 ]; check $? "the tour opened every node of the tree ($nodes)"
! grep -E "a node without a name|shows nothing" "$out/stderr.txt"; check $? "every node named and showing its page or list"
for node in 'Sensors > Temperatures > Baseboard Temp: control' 'Sensors > Voltages > Baseboard 12V: control' \
    'Sensors > Fans > Processor Fan: control' 'Power > Power Supplies' 'Power > Power Units' 'Processors > ' \
    'Memory > Memory Arrays > ' 'Memory > Memory Devices > ' 'Chassis > ' 'System Slots > ' \
    'Field Replaceable Units > ' 'System BIOS: control' 'Operating System: control' 'System Event Log: control' \
    'Chassis Bus: control'; do
    grep -qF "SERVER1 > $node" "$out/stdout.txt"; check $? "the node $node"
done
# The event log's page: the scenario's records and the crossing's, decoded.
log=$(ls "$out"/*-node-server1-system-event-log.txt 2>/dev/null | head -1)
# The chassis bus's page: the local bus control's row and the bus's chassis.
has '*-node-server1-chassis-bus.txt' '"CHASSIS-1"'; check $? "the chassis bus's page lists the chassis"
grep -qE '"Enable as Management Point".* check=1' "$out"/*-node-server1-chassis-bus.txt
check $? "the chassis bus's page: this server is the bus's management point"
for text in "Log Area Reset/Cleared" "BIOS" "Upper Non-critical - going high" "Voltage #01" "Upper Critical - going high"; do
    grep -qF -- "$text" "${log:-/dev/null}"; check $? "the event log's page shows \"$text\""
done
! grep -qF "Unknown Event Trigger" "${log:-/dev/null}"; check $? "every record of the event log decodes"
# A slot without the sensor bit: the eight rows of its information page, its type unsigned.
has '*-node-server1-system-slots-pci-slot-1.txt' '"Slot Type" img=- data=0x0 [|2147483654]'
check $? "the slot's page shows its type"
has '*-node-server1-system-slots-pci-slot-1.txt' 'tabs=[*"Sensor Information"]'
check $? "the slot has the one page of a slot without sensors"
# A temperature probe's alert actions page lists the server's alert agent's rows for it, by event.
has '*-node-server1-sensors-temperatures-baseboard-temp-page-alert-actions.txt' '"Temperature Upper Non-Critical"'
check $? "the probe's alert actions page lists its events"
# Every page of every control opened: a node with a control of several pages shows each.
[ "$(grep -c "^page " "$out/stdout.txt")" -ge 25 ]; check $? "the tour opened every page of the controls"
# The same rows through the core services.
probe=$("$bin/kdxq" -m CONSOLE instances "dce|tcp/ip|$address" 'DMTF|Temperature Probe|001' | head -1 | cut -f1)
paths=$("$bin/kdxq" -m CONSOLE hvn-paths "$probe")
check $? "the alert-action rows of the probe $probe"
first=$(echo "$paths" | head -1)
"$bin/kdxq" -m CONSOLE get "$first" 160 153 155 | grep -qF "Temperature Upper Non-Critical"
check $? "the probe's first alert action reads its event"
[ "$(echo "$paths" | wc -l)" = 7 ]; check $? "seven alert actions for the probe"
# What each of the probe's events does, as the page shows it (the first, on the page; all, by their
# ids): a non-critical event is logged and written on the LCD and shuts nothing down; no event powers
# the server off or resets it at once, a non-recoverable one shuts the OS down in order and pages.
aa='*-node-server1-sensors-temperatures-baseboard-temp-page-alert-actions.txt'
for box in '"Log the Event to Disk" .* check=1' '"Write a Message to the LCD" .* check=1' '"Beep the Speaker" .* check=0' \
    '"ComboBox" id=1007 "No Shutdown"'; do
    grep -qE -- "$box" "$out"/$aa; check $? "the probe's first event on its page: $box"
done
actions=$(for row in $paths; do "$bin/kdxq" -m CONSOLE get "$row" 160 157 158 119 162 | cut -f2 | paste -sd'|'; done)
! echo "$actions" | grep -qE '^[^|]*\|(1\|.*|[^|]*\|1\|.*)$'; check $? "no event of the probe powers off or resets at once"
echo "$actions" | grep -qxF 'Temperature Upper Non-Recoverable|0|0|1|1'
check $? "the probe's non-recoverable event shuts the OS down and pages"

[ -n "${DISPLAY:-}" ] || exit 0
# The live window: the F12 handshake of tests/e2e/sdi.
live=$out/live
mkdir -p "$live"
RWD_MACHINE=CONSOLE RWD_UI_DISPLAY= RWD_UI_SNAPSHOT_SOCKET="$work/live.sock" "$RWD_TEST_BIN/quor_tour" "/dump:$live" \
    "/addr:$address" /name:SERVER1 > "$live/stdout.txt" 2> "$live/stderr.txt" &
live_pid=$!
started+=("$live_pid")
poll xdotool search --onlyvisible --name '^SERVER1 - Telemetrix Control$' >/dev/null 2>&1
check $? "the live window by its caption"
poll grep -qs "^tree done" "$live/input.txt"
check $? "the live window's tree built (input.txt)"
xdotool search --onlyvisible --name '^SERVER1 - Telemetrix Control$' windowactivate --sync >/dev/null 2>&1
xdotool key F12
poll test -s "$live/step-1.txt"
check $? "F12 wrote step-1.txt"
grep -qF '"SERVER1 - Telemetrix Control"' "$live/step-1.txt"; check $? "the live dump shows the caption"
test -s "$live/step-1.png"; check $? "F12 wrote step-1.png"
# A person's clicks: the "Temperatures" folder in the tree (its screen point from the window tree with
# /screen), then "Baseboard Temp" in the list it shows (the drill-down selects the probe: its control),
# then F5. Each step waits until input.txt says the program took it, and for what the window then shows.
screen() { "$bin/rwdsnap" dump "$live_pid" "$live/screen.txt" /screen >/dev/null 2>&1; }
point() {  # point CLASS TEXT: the at=X,Y of the item TEXT in the control of CLASS, from screen.txt
    awk -v cls="\"$1\"" -v item="shown:\"$2\"" '
        $1 == cls {inside = 1; depth = match($0, /[^ ]/); next}
        inside && match($0, /[^ ]/) <= depth {inside = 0}
        inside && index($0, item) {if (match($0, /at=[0-9]+,[0-9]+/)) {print substr($0, RSTART + 3, RLENGTH - 3); exit}}
    ' "$live/screen.txt" | tr , ' '
}
taken() {  # taken N: the main loop has taken N button ups at least and waits again
    grep -qs "^loop main" "$live/input.txt" && [ "$(awk '$1 == "buttons" {print $3}' "$live/input.txt")" -ge "$1" ]
}
shows() { screen && grep -qF -- "$1" "$live/screen.txt"; }
poll screen
check $? "rwdsnap dump /screen of the live window"
read -r tx ty < <(point SysTreeView32 Temperatures)
[ -n "${tx:-}" ]
check $? "the tree item's screen point (${tx:-none},${ty:-none})"
ups=$(awk '$1 == "buttons" {print $3}' "$live/input.txt")
xdotool mousemove "${tx:-0}" "${ty:-0}" click 1
poll taken $((ups + 1))
check $? "the click on the tree item taken (input.txt)"
poll shows 'shown:"Baseboard Temp"'
check $? "the folder's list shows its probes"
read -r lx ly < <(point SysListView32 "Baseboard Temp")
xdotool mousemove "${lx:-0}" "${ly:-0}" click 1
poll taken $((ups + 2))
check $? "the click on the list item taken (input.txt)"
poll shows '"Sensor Settings"'
check $? "the drill-down shows the probe's control"
# (The tour before chose Fahrenheit in Options: the same reading in that unit.)
poll shows '"95.00 Fahrenheit"'
check $? "the probe control shows the reading"
keys=$(awk '$1 == "keys" {print $2}' "$live/input.txt")
xdotool key F5
poll grep -qs "^keys $((keys + 1))\$" "$live/input.txt"
check $? "F5 taken (input.txt)"
poll shows '"95.00 Fahrenheit"'
check $? "the refreshed control still shows the reading"
# Options with the keyboard: Alt+V, O opens it (input.txt: the dialog's loop), Alt+C picks Celsius and
# Enter is OK (the main loop again); F5 then shows the reading in Celsius, and the page's texts equal
# those of the headless tour's picture of the same probe in the same unit.
waits() { grep -qs "^loop $1" "$live/input.txt"; }
xdotool key alt+v o
poll waits dialog
check $? "Alt+V, O opened Options (input.txt)"
xdotool key alt+c Return
poll waits main
check $? "Alt+C, Enter closed Options (input.txt)"
"$bin/rwdreg" -m CONSOLE query 'HKLM\SOFTWARE\Orvik\Rackwarden\Console\Quor' /v "Temperature Type" | grep -q Celsius
check $? "the keyboard's Celsius written to the registry"
keys=$(awk '$1 == "keys" {print $2}' "$live/input.txt")
xdotool key F5
poll grep -qs "^keys $((keys + 1))\$" "$live/input.txt"
check $? "F5 after Options taken (input.txt)"
poll shows '"35.00 Celsius"'
check $? "the probe control shows the reading in Celsius again"
texts() { grep -oE '"(Static|Edit|Button)" id=[0-9-]+ "[^"]*"' "$1"; }
diff <(texts "$out/03-temperature-probe.txt") <(texts "$live/screen.txt") > "$live/texts.diff"
check $? "the live page's texts equal the headless tour's (diff: $live/texts.diff)"
mkdir -p "$live/png"
"$bin/rwdsnap" pid "$live_pid" "$live/png" >/dev/null 2>&1 && ls "$live/png"/*.png >/dev/null 2>&1
check $? "rwdsnap pid wrote the live window's PNG ($live/png)"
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
started=()

# Alt+F4 with the focus in a probe's control: the control passes the close on to the frame, which
# closes as the program's (its placement saved) and the program ends with 0. (In the control's
# module state the frame stayed the main window after it was deleted: the next idle pass read it.)
# (The first live window's close box saved it: the key that holds it.)
key=$("$bin/rwdreg" -m CONSOLE query 'HKCU\Software\Orvik' /s | awk '$1 == "key" {k = $2} /value "MainWindow"/ {print k; exit}')
[ -n "$key" ]; check $? "the first live window saved its placement (${key:-no key})"
live=$out/live-alt-f4
mkdir -p "$live"
"$bin/rwdreg" -m CONSOLE delete "$key" /v MainWindow >/dev/null 2>&1
RWD_MACHINE=CONSOLE RWD_UI_DISPLAY= RWD_UI_SNAPSHOT_SOCKET="$work/live2.sock" "$RWD_TEST_BIN/quor_tour" "/dump:$live" \
    "/addr:$address" /name:SERVER1 > "$live/stdout.txt" 2> "$live/stderr.txt" &
live_pid=$!
started+=("$live_pid")
xdotool search --sync --onlyvisible --name '^SERVER1 - Telemetrix Control$' >/dev/null 2>&1
poll grep -qs "^tree done" "$live/input.txt"
check $? "the second live window's tree built"
poll screen
read -r tx ty < <(point SysTreeView32 Temperatures)
xdotool mousemove "${tx:-0}" "${ty:-0}" click 1
poll shows 'shown:"Baseboard Temp"'
read -r lx ly < <(point SysListView32 "Baseboard Temp")
xdotool mousemove "${lx:-0}" "${ly:-0}" click 1
poll shows '"Sensor Settings"'
check $? "the probe's control shown"
edit() {  # the screen point of the first edit inside the probe's control (not the LCD bar's, id 13)
    awk '$1 == "\"Edit\"" && $2 != "id=13" && match($0, /screen=[0-9]+,[0-9]+/) {
        split(substr($0, RSTART + 7, RLENGTH - 7), p, ","); print p[1] + 5, p[2] + 5; exit}' "$live/screen.txt"
}
read -r ex ey < <(edit)
xdotool mousemove "${ex:-0}" "${ey:-0}" click 1
focused() { screen && grep -E '^ *"Edit" id=[0-9]+ ' "$live/screen.txt" | grep -v ' id=13 ' | grep -q ' focus '; }
poll focused
check $? "the click put the focus in the control's edit (${ex:-none},${ey:-none})"
xdotool key alt+F4
poll gone
if gone; then
    wait "$live_pid"
    code=$?
    check "$code" "Alt+F4 in the control ends the program with 0 (got $code; stderr: $live/stderr.txt)"
else
    check 1 "Alt+F4 in the control ends the program (still running after 30 s)"
fi
live_pid=
started=()
"$bin/rwdreg" -m CONSOLE query "$key" /v MainWindow >/dev/null 2>&1
check $? "the frame closed from the control saved its placement"
