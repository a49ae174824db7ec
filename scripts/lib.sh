# Shared by the scripts: steps whose failure ends the script with the reason in its last line.
# The script sets $me (its name, for those lines) before it sources this file.

# Prints the reason and ends the script.
die() {
    echo "$me: $*" >&2
    exit 1
}

# run_step WHAT COMMAND...: runs COMMAND with its output shown; when it fails, the last line
# names WHAT and the first compiler or CMake error of the output.
run_step() {
    local what="$1" log status reason
    shift
    log="$(mktemp)"
    set +e
    "$@" 2>&1 | tee "$log"
    status="${PIPESTATUS[0]}"
    set -e
    if ((status != 0)); then
        reason="$(grep -m1 -E 'error:|Error( |:)|CMake Error|undefined reference|FAILED' "$log" || true)"
        rm -f "$log"
        die "$what failed (exit $status)${reason:+: $reason}"
    fi
    rm -f "$log"
}

# run_ctest WHAT CTEST-ARGUMENTS...: runs ctest; when it fails, the last line names the tests
# that failed.
run_ctest() {
    local what="$1" log status failed
    shift
    log="$(mktemp)"
    set +e
    ctest "$@" 2>&1 | tee "$log"
    status="${PIPESTATUS[0]}"
    set -e
    if ((status != 0)); then
        # ctest lists them after "The following tests FAILED:" as "  NUMBER - NAME (Failed)".
        failed="$(sed -n '/The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' "$log" |
            tr '\n' ' ')"
        if [ -z "$failed" ]; then failed="$(grep -v '^[[:space:]]*$' "$log" | tail -n1)"; fi
        rm -f "$log"
        die "$what: tests failed: ${failed% }"
    fi
    rm -f "$log"
}
