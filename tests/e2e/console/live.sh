#!/usr/bin/env bash
# The console on a live X display (run.sh starts Xvfb and sets DISPLAY): a site with CONSOLE and
# SRV1 (dmispd with the baseboard and server-health fixtures), the plug-in, the engine and the core
# registered on CONSOLE; toolhost discovers SRV1 and launches RwdQuor for it; xdotool finds the frame
# by its caption, rwdsnap writes its PNG and its window tree (with screen points), and a click on the
# close box ends the process with 0. Each step polls (bounded: 20 s) for the state it must reach.
# Environment: RWD_STAGE (the stage), RWD_TEST_BIN (toolhost's folder), RWD_DATA (data/),
# RWD_DISPLAY_TEST_DIR (output).
set -uo pipefail
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/console
rm -rf "$out"
mkdir -p "$out"
bin=$RWD_STAGE/bin
passed=0 failed=0
check() {  # check OK WHAT
    if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}
poll() {  # poll COMMAND...: until it succeeds, 20 s at most
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
    "$@"
}
work=$(mktemp -d)
export RWD_SITE=$work/site
host_pid= quor=
finish() {
    trap - EXIT
    [ -n "$quor" ] && kill "$quor" 2>/dev/null
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
    pid=$(cat "$RWD_SITE/machines/SRV1/run/dmispd.pid" 2>/dev/null || true)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && timeout 60 tail --pid="$pid" -f /dev/null
    rm -rf "$work"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit $?
}
trap finish EXIT

"$bin/rwdsite" init "$RWD_SITE" >/dev/null && "$bin/rwdsite" add CONSOLE --kind winnt >/dev/null &&
    "$bin/rwdsite" add SRV1 --kind unixware >/dev/null
check $? "the site"
"$bin/dmispd" --machine SRV1
check $? "dmispd on SRV1"
for mif in core/baseboard_standard.mif core/baseboard_sensors.mif console/server_health.mif; do
    RWD_MACHINE=SRV1 "$bin/dmictl" install "$RWD_DATA/mif/$mif" >/dev/null || check 1 "install $mif"
done
export RWD_MACHINE=CONSOLE
"$bin/rwdreg" -m CONSOLE import "$RWD_DATA/registry/dmi_engine_defaults.reg" >/dev/null &&
    "$bin/rwdreg" -m CONSOLE import "$RWD_DATA/registry/quor_console.reg" >/dev/null
check $? "the registry fixtures"
for m in TxPlugin.so PyxDmiEngine.so KdxCore.so; do "$bin/regsvr" /s "$m" || check 1 "regsvr $m"; done
address=$("$bin/rwdsite" show SRV1 | awk '/^address:/ {print $2}')

fifo=$work/in
mkfifo "$fifo"
export RWD_UI_SNAPSHOT_SOCKET=$work/snap.sock
"$RWD_TEST_BIN/toolhost" "$address" < "$fifo" > "$out/toolhost.out" &
host_pid=$!
exec 9> "$fifo"
poll grep -q "^state $address 3$" "$out/toolhost.out"
check $? "toolhost reports SRV1 with state 3"
echo "launch $address" >&9
poll grep -q "^launch $address 0x00000000 result 0$" "$out/toolhost.out"
check $? "launch answers result 0"
find_quor() { quor=$(pgrep -P "$host_pid" -x RwdQuor | head -1); [ -n "$quor" ]; }
poll find_quor
check $? "RwdQuor runs as toolhost's child"
# The caption shows the address until the reverse lookup's answer puts the site's name there.
poll xdotool search --onlyvisible --name "^($address|SRV1) - Telemetrix Control\$" >/dev/null 2>&1
check $? "xdotool finds the frame by its caption"
dumped() { "$bin/rwdsnap" dump "$quor" "$out/frame.txt" /screen >/dev/null 2>&1 && grep -q "Telemetrix Control" "$out/frame.txt"; }
poll dumped
check $? "rwdsnap dump /screen: the frame's window tree"
grep -q ' screen=' "$out/frame.txt"
check $? "the window lines carry their screen points"
# The tree as a person uses it: a click on "Sensors" (at the point the dump gives for its label)
# selects it, Down moves to "Fans", Right opens it; each step waits until the dump shows it.
dump_has() { "$bin/rwdsnap" dump "$quor" "$out/frame.txt" /screen >/dev/null 2>&1 && grep -q "$1" "$out/frame.txt"; }
poll dump_has 'shown:"Voltages"' && poll dump_has 'id=59393 "Ready"'
check $? "the tree is built: its nodes and Ready"
read -r sx sy < <(grep -m1 'shown:"Sensors"' "$out/frame.txt" | sed -n 's/.* at=\([0-9-]*\),\([0-9-]*\).*/\1 \2/p')
[ -n "$sx" ] && xdotool mousemove "$sx" "$sy" click 1
poll dump_has 'sel=shown:"Sensors"'
check $? "a click on Sensors selects it"
xdotool key Down
poll dump_has 'sel=shown:"Fans"'
check $? "Down moves to Fans"
xdotool key Right
poll dump_has '+ shown:"Fans" img=0/1 expanded selected'
check $? "Right opens Fans"
"$bin/rwdsnap" pid "$quor" "$out" >/dev/null && ls "$out"/window-*.png >/dev/null 2>&1
check $? "rwdsnap pid: the frame's PNG in $out"
# The close box: at the right end of the caption, over the frame's top-level window rectangle.
read -r fx fy fw < <(awk -F'rect=\\(' '/ - Telemetrix Control" / {split($2, a, /[ ,x)]/); print a[1], a[2], a[3]; exit}' "$out/frame.txt")
xdotool mousemove $((fx + fw - 14)) $((fy + 12)) click 1
gone() { ! kill -0 "$quor" 2>/dev/null; }
poll gone
gone
check $? "the close box ends the launched RwdQuor"
quor=
# The same by hand, as this script's child, for its exit code.
"$bin/RwdQuor" /addr:SRV1 2>"$out/quor.err" &
quor=$!
poll xdotool search --onlyvisible --name '^SRV1 - Telemetrix Control$' >/dev/null 2>&1
check $? "the frame by name: SRV1 - Telemetrix Control"
poll dumped
xdotool mousemove $((fx + fw - 14)) $((fy + 12)) click 1
poll gone
if gone; then
    wait "$quor"
    code=$?
    check "$code" "the close box ends RwdQuor with 0 (got $code)"
else
    check 1 "the close box ends RwdQuor (still running after 20 s)"
fi
quor=
echo quit >&9
exec 9>&-
wait "$host_pid"
check $? "toolhost ends with 0"
host_pid=
