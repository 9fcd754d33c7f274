#!/usr/bin/env bash
# The WorldView service's interactive run on a live X display (run.sh starts Xvfb and sets DISPLAY):
# a site with NT1 and WVREPO (wvrepod, seeded with the classes and one network object), NT1's registry
# from the service's settings file; `RwdTngServ console` on NT1 files nothing (no provider) and shows
# dialog 130 "RWD Exit": xdotool finds it by its caption, rwdsnap writes its PNG and its window tree
# (with screen points), and a click on its Exit button ends the run with 0 and the log's stop line.
# Each step polls (bounded in real time) for the state it must reach.
# Environment: RWD_STAGE (the stage), RWD_DATA (data/), RWD_DISPLAY_TEST_DIR (output).
set -uo pipefail
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/worldview
rm -rf "$out"
mkdir -p "$out"
bin=$RWD_STAGE/bin
# The counted checks and the bounded poll of the live scripts.
. "$(dirname "$0")/../../../platform/ui/tests/display/live_steps.sh"
work=$(mktemp -d)
export RWD_SITE=$work/site
run_pid=
finish() {
    trap - EXIT
    [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
    pid=$(cat "$RWD_SITE/machines/WVREPO/run/wvrepod.pid" 2>/dev/null || true)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && timeout 60 tail --pid="$pid" -f /dev/null
    rm -rf "$work"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit $?
}
trap finish EXIT

"$bin/rwdsite" init "$RWD_SITE" >/dev/null && "$bin/rwdsite" add NT1 --kind winnt >/dev/null &&
    "$bin/rwdsite" add WVREPO --kind winnt >/dev/null
check $? "the site"
"$bin/wvrepod" --machine WVREPO
check $? "wvrepod on WVREPO"
export RWD_MACHINE=NT1
"$bin/wvrepo" -m WVREPO seed "$RWD_DATA/worldview/classes.wvseed" &&
    "$bin/wvrepo" -m WVREPO create NT_Server name=DOWN address=127.0.0.250 >/dev/null
check $? "the repository's classes and one network object, from NT1 over TCP"
"$bin/rwdreg" -m NT1 import "$RWD_DATA/worldview/rwdtngserv.reg" >/dev/null
check $? "NT1's registry from rwdtngserv.reg"

export RWD_UI_SNAPSHOT_SOCKET=$work/snap.sock
"$bin/rwdsite" exec NT1 -- "$bin/RwdTngServ" console 2>"$out/console.err" &
run_pid=$!
log=$RWD_SITE/machines/NT1/log/RwdTngServ.log
poll grep -q "probe DOWN (127.0.0.250): not instrumented" "$log"
check $? "the interactive run probes the network object"
[ "$failed" = 0 ] || cat "$out/console.err"
poll xdotool search --onlyvisible --name '^RWD Exit$' >/dev/null 2>&1
check $? "xdotool finds dialog 130 by its caption"
dumped() { "$bin/rwdsnap" dump "$run_pid" "$out/exit.txt" /screen >/dev/null 2>&1 && grep -q '"Exit"' "$out/exit.txt"; }
poll dumped
check $? "rwdsnap dump /screen: the dialog's window tree"
"$bin/rwdsnap" pid "$run_pid" "$out" >/dev/null && ls "$out"/window-*.png >/dev/null 2>&1
check $? "rwdsnap pid: the dialog's PNG in $out"
# The Exit button: the centre of its client area, from its screen origin and its client size.
read -r bx by bw bh < <(awk '/"Button" id=1 "Exit"/ {
    match($0, /client=[0-9]+x[0-9]+/); split(substr($0, RSTART + 7, RLENGTH - 7), c, "x");
    match($0, /screen=[0-9-]+,[0-9-]+/); split(substr($0, RSTART + 7, RLENGTH - 7), s, ",");
    print s[1], s[2], c[1], c[2]; exit }' "$out/exit.txt")
[ -n "${bh:-}" ]
check $? "the Exit button's place on the screen"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
gone() { ! kill -0 "$run_pid" 2>/dev/null; }
poll gone
if gone; then
    wait "$run_pid"
    code=$?
    check "$code" "Exit ends the interactive run with 0 (got $code)"
else
    check 1 "Exit ends the interactive run (still running)"
fi
run_pid=
grep -q "stopped: repository WVREPO" "$log"
check $? "the run stopped discovery (its log line)"
