#!/usr/bin/env bash
# MainTU on a live X display (platform/ui/tests/display/run.sh starts Xvfb and sets DISPLAY): a site
# with CONSOLE only (its console side installed at C:\Rwd), the staged setup folder with a payload
# whose TargetSetup.exe is the recording installer; xdotool walks the wizard with the keyboard as a
# person would: Next, I Agree, Next on the local/remote page, Next on the summary,
# Reboot on the completion page; the message boxes are real windows on a live display, answered as a
# person would: Enter on the NetWare 5 notice and on the closing box. Each step waits (bounded) for
# the window it expects, by its title; rwdsnap writes the process's windows as PNGs after each step. At the end:
# exit code 0, the payload in C:\Rwd\RWD_TU3, the recorder's file, the pending shutdown.
# Environment: RWD_BIN (the stage's bin folder), RWD_SETUP_RELEASE (the staged setup folder),
# RWD_LAUNCH_RECORDER, RWD_DISPLAY_TEST_DIR (output).
set -uo pipefail
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/maintu
rm -rf "$out"
mkdir -p "$out"
# shellcheck source=/dev/null
. "$(dirname "$0")/../../../platform/ui/tests/display/live_steps.sh"
export RWD_SITE="$out/site"
"$RWD_BIN/rwdsite" init "$RWD_SITE" >/dev/null
"$RWD_BIN/rwdsite" add CONSOLE --kind winnt --service-pack "Service Pack 3" >/dev/null
on() { "$RWD_BIN/rwdsite" exec CONSOLE -- "$@"; }
on "$RWD_BIN/rwdreg" add 'HKLM\SYSTEM\CurrentControlSet\Services\Rdr\Parameters' /v EnablePlainTextPassword /t REG_DWORD /d 1 /f >/dev/null
on "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\MI\Version' /v CurrentVersion /d 1.6 /f >/dev/null
on "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\MI\Version' /v "Maintenance Release" /d 0 /f >/dev/null
on "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\MI' /v RWDRootPath /d 'C:\Rwd' /f >/dev/null
fs="$RWD_SITE/machines/CONSOLE/fs"
mkdir -p "$fs/C/TUSETUP/NT" "$fs/C/Rwd"
cp "$RWD_SETUP_RELEASE"/TUInstall.ini "$RWD_SETUP_RELEASE"/CiSetup.ini "$RWD_SETUP_RELEASE"/MiSetup.ini \
   "$RWD_SETUP_RELEASE"/license.txt "$fs/C/TUSETUP/"
cp "$RWD_LAUNCH_RECORDER" "$fs/C/TUSETUP/NT/TargetSetup.exe"
printf '[NTServices]\r\n' >"$fs/C/TUSETUP/NT/CISetup.ini"

export RWD_UI_SNAPSHOT_SOCKET="$out/snapshot.sock"
(cd "$fs/C/TUSETUP" && exec "$RWD_BIN/rwdsite" exec CONSOLE -- "$RWD_BIN/MainTU") &
wizard=$!
trap 'kill "$wizard" 2>/dev/null' EXIT

