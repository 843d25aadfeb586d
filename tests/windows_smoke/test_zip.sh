#!/usr/bin/env bash
# The Windows package: the CPack ZIP holds quillow.exe (with its icon and
# version information), the Qt DLLs and plugins, the mingw-w64 runtime,
# Qt's licence texts and resources/. Unpacked into a fresh folder it runs
# under wine from an empty working folder: the window opens, the logo is
# found, nothing is written there, and it closes cleanly. A copy without the
# dark logo prints the logo's error line, which shows that the program's
# output is seen at all. Then as a Windows user meets it: unpacked on the
# desktop of a user whose name has a space and letters beyond ASCII, and
# started from its own folder, as Explorer starts it; the settings file is
# the working folder's, read and saved back there.
# Usage: test_zip.sh BUILD_DIR   (packs the ZIP first when it is missing or
#                                 older than quillow.exe)
source "$(dirname "$0")/wine_common.sh"

zip=$(ls -t "$build"/quillow-*-win64.zip 2>/dev/null | head -1 || true)
if [ -z "$zip" ] || [ "$zip" -ot "$build/quillow.exe" ]; then
    (cd "$build" && cpack -G ZIP >"$tmp/cpack.log") || fail "cpack: $(cat "$tmp/cpack.log")"
    zip=$(ls -t "$build"/quillow-*-win64.zip | head -1)
fi

mkdir "$tmp/good"
unzip -q "$zip" -d "$tmp/good"
top=$(ls "$tmp/good")
[ "$(echo "$top" | wc -l)" = 1 ] || fail "the ZIP should hold one folder, not: $top"
app="$tmp/good/$top"
for file in quillow.exe quillow-cli.exe quillow-cliw.exe doc/quillow-cli.1 Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
            libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
            platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
            imageformats/qico.dll LICENSES/Qt/LGPL-3.0-only.txt LICENSES/Qt/GPL-3.0-only.txt \
            resources/quillow.ico resources/images/quillow_logo_lightmode.png \
            resources/images/quillow_logo_darkmode.png; do
    [ -e "$app/$file" ] || fail "the ZIP is missing $file"
done
for dll in "$app"/*.exe "$app"/*.dll "$app"/*/*.dll; do
    x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.debug' && fail "$dll is not stripped"
done

# The icon and the version information are resources of the executable.
wrestool -l "$app/quillow.exe" >"$tmp/resources.txt"
grep -q -- '--type=14' "$tmp/resources.txt" || fail "quillow.exe has no icon: $(cat "$tmp/resources.txt")"
grep -q -- '--type=16' "$tmp/resources.txt" || fail "quillow.exe has no version information"
version=$(sed -n 's/^project(Quillow VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
wrestool -x --raw --type=16 "$app/quillow.exe" | tr -d '\0' | grep -q "ProductVersion$version" ||
    fail "the version information does not name $version"

cp -a "$tmp/good" "$tmp/broken"
rm "$tmp/broken/$top/resources/images/quillow_logo_darkmode.png"

mkdir "$tmp/cwd"
start good "$tmp/cwd" "$app/quillow.exe"
close_main_window good
finish good
grep -q '^window: 850x750' "$tmp/good.window" || fail "main window: $(cat "$tmp/good.window")"
[ ! -s "$tmp/good.out" ] || fail "the unpacked program printed: $(cat "$tmp/good.out")"

start broken "$tmp/cwd" "$tmp/broken/$top/quillow.exe"
close_main_window broken
finish broken
grep -q '^Error loading logo: .*quillow_logo_darkmode.png' "$tmp/broken.out" ||
    fail "no logo error from the copy without its dark logo: $(cat "$tmp/broken.out")"

[ -z "$(ls -A "$tmp/cwd")" ] || fail "the program wrote into its working folder: $(ls -A "$tmp/cwd")"

# Wine turns the command line into Windows text by the locale's encoding.
export LC_ALL=C.UTF-8
user_dir="${WINEPREFIX:-$HOME/.wine}/drive_c/users/Zoë Müller"
windows_dir='C:\users\Zoë Müller\Desktop\Quillow'
desktop="$user_dir/Desktop/Quillow"
trap 'rm -rf "$user_dir"; cleanup' EXIT
rm -rf "$user_dir"
mkdir -p "$user_dir/Desktop"
cp -a "$app" "$desktop"
printf '{\r\n    "theme": "Dark",\r\n    "color_theme": "green"\r\n}\r\n' >"$desktop/sorter_config.json"
cp "$desktop/sorter_config.json" "$tmp/hand-written.json"
start desktop "$desktop" "$windows_dir\\quillow.exe"
close_main_window desktop
finish desktop
grep -q '^window: 850x750' "$tmp/desktop.window" || fail "main window: $(cat "$tmp/desktop.window")"
[ ! -s "$tmp/desktop.out" ] || fail "the program on the desktop printed: $(cat "$tmp/desktop.out")"
cmp -s "$tmp/hand-written.json" "$desktop/sorter_config.json" || fail "only looking changed the settings file"

# The window code's own reading and saving, from the same folder: the probe
# is built from it (it is not part of the ZIP).
cp "$build/windows_probe.exe" "$desktop/"
run desktop_probe "$desktop" "$windows_dir\\windows_probe.exe" settings
tr -d '\r' <"$tmp/desktop_probe.out" >"$tmp/desktop_probe.lines"
for line in 'look: dark' 'appearance: Dark' 'accent: green' 'saved'; do
    grep -qx "$line" "$tmp/desktop_probe.lines" || fail "the probe on the desktop saw: $(cat "$tmp/desktop_probe.out")"
done
grep -q '"default_operation"' "$desktop/sorter_config.json" ||
    fail "the settings were not saved beside the working folder: $(cat "$desktop/sorter_config.json")"
rm "$desktop/windows_probe.exe" "$desktop/sorter_config.json"
diff -r "$app" "$desktop" >"$tmp/desktop.diff" || fail "the program left files beside it: $(cat "$tmp/desktop.diff")"
echo "the ZIP unpacks into a program that runs, also from $windows_dir: $(basename "$zip")"
