# Sourced by the Windows smoke tests: the build folder, a scratch folder
# removed at the end, and ways to run Windows programs under wine. Needs wine
# (with the leg's WINEPREFIX) and a display for the windows platform.
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
    # A program still running ends with its timeout, which passes the signal on.
    for pid in "${pids[@]}"; do
        pkill -TERM -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# The Windows form of an absolute path: wine maps / to drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# start NAME FOLDER PROGRAM ARGS... : runs PROGRAM under wine with FOLDER as
# its working folder, in the background; output to $tmp/NAME.out and .err,
# exit status to $tmp/NAME.status.
start() {
    local name=$1 folder=$2
    shift 2
    (
        cd "$folder"
        status=0
        timeout 180 wine "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" || status=$?
        echo "$status" >"$tmp/$name.status"
    ) &
    pids+=($!)
}

# finish NAME : waits for the program started as NAME; fails unless it
# exited with 0.
finish() {
    local name=$1
    for _ in $(seq 1800); do
        [ -e "$tmp/$name.status" ] && break
        sleep 0.1
    done
    [ -e "$tmp/$name.status" ] || fail "$name did not end; output: $(cat "$tmp/$name.out")"
    local status
    status=$(cat "$tmp/$name.status")
    [ "$status" = 0 ] || fail "$name exited with $status; output: $(cat "$tmp/$name.out") $(cat "$tmp/$name.err")"
}

# run NAME FOLDER PROGRAM ARGS... : start and finish in one.
run() {
    start "$@"
    finish "$1"
}

# close_main_window NAME : waits for the program's main window, records its
# size in $tmp/NAME.window and closes it by its frame's close box.
close_main_window() {
    (cd "$tmp" && timeout 180 wine "$build/win32_tool.exe" close Quillow 120 >"$tmp/$1.window" 2>/dev/null) ||
        fail "$1: $(cat "$tmp/$1.window"); its output: $(cat "$tmp/$1.out" "$tmp/$1.err")"
}
