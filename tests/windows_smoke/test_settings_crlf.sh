#!/usr/bin/env bash
# The settings file on Windows: a hand-written file with CR LF line breaks,
# keys in another order and a key of its own is read by the main window and
# the Settings window, and "Save & Close" writes the record back through the
# program's own save path, byte for byte: CR LF, no final line break, no
# temporary file left behind.
# Usage: test_settings_crlf.sh BUILD_DIR
source "$(dirname "$0")/wine_common.sh"

mkdir "$tmp/cwd"
printf '{\r\n\t"default_operation": "Copy",\r\n\t"extra": [1, 2],\r\n\t"default_subfolders": false,\r\n\t"color_theme": "green",\r\n\t"theme": "Dark"\r\n}\r\n' \
    >"$tmp/cwd/sorter_config.json"

run probe "$tmp/cwd" "$build/windows_probe.exe" settings
tr -d '\r' <"$tmp/probe.out" >"$tmp/probe.lines"
expected_lines='look: dark
include subfolders: off
appearance: Dark
accent: green
saved
closed'
[ "$(cat "$tmp/probe.lines")" = "$expected_lines" ] || fail "the probe saw: $(cat "$tmp/probe.out")"

printf '{\r\n    "theme": "Dark",\r\n    "color_theme": "green",\r\n    "default_operation": "Copy",\r\n    "default_subfolders": false\r\n}' \
    >"$tmp/expected.json"
cmp "$tmp/expected.json" "$tmp/cwd/sorter_config.json" ||
    fail "saved file differs: $(od -c "$tmp/cwd/sorter_config.json" | head -20)"
[ "$(ls -A "$tmp/cwd")" = sorter_config.json ] || fail "the working folder now holds: $(ls -A "$tmp/cwd")"
echo "the CR LF settings file was read and saved back byte for byte"