step=0
# The wizard's own process (rwdsite exec starts it under this script): the MainTU whose environment
# names this test's snapshot socket, so another copy of the test on the machine is never taken.
maintu=
maintu_pid() {
    local p
    [ -n "$maintu" ] && kill -0 "$maintu" 2>/dev/null && { echo "$maintu"; return 0; }
    for p in $(pgrep -x MainTU); do
        { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "RWD_UI_SNAPSHOT_SOCKET=$RWD_UI_SNAPSHOT_SOCKET" &&
            { echo "$p"; return 0; }
    done
    return 1
}
# takes_keys TITLE WxH: the wizard itself reports (rwdsnap dump) a visible, active top-level window
# with that title and size and a window that has the focus: a key sent now reaches a page or box that
# has set its focus, so it is not lost.
takes_keys() {
    local pid dump="$out/dump.txt"
    pid=$(maintu_pid) || return 1
    "$RWD_BIN/rwdsnap" dump "$pid" "$dump" >/dev/null 2>&1 || return 1
    grep -E "^\"[^\"]*\" id=-?[0-9]+ \"$1\" .* rect=\(-?[0-9]+,-?[0-9]+ $2\) .* visible( disabled)? active" "$dump" >/dev/null &&
        grep -E " (visible|hidden)( disabled)?( active)? focus( |\$)" "$dump" >/dev/null
}
# expect_window TITLE SIZE: a visible X window with that title and size (WxH), not $last
last=
expect_window() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        [ "$id" = "$last" ] && continue
        xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: $2\$" && { echo "$id"; return 0; }
    done
    return 1
}
# A message box: a new visible window with the title that is none of the pages (their sizes below)
# and not the backdrop (the whole screen).
expect_box() {  # expect_box TITLE
    local id geometry
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        [ "$id" = "$last" ] && continue
        geometry=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')
        case "$geometry" in 456x301 | 456x350 | 456x366 | 1024x768 | "") continue ;; esac
        echo "$id"
        return 0
    done
    return 1
}
# answer WHAT TITLE ID SIZE KEYS...: waits until the wizard reports the window ready for keys, snaps
# its windows, sends the keys once and waits until the X window is gone, the sign that the wizard took
# them. The keys are never sent again: a key sent twice would answer the next page too.
answer() {
    local what=$1 title=$2 id=$3 size=$4
    shift 4
    if ! poll takes_keys "$title" "$size"; then
        check 1 "step $step ($what): window $id never active with the focus in it"
        cp "$out/dump.txt" "$out/step-$step.dump" 2>/dev/null
        return 1
    fi
    mkdir -p "$out/step-$step"
    "$RWD_BIN/rwdsnap" pid "$(maintu_pid)" "$out/step-$step" >"$out/step-$step.log" 2>&1
    check 0 "step $step ($what): window $id"
    cp "$out/dump.txt" "$out/step-$step.dump"
    last=$id
    xdotool windowfocus --sync "$id" >/dev/null 2>&1
    xdotool key "$@"
    poll gone "$id" || {
        check 1 "step $step ($what): window $id still shows after the keys $*"
        "$RWD_BIN/rwdsnap" dump "$(maintu_pid)" "$out/step-$step.after.dump" >/dev/null 2>&1
    }
}
gone() { ! xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1"; }
# step WHAT TITLE SIZE KEYS...: a new page: a window with the title and the page's size.
step() {
    local what=$1 title=$2 size=$3
    shift 3
    step=$((step + 1))
    local id
    id=$(poll expect_window "$title" "$size")
    if [ -z "$id" ]; then
        check 1 "step $step ($what): no new window \"$title\""
        return
    fi
    answer "$what" "$title" "$id" "$size" "$@"
}
# box WHAT TITLE TEXT KEYS...: a message box, of whatever size its text takes, that begins with TEXT
# (as the wizard reports it): an error box in its place is a failure, not the notice.
box() {
    local what=$1 title=$2 text=$3
    shift 3
    step=$((step + 1))
    local found
    found=$(poll expect_box "$title")
    if [ -z "$found" ]; then
        check 1 "step $step ($what): no message box \"$title\""
        return
    fi
    # Its size as the wizard reports it: the X window may be mapped before the box has its final size.
    answer "$what" "$title" "$found" "[0-9]+x[0-9]+" "$@" || return
    grep -qF "\"Static\" id=65535 \"$text" "$out/step-$step.dump"
    check $? "step $step ($what): the box says \"$text...\" ($(sed -n 's/.*"Static" id=65535 "\([^"]*\)".*/\1/p' "$out/step-$step.dump"))"
}
# The pages' sizes in pixels (the templates' dialog units in the platform's font).
box "the NetWare 5 notice" Setup "Before any NetWare 5 server can be updated" Return
step "the welcome page" Setup 456x301 alt+n
step "the licence page" Setup 456x350 Return
step "the local/remote page" Setup 456x301 alt+n
step "the summary" Setup 456x301 Return
step "the completion page" Setup 456x366 Return
box "the closing box: this machine restarts" Setup "Your system will be rebooted" Return
wait "$wizard"
rc=$?
trap - EXIT
check $rc "MainTU exit code 0 (got $rc)"
[ -f "$fs/C/Rwd/RWD_TU3/TargetSetup.exe" ]
check $? "the payload in C:\\Rwd\\RWD_TU3"
poll test -s "$fs/C/Rwd/RWD_TU3/launch_record.txt"
check $? "the recorder's file"
"$RWD_BIN/rwdsite" show CONSOLE | grep -q '^shutdown_pending: ..*'
check $? "the pending shutdown of CONSOLE"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
