#!/usr/bin/env bash
# The watcher under wine as a task at logon starts it: quillow-cliw.exe,
# which has no console, with its lines in a log file, sorts a file dropped
# into a new subfolder of the watched folder.
# Usage: test_watch.sh BUILD_DIR
source "$(dirname "$0")/wine_common.sh"

cli="$build/src/cli/quillow-cliw.exe"
[ -e "$cli" ] || fail "no $cli"
mkdir -p "$tmp/in" "$tmp/out"
log="$tmp/watch.log"
start watch "$tmp" "$cli" watch --types pdf --settle 1 --log "$(windows_path "$log")" \
    "$(windows_path "$tmp/in")" "$(windows_path "$tmp/out")"
for _ in $(seq 900); do
    grep -q "Watching" "$log" 2>/dev/null && break
    sleep 0.1
done
grep -q "Watching" "$log" 2>/dev/null || fail "the watcher did not start: $(cat "$log" "$tmp/watch.err" 2>/dev/null)"

mkdir "$tmp/in/new"
printf 'dropped' >"$tmp/in/new/arrived.pdf"
for _ in $(seq 900); do
    [ -n "$(find "$tmp/out" -name arrived.pdf)" ] && break
    sleep 0.1
done
placed=$(find "$tmp/out" -name arrived.pdf)
[ -n "$placed" ] || fail "the file was not sorted; log: $(cat "$log")"
[ "$(cat "$placed")" = dropped ] || fail "the sorted file is not whole"
[ ! -e "$tmp/in/new/arrived.pdf" ] || fail "the file is still in the watched folder"
for _ in $(seq 100); do
    grep -q "Placed 1 file" "$log" && break
    sleep 0.1
done
grep -q "Placed 1 file" "$log" || fail "no line for the batch: $(cat "$log")"
[ ! -s "$tmp/watch.out" ] || fail "it wrote to standard output, which it has none of: $(cat "$tmp/watch.out")"
echo "PASS"
