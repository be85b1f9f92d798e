#!/usr/bin/env bash
# unferry on a large file against the shell's own tools doing the same work,
# with unferry's peak memory: it streams, so the memory must not grow with
# the file.
#   -c FILE -m MD5        against  md5sum FILE
#   -e FILE -z > OUT      against  gzip -9 -n -c FILE | base64 -w 76 > OUT
#   -d FILE -o OUT        against  base64 -d FILE > OUT && md5sum OUT
#   -d SCRIPT -s -z -o OUT -m MD5
#                         against  sh SCRIPT OUT  (awk after the marker |
#                                  base64 -d | gunzip > file, then md5sum)
# The file is half text (seq) and half random bytes. Prints median wall and
# CPU times, their ratio (unferry / shell; the target is at most 1.5) and
# unferry's maximum resident set size.
# Usage: bench/unferry_streaming.sh [BUILD_DIR | path/to/unferry]
#        (default build/release; MB=20, REPS=3; MB=200 for the full figures)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
unferry=$(bench_program "${1:-}" apps/unferry/unferry)
reps=${REPS:-3}
mb=${MB:-20}
bench_need_time
bench_tmp unferry

bench_mixed_file "$tmp/data.bin" "$mb"
size=$(stat -c %s "$tmp/data.bin")
want=$(md5sum "$tmp/data.bin" | cut -d' ' -f1)
base64 -w 76 "$tmp/data.bin" >"$tmp/plain.b64"
# A self-restoring script of the shape the typing route writes.
{
    cat <<EOF
#!/bin/sh
# keyferry: self extracting payload. Restore it with:  sh NAME
# md5    : $want
set -eu
OUT="\${1:-data.bin}"
TMP="\$OUT.keyferry.\$\$"
awk '/^#--PAYLOAD--\$/ { p=1; next } p' "\$0" | base64 -d | gzip -dc > "\$TMP"
GOT=\$(md5sum "\$TMP" | cut -d' ' -f1)
[ "\$GOT" = "$want" ] || { echo "CHECK FAILED" >&2; exit 1; }
mv "\$TMP" "\$OUT"
echo "ok \$OUT"
exit 0
#--PAYLOAD--
EOF
    gzip -9 -n -c "$tmp/data.bin" | base64 -w 76
} >"$tmp/script.sh"

printf 'file %d bytes (half text, half random), median of %d runs\n' "$size" "$reps"
row_header 44

read -r a ac akb < <(measure "$tmp/c1" "$unferry" -c "$tmp/data.bin" -m "$want")
read -r b bc _ < <(measure "$tmp/c2" md5sum "$tmp/data.bin")
row 44 "unferry -c FILE -m MD5 / md5sum" "$a" "$ac" "$akb" "$b" "$bc" 1.5

read -r a ac akb < <(measure "$tmp/e1" "$unferry" -e "$tmp/data.bin" -z)
read -r b bc _ < <(measure "$tmp/e2" sh -c 'gzip -9 -n -c "$1" | base64 -w 76' sh "$tmp/data.bin")
row 44 "unferry -e FILE -z / gzip -9 | base64" "$a" "$ac" "$akb" "$b" "$bc" 1.5
"$unferry" -d "$tmp/e1.stdout" -z -o "$tmp/e1.back" -m "$want" >/dev/null
same "$tmp/e1.back" "$tmp/data.bin" "unferry -e -z, decoded back,"

read -r a ac akb < <(measure "$tmp/d1" "$unferry" -d "$tmp/plain.b64" -o "$tmp/d1")
read -r b bc _ < <(measure "$tmp/d2" sh -c 'base64 -d "$1" > "$2" && md5sum "$2"' sh \
    "$tmp/plain.b64" "$tmp/d2")
row 44 "unferry -d FILE -o OUT / base64 -d + md5sum" "$a" "$ac" "$akb" "$b" "$bc" 1.5
same "$tmp/d1" "$tmp/data.bin" "unferry -d"

read -r a ac akb < <(measure "$tmp/s1" "$unferry" -d "$tmp/script.sh" -s -z -o "$tmp/s1" -m "$want")
read -r b bc _ < <(measure "$tmp/s2" sh "$tmp/script.sh" "$tmp/s2")
row 44 "unferry -d SCRIPT -s -z -o OUT -m MD5 / sh" "$a" "$ac" "$akb" "$b" "$bc" 1.5
same "$tmp/s1" "$tmp/data.bin" "unferry -d -s -z"
same "$tmp/s2" "$tmp/data.bin" "sh SCRIPT"
