#!/usr/bin/env bash
# The window system closes the main window while the Settings window holds
# the program's input, and the program ends. The close probe is the program
# with its Settings button pressed (or, with OPEN "chooser", with the folder
# chooser open and a failed run's "Error" notice over it); it runs on a real
# display server:
#   x11      Xvfb. The close request is the WM_DELETE_WINDOW client message
#            that a window manager sends for the frame's close button,
#            Alt+F4 or the task bar, here sent by x11_close_request.
#   wayland  weston with its headless backend and its desktop shell. The
#            compositor itself sends xdg_toplevel.close, asked by our module
#            weston_close_request, as its close button or task bar would.
#   wayland-frame
#            the same weston, where programs draw their own frames (as on
#            GNOME): the module's mouse clicks the close button of the
#            frame that Qt draws around the main window.
# Usage: test_close_on_desktop.sh x11|wayland|wayland-frame PROBE HELPER [settings|chooser]
# Exits 77 (skipped) where the display server is not installed.
set -euo pipefail
leg=$1 probe=$(realpath "$2") helper=$(realpath "$3") open=${4:-settings}
case $open in
settings) open_title=Settings ;;
chooser) open_title=Error ;;
*)
    echo "usage: $0 x11|wayland|wayland-frame PROBE HELPER [settings|chooser]" >&2
    exit 2
    ;;
esac

tmp=$(mktemp -d)
chmod 700 "$tmp"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL ($leg): $*"
    for log in "$tmp"/*.log; do
        echo "--- $(basename "$log")"
        cat "$log"
    done
    exit 1
}
# wait_until WHAT COMMAND... : runs COMMAND every 0.1 s until it succeeds,
# for up to 60 s.
wait_until() {
    local what=$1
    shift
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "no $what within 60 s"
}
has_line() { grep -qx -- "$2" "$1" 2>/dev/null; }

# Starts the display server; defines list_windows (prints "toplevel: TITLE"
# for each window on the screen) and close_window TITLE.
case $leg in
x11)
    command -v Xvfb >/dev/null || {
        echo "SKIP: Xvfb is not installed"
        exit 77
    }
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    pids+=($!)
    wait_until "X server" test -s "$tmp/display"
    export DISPLAY=":$(cat "$tmp/display")"
    unset WAYLAND_DISPLAY
    platform=xcb
    list_windows() { "$helper" list; }
    close_window() { "$helper" close "$1"; }
    ;;
wayland | wayland-frame)
    command -v weston >/dev/null || {
        echo "SKIP: weston is not installed"
        exit 77
    }
    export XDG_RUNTIME_DIR=$tmp
    mkfifo "$tmp/commands"
    QUILLOW_CLOSE_FIFO=$tmp/commands weston --backend=headless-backend.so --socket=quillow-test \
        --width=1920 --height=1080 --modules="$helper" --idle-time=0 >"$tmp/weston.log" 2>&1 &
    pids+=($!)
    wait_until "weston with the close module" grep -q 'close request module ready' "$tmp/weston.log"
    export WAYLAND_DISPLAY=quillow-test
    unset DISPLAY
    platform=wayland
    # ask COMMAND : hands COMMAND to the module and prints its answer, the
    # lines after its last one up to the one starting with END.
    ask() {
        local before
        before=$(wc -l <"$tmp/weston.log")
        echo "$1" >"$tmp/commands"
        wait_until "answer to '$1'" bash -c "tail -n +$((before + 1)) '$tmp/weston.log' | grep -q '^$2'"
        tail -n +$((before + 1)) "$tmp/weston.log" | sed -n "/^toplevel: \|^$2/p"
    }
    list_windows() { ask list listed | grep '^toplevel: '; }
    if [ "$leg" = wayland ]; then
        close_window() { ask "close $1" "closed "; }
    else
        # The middle of the close button of Qt's plain frame: 17 pixels from
        # the right edge of the frame, 15 below its top.
        export QT_WAYLAND_DECORATION=bradient
        close_window() { ask "click 17 15 $1" "clicked " | sed 's/^clicked/closed/'; }
    fi
    ;;
*)
    echo "usage: $0 x11|wayland|wayland-frame PROBE HELPER" >&2
    exit 2
    ;;
esac

# Under AddressSanitizer: what the display servers' client libraries keep
# until the process ends is no leak of ours (the offscreen tests look for
# those); and the X keyboard library hands strndup a buffer without a final
# NUL, which the sanitizer's strndup wrapper reads past (a false report in a
# library that is not ours).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:intercept_strndup=0"
mkdir "$tmp/cwd"
probe_args=()
[ "$open" = settings ] || probe_args=("$open")
(cd "$tmp/cwd" && QT_QPA_PLATFORM=$platform exec "$probe" "${probe_args[@]}") >"$tmp/probe.log" 2>"$tmp/probe-errors.log" &
probe_pid=$!
pids+=("$probe_pid")
started() {
    kill -0 "$probe_pid" 2>/dev/null || fail "the program ended before it was ready"
    has_line "$tmp/probe.log" ready
}
wait_until "$open_title window on the screen" started
has_line "$tmp/probe.log" "platform: $platform" || fail "the probe runs on another platform"
shown() { list_windows >"$tmp/windows.txt" && has_line "$tmp/windows.txt" 'toplevel: Quillow' &&
    has_line "$tmp/windows.txt" "toplevel: $open_title"; }
wait_until "main and $open_title windows known to the display server" shown

answer=$(close_window Quillow)
[ "$answer" = "closed Quillow: 1" ] || fail "close request: $answer"
for _ in $(seq 600); do
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$probe_pid" 2>/dev/null && fail "the program still runs 60 s after the close request"
status=0
wait "$probe_pid" || status=$?
[ "$status" = 0 ] || fail "the program exited with $status"
has_line "$tmp/probe.log" ended || fail "the program did not end its event loop"
echo "$leg: the close request for the main window ended the program while $open_title was open" \
    "($(grep '^input held by:' "$tmp/probe.log"))"
