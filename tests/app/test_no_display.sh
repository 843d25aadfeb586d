#!/usr/bin/env bash
# Starts the program with an empty environment, as from an ssh session
# without a display: it must say in one line that it needs a desktop
# session and how to run it under Xvfb, and end with status 1 rather than
# abort (status 134 and a core dump).
# Usage: test_no_display.sh PROGRAM
set -uo pipefail
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cd "$tmp" || exit 1
ulimit -c unlimited 2>/dev/null || true
env -i "$program" >out 2>err </dev/null
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1; it said: $(cat out err)"
[ ! -s out ] || fail "it printed on standard output: $(cat out)"
[ "$(wc -l <err)" -eq 1 ] || fail "not one line: $(cat err)"
grep -q '^Quillow needs a desktop session' err || fail "unexpected line: $(cat err)"
grep -q 'xvfb-run' err || fail "the line does not say how to run it under Xvfb: $(cat err)"
! ls core* >/dev/null 2>&1 || fail "it left a core dump"
[ ! -e sorter_config.json ] || fail "it wrote a settings file"

echo "no display: one line, status 1"
