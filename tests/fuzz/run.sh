#!/bin/sh
# run.sh TARGET SEEDS WORK SECONDS short|long: runs one fuzz target for
# SECONDS. Its seeds are read from the tree, which is never written; what it
# finds goes to WORK: new inputs to WORK/corpus, a failing input to WORK/.
# A short run starts from the seeds alone with a fixed random seed, so the
# same build fuzzes the same way; a long run keeps its corpus between runs.
set -eu
target=$1 seeds=$2 work=$3 seconds=$4 kind=$5
if [ "$kind" = short ]; then
  rm -rf "$work"
  seed=-seed=1
else
  seed=
fi
mkdir -p "$work/corpus"
log="$work/log"
rc=0
"$target" "$work/corpus" "$seeds" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
  -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$work/" $seed >"$log" 2>&1 || rc=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
cover=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
files=$(find "$work/corpus" -type f | wc -l)
name=$(basename "$target")
if [ "$rc" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "$name: FAILED (exit $rc) after ${runs:-?} executions; the log is $log"
  exit 1
fi
echo "$name: ${runs:-?} executions in ${seconds}s, ${cover:-?} edges covered, $files new inputs"
