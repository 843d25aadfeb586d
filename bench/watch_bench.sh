#!/usr/bin/env bash
# quillow-cli watch by hand: a burst of files dropped at once against a plain
# sort of the same files, the time from settling to placing, the processor
# time used while idle, and resident memory over a soak of arrivals.
# Usage: bench/watch_bench.sh BUILD_DIR
#   BURST=10000 SETTLE=2 IDLE_SECONDS=600 SOAK_FILES=100000 SOAK_SECONDS=600
#   WORK=/tmp/quillow-watch-bench (a folder on the volume to measure)
set -euo pipefail
cli=$(cd "$1" && pwd)/src/cli/quillow-cli
burst=${BURST:-10000}
settle=${SETTLE:-2}
idle_seconds=${IDLE_SECONDS:-600}
soak_files=${SOAK_FILES:-100000}
soak_seconds=${SOAK_SECONDS:-600}
work=${WORK:-/tmp/quillow-watch-bench}
rm -rf "$work"
mkdir -p "$work"
export XDG_STATE_HOME=$work/state
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

now() { date +%s.%N; }
count() { find "$1" -type f 2>/dev/null | wc -l; }
make_files() { # FOLDER N
    mkdir -p "$1"
    (cd "$1" && seq "$2" | xargs -P4 -n 500 sh -c 'for i; do head -c 1024 /dev/urandom > "f$i.pdf"; done' _)
}
start_watch() { # IN OUT ARGS...
    local in=$1 out=$2
    shift 2
    mkdir -p "$in"
    "$cli" watch "$in" "$out" --types pdf --settle "$settle" "$@" >"$work/watch.out" 2>&1 &
    pid=$!
    until grep -qs Watching "$work/watch.out"; do sleep 0.05; done
}
stop_watch() { kill -TERM "$pid"; wait "$pid" || true; pid=; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

echo "== burst of $burst files, settle $settle s"
make_files "$work/stage" "$burst"
t0=$(now)
"$cli" sort "$work/stage" "$work/sorted" --types pdf --quiet
sort_s=$(echo "$(now) - $t0" | bc)
rm -rf "$work/sorted"
make_files "$work/stage" "$burst"
start_watch "$work/in" "$work/out" --no-initial
# Written just now, as a download would be: each waits the whole settle time.
find "$work/stage" -name '*.pdf' -exec touch {} +
t0=$(now)
find "$work/stage" -name '*.pdf' -exec mv -t "$work/in" {} +
dropped=$(echo "$(now) - $t0" | bc)
until [ "$(count "$work/out")" -ge "$burst" ]; do sleep 0.05; done
watch_s=$(echo "$(now) - $t0" | bc)
runs=$(grep -c "Placed" "$work/watch.out")
stop_watch
echo "sort: ${sort_s} s; watch: ${watch_s} s from the first drop (dropping took ${dropped} s) in $runs runs"
echo "watch - settle = $(echo "$watch_s - $settle" | bc) s; limit 1.5 x sort = $(echo "1.5 * $sort_s" | bc) s"

echo "== one file: from settling to placed"
start_watch "$work/in1" "$work/out1"
for i in 1 2 3 4 5; do
    t0=$(now)
    head -c 4096 /dev/urandom >"$work/in1/one$i.pdf"
    until [ "$(count "$work/out1")" -ge "$i" ]; do sleep 0.01; done
    echo "file $i: placed $(echo "$(now) - $t0 - $settle" | bc) s after its settle time"
done
stop_watch

echo "== idle for $idle_seconds s"
start_watch "$work/in2" "$work/out2"
sleep 2
before=$(ticks "$pid")
sleep "$idle_seconds"
after=$(ticks "$pid")
hz=$(getconf CLK_TCK)
echo "processor time: $(( after - before )) ticks of 1/$hz s = $(echo "scale=4; 100 * ($after - $before) / $hz / $idle_seconds" | bc) %"
stop_watch

echo "== soak: $soak_files files over $soak_seconds s"
start_watch "$work/in3" "$work/out3" --batch-files 500
per_second=$(( soak_files / soak_seconds ))
mkdir -p "$work/soakstage"
first_rss=
for s in $(seq "$soak_seconds"); do
    t0=$(now)
    (cd "$work/soakstage" && seq $(( (s - 1) * per_second + 1 )) $(( s * per_second )) |
        xargs -n 500 sh -c 'for i; do head -c 512 /dev/zero > "s$i.pdf"; done' _)
    find "$work/soakstage" -name '*.pdf' -exec mv -t "$work/in3" {} + 2>/dev/null || true
    # Sorted files are dropped as they land, so the disk does not fill.
    find "$work/out3" -type f -delete 2>/dev/null || true
    if [ $(( s % 10 )) = 0 ]; then
        rss=$(rss_kb "$pid")
        [ -n "$first_rss" ] || first_rss=$rss
        echo "after $s s: RSS $rss kB"
    fi
    rest=$(echo "1 - ($(now) - $t0)" | bc)
    [ "$(echo "$rest > 0" | bc)" = 1 ] && sleep "$rest"
done
sleep $(( settle + 2 ))
echo "RSS first $first_rss kB, last $(rss_kb "$pid") kB"
stop_watch
