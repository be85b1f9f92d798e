#!/usr/bin/env bash
# Compares Prepare with what a shell would do on the same files:
# `gzip -9 -n | base64 -w 76` plus `md5sum`. Prints the median wall times and
# their ratio (Prepare / pipeline; below 1 means Prepare is faster).
# Usage: bench/prepare_vs_pipeline.sh [BUILD_DIR | path/to/prepare_bench]
#        (default build/release; REPS=5)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
bench=$(bench_program "${1:-}" bench/prepare_bench)
reps=${REPS:-5}
# The medians below are the benchmark's aggregates, which need two runs.
[ "$reps" -ge 2 ] || reps=2
bench_tmp prepare
"$bench" --write-samples "$tmp"

# Prepare: median real time in ms per kind/size, from the benchmark's CSV.
"$bench" --benchmark_format=csv --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, '/_median"?,/ {
        gsub(/"/, "", $1); split($1, p, "/"); sub("kind:", "", p[2]); sub("MB:", "", p[3]);
        sub("_median", "", p[3]); print p[2], p[3], $3 }' >"$tmp/prepare.txt"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

kinds=(text random binary)
printf '%-12s %12s %12s %8s\n' file prepare_ms pipeline_ms ratio
while read -r kind mb prep; do
    f="$tmp/${kinds[$kind]}_${mb}MB"
    pipe=$(for _ in $(seq "$reps"); do
        t0=$(now_ms)
        gzip -9 -n <"$f" | base64 -w 76 >/dev/null
        md5sum "$f" >/dev/null
        echo $(( $(now_ms) - t0 ))
    done | median)
    ratio=$(awk -v a="$prep" -v b="$pipe" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-12s %12.1f %12d %8s\n' "${kinds[$kind]}_${mb}MB" "$prep" "$pipe" "$ratio"
    bench_result "Prepare ${kinds[$kind]}_${mb}MB / gzip -9 | base64 + md5sum" "$ratio" -
done <"$tmp/prepare.txt"
echo "Prepare also builds the self-restoring header and the md5 of each typed file;"
echo "on text files it takes the text route and compresses nothing."
