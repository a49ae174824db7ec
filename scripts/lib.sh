# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts: steps whose failure ends the script with the reason in its last line,
# and the job counts. The script sets $me (its name, for those lines) before it sources this.
#   JOBS       parallel compile jobs (default: the number of cores)
#   TEST_JOBS  parallel tests (default: four per compile job, at least a script's minimum)

# Prints the reason and ends the script.
# shellcheck disable=SC2154 # $me is the script's
die() {
    echo "$me: $*" >&2
    exit 1
}

# Parallel compile jobs.
build_jobs() {
    echo "${JOBS:-$(nproc)}"
}

# test_jobs [MINIMUM]: parallel tests. Most tests wait on sockets and timers, so more of them run
# than there are cores: four per compile job, and at least MINIMUM (default 8).
# shellcheck disable=SC2120 # the minimum is optional
test_jobs() {
    local jobs min="${1:-8}"
    jobs="$(build_jobs)"
    echo "${TEST_JOBS:-$((jobs * 4 > min ? jobs * 4 : min))}"
}

# Reasons, each read from the output of a failed step in file $1.
# The first compiler, linker or CMake error, else the last line that is not blank.
first_error() {
    grep -m1 -E 'error:|Error( |:)|CMake Error|undefined reference|FAILED' "$1" ||
        last_line "$1"
}
# The last line that is not blank: where a script of ours gives its reason.
last_line() {
    grep -v '^[[:space:]]*$' "$1" | tail -n1 || true
}
# apt's own reason: its last error or warning line, else the last line.
apt_error() {
    local e
    e="$(grep -E '^(E|W): ' "$1" | tail -n1 || true)"
    echo "${e:-$(last_line "$1")}"
}
# The tests that failed, as ctest lists them after "The following tests FAILED:" (as
# "  NUMBER - NAME (Failed)"), else the last line.
failed_tests() {
    local failed
    failed="$(sed -n '/The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' "$1" |
        tr '\n' ' ')"
    if [ -n "$failed" ]; then echo "tests failed: ${failed% }"; else last_line "$1"; fi
}

# step SHOW REASON WHAT COMMAND...: runs COMMAND, its output shown as it comes (SHOW 1) or only
# when it fails (SHOW 0). When it fails, the script ends with a last line that names WHAT, the
# exit status and what the function REASON finds in the output.
step() {
    local show="$1" reason_of="$2" what="$3" log status reason
    shift 3
    log="$(mktemp "${TMPDIR:-/tmp}/ddns-step.XXXXXX")"
    set +e
    if ((show)); then
        "$@" 2>&1 | tee "$log"
        status="${PIPESTATUS[0]}"
    else
        "$@" >"$log" 2>&1
        status=$?
    fi
    set -e
    if ((status != 0)); then
        if ((!show)); then cat "$log" >&2; fi
        reason="$("$reason_of" "$log")"
        rm -f "$log"
        die "$what failed (exit $status)${reason:+: $reason}"
    fi
    rm -f "$log"
}

# run_step WHAT COMMAND...: COMMAND with its output shown; a failure names its first error.
run_step() {
    step 1 first_error "$@"
}
# run_quiet WHAT COMMAND...: as run_step, with the output shown only when COMMAND fails.
run_quiet() {
    step 0 first_error "$@"
}
# run_script WHAT COMMAND...: a script of ours with its output shown; a failure names that
# script's own last line.
run_script() {
    step 1 last_line "$@"
}
# run_ctest WHAT CTEST-ARGUMENTS...: ctest with its output shown; a failure names the tests
# that failed.
run_ctest() {
    local what="$1"
    shift
    step 1 failed_tests "$what" ctest "$@"
}
