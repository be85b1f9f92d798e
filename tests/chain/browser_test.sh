#!/usr/bin/env bash
# A browser console: ferrycon type -> Chromium showing noVNC's vnc.html (on
# its own Xvnc display, playing the workstation) -> websockify on loopback ->
# Xvnc -> xterm -> bash -> vim. What the remote bash wrote is read from its
# folder, never from the screen.
#
# usage: browser_test.sh FERRYCON CASE...
#   us          every printable character and tabs, US keymaps everywhere
#   binary      a binary through the self-restoring script, US keymaps
#   browser-de  the browser's display on German, typed with -layout auto
#   raw-de      a raw-keyboard server on German, typed with -layout de
# Cases in a row that need the same chain share one start of it.
#
# Displays 90-99 only, with RFB on 5900+n and websockify on 6100+n.
set -uo pipefail
ferrycon=$1
shift

work=$(mktemp -d /tmp/keyferry-browser-XXXXXX)
pids=()    # plain processes: Xvnc, xterm
groups=()  # process groups: chromium and websockify fork children of their own
desktop=keyferry-remote
title="$desktop - noVNC"

stop_chain() {
  local p g
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${groups[@]}" "${pids[@]}"; do wait "$p" 2>/dev/null; done
  # Children left in a group (a renderer, a proxy connection) end as well.
  for g in "${groups[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$g" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$g" 2>/dev/null
  done
  pids=()
  groups=()
  chain=""
}
trap 'stop_chain; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_for() {  # seconds command...
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# Sets display to a free display number from $1 to 99 whose lock, socket
# and ports are free, with the websockify port as well for a server.
free_display() {  # from
  local n
  for n in $(seq "$1" 99); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    if ! port_free $((5900 + n)) || ! port_free $((6000 + n)) || ! port_free $((6100 + n)); then
      continue
    fi
    display=$n
    return 0
  done
  return 1
}

# Starts an Xvnc with the keymap given, auto-repeat off; sets display. The
# browser's display serves no RFB port.
start_xvnc() {  # server|browser from layout xvnc-args...
  local kind=$1 from=$2 layout=$3 port
  shift 3
  free_display "$from" || return 1
  port=$((5900 + display))
  [ "$kind" = browser ] && port=-1
  Xvnc ":$display" -SecurityTypes None -localhost -geometry 1024x768 -depth 24 -AlwaysShared \
    -nolisten tcp -rfbport "$port" "$@" >"$work/xvnc-$display.log" 2>&1 &
  pids+=($!)
  wait_for 20 xset -display ":$display" q || return 1
  # A late key-up must not become auto-repeat.
  xset -display ":$display" r off
  setxkbmap -display ":$display" "$layout"
}

# The whole chain, up to the proof that typed keys reach bash.
start_chain() {  # name browser-layout server-layout raw(0|1) ferrycon-layout
  local name=$1 browser_layout=$2 server_layout=$3 raw=$4 layout=$5
  local start=$SECONDS s b ws
  dir="$work/$name"
  mkdir -p "$dir/home" "$dir/remote" "$dir/chromium"
  local raw_args=()
  [ "$raw" = 1 ] && raw_args=(-RawKeyboard)
  start_xvnc server 90 "$server_layout" -desktop "$desktop" "${raw_args[@]}" ||
    { fail "$name: no server display in 90-99"; return 1; }
  s=$display
  # A UTF-8 terminal, so that a character that came out otherwise shows as it is.
  HOME="$dir/home" LC_ALL=C.UTF-8 xterm -display ":$s" -geometry 160x50+0+0 -title remote-shell \
    -e bash --noprofile --norc -c "cd '$dir/remote' && PS1='$ ' exec bash --noprofile --norc -i" \
    >"$dir/xterm.log" 2>&1 &
  pids+=($!)
  wait_for 20 env DISPLAY=":$s" xdotool search --name remote-shell ||
    { fail "$name: no xterm window on :$s within 20 s"; return 1; }
  # No window manager gives it the focus.
  DISPLAY=":$s" xdotool search --name remote-shell windowfocus --sync >/dev/null 2>&1

  ws=$((6100 + s))
  setsid websockify --web /usr/share/novnc "127.0.0.1:$ws" "127.0.0.1:$((5900 + s))" \
    >"$dir/websockify.log" 2>&1 &
  groups+=($!)
  wait_for 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$ws" ||
    { fail "$name: websockify does not listen on $ws within 20 s"; tail -5 "$dir/websockify.log" >&2; return 1; }

  start_xvnc browser $((s + 1)) "$browser_layout" ||
    { fail "$name: no browser display in $((s + 1))-99"; return 1; }
  b=$display
  # The keymap is set before the browser starts: it reads it once. Its own
  # HOME keeps the certificate store it makes out of the user's.
  mkdir -p "$dir/browser-home"
  HOME="$dir/browser-home" DISPLAY=":$b" setsid chromium --no-sandbox --user-data-dir="$dir/chromium" --no-first-run \
    --disable-gpu --disable-background-networking --disable-component-update --disable-sync \
    --disable-quic --app="http://127.0.0.1:$ws/vnc.html?autoconnect=1&resize=scale" \
    >"$dir/chromium.log" 2>&1 &
  groups+=($!)
  # noVNC titles the window with the desktop name once it is connected.
  if ! wait_for 90 env DISPLAY=":$b" xdotool search --name "$title"; then
    fail "$name: no window titled \"$title\" on :$b within 90 s"
    tail -5 "$dir/chromium.log" "$dir/websockify.log" >&2
    return 1
  fi

  # Proof that keys arrive. A leading Enter ends whatever a try before left
  # half typed.
  local tries
  for tries in 1 2 3 4 5; do
    printf '\necho ready > ready\n' | DISPLAY=":$b" "$ferrycon" type -raw -file - -title "$title" \
      -ready 300ms -char-gap 3ms -layout "$layout" >"$dir/ready.out" 2>&1
    wait_for 10 test -f "$dir/remote/ready" && break
  done
  if [ ! -f "$dir/remote/ready" ]; then
    fail "$name: 'echo ready > ready' typed $tries times never reached the remote bash"
    tail -5 "$dir/ready.out" >&2
    return 1
  fi
  echo "chain $name up in $((SECONDS - start))s (server :$s, browser :$b, websockify $ws)"
  browser=$b
  chain=$name
}

