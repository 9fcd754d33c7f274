# What the live scripts share (sourced): the counted checks and the bounded poll.
passed=0 failed=0
check() {  # check OK WHAT
    if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}
poll() {  # poll COMMAND...: until it succeeds, 20 s at most
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
    "$@"
}
