#!/usr/bin/env bash
# The appearance mode "System" on Windows follows the user's choice for
# apps, the AppsUseLightTheme value under HKEY_CURRENT_USER: 0 draws the
# windows dark, 1 light. The value is put back as it was at the end.
# Usage: test_system_look.sh BUILD_DIR
source "$(dirname "$0")/wine_common.sh"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
before=$(wine reg query "$key" /v AppsUseLightTheme 2>/dev/null | tr -d '\r' |
    sed -n 's/.*AppsUseLightTheme.*REG_DWORD.*0x\([0-9a-f]*\).*/\1/p' || true)
restore() {
    if [ -n "$before" ]; then
        wine reg add "$key" /v AppsUseLightTheme /t REG_DWORD /d "$((16#$before))" /f >/dev/null 2>&1 || true
    else
        wine reg delete "$key" /v AppsUseLightTheme /f >/dev/null 2>&1 || true
    fi
}
trap 'restore; cleanup' EXIT

mkdir "$tmp/cwd"
printf '{\r\n    "theme": "System"\r\n}' >"$tmp/cwd/sorter_config.json"
for case in "0 dark" "1 light"; do
    set -- $case
    wine reg add "$key" /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null 2>&1 ||
        fail "cannot set AppsUseLightTheme"
    run "look$1" "$tmp/cwd" "$build/windows_probe.exe" look
    grep -q "^look: $2" "$tmp/look$1.out" || fail "AppsUseLightTheme $1: $(cat "$tmp/look$1.out")"
done
echo "the appearance mode System follows AppsUseLightTheme"
