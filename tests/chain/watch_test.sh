#!/usr/bin/env bash
# `ferrycon type -watch` through a console that loses keys: TigerVNC viewer
# (on its own Xvnc display) -> lossy_proxy on loopback -> Xvnc -> xterm ->
# bash -> vim. The proxy drops chosen key presses with their releases; the
# run must read every verdict from the screen, type damaged files again, and
# claim success only when the remote files are whole. What arrived is read
# from the files the remote shell wrote, never from the screen.
#
# usage: watch_test.sh FERRYCON LOSSY_PROXY CASE...
#   clean       no loss: a binary verified and byte-exact (the proxy relays
#               every byte it does not drop)
#   scattered   a sliced binary losing keys at scattered points
#   text        an unsliced text file losing one key
#   stall       a console that stops taking keys half-way: exit 1, no
#               success claimed, the unconfirmed files named
#   dark        a black terminal through JPEG at quality 0, then 8 colours
#   blind       plain `ferrycon type` on the lossy chain: it cannot see the
#               damage the restore reports (the proxy's own proof)
#   pace        for benchmarks: ferrycon type -watch (plain type with
#               KF_WATCH_BLIND=1) of $KF_WATCH_FILE with $KF_WATCH_ARGS, the
#               proxy's rule in $KF_WATCH_PROXY; prints the milliseconds, the
#               proxy's counts and whether the file arrived byte-exact
set -uo pipefail
ferrycon=$1
proxy=$2
shift 2

