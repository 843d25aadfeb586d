#!/usr/bin/env bash
# quillow-cli.exe as a Windows user meets it, one case a row: paths beyond
# ASCII, a read-only file moved to another drive and undone, a drive's root
# sorted and undone, the temporary of a Move killed mid-copy, names from a listing that
# Windows' path rules would change, paths beyond MAX_PATH, the
# console, the manifests of both executables, and the window's folder
# chooser, which leaves the registry alone. A tmpfs stands in for a
# second drive (Q:); without root to mount one, the cases that need it fail.
# Usage: test_cli_windows.sh BUILD_DIR
source "$(dirname "$0")/wine_common.sh"

# Wine turns the command line into Windows text by the locale's encoding.
export LC_ALL=C.UTF-8
cli="$build/src/cli/quillow-cli.exe"
[ -f "$cli" ] || fail "no $cli"
prefix=${WINEPREFIX:-$HOME/.wine}
drive=$(mktemp -d /tmp/quillow-drive.XXXXXX)
mount -t tmpfs -o size=256m quillow-drive "$drive" || fail "cannot mount a tmpfs for drive Q: (needs root)"
ln -sfn "$drive" "$prefix/dosdevices/q:"
trap 'rm -f "$prefix/dosdevices/q:"; umount "$drive"; rmdir "$drive"; cleanup' EXIT

win() { windows_path "$1"; }
# sort_run NAME ARGS... : quillow-cli.exe sort ARGS, which must end with 0;
# its output without CRs in $tmp/NAME.log.
cli_run() {
    local name=$1
    shift
    run "$name" "$tmp" "$cli" "$@"
    tr -d '\r' <"$tmp/$name.out" >"$tmp/$name.log"
}
expect_file() { # PATH CONTENT
    [ -f "$1" ] || fail "$case: no $1; $(cat "$tmp"/*.log 2>/dev/null | tail -20)"
    [ "$(cat "$1")" = "$2" ] || fail "$case: $1 holds $(cat "$1"), not $2"
}
expect_gone() { [ ! -e "$1" ] || fail "$case: $1 is still there"; }

case_unicode() {
    local origin="$tmp/Zoë 😀/Downloads" dest="$tmp/out-Tëst 😀"
    mkdir -p "$origin"
    echo resume >"$origin/Résumé 🐈.pdf"
    cli_run unicode sort "$(win "$origin")" "$(win "$dest")" --structure "File Type"
    expect_file "$dest/pdf/Résumé 🐈.pdf" resume
    grep -qxF "Moved: Résumé 🐈.pdf -> $(win "$dest")\\pdf\\Résumé 🐈.pdf" "$tmp/unicode.log" ||
        fail "$case: the log says: $(cat "$tmp/unicode.log")"
}

case_read_only() {
    mkdir "$tmp/card"
    echo photo >"$tmp/card/card.pdf"
    echo copied >"$tmp/card/kept.txt"
    chmod 444 "$tmp/card/card.pdf" "$tmp/card/kept.txt"
    cli_run ro_move sort "$(win "$tmp/card")" 'Q:\sorted' --structure "File Type" --types pdf \
        --journal "$(win "$tmp/ro_move.journal")"
    expect_gone "$tmp/card/card.pdf"
    expect_file "$drive/sorted/pdf/card.pdf" photo
    [ "$(stat -c %a "$drive/sorted/pdf/card.pdf")" = 444 ] || fail "$case: the copy is no longer read-only"
    cli_run ro_copy sort "$(win "$tmp/card")" 'Q:\sorted' --structure "File Type" --types txt --copy \
        --journal "$(win "$tmp/ro_copy.journal")"
    expect_file "$drive/sorted/txt/kept.txt" copied
    cli_run ro_copy_undo undo "$(win "$tmp/ro_copy.journal")"
    expect_gone "$drive/sorted/txt/kept.txt"
    expect_file "$tmp/card/kept.txt" copied
    cli_run ro_move_undo undo "$(win "$tmp/ro_move.journal")"
    expect_file "$tmp/card/card.pdf" photo
    expect_gone "$drive/sorted/pdf/card.pdf"
}

