#!/usr/bin/env bash
# MainTU on a live X display (platform/ui/tests/display/run.sh starts Xvfb and sets DISPLAY): a site
# of CONSOLE (its console side installed at C:\Rwd) and the servers NT1 (both sides at D:\Rwd, its
# accounts decide the logon, its service manager running) and UX1 (a UnixWare server whose accounts
# decide the logon, its agent's version file in /rwd), the staged setup folder with its NT and UW
# payloads, the NT one's TargetSetup.exe the recording installer. xdotool walks every page of the wizard
# with the keyboard and the mouse as a person would: Next, I Agree, Next with both boxes checked on the local/remote
# page, on the remote page double-clicks on the tree's containers at the places the wizard reports
# and a click on NT1, Add, the logon dialog answered first with a wrong password (the retry box) then
# with the right one; a click on UX1, Add, the logon dialog answered as root with its password; Next
# on the summary, Reboot on the completion page; the message boxes are real
# windows on the live display, answered as a person would: Enter on the NetWare 5 notice, Retry on
# the wrong password, Enter on the closing box. Each step waits (bounded) for the window it expects,
# by its title; rwdsnap writes the process's windows as PNGs after each step. At the end: exit code
# 0, the payloads in C:\Rwd\RWD_TU3 and D:\Rwd\RWD_TU3 of NT1, the recorders' files, the pending
# shutdowns of CONSOLE and of NT1 (forced, after 120 seconds), UX1's payload in /rwd/RWD_TU3 and its
# init script in /etc/dinit.d, no pending shutdown of UX1, no password in any file of the site.
#
# MAINTU_LIVE_SCENARIO=faults: the same walk with an NT payload that has no TargetSetup.exe and UX1 down (its
# shares gone) once it is on the summary: the completion page lists no NT server to reboot, says
# "&OK", and its outcome lines name why nothing was started on CONSOLE and NT1 and why UX1 got
# nothing; no closing box, no pending shutdown anywhere, no remote-run service left on NT1.
# Environment: RWD_BIN (the stage's bin folder), RWD_SETUP_RELEASE (the staged setup folder),
# RWD_LAUNCH_RECORDER, RWD_DISPLAY_TEST_DIR (output).
set -uo pipefail
scenario=${MAINTU_LIVE_SCENARIO:-whole}
case $scenario in whole | faults) ;; *) echo "live.sh: unknown MAINTU_LIVE_SCENARIO '$scenario' (whole or faults)" >&2; exit 2 ;; esac
out=${RWD_DISPLAY_TEST_DIR:-/tmp}/maintu
[ "$scenario" = faults ] && out=$out-faults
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
mkdir -p "$fs/C/Rwd"
mkdir -p "$fs/C/TUSETUP"
cp "$RWD_SETUP_RELEASE"/TUInstall.ini "$RWD_SETUP_RELEASE"/CiSetup.ini "$RWD_SETUP_RELEASE"/MiSetup.ini \
   "$RWD_SETUP_RELEASE"/license.txt "$fs/C/TUSETUP/"
cp -r "$RWD_SETUP_RELEASE/NT" "$fs/C/TUSETUP/NT"
cp -r "$RWD_SETUP_RELEASE/UW" "$fs/C/TUSETUP/UW"
rm -f "$fs/C/TUSETUP/NT/.staged" "$fs/C/TUSETUP/UW/.staged"
if [ "$scenario" = faults ]; then
    rm -f "$fs/C/TUSETUP/NT/TargetSetup.exe"
else
    cp "$RWD_LAUNCH_RECORDER" "$fs/C/TUSETUP/NT/TargetSetup.exe"
fi

