#!/usr/bin/env bash
# RwdQuor as a real process over the real chain (chain_site.sh: dmispd on CONSOLE and SERVER1,
# bbinstd on SERVER1), headless:
#   - the reverse lookup: started with SERVER1's address only, the caption, the root and the boxes
#     say "SERVER1" once the lookup answered;
#   - placement: "10 20 410 620" in the profile opens the frame at left 20, top 10, 600 x 400 (read
#     from `rwdsnap dump`); the close writes the rectangle back and the next start opens there again
#     (moving the window before the close is the live test's, tour_e2e.sh);
#   - lost provider: SERVER1's dmispd stopped under the running container, once with SIGSTOP (the
#     client's call time-out set short), once more so with the container's events unavailable (no
#     subscription: SERVER1 without its server-health component) and once with SIGTERM; the refresh interval is 5 s. Each time
#     one box "Lost communication with server : SERVER1.  Exiting." (the headless box's line on
#     standard error), the frame closes and the process exits 0 within the interval plus the call
#     time-out (and a margin for a loaded machine, printed with the time taken).
# Dumps and standard error stay in OUT/container-process. Every process started is stopped by its pid.
# Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA; argument: the output folder.
set -uo pipefail
out=${1:-/tmp}/container-process
rm -rf "$out"
mkdir -p "$out"
. "$(dirname "$0")/chain_site.sh"
chain_site

reg() { "$bin/rwdreg" -m CONSOLE "$@"; }
reg add 'HKLM\SOFTWARE\Orvik\Rackwarden\Console\Quor' /v "Refresh Interval" /t REG_DWORD /d 5 /f >/dev/null
check $? "the refresh interval set to 5 s"
profile='HKCU\Software\Orvik\RwdQuor\General'
reg add "$profile" /v MainWindow /d "10 20 410 620" /f >/dev/null
check $? "the placement in the profile"

quor_pid=
# start_quor NAME [VAR=VALUE...]: RwdQuor for SERVER1's address in the background, answering rwdsnap.
# No /name: the reverse lookup over the site's names gives "SERVER1" to the caption, the root and the
# boxes, which the checks below wait for.
start_quor() {
    local name=$1
    shift
    env RWD_MACHINE=CONSOLE RWD_UI_SNAPSHOT_SOCKET="$work/$name.sock" "$@" "$bin/RwdQuor" "/addr:$address" \
        > "$out/$name.out" 2> "$out/$name.err" &
    quor_pid=$!
    started+=("$quor_pid")
}
# built NAME: the window tree dumped as NAME.txt shows the tree built (the root, the status bar's
# "Ready" in place of the progress bar).
built() {
    "$bin/rwdsnap" dump "$quor_pid" "$out/$1.txt" >/dev/null 2>&1 &&
        grep -qF '"SERVER1 - Telemetrix Control"' "$out/$1.txt" && grep -qF '"Ready"' "$out/$1.txt" &&
        ! grep -q 'msctls_progress32.* visible' "$out/$1.txt"
}
# ended SECONDS: the container's process has ended within SECONDS; its exit code in $code.
ended() {
    local n
    for n in $(seq $(($1 * 10))); do
        kill -0 "$quor_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$quor_pid" 2>/dev/null; then code=running; return 1; fi
    wait "$quor_pid"
    code=$?
    started=()
}
# subscribed NAME: SERVER1's provider lists a subscription of the running container (its client
# library's event socket carries the process id; a subscription of an earlier run whose provider was
# stopped may stay behind).
subscribed() {
    RWD_MACHINE=SERVER1 "$bin/dmictl" subscriptions > "$out/$1.subscriptions" 2>&1 &&
        sed -n '/^subscriptions:/,/^filters:/p' "$out/$1.subscriptions" | grep -qF "/wdmc-$quor_pid-"
}
# lost NAME SIGNAL TIMEOUT_MS [none]: the provider of SERVER1 stopped with SIGNAL while the container
# runs; with "none" the container runs without events (SERVER1 lists no subscription).
lost() {
    local name=$1 sig=$2 timeout_ms=$3 events=${4:-} pid t0 ms bound boxes rc
    start_quor "$name" RWD_DMI_CALL_TIMEOUT_MS="$timeout_ms"
    poll built "$name"
    check $? "$name: the tree built, the caption from the reverse lookup"
    if [ "$events" = none ]; then
        ! subscribed "$name"
        check $? "$name: no subscription on SERVER1 (events unavailable)"
    else
        poll subscribed "$name"
        check $? "$name: the container's subscription on SERVER1"
    fi
    grep -qE '^ *\+ shown:"SERVER1" ' "$out/$name.txt"
    check $? "$name: the lookup's host name in the tree's root"
    grep -E '"SERVER1 - Telemetrix Control" style=[^ ]+ ex=[^ ]+ rect=\(20,10 600x400\)' "$out/$name.txt" >/dev/null
    check $? "$name: \"10 20 410 620\" in the profile opens the frame at left 20, top 10, 600 x 400"
    # Another text in the profile meanwhile: what is there after the close is the close's.
    reg add "$profile" /v MainWindow /d "0 0 0 0" /f >/dev/null
    pid=$(cat "$server/run/dmispd.pid")
    t0=$(date +%s%N)
    kill "-$sig" "$pid"
    # The interval and the time-out are what the Done-when allows; 20 s more for a loaded machine.
    bound=$(((5000 + timeout_ms) / 1000 + 20))
    ended "$bound"
    rc=$?
    ms=$((($(date +%s%N) - t0) / 1000000))
    check $rc "$name: the container ended after the loss ($ms ms; interval 5000 ms + time-out $timeout_ms ms)"
    [ "$code" = 0 ]
    check $? "$name: exit code 0 (got $code)"
    boxes=$(grep -c 'message box' "$out/$name.err")
    grep -qF 'Lost communication with server : SERVER1.  Exiting.' "$out/$name.err"
    check $? "$name: the lost-connection box names the server"
    [ "$boxes" = 1 ]
    check $? "$name: one box only (got $boxes: $out/$name.err)"
}

