#!/usr/bin/env bash
# On X11 with a window manager (openbox on Xvfb), each secondary window and the
# folder chooser, and a dialog with them, is transient for the window that
# opened it (WM_TRANSIENT_FOR), opens centred over it, and stays above it:
# after a click on the main window, which the program's input grab answers by
# bringing the dialog forward, the stacking is main window, secondary window,
# dialog, from the bottom up.
# Usage: test_stacking_on_x11.sh STACKING_PROBE
# Exits 77 (skipped) where Xvfb, openbox or the X tools are not installed.
set -euo pipefail
probe=$(realpath "$1")
for tool in Xvfb openbox xprop xdotool; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed"
        exit 77
    }
done

tmp=$(mktemp -d)
chmod 700 "$tmp"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$tmp"/*.log; do
        echo "--- $(basename "$log")"
        cat "$log"
    done
    exit 1
}
# wait_until SECONDS WHAT COMMAND... : runs COMMAND every 0.1 s until it
# succeeds, for up to SECONDS.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    fail "no $what within $seconds s"
}

# The first free display of the three this test may take.
unset WAYLAND_DISPLAY
for number in 91 92 93; do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -nolisten tcp -screen 0 1280x1024x24 2>"$tmp/xvfb.log" &
    xvfb=$!
    export DISPLAY=":$number"
    for _ in $(seq 100); do
        kill -0 "$xvfb" 2>/dev/null || break
        xprop -root >/dev/null 2>&1 && break
        sleep 0.1
    done
    if xprop -root >/dev/null 2>&1; then
        pids+=("$xvfb")
        break
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    unset DISPLAY
done
[ -n "${DISPLAY:-}" ] || fail "none of the displays :91 to :93 is free"

HOME=$tmp openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 30 "window manager" wm_running

# The one mapped window titled exactly TITLE, as 0x... (xprop's spelling).
window_id() {
    local ids
    ids=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null) || return 1
    [ "$(wc -w <<<"$ids")" = 1 ] || return 1
    printf '0x%x\n' "$ids"
}
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
# Position in the window manager's stacking, counted from the bottom.
stack_place() {
    xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr -d ' ' | tr ',' '\n' |
        awk -v id="$1" '$0 == id { print NR; found = 1 } END { exit !found }'
}
# The middle of the window, in screen pixels: "X Y".
middle() {
    xdotool getwindowgeometry "$(($1))" |
        awk '/Position:/ { split($2, p, ",") } /Geometry:/ { split($2, g, "x") }
             END { print p[1] + int(g[1] / 2), p[2] + int(g[2] / 2) }'
}

# Under AddressSanitizer: what the X client libraries keep until the process
# ends is no leak of ours, and the X keyboard library hands strndup a buffer
# without a final NUL, which the sanitizer's strndup wrapper reads past (a
# false report in a library that is not ours).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:intercept_strndup=0"

# Each case: what the probe opens, the secondary window's title, the dialog's
# title (none for no dialog) and the title of the window the dialog belongs to.
cases=(
    "about dialog|About|Update Error|About"
    "settings dialog|Settings|Restart Required|Settings"
    "picker|Select File Types||"
    "chooser dialog|Find Directory|Error|Quillow"
)
mkdir "$tmp/cwd"
for entry in "${cases[@]}"; do
    IFS='|' read -r open title dialog dialog_parent <<<"$entry"
    # Each case in a fresh working folder: no settings file of another's.
    rm -rf "$tmp/cwd" && mkdir "$tmp/cwd"
    # shellcheck disable=SC2086 # two words for the probe
    (cd "$tmp/cwd" && QT_QPA_PLATFORM=xcb exec "$probe" $open) >"$tmp/probe.log" 2>"$tmp/probe-errors.log" &
    probe_pid=$!
    pids+=("$probe_pid")
    ready() {
        kill -0 "$probe_pid" 2>/dev/null || fail "the program ended before it was ready ($open)"
        grep -qx ready "$tmp/probe.log"
    }
    wait_until 60 "windows on the screen ($open)" ready
    wait_until 10 "main window known to the window manager" window_id Quillow >/dev/null
    main=$(window_id Quillow)
    wait_until 10 "$title known to the window manager" window_id "$title" >/dev/null
    secondary=$(window_id "$title")
    [ "$(transient_for "$secondary")" = "$main" ] ||
        fail "$title is not transient for the main window: $(xprop -id "$secondary" WM_TRANSIENT_FOR)"
    read -r main_x main_y <<<"$(middle "$main")"
    read -r x y <<<"$(middle "$secondary")"
    (((x - main_x) * (x - main_x) <= 1600 && (y - main_y) * (y - main_y) <= 1600)) ||
        fail "$title opened with its middle at $x,$y, not over the main window's at $main_x,$main_y"
    top=$secondary
    if [ -n "$dialog" ]; then
        wait_until 10 "$dialog known to the window manager" window_id "$dialog" >/dev/null
        top=$(window_id "$dialog")
        [ "$(transient_for "$top")" = "$(window_id "$dialog_parent")" ] ||
            fail "$dialog is not transient for $dialog_parent: $(xprop -id "$top" WM_TRANSIENT_FOR)"
    fi

    # A click on a part of the main window that nothing covers.
    xdotool mousemove --window "$((main))" 15 700 click 1
    sleep 0.5
    stacked() {
        local m s t
        m=$(stack_place "$main") && s=$(stack_place "$secondary") && t=$(stack_place "$top") &&
            ((m < s && s <= t))
    }
    for _ in $(seq 50); do
        stacked && break
        sleep 0.1
    done
    stacked || fail "after a click on the main window ($open) the stacking from the bottom is" \
        "$(xprop -root _NET_CLIENT_LIST_STACKING); main $main, $title $secondary, top $top"
    echo "$open: $title${dialog:+ and $dialog} transient and above the main window after a click on it"

    kill "$probe_pid"
    wait "$probe_pid" 2>/dev/null || true
    unset 'pids[-1]'
done
