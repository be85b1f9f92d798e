#!/usr/bin/env bash
# How fast the real loopback VNC chain takes 100 KB byte-exact: ferrycon type
# -> TigerVNC viewer -> Xvnc -> xterm -> bash -> vim, at the fastest pace the
# plan allows (1ms per character) and at 2ms.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
file=$(mktemp /tmp/keyferry-pace-XXXXXX.txt)
trap 'rm -f "$file"' EXIT
# 100 KB of printable text in lines of 80.
head -c 76800 /dev/urandom | base64 -w 79 | head -c 102400 >"$file"
for gap in 1ms 2ms; do
  start=$(date +%s.%N)
  if KF_CHAIN_GAP=$gap KF_CHAIN_FILE=$file bash "$root/tests/chain/chain_test.sh" \
      "$build/apps/ferrycon/ferrycon" pace >/dev/null 2>&1; then
    result="byte-exact"
  else
    result="NOT byte-exact"
  fi
  printf 'char gap %s: 100 KB %s in %.0fs (viewer, server and terminal set up included)\n' \
    "$gap" "$result" "$(echo "$(date +%s.%N) - $start" | bc)"
done
