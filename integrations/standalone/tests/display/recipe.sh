#!/usr/bin/env bash
# The stand-alone console's recipe ("Running it by hand" in integrations/standalone/README.md) run as
# written, on a live X display (platform/ui/tests/display/run.sh starts Xvfb and sets DISPLAY): the
# README's command lines in order from the repository's folder, each host's line started in the
# background and used with xdotool as a person would. ctlhost: its window comes with no box before
# it, then it is closed. deskhost: its window with no box; Server > Discover ... with CONSOLE's
# address typed with its dots into the range dialog (the fields and the end address read back from
# the dialog), OK, "Discovery complete." with NTSRV1 and UWSRV in the tree; NTSRV1 picked and its
# "Rackwarden" tool double-clicked: the container's window "NTSRV1 - Telemetrix Control" opens
# (then it is ended by its pid); Desk > Exit ends the desk with 0 and no box, the server list
# C:\RWD\UnifiedDesk\Udroot.ini holds NTSRV1; the recipe's deskhost line again shows NTSRV1 in the
# tree with no discovery, and Desk > Exit. A PNG of the windows after each step in
# $RWD_DISPLAY_TEST_DIR/ud_recipe. The providers are stopped by their pid files at the end.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/ud_recipe
rm -rf "$out"
mkdir -p "$out"
# shellcheck source=/dev/null
. "$root/platform/ui/tests/display/live_steps.sh"
[ -x "$root/build/stage/bin/deskhost" ] || { echo "skipped: no build in $root/build"; exit 77; }
cd "$root" || exit 1
export RWD_UI_SNAPSHOT_SOCKET="$out/snapshot.sock"

# The README's command lines: the fenced blocks of its "Running it by hand" section.
awk '/^## Running it by hand/ { on = 1; next } /^## / { on = 0 } on && /^```/ { block = !block; next } on && block' \
    integrations/standalone/README.md >"$out/recipe.txt"
[ -s "$out/recipe.txt" ] || { echo "FAILED: no command lines in the README's recipe"; exit 1; }

host=
stop_all() {
    [ -n "$host" ] && kill "$host" 2>/dev/null
    local f
    for f in "${RWD_SITE:-/nonexistent}"/machines/*/run/dmispd.pid; do
        [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
    done
}
trap stop_all EXIT

step=0
dump() { "$root/build/stage/bin/rwdsnap" dump "$host" "$out/dump.txt" /screen >/dev/null 2>&1; }
snap() {  # snap WHAT: the host's windows as PNGs and its dump, for this step
    step=$((step + 1))
    mkdir -p "$out/step-$step"
    "$root/build/stage/bin/rwdsnap" pid "$host" "$out/step-$step" >"$out/step-$step.log" 2>&1
    dump && cp "$out/dump.txt" "$out/step-$step.dump"
    echo "step $step: $1"
}
# A message box of the control's ("VRwdUd") or the host's among the process's windows.
no_box() { ! grep -qE '^"#32770" id=0 "(VRwdUd|Orvik Rackwarden|ctlhost|deskhost)"' "$out/dump.txt"; }
# shown TITLE: the host reports a visible, active top-level window of that title.
shown() { dump && grep -qE "^\"[^\"]*\" id=0 \"$1\" .* visible( disabled)? active" "$out/dump.txt"; }
# at TEXT: the screen point of the first item or control whose text is TEXT in the last dump; a
# server's tree item is "NAME (ADDRESS)", found by its name.
at() {
    grep -E "\"$1( \([^\"]*\))?\"" "$out/dump.txt" | grep -o ' at=[0-9]*,[0-9]*' | head -1 | sed 's/ at=//; s/,/ /'
}
# centre ID TEXT: the screen centre of the first control ID with that text in the last dump.
centre() {
    grep -E "\" id=$1 \"$2\" " "$out/dump.txt" | head -1 |
        sed -E 's/.*rect=\(-?[0-9]+,-?[0-9]+ ([0-9]+)x([0-9]+)\).* screen=(-?[0-9]+),(-?[0-9]+).*/\3 \4 \1 \2/' |
        awk '{ print $1 + int($3 / 2), $2 + int($4 / 2) }'
}
field() { grep -E "\"Edit\" id=$1 " "$out/dump.txt" | head -1 | sed -E 's/.* text="([^"]*)".*/\1/'; }
status_line() { grep -E '"Static" id=225 ' "$out/dump.txt" | head -1 | sed -E 's/^[^"]*"Static" id=225 "([^"]*)".*/\1/'; }
complete() { dump && status_line | grep -q '^Discovery complete\.'; }
listed() { dump && [ -n "$(at "$1")" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# run_host LINE: a host's line of the recipe in the background; its window comes, with no box.
run_host() {
    eval "exec $1" >>"$out/host.out" 2>&1 &
    host=$!
    if poll shown "$2"; then
        snap "$1"
        no_box
        check $? "$1: the window \"$2\" with no box before it"
    else
        dump
        check 1 "$1: no window \"$2\" ($(cat "$out/host.out"))"
        return 1
    fi
}

while IFS= read -r line; do
    case $line in
    ctlhost\ *)
        run_host "$line" "ctlhost - Orvik.Rwd.Ud.Ctrl" || continue
        kill "$host"
        wait "$host" 2>/dev/null
        host=
        ;;
    deskhost\ *)
        run_host "$line" "deskhost - Orvik.Rwd.Ud.Ctrl" || break
        desk_line=$line
        break
        ;;
    *)
        echo "\$ $line"
        eval "$line" || { check 1 "the recipe's line: $line"; exit 1; }
        ;;
    esac
