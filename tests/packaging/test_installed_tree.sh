#!/usr/bin/env bash
# Installs the build into a fresh prefix and starts the installed program
# (offscreen) from a folder without resources: it must find its icon and
# logo in the prefix. A second copy with the dark logo removed must print the
# logo's error line, which shows the start-up got as far as the logo.
# Usage: test_installed_tree.sh BUILD_DIR, or
#        test_installed_tree.sh --prefix DIR   to check a tree installed already
set -euo pipefail
build=$1
tmp=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ "$build" = --prefix ]; then
    cp -a "$2" "$tmp/good"
else
    cmake --install "$build" --prefix "$tmp/good" >/dev/null
fi
id=io.github.quillow_app.Quillow
for file in bin/quillow bin/quillow-cli share/quillow/quillow.ico \
            share/quillow/images/quillow_logo_lightmode.png share/quillow/images/quillow_logo_darkmode.png \
            share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
            share/icons/hicolor/scalable/apps/quillow.svg \
            share/icons/hicolor/16x16/apps/quillow.png share/icons/hicolor/256x256/apps/quillow.png \
            share/man/man1/quillow.1.gz share/man/man1/quillow-cli.1.gz \
            share/doc/quillow/copyright share/doc/quillow/changelog.gz \
            'lib/systemd/user/quillow-watch@.service'; do
    [ -e "$tmp/good/$file" ] || fail "the install is missing $file"
done
for file in share/man/man1/quillow.1.gz share/man/man1/quillow-cli.1.gz share/doc/quillow/changelog.gz; do
    gzip -t "$tmp/good/$file" || fail "$file is not a whole gzip file"
done

# One id for the desktop entry, the metainfo and the name the program gives
# its windows (a compositor finds the icon through it).
metainfo=$tmp/good/share/metainfo/$id.metainfo.xml
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
! grep -q '@[A-Z_]*@' "$metainfo" || fail "the metainfo kept an unconfigured @VARIABLE@"
# The metainfo's releases are CHANGELOG.md's, newest first, with the
# first item of each.
changelog=$(dirname "$0")/../../CHANGELOG.md
want=$(sed -n 's/^## \([^ ]*\) (\([0-9-]*\))$/\1 \2/p' "$changelog")
have=$(sed -n 's/^ *<release version="\([^"]*\)" date="\([^"]*\)">$/\1 \2/p' "$metainfo")
[ -n "$want" ] || fail "CHANGELOG.md has no release heading"
[ "$want" = "$have" ] || fail "the metainfo's releases ($have) are not CHANGELOG.md's ($want)"
first_item=$(sed -n '/^## /,$ { /^- /{ s/^- //; s/`//g; p; q } }' "$changelog")
grep -qF "<li>$first_item" "$metainfo" || fail "the metainfo lacks CHANGELOG.md's item: $first_item"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" >/dev/null || fail "the metainfo does not validate: $(appstreamcli validate --no-net "$metainfo")"
fi
strings -e l "$tmp/good/bin/quillow" | grep -x "$id" >/dev/null || fail "the program does not name its windows $id"
cp -a "$tmp/good" "$tmp/broken"
rm "$tmp/broken/share/quillow/images/quillow_logo_darkmode.png"

mkdir "$tmp/cwd"
start() { # prefix -> runs its quillow in the empty folder, output to $tmp/<prefix>.out
    (cd "$tmp/cwd" && exec env QT_QPA_PLATFORM=offscreen "$tmp/$1/bin/quillow" >"$tmp/$1.out" 2>"$tmp/$1.err") &
    pids+=($!)
}
start good
start broken

# Both start together; once the broken copy has reached the logo, give the
# good one as long again before judging it.
waited=0
until grep -q '^Error loading logo: ' "$tmp/broken.out"; do
    ((waited < 600)) || fail "the installed program never reached its logo; its output: $(cat "$tmp/broken.out" "$tmp/broken.err")"
    sleep 0.1
    waited=$((waited + 1))
done
sleep "$(awk -v t="$waited" 'BEGIN { print (t < 10 ? 1 : t / 10) }')"
kill -0 "${pids[0]}" 2>/dev/null || fail "the installed program ended early: $(cat "$tmp/good.err")"

[ ! -s "$tmp/good.out" ] || fail "the installed program printed: $(cat "$tmp/good.out")"
grep -q 'quillow_logo_darkmode.png' "$tmp/broken.out" || fail "unexpected logo error: $(cat "$tmp/broken.out")"
echo "installed tree found its resources"
