# What the live scripts share (sourced): the counted checks and the bounded poll.
passed=0 failed=0
check() {  # check OK WHAT
    if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}
# poll COMMAND...: until it succeeds, bounded by real time (RWD_POLL_SECONDS, 60 s), not by a count of
# rounds: under load one round of xdotool or rwdsnap calls can take seconds.
poll() {
    local deadline=$((SECONDS + ${RWD_POLL_SECONDS:-60}))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
