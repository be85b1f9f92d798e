#!/usr/bin/env bash
# The stop key of `ferrycon type` on X11: a quick tap (press and release with
# no time between) in the middle of a file ends the run, and the real vim in
# the real xterm is left without writing anything.
#
# usage: stop_test.sh FERRYCON
set -uo pipefail
ferrycon=$1
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # seconds command...
  local until=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.2
  done
}

n=
for i in $(seq 140 199); do
  if [ ! -e "/tmp/.X11-unix/X$i" ] && [ ! -e "/tmp/.X$i-lock" ]; then n=$i; break; fi
done
[ -n "$n" ] || { echo "FAIL: no free display"; exit 1; }
Xvnc ":$n" -rfbport -1 -SecurityTypes None -geometry 1024x768 -depth 24 -nolisten tcp \
  >"$work/xvnc.log" 2>&1 &
pids+=($!)
export DISPLAY=:$n
wait_for 10 xset q || { echo "FAIL: the X server did not start"; exit 1; }
xset r off
mkdir -p "$work/remote" "$work/home"
HOME="$work/home" xterm -geometry 120x40+0+0 -title stop-shell \
  -e bash --noprofile --norc -c "cd '$work/remote' && PS1='$ ' exec bash --noprofile --norc -i" \
  >"$work/xterm.log" 2>&1 &
pids+=($!)
wait_for 10 xdotool search --name stop-shell || { echo "FAIL: no xterm"; exit 1; }

for i in $(seq 1 80); do printf 'line %02d of a file that is stopped half-way\n' "$i"; done >"$work/long.txt"
"$ferrycon" type -file "$work/long.txt" -title stop-shell -remote stopped.txt -ready 300ms \
  -char-gap 5ms >"$work/out" 2>"$work/err" &
typer=$!
# vim is up once its swap file is there; then the payload is being typed.
wait_for 20 test -e "$work/remote/.stopped.txt.swp" || { echo "FAIL: vim did not start"; exit 1; }
sleep 1
xdotool key --delay 0 F9
stopped_at=$SECONDS
wait "$typer"
rc=$?
failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$rc" = 1 ] && grep -q "stopped by the user" "$work/out" "$work/err" ||
  fail "exit code $rc: $(tail -3 "$work/out" "$work/err")"
[ $((SECONDS - stopped_at)) -le 10 ] || fail "the run went on for $((SECONDS - stopped_at)) s after the tap"
wait_for 10 sh -c "! test -e '$work/remote/.stopped.txt.swp'" || fail "vim is still open"
[ ! -e "$work/remote/stopped.txt" ] || fail "vim wrote the half-typed file"
[ "$failed" = 0 ] && echo "ok: a quick tap of the stop key ends the run and vim leaves nothing behind"
exit "$failed"