# The loss with the provider stopped (SIGSTOP, a short call time-out): the call that finds it waits
# for the time-out. This close writes the rectangle back, and the next start opens there again.
lost stopped STOP 3000
kill -CONT "$(cat "$server/run/dmispd.pid")"
reg query "$profile" /v MainWindow | grep -qF "10 20 410 620"
check $? "placement: the close wrote the window's rectangle back"

# The loss with the container's events unavailable: without SERVER1's server-health component the
# client library cannot subscribe (its filter row names that component), so the frame learns at its
# start that no events will come and its timer reads the server instead of the keep-alive; a read
# of that timer finds the loss (the front-panel text's: the tree's status walk is not built yet).
# SERVER1 lists no subscription of this container. The component comes back for the next run.
health_id() { RWD_MACHINE=SERVER1 "$bin/dmictl" components | awk -F'\t' '$2 == "Orvik Corporation, Server Health" {print $1}'; }
health=$(health_id)
[ -n "$health" ] && RWD_MACHINE=SERVER1 "$bin/dmictl" remove "$health" >/dev/null && [ -z "$(health_id)" ]
check $? "SERVER1 without its server-health component (no subscription can be made)"
lost unsubscribed STOP 3000 none
kill -CONT "$(cat "$server/run/dmispd.pid")"
RWD_MACHINE=SERVER1 "$bin/dmictl" install "$RWD_DATA/mif/console/server_health.mif" >/dev/null && [ -n "$(health_id)" ]
check $? "the server-health component installed again"
reg query "$profile" /v MainWindow | grep -qF "10 20 410 620"
check $? "placement: written back by the unsubscribed run's close"

# The loss with the provider gone (SIGTERM): the next call fails at once. The start reads the
# rectangle the last close wrote.
lost terminated TERM 10000
reg query "$profile" /v MainWindow | grep -qF "10 20 410 620"
check $? "placement: written back again"