case_drive_root() {
    rm -rf "${drive:?}"/*
    for name in report.pdf notes.txt scan.pdf list.txt; do echo "$name" >"$drive/$name"; done
    cli_run root sort 'Q:\' "$(win "$tmp/from-root")" --structure "File Type" --types "pdf, txt"
    expect_file "$tmp/from-root/pdf/report.pdf" report.pdf
    cli_run root_undo undo --last
    for name in report.pdf notes.txt scan.pdf list.txt; do expect_file "$drive/$name" "$name"; done
    [ "$(ls -A "$drive" | wc -l)" = 4 ] || fail "$case: Q:\\ holds $(ls -A "$drive")"
}

case_stopped_move() {
    # A Move to another drive killed mid-copy leaves its temporary, named
    # with the process's id and start time as Windows gives it (a FILETIME,
    # 18 digits); the next run into that folder removes it.
    mkdir "$tmp/big"
    head -c 200M /dev/urandom >"$tmp/big/big.pdf"
    local sum temporary="" pid
    sum=$(md5sum <"$tmp/big/big.pdf")
    start stopped "$tmp" "$cli" sort "$(win "$tmp/big")" 'Q:\stopped' --structure "File Type"
    for _ in $(seq 2000); do
        temporary=$(ls -A "$drive/stopped/pdf" 2>/dev/null | grep '^\.quillow-' || true)
        [ -n "$temporary" ] && break
        sleep 0.005
    done
    [ -n "$temporary" ] || fail "$case: no temporary seen: $(cat "$tmp/stopped.out")"
    # The program itself, not the timeout that started it.
    pid=$(pgrep -f "^[^ ]*quillow-cli\.exe sort .*$(basename "$tmp")" | head -1)
    [ -n "$pid" ] && kill -KILL "$pid"
    for _ in $(seq 600); do [ -e "$tmp/stopped.status" ] && break; sleep 0.1; done
    [ -e "$drive/stopped/pdf/$temporary" ] || fail "$case: the run was not stopped mid-copy"
    [[ "$temporary" =~ ^\.quillow-[0-9]+-[0-9]{18}-[0-9]+,$ ]] || fail "$case: a temporary named $temporary"
    [ "$(md5sum <"$tmp/big/big.pdf")" = "$sum" ] || fail "$case: the source changed"
    cli_run after_stop sort "$(win "$tmp/big")" 'Q:\stopped' --structure "File Type"
    expect_gone "$drive/stopped/pdf/$temporary"
    expect_gone "$tmp/big/big.pdf"
    [ "$(md5sum <"$drive/stopped/pdf/big.pdf")" = "$sum" ] || fail "$case: the moved file differs"
    rm -rf "${drive:?}/stopped"
}

case_listed_names() {
    local origin="$tmp/names" dest="$tmp/named"
    mkdir -p "$origin/q:"
    echo inner >"$origin/q:/inner.pdf"
    echo colon >"$origin/z:x.pdf"
    echo x >"$origin/x.pdf"
    echo plain >"$origin/notes.pdf"
    echo dotted >"$origin/notes.pdf."
    echo device >"$origin/CON.pdf"
    echo later >"$origin/later.pdf"
    echo "on Q:" >"$drive/untouched.pdf"
    cli_run names sort "$(win "$origin")" "$(win "$dest")" --structure "File Type" --types "pdf, pdf."
    expect_file "$dest/pdf/inner.pdf" inner
    expect_file "$dest/pdf/x.pdf" x
    expect_gone "$dest/pdf/x_1.pdf"
    expect_file "$dest/pdf/notes.pdf" plain
    expect_file "$dest/notes.pdf." dotted
    expect_file "$dest/pdf/later.pdf" later
    expect_file "$origin/CON.pdf" device
    expect_file "$origin/z:x.pdf" colon
    expect_file "$drive/untouched.pdf" "on Q:"
    grep -qxF "Warning: 'CON.pdf': Windows cannot use this name (a name Windows reserves)." "$tmp/names.log" ||
        fail "$case: no warning for CON.pdf: $(cat "$tmp/names.log")"
    grep -q "^Warning: 'z:x.pdf': Windows cannot use this name" "$tmp/names.log" ||
        fail "$case: no warning for z:x.pdf: $(cat "$tmp/names.log")"
}

case_long_paths() {
    local origin="$tmp/deep" dest="$tmp/long"
    while [ ${#origin} -lt 300 ]; do origin="$origin/abcdefghijklmnopqrstuvwxyz0123456789"; done
    while [ ${#dest} -lt 300 ]; do dest="$dest/abcdefghijklmnopqrstuvwxyz0123456789"; done
    mkdir -p "$origin"
    echo deep >"$origin/deep.pdf"
    cli_run long sort "$(win "$tmp/deep")" "$(win "$dest")" --structure "File Type"
    expect_file "$dest/pdf/deep.pdf" deep
    expect_gone "$origin/deep.pdf"
}

case_console() {
    mkdir "$tmp/many" "$tmp/many2"
    for i in $(seq 400); do
        echo "$i" >"$tmp/many/file$i.pdf"
        echo "$i" >"$tmp/many2/file$i.pdf"
    done
    # Redirected: the log and nothing else, no progress on standard error.
    cli_run redirected sort "$(win "$tmp/many2")" "$(win "$tmp/many2-out")" --structure "File Type"
    [ ! -s "$tmp/redirected.err" ] || fail "$case: to a file it wrote: $(head -c 300 "$tmp/redirected.err")"
    (cd "$tmp" && timeout 180 wine "$build/win32_tool.exe" console "$cli" sort "$(win "$tmp/many")" \
        "$(win "$tmp/many-out")" --structure "File Type" >"$tmp/console.txt" 2>&1) ||
        fail "$case: $(cat "$tmp/console.txt")"
    grep -qx "status: 0" "$tmp/console.txt" || fail "$case: $(tail -5 "$tmp/console.txt")"
    grep -qx "Operation complete! Processed 400 files." "$tmp/console.txt" ||
        fail "$case: the console shows: $(tail -5 "$tmp/console.txt")"
    if grep -n $'\x1b\|\[K\| files, ' "$tmp/console.txt" >"$tmp/garbage.txt"; then
        fail "$case: left on the console: $(head -3 "$tmp/garbage.txt")"
    fi
}

case_manifests() {
    local exe
    for exe in "$build/quillow.exe" "$cli"; do
        x86_64-w64-mingw32-windres -i "$exe" -O rc >"$tmp/resources.rc" || fail "$case: cannot read $exe"
        for entry in '>true</longPathAware>' '>UTF-8</activeCodePage>'; do
            grep -q "$entry" "$tmp/resources.rc" || fail "$case: $(basename "$exe") has no $entry"
        done
    done
    # Read into a file, not a pipe: grep -q ends at its first match, and
    # windres, cut off, would fail the pipeline.
    x86_64-w64-mingw32-windres -i "$build/quillow.exe" -O rc >"$tmp/window-resources.rc" ||
        fail "$case: cannot read quillow.exe"
    for entry in 'Microsoft.Windows.Common-Controls' '>PerMonitorV2</dpiAwareness>'; do
        grep -q -- "$entry" "$tmp/resources.rc" && fail "$case: quillow-cli.exe has $entry"
        grep -q -- "$entry" "$tmp/window-resources.rc" || fail "$case: quillow.exe has no $entry"
    done
}

# The window's folder chooser, opened and cancelled: nothing is written
# into the registry key that Qt's file dialog shares among Qt programs.
case_chooser() {
    wine reg delete 'HKCU\Software\QtProject' /f >/dev/null 2>&1 || true
    run chooser "$tmp" "$build/windows_probe.exe" chooser
    grep -q '^chooser: closed' "$tmp/chooser.out" || fail "$case: $(cat "$tmp/chooser.out")"
    if wine reg query 'HKCU\Software\QtProject' /s >"$tmp/registry.txt" 2>&1; then
        fail "$case: the chooser wrote into the registry: $(cat "$tmp/registry.txt")"
    fi
}

for case in unicode read_only drive_root stopped_move listed_names long_paths console manifests \
    chooser; do
    "case_$case"
    echo "ok: $case"
done
