#!/usr/bin/env bash
# quillow.exe from the build tree, started in a folder that holds only a
# settings file with CR LF line breaks: its main window opens at its size
# with its icon and logo (no error line for either), it closes cleanly by
# the frame's close box and leaves the folder exactly as it was. On the way
# it asks the window manager for a dark title bar on its main window: wine
# has no such thing (DwmSetWindowAttribute is a stub there), but its trace
# shows the call and its arguments.
# Usage: test_start_and_close.sh BUILD_DIR
source "$(dirname "$0")/wine_common.sh"

mkdir "$tmp/cwd"
printf '{\r\n  "default_subfolders": false,\r\n  "theme": "Dark"\r\n}\r\n' >"$tmp/cwd/sorter_config.json"
cp "$tmp/cwd/sorter_config.json" "$tmp/settings.before"

WINEDEBUG=-all,+dwmapi start quillow "$tmp/cwd" "$build/quillow.exe"
close_main_window quillow
finish quillow

grep -q '^window: 850x750' "$tmp/quillow.window" || fail "main window: $(cat "$tmp/quillow.window")"
handle=$(sed -n 's/.* handle: \([0-9A-F]*\).*/\1/p' "$tmp/quillow.window")
# DWMWA_USE_IMMERSIVE_DARK_MODE is attribute 20 (hexadecimal 14), its value 4 bytes long.
grep -q "DwmSetWindowAttribute ($handle, 14, [0-9A-F]*, 4)" "$tmp/quillow.err" ||
    fail "no dark title bar asked for window $handle: $(grep -i dwm "$tmp/quillow.err")"
[ ! -s "$tmp/quillow.out" ] || fail "quillow.exe printed: $(cat "$tmp/quillow.out")"
[ "$(ls -A "$tmp/cwd")" = sorter_config.json ] || fail "the working folder now holds: $(ls -A "$tmp/cwd")"
cmp -s "$tmp/settings.before" "$tmp/cwd/sorter_config.json" || fail "the settings file was changed"
echo "quillow.exe opened its window with its icon and logo, asked for a dark title bar and closed cleanly"
