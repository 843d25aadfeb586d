# Sourced by the legs in scripts/ci: the top of the tree, the job count and
# the warnings setting.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs=${QUILLOW_JOBS:-$(nproc)}
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

# run_tests <build folder> <command...>: runs the command (a ctest run) in
# the build folder; when it fails, names the tests that failed (CTest's own
# list) and adds them to the file QUILLOW_FAILED_TESTS names, from which
# scripts/test prints them at the end of the whole run.
run_tests() {
    local build=$1
    shift
    rm -f "$build/Testing/Temporary/LastTestsFailed.log"
    if (cd "$build" && "$@"); then
        return 0
    fi
    note_failed_tests "$build"
    return 1
}

# note_failed_tests <build folder>: after a failed ctest run there, prints
# and records the failed tests, or says that no test failed (then the
# tests never ran or ctest itself failed).
note_failed_tests() {
    local list="$1/Testing/Temporary/LastTestsFailed.log" names
    if [ -s "$list" ]; then
        # One "<number>:<name>" line per failed test.
        names=$(cut -d: -f2- "$list" | tr '\n' ' ')
        names=${names% }
    else
        names="(no test failed: ctest itself did not complete)"
    fi
    echo "Failed tests in $1: $names"
    if [ -n "${QUILLOW_FAILED_TESTS:-}" ]; then
        echo "$1: $names" >>"$QUILLOW_FAILED_TESTS"
    fi
}
