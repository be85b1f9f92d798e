#!/usr/bin/env bash
# How fast the real loopback VNC chain takes 100 KB byte-exact: ferrycon type
# -> TigerVNC viewer -> Xvnc -> xterm -> bash -> vim, at the fastest pace the
# plan allows (1ms per character) and at 2ms.
# Usage: bench/chain_pace.sh [BUILD_DIR | path/to/ferrycon]   (default build/release)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ferrycon=$(bench_program "${1:-}" apps/ferrycon/ferrycon)
bench_tmp chain
file=$tmp/pace.txt
# 100 KB of printable text in lines of 80.
head -c 76800 /dev/urandom | base64 -w 79 | head -c 102400 >"$file"
failed=0
for gap in 1ms 2ms; do
  start=$(date +%s%N)
  if KF_CHAIN_GAP=$gap KF_CHAIN_FILE=$file bash "$bench_root/tests/chain/chain_test.sh" \
      "$ferrycon" pace >/dev/null 2>&1; then
    result="byte-exact"
  else
    result="NOT byte-exact"
    failed=1
  fi
  secs=$(( ($(date +%s%N) - start) / 1000000000 ))
  printf 'char gap %s: 100 KB %s in %ds (viewer, server and terminal set up included)\n' \
    "$gap" "$result" "$secs"
  bench_result "100 KB through the VNC chain at $gap, seconds ($result)" "$secs" -
done
exit "$failed"