done <"$out/recipe.txt"
[ -n "$host" ] || { echo "$passed passed, $((failed + 1)) failed"; exit 1; }

# Desk > Size 1000x700, as a person makes room for the two panels.
frame=$(xdotool search --onlyvisible --name "^deskhost - Orvik.Rwd.Ud.Ctrl\$" 2>/dev/null | head -1)
[ -n "$frame" ] && xdotool windowfocus --sync "$frame" >/dev/null 2>&1
xdotool key alt+d
sleep 0.2
xdotool key 1
wide() { dump && grep -qE '^"[^"]*" id=0 "deskhost - Orvik.Rwd.Ud.Ctrl" .* client=1000x700 ' "$out/dump.txt"; }
poll wide
check $? "Desk > Size 1000x700"

# Server > Discover ... in the first panel; CONSOLE's address typed with its dots.
address=$(rwdsite show CONSOLE | awk '$1 == "address:" { print $2 }')
dump
# shellcheck disable=SC2046
xdotool mousemove $(centre 9001 Server) click 1
popup() { dump && grep -qF '"&Discover ..."' "$out/dump.txt"; }
poll popup || check 1 "no Server menu"
xdotool key d
range_ready() { shown "Orvik Rackwarden - Server Discovery Range" && grep -qE '"Edit" id=215 .* focus' "$out/dump.txt"; }
if poll range_ready; then
    xdotool type --delay 60 "$address"
    typed() { dump && [ "$(field 215).$(field 216).$(field 217).$(field 218)" = "$address" ]; }
    poll typed
    snap "the range dialog with $address typed"
    [ "$(field 215).$(field 216).$(field 217).$(field 218)" = "$address" ] &&
        [ "$(field 211).$(field 212).$(field 213)" = "${address%.*}" ]
    check $? "the address lands in its fields: $(field 215).$(field 216).$(field 217).$(field 218), the end $(field 211).$(field 212).$(field 213).$(field 214)"
    xdotool key Return
    if poll complete; then
        snap "the discovery complete"
        check 0 "discovery: $(status_line)"
    else
        check 1 "no \"Discovery complete.\" ($(status_line))"
    fi
else
    check 1 "no range dialog"
fi

# NTSRV1 in the tree (its folder opened when it is not), then its Rackwarden tool double-clicked.
dump
if ! listed NTSRV1 && [ -n "$(at "Windows NT Servers")" ]; then
    # shellcheck disable=SC2046
    xdotool mousemove $(at "Windows NT Servers") click --repeat 2 --delay 80 1
fi
if poll listed NTSRV1; then
    check 0 "NTSRV1 in the tree"
    listed UWSRV
    check $? "UWSRV in the tree"
    # shellcheck disable=SC2046
    xdotool mousemove $(at NTSRV1) click 1
    if poll listed Rackwarden; then
        snap "NTSRV1 picked: its tools"
        # shellcheck disable=SC2046
        xdotool mousemove $(at Rackwarden) click --repeat 2 --delay 80 1
        container_window() { xdotool search --onlyvisible --name "^NTSRV1 - Telemetrix Control\$" >/dev/null 2>&1; }
        if poll container_window; then
            check 0 "the container's window \"NTSRV1 - Telemetrix Control\""
            quor=$(pgrep -P "$host" -x RwdQuor | head -1)
            if [ -n "$quor" ]; then
                mkdir -p "$out/container"
                "$root/build/stage/bin/rwdsnap" pid "$quor" "$out/container" >"$out/container.log" 2>&1
                kill "$quor"
                poll gone "$quor"
            fi
        else
            dump
            check 1 "no container window ($(grep -F 'message box' "$out/host.out" | head -2))"
        fi
    else
        check 1 "no Rackwarden tool for NTSRV1"
    fi
else
    check 1 "NTSRV1 never in the tree"
fi

# Desk > Exit: the desk ends with 0 and no box; the server list is written.
desk_exit() {
    dump
    local frame
    frame=$(xdotool search --onlyvisible --name "^deskhost - Orvik.Rwd.Ud.Ctrl\$" 2>/dev/null | head -1)
    [ -n "$frame" ] && xdotool windowfocus --sync "$frame" >/dev/null 2>&1
    xdotool key alt+d
    sleep 0.2
    xdotool key x
    if poll gone "$host"; then
        wait "$host"
        check $? "Desk > Exit: deskhost ends with 0"
    else
        dump
        snap "Desk > Exit did not end the desk"
        check 1 "Desk > Exit: deskhost still runs (a box? $(grep -E '^"#32770" id=0' "$out/dump.txt" | head -1))"
        kill "$host"
    fi
    host=
}
desk_exit
list=$RWD_SITE/machines/CONSOLE/fs/C/RWD/UnifiedDesk/Udroot.ini
grep -q NTSRV1 "$list" 2>/dev/null
check $? "the server list $list holds NTSRV1"
! grep -q "Could not save" "$out/host.out"
check $? "no \"Could not save\" ($(grep -F 'Could not save' "$out/host.out" | head -1))"

# The recipe's deskhost line again: the servers read back.
if run_host "$desk_line" "deskhost - Orvik.Rwd.Ud.Ctrl"; then
    dump
    if ! listed NTSRV1 && [ -n "$(at "Windows NT Servers")" ]; then
        # shellcheck disable=SC2046
        xdotool mousemove $(at "Windows NT Servers") click --repeat 2 --delay 80 1
    fi
    poll listed NTSRV1
    check $? "the next start reads NTSRV1 back from the list"
    snap "the next start"
    desk_exit
fi
trap - EXIT
stop_all
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
