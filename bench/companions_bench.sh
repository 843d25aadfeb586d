#!/bin/sh
# quillow-cli --date taken with companions against the same run without,
# on photo files of which half are raw+JPEG pairs, each pair with a sidecar.
# Run by hand: bench/companions_bench.sh [BUILD] [FILES] [ROUNDS]
set -eu
build=${1:-build}
files=${2:-20000}
rounds=${3:-3}
cli=$(cd "$build" && pwd)/src/cli/quillow-cli
fixtures=$(cd "$(dirname "$0")/../tests/sorting/fixtures" && pwd)
work=$(mktemp -d /tmp/quillow-companions-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Photos with EXIF, in 100 folders: files/4 pairs (CR2 + JPG + xmp) and
# files/2 lone JPEGs.
pairs=$((files / 4))
lone=$((files / 2))
i=0
while [ $i -lt $pairs ]; do
    d="$work/in/$((i % 100))"
    mkdir -p "$d"
    cp "$fixtures/taken.tif" "$d/IMG_$i.CR2"
    cp "$fixtures/taken.jpg" "$d/IMG_$i.JPG"
    echo '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>' > "$d/IMG_$i.xmp"
    i=$((i + 1))
done
i=0
while [ $i -lt $lone ]; do
    cp "$fixtures/taken.jpg" "$work/in/$((i % 100))/DSC_$i.JPG"
    i=$((i + 1))
done
sync

run() { # label, types, options...
    label=$1
    types=$2
    shift 2
    rm -rf "$work/out" "$work/journal"
    start=$(date +%s.%N)
    "$cli" sort "$work/in" "$work/out" --types "$types" --date taken --copy --quiet \
        --journal "$work/journal" "$@"
    end=$(date +%s.%N)
    echo "$label $(echo "$end - $start" | bc)"
}

r=0
: > "$work/times"
while [ $r -lt $rounds ]; do
    run without "jpg, cr2" --no-companions >> "$work/times"
    run with "jpg, cr2" >> "$work/times"
    # The same files placed, the sidecars by their type.
    run typed "jpg, cr2, xmp" --no-companions >> "$work/times"
    r=$((r + 1))
done
median() { grep "^$1 " "$work/times" | cut -d' ' -f2 | sort -n | sed -n "$(((rounds + 1) / 2))p"; }
without=$(median without)
with=$(median with)
typed=$(median typed)
echo "files: $((pairs * 2 + lone)) photos, $pairs sidecars; median of $rounds rounds"
echo "without companions (photos only):        $without s"
echo "with companions (photos and sidecars):   $with s, ratio $(echo "scale=2; $with / $without" | bc)"
echo "without companions, xmp typed (the same files): $typed s, ratio $(echo "scale=2; $with / $typed" | bc)"
