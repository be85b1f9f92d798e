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

. "$(dirname "$0")/lib.sh"
ferrycon=$(bench_program "${1:-}" apps/ferrycon/ferrycon)
reps=${REPS:-3}
mb=${MB:-20}
bench_need_time
bench_tmp ferrycon

bench_mixed_file "$tmp/data.bin" "$mb"
size=$(stat -c %s "$tmp/data.bin")
want=$(md5sum "$tmp/data.bin" | cut -d' ' -f1)

printf 'file %d bytes (half text, half random), median of %d runs\n' "$size" "$reps"
row_header 40
read -r a ac akb < <(measure "$tmp/v1" "$ferrycon" verify -file "$tmp/data.bin" -md5 "$want")
read -r b bc _ < <(measure "$tmp/v2" md5sum "$tmp/data.bin")
row 40 "verify / md5sum" "$a" "$ac" "$akb" "$b" "$bc" 1.5

read -r a ac akb < <(measure "$tmp/e1" "$ferrycon" encode -file "$tmp/data.bin" -remote data.sh \
    -dir "$tmp/e1.d")
read -r b bc _ < <(measure "$tmp/e2" sh -c 'gzip -9 -n -c "$1" | base64 -w 76' sh "$tmp/data.bin")
row 40 "encode / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc" 1.5
# The script restores the file (kept from the last run).
(cd "$tmp/e1.d" && sh data.sh back >/dev/null)
cmp -s "$tmp/e1.d/back" "$tmp/data.bin" || { echo "encode: the script does not restore the file" >&2; exit 1; }

read -r a ac akb < <(measure "$tmp/s1" "$ferrycon" encode -file "$tmp/data.bin" -remote data.sh \
    -slice 8192 -dir "$tmp/s1.d")
row 40 "encode -slice 8192 / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc"

# plan has to compress the file to count what is typed: the pipeline is its
# measure too.
read -r a ac akb < <(measure "$tmp/p1" "$ferrycon" plan -file "$tmp/data.bin" -remote data.sh)
row 40 "plan / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc" 1.5
printf '  plan: %d bytes of output; %s\n' "$(stat -c %s "$tmp/p1.stdout")" "$(grep '^typed' "$tmp/p1.stdout")"
read -r a ac akb < <(measure "$tmp/p2" "$ferrycon" plan -file "$tmp/data.bin" -remote data.sh -slice 8192)
row 40 "plan -slice 8192 / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc"
printf '  plan -slice 8192: %d bytes of output\n' "$(stat -c %s "$tmp/p2.stdout")"
