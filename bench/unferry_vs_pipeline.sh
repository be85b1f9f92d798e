#!/usr/bin/env bash
# Compares `unferry -d -z` with what a shell would do on the same payload:
# `base64 -d | gunzip` into a file plus `md5sum`. Both write the restored file
# and compute its md5. Prints the median wall times and their ratio
# (unferry / pipeline; below 1 means unferry is faster), then the peak memory
# of `unferry -d -z` against the size of the restored file.
# Usage: bench/unferry_vs_pipeline.sh [BUILD_DIR | path/to/unferry]
#        (default build/release; REPS=5, MB=10)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
unferry=$(bench_program "${1:-}" apps/unferry/unferry)
reps=${REPS:-5}
mb=${MB:-10}
bench_need_time
bench_tmp unferry

bench_mixed_file "$tmp/data.bin" "$mb"
gzip -9 -n -c "$tmp/data.bin" | base64 -w 76 >"$tmp/payload.b64"
size=$(stat -c %s "$tmp/data.bin")
want=$(md5sum "$tmp/data.bin" | cut -d' ' -f1)

read -r ours ours_cpu _ < <(measure "$tmp/out1" "$unferry" -d "$tmp/payload.b64" -z -o "$tmp/out1" -m "$want")
read -r pipe pipe_cpu _ < <(measure "$tmp/out2" sh -c \
    'base64 -d "$1" | gunzip >"$2" && md5sum "$2"' sh "$tmp/payload.b64" "$tmp/out2")
cmp -s "$tmp/out1" "$tmp/data.bin" || { echo "unferry restored different bytes" >&2; exit 1; }

rss_kb=$(/usr/bin/time -v "$unferry" -d "$tmp/payload.b64" -z -o "$tmp/out1" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

awk -v a="$ours" -v b="$pipe" -v ac="$ours_cpu" -v bc="$pipe_cpu" -v kb="$rss_kb" \
    -v size="$size" -v payload="$(stat -c %s "$tmp/payload.b64")" 'BEGIN {
    printf "restored file %d bytes, typed payload %d bytes, median of %d runs\n", size, payload, '"$reps"'
    printf "%-30s %8s %8s\n", "", "wall ms", "cpu ms"
    printf "%-30s %8d %8d\n", "unferry -d -z (+ md5, write)", a, ac
    printf "%-30s %8d %8d\n", "base64 -d | gunzip + md5sum", b, bc
    printf "%-30s %8.2f %8.2f   (target: at most 1)\n", "ratio unferry / pipeline",
        (b > 0 ? a / b : 0), (bc > 0 ? ac / bc : 0)
    printf "peak memory of unferry -d -z   %8.1f MB = %.1fx the file size   (target: under 8x)\n",
        kb / 1024, kb * 1024 / size
}'
bench_result "unferry -d -z / base64 -d | gunzip + md5sum" \
    "$(awk -v a="$ours" -v b="$pipe" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" 1
bench_result "unferry -d -z peak memory / file size" \
    "$(awk -v kb="$rss_kb" -v size="$size" 'BEGIN { printf "%.2f", kb * 1024 / size }')" 8
