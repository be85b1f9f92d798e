#!/usr/bin/env bash
# The window `ferrycon type` types into, on real X servers:
#   capture  the X sink's own tests (xinput_window_test): titles, pixels at
#            depth 24, 16 and 32, a window closed under the sink, and -raw
#            with -x/-y clicking there before the first key
#   several  two terminals whose titles both hold the -title text: refused
#            before the first key, naming both; a longer -title types into one
#   closed   the viewer closes half-way through a file: exit 3, saying so
#   lost     the viewer's X server ends half-way through a file: exit 3, saying so
#
# usage: window_test.sh FERRYCON XINPUT_WINDOW_TEST [CASE...]   (default: all)
set -uo pipefail
ferrycon=$1
xtest=$2
shift 2
[ $# -gt 0 ] || set -- capture several closed lost

work=$(mktemp -d /tmp/keyferry-window-XXXXXX)
pids=()
servers=()
stop_all() {
  local p
  for p in "${pids[@]}" "${servers[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}" "${servers[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
  servers=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { echo "ok: $*"; passed=$((passed + 1)); }

wait_for() {  # seconds command...
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts an Xvnc on a free display from 60 on and sets $display to it; a
# server display (first argument "server") serves RFB on port 5900+n.
start_xvnc() {  # server|viewer extra-args...
  local kind=$1 n port
  shift
  for n in $(seq 60 69); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    port_free $((5900 + n)) && port_free $((6000 + n)) || continue
    port=$((5900 + n))
    [ "$kind" = viewer ] && port=-1
    Xvnc ":$n" -SecurityTypes None -localhost -geometry 1024x768 -AlwaysShared -nolisten tcp \
      -rfbport "$port" "$@" >"$work/xvnc-$n.log" 2>&1 &
    servers+=($!)
    if wait_for 10 xset -display ":$n" q; then
      xset -display ":$n" r off
      display=$n
      return 0
    fi
    return 1
  done
  return 1
}

# A terminal with bash in folder dir on display d, titled title.
start_shell() {  # display title dir
  mkdir -p "$3/home"
  HOME="$3/home" xterm -display ":$1" -geometry 100x30+0+0 -title "$2" \
    -e bash --noprofile --norc -c "cd '$3' && PS1='$ ' exec bash --noprofile --norc -i" \
    >"$3/xterm.log" 2>&1 &
  pids+=($!)
  wait_for 10 env DISPLAY=":$1" xdotool search --name "^$2\$"
}

case_capture() {
  local depth
  for depth in 24 16 32; do
    start_xvnc viewer -depth "$depth" || { fail "capture: no display at depth $depth"; return; }
    if DISPLAY=":$display" KF_FERRYCON=$ferrycon "$xtest" >"$work/capture-$depth.log" 2>&1; then
      pass "the X sink's window tests at depth $depth"
    else
      fail "the X sink's window tests at depth $depth:"
      tail -30 "$work/capture-$depth.log" >&2
    fi
    stop_all
  done
}

case_several() {
  start_xvnc viewer -depth 24 || { fail "several: no display"; return; }
  local d=$display one="$work/several/one" two="$work/several/two" rc=0
  start_shell "$d" kfA-one "$one" && start_shell "$d" kfA-two "$two" ||
    { fail "several: no terminals"; stop_all; return; }
  printf 'echo typed > got.txt\n' >"$work/cmds.txt"
  local args=(type -raw -file "$work/cmds.txt" -ready 200ms -char-gap 2ms)
  DISPLAY=":$d" "$ferrycon" "${args[@]}" -title kfA >"$work/several.out" 2>"$work/several.err" || rc=$?
  local want='type: 2 windows on the display have a title that contains "kfA": "kfA-two", "kfA-one"; nothing was typed: give a longer -title that only one of them contains'
  if [ "$rc" = 3 ] && [ "$(cat "$work/several.err")" = "$want" ]; then
    pass "two windows hold the -title text: refused, both named"
  else
    fail "several: exit $rc: $(cat "$work/several.out" "$work/several.err")"
  fi
  rc=0
  DISPLAY=":$d" "$ferrycon" "${args[@]}" -title kfa -json >"$work/several.json" 2>/dev/null || rc=$?
  grep -q '"exitCode": 3' "$work/several.json" && grep -qF '\"kfA-two\", \"kfA-one\"' "$work/several.json" ||
    fail "several -json: exit $rc: $(cat "$work/several.json")"
  sleep 1
  [ ! -e "$one/got.txt" ] && [ ! -e "$two/got.txt" ] || fail "several: keys were typed before the refusal"
  # A longer title chooses one of them, and only it gets the keys.
  rc=0
  DISPLAY=":$d" "$ferrycon" "${args[@]}" -title kfA-two >"$work/several.out" 2>&1 || rc=$?
  if [ "$rc" = 0 ] && wait_for 10 test -s "$two/got.txt" && [ ! -e "$one/got.txt" ]; then
    pass "a longer -title types into the one window it names"
  else
    fail "several: -title kfA-two: exit $rc: $(cat "$work/several.out"); $(ls "$one" "$two")"
  fi
  stop_all
}

# The chain of a viewer on its own display typing into vim in an xterm of a
# server display; ferrycon types a long file and the viewer goes away
# half-way, by kill_what: "viewer" closes the viewer, "display" kills the
# viewer's X server (the display ferrycon talks to) at once, so that the
# connection breaks before any window is closed in order.
case_gone() {  # name kill_what expected-message
  local name=$1 what=$2 want=$3 dir="$work/$1"
  mkdir -p "$dir/remote"
  start_xvnc server -depth 24 || { fail "$name: no server display"; return; }
  local s=$display
  start_xvnc viewer -depth 24 || { fail "$name: no viewer display"; stop_all; return; }
  local v=$display vx=${servers[-1]}
  start_shell "$s" remote-shell "$dir/remote" || { fail "$name: no xterm"; stop_all; return; }
  DISPLAY=":$s" xdotool search --name remote-shell windowfocus --sync 2>/dev/null
  xtigervncviewer -display ":$v" -SecurityTypes None -Shared -ViewOnly=0 -AcceptClipboard=0 \
    -SendClipboard=0 -SendPrimary=0 "127.0.0.1::$((5900 + s))" >"$dir/viewer.log" 2>&1 &
  local viewer=$!
  pids+=($viewer)
  wait_for 15 env DISPLAY=":$v" xdotool search --name TigerVNC || { fail "$name: no viewer"; stop_all; return; }
  local i
  for i in $(seq 1 200); do printf 'line %03d of a file whose viewer goes away\n' "$i"; done >"$dir/long.txt"
  DISPLAY=":$v" "$ferrycon" type -file "$dir/long.txt" -title tigervnc -remote long.txt \
    -ready 300ms -char-gap 4ms -json >"$dir/out" 2>"$dir/err" &
  local typer=$!
  # Half-way: vim is open and the file's lines are being typed.
  if ! wait_for 30 test -e "$dir/remote/.long.txt.swp" ||
    ! wait_for 20 grep -q 'payload of long.txt' "$dir/err"; then
    fail "$name: the payload did not start: $(tail -3 "$dir/err")"
    kill "$typer" 2>/dev/null
    wait "$typer" 2>/dev/null
    stop_all
    return
  fi
  sleep 1
  if [ "$what" = viewer ]; then
    kill "$viewer"
  else
    kill -KILL "$vx"
    wait "$vx" 2>/dev/null
    rm -f "/tmp/.X$v-lock" "/tmp/.X11-unix/X$v"
  fi
  local gone_at=$SECONDS rc=0
  wait "$typer" || rc=$?
  local took=$((SECONDS - gone_at)) report
  report=$(cat "$dir/out")
  if [ "$rc" = 3 ] && grep -qF "$want" <<<"$report" && grep -q '"exitCode": 3' <<<"$report" &&
    grep -q '"completed": false' <<<"$report" && ! grep -qiE 'X Error|BadWindow' "$dir/err" &&
    [ "$took" -le 10 ] && [ ! -e "$dir/remote/long.txt" ]; then
    pass "$name: exit 3 after ${took}s, saying so"
  else
    fail "$name: exit $rc after ${took}s: $(tail -12 "$dir/err"); $(grep -A2 problems <<<"$report")"
  fi
  stop_all
}

for c in "$@"; do
  case "$c" in
    capture) case_capture ;;
    several) case_several ;;
    closed) case_gone closed viewer '\" closed while it was typed into (' ;;
    lost) case_gone lost display 'was lost, and with it the window \"' ;;
    *) fail "unknown case $c" ;;
  esac
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
