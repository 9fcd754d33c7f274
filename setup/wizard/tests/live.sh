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
# step WHAT TITLE KEYS...: waits for a visible window titled TITLE whose text the script can't read, so
# it also waits for the window to be a new one (its id differs from the last step's), then snaps and
# sends the keys to it.
last=
expect_window() {  # expect_window TITLE SIZE: a visible window with that title and size (WxH), not $last
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        [ "$id" = "$last" ] && continue
        xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: $2\$" && { echo "$id"; return 0; }
    done
    return 1
}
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
    local pid
    pid=$(xdotool getwindowpid "$id" 2>/dev/null || pgrep -n -x MainTU)
    mkdir -p "$out/step-$step"
    "$RWD_BIN/rwdsnap" pid "$pid" "$out/step-$step" >"$out/step-$step.log" 2>&1
    check 0 "step $step ($what): window $id"
    last=$id
    press "$id" "$@"
}
# press ID KEYS...: sends the keys to window ID and waits (bounded, 20 s) until it is no longer shown,
# the sign that the wizard took them; a key that reached the window before its page had set its focus
# is lost, so while the window still shows after 3 s the keys are sent again.
shown() { xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1"; }
press() {
    local id=$1 deadline=$((SECONDS + 20)) next
    shift
    while [ "$SECONDS" -lt "$deadline" ]; do
        xdotool windowfocus --sync "$id" >/dev/null 2>&1
        xdotool key "$@"
        next=$((SECONDS + 3))
        while [ "$SECONDS" -lt "$next" ]; do
            shown "$id" || return 0
            sleep 0.1
        done
    done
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
box() {
    local what=$1 title=$2
    shift 2
    step=$((step + 1))
    local id
    id=$(poll expect_box "$title")
    if [ -z "$id" ]; then
        check 1 "step $step ($what): no message box \"$title\""
        return
    fi
    check 0 "step $step ($what): box $id"
    last=$id
    press "$id" "$@"
}
# The pages' sizes in pixels (the templates' dialog units in the platform's font).
box "the NetWare 5 notice" Setup Return
step "the welcome page" Setup 456x301 alt+n
step "the licence page" Setup 456x350 Return
step "the local/remote page" Setup 456x301 alt+n
step "the summary" Setup 456x301 Return
step "the completion page" Setup 456x366 Return
box "the closing box: this machine restarts" Setup Return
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
