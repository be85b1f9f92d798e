#!/usr/bin/env bash
# The desktop program answers while it prepares a large file: keyferry.exe
# under Wine is opened with a 500 MB file (half text, half random) and its
# main window is asked every 20 ms, until the file is described and 5 s
# after; the slowest answer is the figure (target: 200 ms).
#
# usage: gui_responsive.sh [BUILD_DIR]   (the Windows build, default
#        build/windows; skipped when it has no keyferry.exe)
#   KF_BENCH_MB sets the file's size in MB (default 500).
set -uo pipefail
. "$(dirname "$0")/lib.sh"

build=${1:-}
[ -x "$build/apps/keyferry/keyferry.exe" ] || build=$bench_root/build/windows
keyferry=$build/apps/keyferry/keyferry.exe
fake=$build/tests/fakevnc.exe
if [ ! -f "$keyferry" ] || [ ! -f "$fake" ]; then
    echo "skipped: no Windows build at $build (./x build makes it)"
    exit 0
fi
for tool in wine xvfb-run; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (./x setup)" >&2; exit 3; }
done
# Everything runs inside one X server of its own.
if [ -z "${KF_IN_XVFB:-}" ]; then
    KF_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

mb=${KF_BENCH_MB:-500}
bench_tmp keyferry-gui
# The prefix is made once and kept beside the build: making one takes a minute.
export WINEPREFIX=$build/bench-gui/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
work=$tmp/work
mkdir -p "$work"
cp "$keyferry" "$work/keyferry.exe"
echo '{}' >"$work/settings.json"
bench_mixed_file "$tmp/big.bin" "$mb"

title=keyferry
vnc() { wine "$fake" "$@" 2>/dev/null | tr -d '\r'; }
(cd "$work" && wine keyferry.exe "Z:${tmp//\//\\}\\big.bin" >"$work/keyferry.log" 2>&1 &)
for _ in $(seq 1 120); do vnc rect "$title" >/dev/null && break; sleep 0.5; done
vnc rect "$title" >/dev/null || { echo "keyferry did not open" >&2; exit 1; }

# The info line says "Reading big.bin..." until the file is described.
start=$(date +%s.%N)
vnc respond "$title" 600 >"$tmp/respond" &
asker=$!
described=
for _ in $(seq 1 1200); do
    if ! vnc texts "$title" | grep -q '^Reading big.bin'; then described=$(date +%s.%N); break; fi
    sleep 0.5
done
sleep 5
# Closed, the window ends the asking, which then prints its figures.
wine "$fake" close "$title" >/dev/null 2>&1
wait "$asker" 2>/dev/null
wineserver -k 2>/dev/null
[ -n "$described" ] || { echo "the file was not described within 10 minutes" >&2; exit 1; }
prep=$(awk -v a="$start" -v b="$described" 'BEGIN { printf "%.1f", b - a }')
answers=$(cat "$tmp/respond")
slowest=$(sed -n 's/^slowest \([0-9]*\) ms.*/\1/p' "$tmp/respond")
echo "a $mb MB file described after $prep s; the window's answers: ${answers:-none}"
[ -n "$slowest" ] || { echo "the window was not asked" >&2; exit 1; }
bench_result "keyferry.exe answers while it prepares $mb MB (slowest, ms)" "$slowest" 200
