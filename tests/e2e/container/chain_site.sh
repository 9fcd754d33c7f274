# Sourced by the container's process tests: the checks and the bounded polls they share, and the
# two-machine site of the real chain (CONSOLE and SERVER1, dmispd on both, bbinstd on SERVER1's
# simulated baseboard of data/probeio/baseboard.scn, CONSOLE set up by console_setup.sh). Every daemon
# it starts is stopped by its pid when the script ends, then the counts are printed and the script
# exits non-zero when a check failed. Environment: RWD_STAGE, RWD_TEST_BIN, RWD_DATA.
bin=$RWD_STAGE/bin
chain_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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
server=$RWD_SITE/machines/SERVER1
# Processes the test started and must stop (pids), besides the daemons' pid files.
started=()
stop_daemon() {  # stop_daemon PIDFILE: SIGTERM (continued first, in case it was stopped), then its end
    local pid
    pid=$(cat "$1" 2>/dev/null || true)
    [ -n "$pid" ] || return 0
    kill -CONT "$pid" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null && timeout 60 tail --pid="$pid" -f /dev/null
}
finish() {
    trap - EXIT
    local f pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
    for f in "$server/run/bbinstd.pid" "$server/run/dmispd.pid" "$RWD_SITE/machines/CONSOLE/run/dmispd.pid"; do
        stop_daemon "$f"
    done
    rm -rf "$work"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
    exit $?
}
trap finish EXIT

chain_site() {
    "$bin/rwdsite" init "$RWD_SITE" >/dev/null && "$bin/rwdsite" add CONSOLE --kind winnt >/dev/null &&
        "$bin/rwdsite" add SERVER1 --kind unixware >/dev/null
    check $? "the site"
    address=$("$bin/rwdsite" show SERVER1 | awk '$1 == "address:" {print $2}')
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
    "$chain_dir/console_setup.sh" "$RWD_STAGE" "$RWD_DATA" SERVER1
    check $? "CONSOLE set up for the container"
}