# NT1: both sides at D:\Rwd at 1.6.0 (the version MIF where the check finds it with no provider),
# the accounts Administrator (the administrator) and operator; the passwords on standard input.
password=live-Admin-pw7
"$RWD_BIN/rwdsite" add NT1 --kind winnt >/dev/null
"$RWD_BIN/rwdsite" set NT1 logon accounts >/dev/null
printf '%s\n' "$password" | "$RWD_BIN/rwdsite" account NT1 add Administrator --admin --password-stdin >/dev/null
printf 'op-pw\n' | "$RWD_BIN/rwdsite" account NT1 add operator --password-stdin >/dev/null
# UX1: the accounts root (the administrator) and guest; the agent's version file where its check
# reads it through the root share; /rwd and /etc/dinit.d there.
ux_password=live-Root-pw9
"$RWD_BIN/rwdsite" add UX1 --kind unixware >/dev/null
"$RWD_BIN/rwdsite" set UX1 logon accounts >/dev/null
printf '%s\n' "$ux_password" | "$RWD_BIN/rwdsite" account UX1 add root --admin --password-stdin >/dev/null
printf 'guest-pw\n' | "$RWD_BIN/rwdsite" account UX1 add guest --password-stdin >/dev/null
ux1="$RWD_SITE/machines/UX1/fs"
mkdir -p "$ux1/rwd/mifs/backup" "$ux1/etc/dinit.d"
cp "$(dirname "$0")/../../../data/setup/rwd_version.mif" "$ux1/rwd/mifs/backup/rwdver.mif"
on1() { "$RWD_BIN/rwdsite" exec NT1 -- "$@"; }
on1 "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\MI\Version' /v CurrentVersion /d 1.6 /f >/dev/null
on1 "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\MI\Version' /v "Maintenance Release" /d 0 /f >/dev/null
on1 "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\MI' /v RWDRootPath /d 'D:\Rwd' /f >/dev/null
on1 "$RWD_BIN/rwdreg" add 'HKLM\SOFTWARE\Orvik\Rackwarden\CI' /v RWDRootPath /d 'D:\Rwd' /f >/dev/null
on1 "$RWD_BIN/rwdreg" add 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v WIN32DMIPATH /d 'D:\DMI' /f >/dev/null
nt1="$RWD_SITE/machines/NT1/fs"
mkdir -p "$nt1/D/Rwd" "$nt1/D/DMI/MIFS/BACKUP"
cp "$(dirname "$0")/../../../data/setup/rwd_version.mif" "$nt1/D/DMI/MIFS/BACKUP/RWDVER.MIF"
"$RWD_BIN/rwdscm" --machine NT1 >/dev/null || check 1 "NT1's service manager started"

export RWD_UI_SNAPSHOT_SOCKET="$out/snapshot.sock"
(cd "$fs/C/TUSETUP" && exec "$RWD_BIN/rwdsite" exec CONSOLE -- "$RWD_BIN/MainTU") &
wizard=$!
stop_all() {
    kill "$wizard" 2>/dev/null
    # NT1's manager by the pid it wrote (read now: the daemon writes it once it is up).
    local scm_pid
    scm_pid=$(cat "$RWD_SITE/machines/NT1/run/rwdscm.pid" 2>/dev/null)
    [ -n "$scm_pid" ] && kill "$scm_pid" 2>/dev/null
}
trap stop_all EXIT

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
    "$RWD_BIN/rwdsnap" dump "$pid" "$dump" /screen >/dev/null 2>&1 || return 1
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
step "the local/remote page: both boxes checked" Setup 456x301 alt+n
# The remote page: its tree's containers opened with double-clicks where the wizard reports their
# labels (each poll waits for the next level to be listed), NT1 chosen with a click, then Add.
step=$((step + 1))
remote=$(poll expect_window Setup "[0-9][0-9]*x[0-9][0-9]*")
# at NAME: the screen point of the tree item NAME in the last dump, once it has a place.
at() { grep -F "\"$1\"" "$out/dump.txt" | grep -o ' at=[0-9]*,[0-9]*' | head -1 | sed 's/ at=//; s/,/ /'; }
listed() { takes_keys Setup "[0-9]+x[0-9]+" && [ -n "$(at "$1")" ]; }
open_node() {  # open_node NAME: a double-click on the container NAME
    if ! poll listed "$1"; then
        check 1 "step $step (the remote page): no tree item \"$1\""
        cp "$out/dump.txt" "$out/step-$step.dump" 2>/dev/null
        return 1
    fi
    # shellcheck disable=SC2046
    xdotool mousemove $(at "$1") click --repeat 2 --delay 80 1
}
if [ -n "$remote" ] && open_node "Microsoft Windows Network" && open_node WORKGROUP && poll listed NT1; then
    # shellcheck disable=SC2046
    xdotool mousemove $(at NT1) click 1
    mkdir -p "$out/step-$step"
    "$RWD_BIN/rwdsnap" pid "$(maintu_pid)" "$out/step-$step" >"$out/step-$step.log" 2>&1
    cp "$out/dump.txt" "$out/step-$step.dump"
    check 0 "step $step (the remote page): the tree open down to \\NT1"
    last=$remote
    xdotool key alt+a
