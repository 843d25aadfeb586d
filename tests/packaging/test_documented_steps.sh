#!/usr/bin/env bash
# Runs the packaging steps of the README ("As a Debian package", "Under a
# prefix of your own") and of CONTRIBUTING.md ("Packaging") as written, in
# a copy of the source tree, and checks what they made: the .deb holds both
# programs and their manual pages, and the installed trees are whole.
# What would change the system stays in the sandbox: sudo is a stand-in
# that installs into a DESTDIR and only simulates `apt install`, the home
# folder and /tmp/ are folders of the sandbox.
# Usage: test_documented_steps.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# block FILE MARKER: the first ```sh block after the line that starts with MARKER.
block() {
    awk -v m="$2" 'found == 0 && index($0, m) == 1 { found = 1; next }
                   found == 1 && /^```sh$/ { found = 2; next }
                   found == 2 && /^```$/ { exit }
                   found == 2 { print }' "$1"
}

mkdir -p "$tmp/tree" "$tmp/home" "$tmp/tmp" "$tmp/bin"
tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tmp/tree" -xf -

cat >"$tmp/bin/sudo" <<'SUDO'
#!/usr/bin/env bash
case "$1 ${2:-}" in
"apt install") shift 2; exec apt-get install --simulate "$@" ;;
"cmake --install") exec env DESTDIR="$SANDBOX/destdir" "$@" ;;
*) exec "$@" ;;
esac
SUDO
chmod +x "$tmp/bin/sudo"

run_block() { # FILE MARKER
    local text
    text=$(block "$src/$1" "$2")
    [ -n "$text" ] || fail "$1 has no sh block after '$2'"
    text=${text//\/tmp\//$tmp\/tmp\/}
    echo "== $1, $2"
    echo "$text"
    # As a user types them: without the settings of a CI run, with at most
    # four compile jobs beside the other tests.
    (cd "$tmp/tree" && env -u CI HOME="$tmp/home" SANDBOX="$tmp" PATH="$tmp/bin:$PATH" \
        CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" bash -euo pipefail -c "$text") ||
        fail "the steps of $1 ('$2') failed"
}

run_block README.md "**As a Debian package**"
debs=("$tmp"/tree/build/quillow_*_amd64.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in build/, found: ${debs[*]}"
contents=$(dpkg-deb -c "${debs[0]}")
for file in usr/bin/quillow usr/bin/quillow-cli usr/share/man/man1/quillow.1.gz \
            usr/share/man/man1/quillow-cli.1.gz; do
    grep -q " \./$file\$" <<<"$contents" || fail "the .deb is missing /$file"
done

run_block README.md "**Under a prefix of your own**"
[ -x "$tmp/destdir/usr/local/bin/quillow-cli" ] || fail "the install under /usr/local has no bin/quillow-cli"
# The list names the files as installed, without the DESTDIR.
grep -qx "/usr/local/bin/quillow-cli" "$tmp/home/quillow-installed-files.txt" ||
    fail "the kept list of installed files does not name bin/quillow-cli"

run_block CONTRIBUTING.md "## Packaging"
bash "$here/test_installed_tree.sh" --prefix "$tmp/tmp/quillow-root"
echo "the documented packaging steps work as written"
