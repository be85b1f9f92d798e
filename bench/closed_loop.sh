#!/usr/bin/env bash
# The closed loop against blind typing, through the real loopback VNC chain
# (ferrycon type -> TigerVNC viewer -> lossy_proxy -> Xvnc -> xterm -> bash ->
# vim): a random binary typed with -watch while the proxy loses one key press
# in 20,000, against the same file typed blind at 1 ms a key on a clean chain
# in the same run. Both must arrive byte-exact with no manual step.
# Usage: bench/closed_loop.sh [BUILD_DIR]   (default build/release)
#   MB=<n>    the file's size in MB (default 1; MB=0.05 for a short try)
#   GAP=<d>   the starting -char-gap of the watched run (default 1ms)
#   SEED=<n>  the proxy's seed (default 1)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-$bench_root/build/release}
ferrycon=$(bench_program "$build" apps/ferrycon/ferrycon)
proxy=$(bench_program "$build" tests/lossy_proxy)
mb=${MB:-1}
bytes=$(awk -v m="$mb" 'BEGIN { printf "%d", m * 1048576 }')
[ "$bytes" -gt 0 ] || { echo "MB=$mb: not a size" >&2; exit 2; }
bench_tmp closed-loop
head -c "$bytes" /dev/urandom >"$tmp/payload.bin"
chain=$bench_root/tests/chain/watch_test.sh

# run NAME: the pace case of the chain test; its lines land in $tmp/NAME.
run() {
  local name=$1
  shift
  env "$@" KF_WATCH_FILE="$tmp/payload.bin" KF_WATCH_REPORT="$tmp/$name.report" \
    bash "$chain" "$ferrycon" "$proxy" pace >"$tmp/$name" 2>&1 || true
}
field() { awk -v k="$2" '$1 == k { print $2; exit }' "$tmp/$1"; }

echo "$mb MB random binary ($bytes bytes)"
run blind KF_WATCH_BLIND=1 KF_WATCH_ARGS="-char-gap 1ms -line-gap 1ms"
run watch KF_WATCH_PROXY="--drop-rate 0.00005 --seed ${SEED:-1} --quiet" \
  KF_WATCH_ARGS="-char-gap ${GAP:-1ms}"

failed=0
for r in blind watch; do
  if [ "$(field $r result)" != byte-exact ]; then
    echo "$r: NOT byte-exact (exit $(field $r exit)):" >&2
    tail -n 15 "$tmp/$r" "$tmp/$r.report" >&2 || true
    failed=1
  fi
done
blind_ms=$(field blind ms)
watch_ms=$(field watch ms)
presses=$(field watch presses)
awk -v b="$blind_ms" -v w="$watch_ms" -v p="$presses" -v bp="$(field blind presses)" \
  -v d="$(field watch dropped)" -v mb="$mb" 'BEGIN {
    printf "blind, 1 ms a key, clean chain: %.1f s, %d keys, %.0f keys/s\n", b / 1000, bp, bp * 1000 / b
    printf "-watch, 1 key in 20,000 lost:   %.1f s, %d keys (%d lost), %.0f keys/s\n", w / 1000, p, d, p * 1000 / w
    printf "ratio watch/blind: %.2f (target at most 1.0)\n", w / b
    printf "time per MB with -watch: %.1f minutes (target at most 20)\n", w / 60000 / mb
}'
# The watched run's own closing lines: the verdict and the pace it reached.
grep -E "^(verified|not verified|pace) " "$tmp/watch.report" || true
ratio=$(awk -v b="$blind_ms" -v w="$watch_ms" 'BEGIN { printf "%.2f", w / b }')
per_mb=$(awk -v w="$watch_ms" -v mb="$mb" 'BEGIN { printf "%.1f", w / 60000 / mb }')
bench_result "-watch through 1/20000 loss over blind 1ms clean ($mb MB)" "$ratio" 1.0
bench_result "-watch minutes per MB ($mb MB)" "$per_mb" 20
exit "$failed"