else
    check 1 "step $step (the remote page): the tree"
fi
# A dialog of the wizard's with the logon boxes (the user box has the focus).
logon_ready() { takes_keys "Enter Network Password" "[0-9]+x[0-9]+" && grep -qE '"Edit" id=1082 .* focus' "$out/dump.txt"; }
logon() {  # logon WHAT USER PASSWORD: the logon dialog answered with USER and PASSWORD
    step=$((step + 1))
    local id
    id=$(poll expect_box "Enter Network Password")
    if [ -z "$id" ] || ! poll logon_ready; then
        check 1 "step $step ($1): no logon dialog"
        return 1
    fi
    mkdir -p "$out/step-$step"
    "$RWD_BIN/rwdsnap" pid "$(maintu_pid)" "$out/step-$step" >"$out/step-$step.log" 2>&1
    cp "$out/dump.txt" "$out/step-$step.dump"
    check 0 "step $step ($1): window $id"
    last=$id
    xdotool windowfocus --sync "$id" >/dev/null 2>&1
    xdotool type --delay 20 "$2"
    xdotool key Tab
    xdotool type --delay 20 "$3"
    xdotool key Return
    poll gone "$id" || check 1 "step $step ($1): still shows after Enter"
}
logon "the logon dialog, a wrong password" Administrator wrong-password
box "the wrong password: the retry box" Setup "The network password is wrong." alt+r
logon "the logon dialog, the right password" Administrator "$password"
# added NAME: the server in the list of targets (the list's items follow its line in the dump).
added() { takes_keys Setup "[0-9]+x[0-9]+" && grep -A3 '"ListBox" id=1075 ' "$out/dump.txt" | grep -qF "$1"; }
snap_remote() {  # snap_remote: the remote page's windows and dump of this step
    cp "$out/dump.txt" "$out/step-$step.dump"
    mkdir -p "$out/step-$step"
    "$RWD_BIN/rwdsnap" pid "$(maintu_pid)" "$out/step-$step" >"$out/step-$step.log" 2>&1
}
# NT1 in the list of targets; then UX1 chosen with a click and Add.
step=$((step + 1))
if poll added NT1 && [ -n "$(at UX1)" ]; then
    check 0 "step $step (the remote page): \\NT1 added"
    snap_remote
    last=$remote
    # shellcheck disable=SC2046
    xdotool mousemove $(at UX1) click 1
    xdotool key alt+a
else
    check 1 "step $step (the remote page): \\NT1 never in the list"
    cp "$out/dump.txt" "$out/step-$step.dump" 2>/dev/null
fi
logon "the logon dialog of UX1, as root" root "$ux_password"
# NT1 and UX1 in the list of targets, then Next.
step=$((step + 1))
if poll added UX1; then
    check 0 "step $step (the remote page): \\UX1 added"
    snap_remote
    xdotool key alt+n
else
    check 1 "step $step (the remote page): \\UX1 never in the list"
    cp "$out/dump.txt" "$out/step-$step.dump" 2>/dev/null
