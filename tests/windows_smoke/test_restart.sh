#!/usr/bin/env bash
# The restart on Windows through the program's own Settings window: a
# changed accent, saved, brings the question "Restart Required"; Yes ends
# the running program at once and starts it anew as a new process in the
# same folder, which reads the accent just saved and runs normally.
# Usage: test_restart.sh BUILD_DIR
source "$(dirname "$0")/wine_common.sh"

mkdir "$tmp/cwd"
printf '{\r\n    "color_theme": "blue"\r\n}' >"$tmp/cwd/sorter_config.json"

run first "$tmp/cwd" "$build/windows_probe.exe" restart
expected='title: Restart Required
message: Some settings require a restart to apply. Would you like to restart Quillow now?'
[ "$(tr -d '\r' <"$tmp/first.out")" = "$expected" ] || fail "the first run saw: $(cat "$tmp/first.out")"

# The new run is not this script's child: follow it through its note.
for _ in $(seq 600); do
    grep -q '^closed' "$tmp/cwd/restarted.txt" 2>/dev/null && break
    sleep 0.1
done
[ "$(tr -d '\r' <"$tmp/cwd/restarted.txt" 2>/dev/null)" = "restarted: green
closed" ] || fail "the new run noted: $(cat "$tmp/cwd/restarted.txt" 2>&1)"

printf '{\r\n    "theme": "System",\r\n    "color_theme": "green",\r\n    "default_operation": "Move",\r\n    "default_subfolders": true\r\n}' \
    >"$tmp/expected.json"
cmp -s "$tmp/expected.json" "$tmp/cwd/sorter_config.json" || fail "saved: $(od -c "$tmp/cwd/sorter_config.json")"
echo "Yes to the restart question started the program anew with the saved accent"
