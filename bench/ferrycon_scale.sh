#!/usr/bin/env bash
# ferrycon on a large file against the shell's own tools doing the same work,
# with ferrycon's peak memory: verify and encode stream, and plan holds
# neither the file nor its typed text, so the memory must not grow with the
# file.
#   verify -file FILE -md5 MD5          against  md5sum FILE
#   encode -file FILE -remote R -dir D  against  gzip -9 -n -c FILE | base64 -w 76 > OUT
#   plan -file FILE -remote R           (no shell counterpart: time and memory)
# The file is half text (seq) and half random bytes. Prints median wall and
# CPU times, their ratio (ferrycon / shell; the target is at most 1.5) and
# ferrycon's maximum resident set size.
# Usage: bench/ferrycon_scale.sh [BUILD_DIR | path/to/ferrycon]
#        (default build/release; MB=20, REPS=3; MB=200 for the full figures)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
arg=${1:-$here/../build/release}
if [ -d "$arg" ]; then ferrycon=$arg/apps/ferrycon/ferrycon; else ferrycon=$arg; fi
reps=${REPS:-3}
mb=${MB:-20}
[ -x "$ferrycon" ] || { echo "no ferrycon at $ferrycon (build the release preset)" >&2; exit 3; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 3; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ferrycon-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

half=$((mb * 1024 * 1024 / 2))
seq 1 $((half / 4)) >"$tmp/text"
head -c "$half" "$tmp/text" >"$tmp/data.bin"
rm "$tmp/text"
head -c "$half" /dev/urandom >>"$tmp/data.bin"
size=$(stat -c %s "$tmp/data.bin")
want=$(md5sum "$tmp/data.bin" | cut -d' ' -f1)

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure OUT COMMAND...: runs it REPS times (standard output to OUT, the
# folder OUT.d emptied before each run); prints the median wall ms, the
# median CPU ms and the largest max RSS (KB).
measure() {
    local out=$1
    shift
    for _ in $(seq "$reps"); do
        rm -rf "$out" "$out.d" && mkdir "$out.d"
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >"$out"
        tail -n 1 "$tmp/time"
    done >"$tmp/times"
    echo "$(awk '{ print int($1 * 1000) }' "$tmp/times" | median)" \
        "$(awk '{ print int(($2 + $3) * 1000) }' "$tmp/times" | median)" \
        "$(awk '{ if ($4 > m) m = $4 } END { print m }' "$tmp/times")"
}

printf 'file %d bytes (half text, half random), median of %d runs\n' "$size" "$reps"
printf '%-40s %8s %8s %8s %8s %8s %10s\n' "" "ms" "cpu ms" "shell ms" "shell cpu" "ratio" "max RSS"
row() {  # label, ours (wall cpu rss), shell (wall cpu)
    awk -v l="$1" -v a="$2" -v ac="$3" -v kb="$4" -v b="$5" -v bc="$6" 'BEGIN {
        printf "%-40s %8d %8d %8d %8d %8.2f %7.1f MB\n", l, a, ac, b, bc, (b > 0 ? a / b : 0), kb / 1024
    }'
}

read -r a ac akb < <(measure "$tmp/v1" "$ferrycon" verify -file "$tmp/data.bin" -md5 "$want")
read -r b bc _ < <(measure "$tmp/v2" md5sum "$tmp/data.bin")
row "verify / md5sum" "$a" "$ac" "$akb" "$b" "$bc"

read -r a ac akb < <(measure "$tmp/e1" "$ferrycon" encode -file "$tmp/data.bin" -remote data.sh \
    -dir "$tmp/e1.d")
read -r b bc _ < <(measure "$tmp/e2" sh -c 'gzip -9 -n -c "$1" | base64 -w 76' sh "$tmp/data.bin")
row "encode / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc"
# The script restores the file (kept from the last run).
(cd "$tmp/e1.d" && sh data.sh back >/dev/null)
cmp -s "$tmp/e1.d/back" "$tmp/data.bin" || { echo "encode: the script does not restore the file" >&2; exit 1; }

read -r a ac akb < <(measure "$tmp/s1" "$ferrycon" encode -file "$tmp/data.bin" -remote data.sh \
    -slice 8192 -dir "$tmp/s1.d")
row "encode -slice 8192 / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc"

# plan has to compress the file to count what is typed: the pipeline is its
# measure too.
read -r a ac akb < <(measure "$tmp/p1" "$ferrycon" plan -file "$tmp/data.bin" -remote data.sh)
row "plan / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc"
printf '  plan: %d bytes of output; %s\n' "$(stat -c %s "$tmp/p1")" "$(grep '^typed' "$tmp/p1")"
read -r a ac akb < <(measure "$tmp/p2" "$ferrycon" plan -file "$tmp/data.bin" -remote data.sh -slice 8192)
row "plan -slice 8192 / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc"
printf '  plan -slice 8192: %d bytes of output\n' "$(stat -c %s "$tmp/p2")"