fi
last=
# faults: UX1 goes down while the person reads the summary.
[ "$scenario" = faults ] && "$RWD_BIN/rwdsite" set UX1 reachable no >/dev/null
step "the summary" Setup 456x301 Return
if [ "$scenario" = faults ]; then
    step "the completion page" Setup 456x366 Return
    page="$out/step-$step.dump"
    # list_items ID: the items of the list box ID as the page's dump shows them (items=[...], its
    # backslashes and quotes escaped).
    list_items() { grep -E "\"ListBox\" id=$1 " "$page" | head -1 | sed -E 's/.* items=\[(.*)\] sel=.*/\1/'; }
    grep -qE '"Button" id=1 "&OK"' "$page"
    check $? "the completion page's button reads &OK: this machine does not reboot"
    [ -z "$(list_items 1052)" ]
    check $? "no NT server listed to reboot ($(list_items 1052))"
    outcome=$(list_items 1055)
    grep -qF 'NT1\\D$: not updated: the payload has no TargetSetup.exe, so nothing was started' <<<"$outcome"
    check $? "NT1's outcome names the missing installer"
    grep -qF 'C:\\Rwd\\RWD_TU3: not updated: the payload has no TargetSetup.exe, so nothing was started' <<<"$outcome"
    check $? "this machine's outcome names the missing installer"
    grep -qF 'UX1\\root: not updated: \\\\UX1\\root\\rwd\\RWD_TU3 could not be made: The network path could not be found.' <<<"$outcome"
    check $? "UX1's outcome says why it was not updated"
    ! grep -q 'updated: installer started' <<<"$outcome"
    check $? "no outcome says an installer started ($outcome)"
    wait "$wizard"
    rc=$?
    trap - EXIT
    stop_all
    check $rc "MainTU exit code 0 (got $rc)"
    ! "$RWD_BIN/rwdsite" show CONSOLE | grep -q '^shutdown_pending: ..*'
    check $? "no pending shutdown of CONSOLE"
    ! "$RWD_BIN/rwdsite" show NT1 | grep -q '^shutdown_pending: ..*'
    check $? "no pending shutdown of NT1"
    [ -d "$nt1/D/Rwd/RWD_TU3" ] && [ ! -e "$nt1/D/Rwd/RWD_TU3/launch_record.txt" ]
    check $? "NT1's payload left in D:\\Rwd\\RWD_TU3, nothing started there"
    ! grep -rqF -e "$password" -e "$ux_password" "$RWD_SITE" "$out"/*.dump
    check $? "no password in the site's files or the dumps"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit
fi
step "the completion page" Setup 456x366 Return
box "the closing box: this machine restarts" Setup "Your system will be rebooted" Return
wait "$wizard"
rc=$?
trap - EXIT
stop_all
check $rc "MainTU exit code 0 (got $rc)"
[ -f "$fs/C/Rwd/RWD_TU3/TargetSetup.exe" ]
check $? "the payload in C:\\Rwd\\RWD_TU3"
poll test -s "$fs/C/Rwd/RWD_TU3/launch_record.txt"
check $? "the recorder's file"
"$RWD_BIN/rwdsite" show CONSOLE | grep -q '^shutdown_pending: ..*'
check $? "the pending shutdown of CONSOLE"
[ -f "$nt1/D/Rwd/RWD_TU3/TargetSetup.exe" ]
check $? "the payload in NT1's D:\\Rwd\\RWD_TU3"
poll test -s "$nt1/D/Rwd/RWD_TU3/launch_record.txt"
check $? "NT1's recorder's file"
"$RWD_BIN/rwdsite" show NT1 | grep '^shutdown_pending: ' | grep -q 120
check $? "the pending shutdown of NT1 ($("$RWD_BIN/rwdsite" show NT1 | grep '^shutdown_pending'))"
[ -f "$ux1/rwd/RWD_TU3/TargetSetup" ]
check $? "the payload in UX1's /rwd/RWD_TU3"
[ -f "$ux1/etc/dinit.d/S99rwdtu" ]
check $? "UX1's init script in /etc/dinit.d"
! "$RWD_BIN/rwdsite" show UX1 | grep -q '^shutdown_pending: ..*'
check $? "no pending shutdown of UX1"
! grep -rqF -e "$password" -e "$ux_password" "$RWD_SITE" "$out"/*.dump
check $? "no password in the site's files or the dumps"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
