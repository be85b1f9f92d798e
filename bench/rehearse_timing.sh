#!/usr/bin/env bash
# Real-time rehearsal of a small file with the release ferrycon: the measured
# wall time of the whole command against the plan's estimate.
# Usage: bench/rehearse_timing.sh [BUILD_DIR | path/to/ferrycon]
#        (default build/release; REPS=3)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
ferrycon=$(bench_program "${1:-}" apps/ferrycon/ferrycon)
reps=${REPS:-3}
bench_tmp rehearse
for i in $(seq 1 8); do echo "line $i of a small file, typed in real time"; done >"$tmp/small.txt"

printf '%-4s %12s %12s %10s\n' run estimate_s measured_s deviation
for r in $(seq 1 "$reps"); do
    start=$(date +%s%N)
    "$ferrycon" rehearse -file "$tmp/small.txt" -json >"$tmp/report.json" 2>/dev/null
    end=$(date +%s%N)
    python3 - "$tmp/report.json" "$start" "$end" "$r" <<'PY'
import json, sys
report, start, end, run = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
est = json.load(open(report))["plan"]["estimatedSeconds"]
took = (end - start) / 1e9
print(f"{run:<4} {est:12.3f} {took:12.3f} {100 * (took - est) / est:9.2f}%")
PY
done