# Types one file and compares what the remote side made of it.
type_file() {  # case layout file
  local name=$1 layout=$2 f=$3
  local args=(type -file "$f" -title "$title" -ready 300ms -char-gap 1ms -line-gap 1ms
    -layout "$layout")
  local got want_md5 start=$SECONDS
  case "$f" in
    # Blind, a busy browser can fall seconds behind the keys, and the restore
    # command's first keys then reach vim before its :wq has run; -watch sees
    # that on the screen and types again.
    *.bin) args+=(-watch -remote payload.sh -out restored.bin); got=restored.bin ;;
    *) args+=(-remote typed.txt); got=typed.txt ;;
  esac
  rm -f "$dir/remote/$got"
  if ! DISPLAY=":$browser" "$ferrycon" "${args[@]}" >"$dir/out" 2>"$dir/err"; then
    fail "$name: ferrycon type $(basename "$f") failed: $(tail -5 "$dir/out" "$dir/err")"
    return
  fi
  local done_at
  done_at=$(date +%s.%N)
  want_md5=$(md5sum <"$f" | cut -d' ' -f1)
  # The last keys may still be on their way when ferrycon is done.
  if wait_for 30 sh -c "[ \"\$(md5sum < '$dir/remote/$got' | cut -d' ' -f1)\" = $want_md5 ]"; then
    passed=$((passed + 1))
    echo "ok: $name $(basename "$f") ($((SECONDS - start))s)"
    return
  fi
  fail "$name: $(basename "$f") did not arrive as typed"
  if [ "$got" = typed.txt ] && [ -f "$dir/remote/typed.txt" ]; then
    echo "typed (<) and arrived (>), tabs as ^I:" >&2
    diff -a "$f" "$dir/remote/typed.txt" | head -20 | cat -A >&2
  fi
  [ "$got" = restored.bin ] && explain_restore "$dir/remote" "$done_at" "$want_md5"
  # A vim swap file: vim never got :wq. The self-restoring script leaves a
  # file that failed its md5 check under a temporary name.
  ls -la "$dir/remote" >&2
}

# Tells a damaged script from a restore command that never ran: the script
# the remote vim wrote is run once more in a scratch folder.
explain_restore() {  # remote-folder ferrycon-end want-md5
  local remote=$1 done_at=$2 want=$3 scratch="$work/scratch" written
  [ -f "$remote/payload.sh" ] || { echo "vim never wrote payload.sh" >&2; return; }
  # ferrycon types the restore command for a few seconds after :wq; a file
  # written later than that shows how far the chain ran behind the keys sent.
  written=$(stat -c %.1Y "$remote/payload.sh")
  awk -v w="$written" -v d="$done_at" 'BEGIN {
    printf "vim wrote payload.sh %.1fs %s ferrycon ended\n", (w > d ? w - d : d - w),
      (w > d ? "after" : "before") }' >&2
  rm -rf "$scratch" && mkdir -p "$scratch" && cp "$remote/payload.sh" "$scratch/"
  if (cd "$scratch" && sh payload.sh >/dev/null 2>&1) &&
    [ "$(md5sum <"$scratch/restored.bin" | cut -d' ' -f1)" = "$want" ]; then
    echo "payload.sh arrived intact, but the restore command typed after vim's :wq" \
      "did not restore it: its keys were lost, or reached vim before vim had quit" >&2
  else
    echo "payload.sh arrived damaged: it does not restore the binary" >&2
  fi
}

# Every printable character, tabs at the start and inside a line, and the
# characters that are dead keys or move on a German keymap right after one.
{
  for _ in 1 2 3 4 5 6; do
    printf ' !"#$%%&'"'"'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n'
    printf '\tindented with a tab, then ^a `e ~n y z @ [ ] { } \\ |\tand a tab inside\n'
  done
} >"$work/text.txt"
head -c 2048 /dev/urandom >"$work/payload.bin"

chain=""
for c in "$@"; do
  # name browser-layout server-layout raw ferrycon-layout file
  case "$c" in
    us) want=(us us us 0 auto "$work/text.txt") ;;
    binary) want=(us us us 0 auto "$work/payload.bin") ;;
    browser-de) want=(browser-de de us 0 auto "$work/text.txt") ;;
    raw-de) want=(raw-de us de 1 de "$work/text.txt") ;;
    *) fail "unknown case $c"; continue ;;
  esac
  if [ "$chain" != "${want[0]}" ]; then
    stop_chain
    start_chain "${want[@]:0:5}" || { stop_chain; continue; }
  fi
  type_file "$c" "${want[4]}" "${want[5]}"
done
stop_chain
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