pids=()
work=$(mktemp -d /tmp/keyferry-watch-XXXXXX)
servers() { cat "$work/servers" 2>/dev/null; }
stop_pids() {
  local p
  for p in "$@"; do kill "$p" 2>/dev/null; done
  for p in "$@"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
}
stop_all() {
  stop_pids "${pids[@]}"
  local p
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
  # shellcheck disable=SC2046
  stop_pids $(servers)
  rm -f "$work/servers"
}
cleanup() {
  stop_all
  [ -n "${KF_WATCH_KEEP:-}" ] && { echo "kept $work" >&2; return; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Displays 80-89 (RFB ports 5980-5989), proxies on 5990-5999.
free_display() {
  local n
  for n in $(seq "$1" 89); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    port_free $((5900 + n)) && port_free $((6000 + n)) || continue
    echo "$n"
    return 0
  done
  return 1
}
free_proxy_port() {
  local p
  for p in $(seq 5990 5999); do port_free "$p" && { echo "$p"; return 0; }; done
  return 1
}

wait_for() {  # seconds command...
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

start_xvnc() {  # server|viewer from extra-args...
  local kind=$1 from=$2 n port geometry=1024x768
  shift 2
  n=$(free_display "$from") || return 1
  port=$((5900 + n))
  # The viewer's display holds the whole remote desktop and the window frame.
  [ "$kind" = viewer ] && port=-1 && geometry=1280x1024
  Xvnc ":$n" -SecurityTypes None -localhost -geometry "$geometry" -depth 24 -AlwaysShared \
    -nolisten tcp -rfbport "$port" "$@" >"$work/xvnc-$n.log" 2>&1 &
  echo $! >>"$work/servers"
  wait_for 10 xset -display ":$n" q || return 1
  xset -display ":$n" r off
  echo "$n"
}

# The proxy's count NAME from its stats file.
count() { awk -v k="$1" '$1 == k { print $2 }' "$dir/proxy.stats" 2>/dev/null; }

# start_chain NAME "PROXY RULE" "XTERM ARGS" "VIEWER ARGS": sets dir, s
# (server display), v (viewer display), proxy_port.
start_chain() {
  local name=$1 rule=$2 xterm_args=$3 viewer_args=$4
  dir="$work/$name"
  mkdir -p "$dir/home" "$dir/remote"
  s=$(start_xvnc server 80) || { fail "$name: no server display"; return 1; }
  v=$(start_xvnc viewer $((s + 1))) || { fail "$name: no viewer display"; return 1; }
  # shellcheck disable=SC2086
  HOME="$dir/home" LC_ALL=C.UTF-8 xterm -display ":$s" -geometry 120x40+0+0 -title remote-shell \
    $xterm_args -l -lf "$dir/screen.log" \
    -e bash --noprofile --norc -c "cd '$dir/remote' && PS1='$ ' exec bash --noprofile --norc -i" \
    >"$dir/xterm.log" 2>&1 &
  pids+=($!)
  wait_for 10 env DISPLAY=":$s" xdotool search --name remote-shell || { fail "$name: no xterm"; return 1; }
  DISPLAY=":$s" xdotool search --name remote-shell windowfocus --sync 2>/dev/null
  start_proxy "$rule" || return 1
  start_viewer "$viewer_args" || return 1
  # Proof that keys arrive, before the payload. The proxy numbers these
  # presses too; the rules count on about twenty.
  for _ in 1 2 3; do
    printf 'echo ready > ready\n' | DISPLAY=":$v" "$ferrycon" type -raw -file - -title tigervnc \
      -ready 300ms -char-gap 3ms >/dev/null 2>"$dir/ready.err"
    wait_for 4 test -f "$dir/remote/ready" && break
  done
  [ -f "$dir/remote/ready" ] || { fail "$name: the chain does not carry keys"; return 1; }
}

start_proxy() {  # rule
  proxy_port=$(free_proxy_port) || { fail "${dir##*/}: no free proxy port"; return 1; }
  : >"$dir/proxy.log"
  # shellcheck disable=SC2086
  "$proxy" --listen "$proxy_port" --server $((5900 + s)) --stats "$dir/proxy.stats" $1 \
    2>>"$dir/proxy.log" &
  proxy_pid=$!
  pids+=("$proxy_pid")
  wait_for 5 grep -q listening "$dir/proxy.log" || { fail "${dir##*/}: the proxy did not start"; return 1; }
}

start_viewer() {  # extra viewer args
  # shellcheck disable=SC2086
  xtigervncviewer -display ":$v" -SecurityTypes None -Shared -ViewOnly=0 -AcceptClipboard=0 \
    -SendClipboard=0 -SendPrimary=0 $1 "127.0.0.1::$proxy_port" >>"$dir/viewer.log" 2>&1 &
  viewer=$!
  pids+=("$viewer")
  wait_for 15 env DISPLAY=":$v" xdotool search --name TigerVNC || { fail "${dir##*/}: no viewer"; return 1; }
  # The first frame is drawn before the window is read.
  sleep 1
}

# watch FILE REMOTE EXTRA...: ferrycon type -watch; sets rc and took.
watch() {
  local f=$1 remote=$2
  shift 2
  local start=$SECONDS
  rc=0
  DISPLAY=":$v" "$ferrycon" type -watch -file "$f" -title tigervnc -ready 300ms \
    -char-gap "${KF_WATCH_GAP:-1ms}" -remote "$remote" "$@" >"$dir/out" 2>"$dir/err" || rc=$?
  took=$((SECONDS - start))
}

why() { echo "exit $rc after ${took}s; proxy: $(tr '\n' ' ' <"$dir/proxy.stats" 2>/dev/null)"; tail -n 15 "$dir/out" "$dir/err"; }

# byte_exact NAME LOCAL REMOTE-NAME: the remote shell wrote exactly the file.
byte_exact() {
  local name=$1 want=$2 got="$dir/remote/$3"
  if wait_for 10 cmp -s "$want" "$got"; then return 0; fi
  fail "$name: $(basename "$got") on the remote side differs from the file"
  [ -f "$got" ] && cmp "$want" "$got" | head -3 >&2
  ls -la "$dir/remote" >&2
  return 1
}

# verified NAME LOCAL REMOTE-NAME: exit 0, the report says so, byte-exact.
verified() {
  local name=$1
  if [ "$rc" -ne 0 ] || ! grep -q "verified on the remote screen" "$dir/out"; then
    fail "$name: not verified: $(why)"
    return 1
  fi
  byte_exact "$@" || return 1
}

# Reproducible bytes that do not compress: the base64 route at full length.
random_file() {  # out bytes seed
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$3" >"$1" 2>/dev/null
}

case_clean() {
  start_chain clean "" "" "" || return
  random_file "$work/clean.bin" 3000 clean
  watch "$work/clean.bin" clean.sh -out clean.bin
  verified clean "$work/clean.bin" clean.bin || return
  [ "$(count dropped)" = 0 ] || { fail "clean: the proxy dropped keys: $(why)"; return; }
  passed=$((passed + 1))
  echo "ok: clean chain, 3000-byte binary verified and byte-exact (${took}s, $(count presses) presses)"
}

case_scattered() {
  # One point inside the payload of slices 1, 2 and 3, counting the retyping
  # of each damaged slice before it (about 2,070 presses a slice).
  local at=1300,5500,9600
  start_chain scattered "--drop-at $at" "" "" || return
  random_file "$work/scattered.bin" 6144 scattered
  watch "$work/scattered.bin" scattered.sh -out scattered.bin -slice 2048
  verified scattered "$work/scattered.bin" scattered.bin || return
  [ "$(count dropped)" = 3 ] || { fail "scattered: not every drop point was reached: $(why)"; return; }
  passed=$((passed + 1))
  echo "ok: 6 KB binary in 2 KB slices, presses $at lost, verified and byte-exact (${took}s)"
}

case_text() {
  start_chain text "--drop-at 600" "" "" || return
  for i in $(seq 1 12); do
    printf 'line %02d: the quick brown fox jumps over the lazy dog, 0123456789 !?#%%&*()[]{}<>\n' "$i"
  done >"$work/text.txt"
  watch "$work/text.txt" text.txt
  verified text "$work/text.txt" text.txt || return
  [ "$(count dropped)" = 1 ] || { fail "text: the drop point was not reached: $(why)"; return; }
  grep -q "damaged (try 1" "$dir/out" "$dir/err" || { fail "text: the lost key was never seen as damage: $(why)"; return; }
  passed=$((passed + 1))
  echo "ok: text file losing one key, typed again, verified and byte-exact (${took}s)"
}

# The console stops taking keys in slice 2. The run gives up in a few
# minutes without claiming success and names the command that goes on; once
# the console takes keys again, that command completes the file.
case_stall() {
  start_chain stall "--stall-after 4000" "" "" || return
  random_file "$work/stall.bin" 6144 stall
  watch "$work/stall.bin" stall.sh -out stall.bin -slice 2048
  local bad=0
  [ "$rc" = 1 ] || { fail "stall: exit $rc, not 1: $(why)"; bad=1; }
  [ "$took" -le 180 ] || { fail "stall: the run took ${took}s to give up: $(why)"; bad=1; }
  if grep -q "verified on the remote screen" "$dir/out" "$dir/err"; then
    fail "stall: success claimed: $(why)"
    bad=1
  fi
  [ "$(count dropped)" -gt 0 ] || { fail "stall: the console never stalled: $(why)"; bad=1; }
  if [ -e "$dir/remote/stall.bin" ]; then
    fail "stall: the file was restored, so nothing was tested"
    bad=1
  fi
  local go_on
  go_on=$(sed -n 's/^go on with: ferrycon //p' "$dir/out")
  case "$go_on" in
    *" -remote stall.sh "*"-only 2-6" | *"-only 2-6 "*" -remote stall.sh"*) ;;
    *) fail "stall: no command that goes on with -only 2-6 and -remote stall.sh: $(why)"; bad=1 ;;
  esac
  [ "$bad" = 0 ] || return
  local gave_up=$took
  # The console takes keys again: a new proxy without the stall, a new viewer.
  stop_pids "$viewer" "$proxy_pid"
  start_proxy "" || return
  start_viewer "" || return
  local start=$SECONDS
  rc=0
  eval "DISPLAY=:$v \"\$ferrycon\" $go_on" >"$dir/out" 2>"$dir/err" || rc=$?
  took=$((SECONDS - start))
  verified "stall (going on)" "$work/stall.bin" stall.bin || return
  passed=$((passed + 1))
  echo "ok: a console that stops taking keys: exit 1 after ${gave_up}s naming slices 2-6;" \
    "the printed command then completed the file (${took}s)"
}

# JPEG needs many colours: an antialiased font gives them. The server's
# encoder statistics show what the viewer was really sent.
case_dark() {
  local f="$work/dark.bin"
  random_file "$f" 1200 dark
  start_chain dark "" "-bg black -fg gray90 -fa Monospace -fs 11" \
    "-AutoSelect=0 -PreferredEncoding=Tight -FullColor=1 -QualityLevel=0 -NoJPEG=0" || return
  watch "$f" dark1.sh -out dark1.bin
  verified "dark (JPEG quality 0)" "$f" dark1.bin || return
  local t1=$took
  stop_pids "$viewer"
  wait_for 5 grep -q "JPEG" "$work/xvnc-$s.log" ||
    { fail "dark: the server sent no JPEG: $(grep EncodeManager "$work/xvnc-$s.log" | tr -s ' ')"; return; }
  start_viewer "-AutoSelect=0 -FullColor=0 -LowColorLevel=0" || return
  watch "$f" dark2.sh -out dark2.bin
  verified "dark (8 colours)" "$f" dark2.bin || return
  grep -q "Client pixel format depth 3 (8bpp) rgb111" "$work/xvnc-$s.log" ||
    { fail "dark: the viewer did not ask for 8 colours"; return; }
  passed=$((passed + 1))
  echo "ok: a black terminal through JPEG quality 0 (${t1}s) and 8 colours (${took}s), verified"
}

case_blind() {
  start_chain blind "--drop-every 3000" "" "" || return
  random_file "$work/blind.bin" 6144 blind
  local start=$SECONDS
  rc=0
  DISPLAY=":$v" "$ferrycon" type -file "$work/blind.bin" -title tigervnc -ready 300ms \
    -char-gap "${KF_WATCH_GAP:-1ms}" -line-gap 1ms -slice 2048 -remote blind.sh -out blind.bin \
    >"$dir/out" 2>"$dir/err" || rc=$?
  took=$((SECONDS - start))
  local bad=0
  [ "$rc" = 0 ] || { fail "blind: typing failed: $(why)"; bad=1; }
  [ "$(count dropped)" -ge 2 ] || { fail "blind: the proxy dropped fewer than 2 keys: $(why)"; bad=1; }
  # The restore's own report, in what the terminal printed.
  wait_for 10 grep -q "damaged slices" "$dir/screen.log" ||
    { fail "blind: the restore did not report damaged slices: $(why)"; bad=1; }
  if [ -e "$dir/remote/blind.bin" ] && cmp -s "$work/blind.bin" "$dir/remote/blind.bin"; then
    fail "blind: the file arrived whole despite the lost keys"
    bad=1
  fi
  [ "$bad" = 0 ] || return
  passed=$((passed + 1))
  echo "ok: blind typing on the lossy chain: $(count dropped) keys lost," \
    "$(grep -a -o 'damaged slices[^-]*' "$dir/screen.log" | tail -1)(${took}s)"
}

case_pace() {
  # shellcheck disable=SC2086
  start_chain pace "${KF_WATCH_PROXY:-}" "" "" || return
  local f=$KF_WATCH_FILE start=$EPOCHREALTIME watching=1
  rc=0
  if [ -n "${KF_WATCH_BLIND:-}" ]; then
    watching=0
    # shellcheck disable=SC2086
    DISPLAY=":$v" "$ferrycon" type -file "$f" -title tigervnc -ready 300ms -remote pace.sh \
      -out pace.bin ${KF_WATCH_ARGS:-} >"$dir/out" 2>"$dir/err" || rc=$?
  else
    # shellcheck disable=SC2086
    DISPLAY=":$v" "$ferrycon" type -watch -file "$f" -title tigervnc -ready 300ms -remote pace.sh \
      -out pace.bin ${KF_WATCH_ARGS:-} >"$dir/out" 2>"$dir/err" || rc=$?
  fi
  local ms
  ms=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
  took=$((ms / 1000))
  echo "ms $ms"
  echo "exit $rc"
  echo "presses $(count presses)"
  echo "dropped $(count dropped)"
  [ -n "${KF_WATCH_REPORT:-}" ] && cat "$dir/out" "$dir/err" >"$KF_WATCH_REPORT"
  if [ "$rc" = 0 ] && wait_for 30 cmp -s "$f" "$dir/remote/pace.bin" &&
    { [ "$watching" = 0 ] || grep -q "verified on the remote screen" "$dir/out"; }; then
    echo "result byte-exact"
    passed=$((passed + 1))
  else
    echo "result NOT byte-exact"
    fail "pace: $(why)"
  fi
}

for c in "$@"; do
  case "$c" in
    clean | scattered | text | stall | dark | blind | pace) "case_$c" ;;
    *) fail "unknown case $c" ;;
  esac
  stop_all
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
