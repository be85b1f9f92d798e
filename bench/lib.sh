# Shared by the benchmark scripts (sourced, not run): finding the program,
# the test data, the median, time and memory of a command, and the result
# lines that `./x bench` gathers into its closing table.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_program ARG REL: the program to measure. ARG is a build folder (REL
# is the program's path inside it), a program, or empty for the release
# build. Exits 3 when it is not there.
bench_program() {
    local arg=${1:-$bench_root/build/release} prog
    if [ -d "$arg" ]; then prog=$arg/$2; else prog=$arg; fi
    [ -x "$prog" ] || { echo "no program at $prog (build the release preset: ./x bench)" >&2; exit 3; }
    echo "$prog"
}

bench_need_time() {
    [ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 3; }
}

# bench_tmp NAME: a scratch folder in $tmp, removed when the script ends.
bench_tmp() {
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1-bench.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
}

# bench_mixed_file OUT MB: half text (seq), half random bytes, so that gzip
# helps but not everywhere.
bench_mixed_file() {
    local half=$(($2 * 1024 * 1024 / 2))
    # seq writes to a file: cut short in a pipe, it would fail the script.
    seq 1 $((half / 4)) >"$1.text"
    { head -c "$half" "$1.text"; head -c "$half" /dev/urandom; } >"$1"
    rm -f "$1.text"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure OUT COMMAND...: runs it REPS times (standard output to OUT.stdout,
# OUT and OUT.stdout removed and the folder OUT.d emptied before each run);
# prints the median wall ms, the median CPU ms (user + system, children
# included: the steadier figure on a shared machine) and the largest max RSS
# in KB.
measure() {
    local out=$1
    shift
    for _ in $(seq "${reps:-3}"); do
        rm -rf "$out" "$out.d" "$out.stdout" && mkdir "$out.d"
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >"$out.stdout"
        tail -n 1 "$tmp/time"
    done >"$tmp/times"
    echo "$(awk '{ print int($1 * 1000) }' "$tmp/times" | median)" \
        "$(awk '{ print int(($2 + $3) * 1000) }' "$tmp/times" | median)" \
        "$(awk '{ if ($4 > m) m = $4 } END { print m }' "$tmp/times")"
}

same() { cmp -s "$1" "$2" || { echo "$3 differs" >&2; exit 1; }; }

# bench_result WHAT VALUE TARGET: one figure for the closing table of
# `./x bench` (VALUE at most TARGET passes; TARGET "-" is shown only).
bench_result() {
    [ -n "${KF_BENCH_RESULTS:-}" ] || return 0
    printf '%s\t%s\t%s\t%s\n' "$(basename "$0" .sh)" "$1" "$2" "$3" >>"$KF_BENCH_RESULTS"
}

# row_header WIDTH and row WIDTH LABEL OURS_MS OURS_CPU OURS_KB SHELL_MS
# SHELL_CPU [TARGET]: a line of the comparison tables, the ratio of the wall
# times recorded for the closing table.
row_header() {
    printf "%-${1}s %8s %8s %8s %8s %8s %10s\n" "" "ms" "cpu ms" "shell ms" "shell cpu" "ratio" "max RSS"
}
row() {
    local ratio
    ratio=$(awk -v a="$3" -v b="$6" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    awk -v w="$1" -v l="$2" -v a="$3" -v ac="$4" -v kb="$5" -v b="$6" -v bc="$7" -v r="$ratio" 'BEGIN {
        printf "%-" w "s %8d %8d %8d %8d %8s %7.1f MB\n", l, a, ac, b, bc, r, kb / 1024
    }'
    bench_result "$2" "$ratio" "${8:--}"
}
