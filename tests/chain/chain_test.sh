#!/usr/bin/env bash
# The whole typing route through real programs: ferrycon type -> TigerVNC
# viewer (on its own Xvnc display) -> RFB on loopback -> Xvnc -> xterm -> bash
# -> vim, and the restore command. Every case starts and ends its own
# displays and programs on free display numbers.
#
# usage: chain_test.sh FERRYCON CASE...
#   (cases: us, viewer-de, raw-de; shell-us, shell-viewer-de, shell-raw-de:
#   ferrycon type -raw types shell commands into bash, whose output is checked)
set -uo pipefail
ferrycon=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../data"

pids=()
work=$(mktemp -d /tmp/keyferry-chain-XXXXXX)
# start_xvnc runs in a command substitution, a subshell: the servers it
# starts are listed in a file, since its pids+=() never reaches this shell.
servers() { cat "$work/servers" 2>/dev/null; }
stop_servers() {
  local p
  for p in $(servers); do kill "$p" 2>/dev/null; done
  for p in $(servers); do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -f "$work/servers"
}
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A display number whose lock, socket and ports are all free.
free_display() {
  local n
  for n in $(seq "$1" 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    port_free $((5900 + n)) && port_free $((6000 + n)) || continue
    echo "$n"
    return 0
  done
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

# Starts an Xvnc on a free display; prints the display number. A viewer's
# display serves no RFB port.
start_xvnc() {  # server|viewer from extra-args...
  local kind=$1 from=$2 n port
  shift 2
  n=$(free_display "$from") || return 1
  port=$((5900 + n))
  [ "$kind" = viewer ] && port=-1
  Xvnc ":$n" -SecurityTypes None -localhost -geometry 1024x768 -depth 24 -AlwaysShared \
    -nolisten tcp -rfbport "$port" "$@" >"$work/xvnc-$n.log" 2>&1 &
  echo $! >>"$work/servers"
  wait_for 10 xset -display ":$n" q || return 1
  xset -display ":$n" r off
  echo "$n"
}

# One case: a server display with xterm and bash, a viewer display with the
# viewer, then files typed and checked.
run_case() {
  local name=$1 viewer_layout=$2 server_layout=$3 raw=$4 layout=$5 what=${6:-files}
  local dir="$work/$name" s v
  mkdir -p "$dir/home" "$dir/remote"
  local server_args=()
  [ "$raw" = 1 ] && server_args=(-RawKeyboard)
  s=$(start_xvnc server 20 "${server_args[@]}") || { fail "$name: no server display"; return; }
  v=$(start_xvnc viewer $((s + 1))) || { fail "$name: no viewer display"; return; }
  setxkbmap -display ":$s" "$server_layout"
  setxkbmap -display ":$v" "$viewer_layout"
  # A UTF-8 terminal, so that characters beyond ASCII reach bash as typed.
  HOME="$dir/home" LC_ALL=C.UTF-8 xterm -display ":$s" -geometry 160x50+0+0 -title remote-shell \
    -e bash --noprofile --norc -c "cd '$dir/remote' && PS1='$ ' exec bash --noprofile --norc -i" \
    >"$dir/xterm.log" 2>&1 &
  pids+=($!)
  wait_for 10 env DISPLAY=":$s" xdotool search --name remote-shell || { fail "$name: no xterm"; return; }
  DISPLAY=":$s" xdotool search --name remote-shell windowfocus --sync 2>/dev/null
  xtigervncviewer -display ":$v" -SecurityTypes None -Shared -ViewOnly=0 -AcceptClipboard=0 \
    -SendClipboard=0 -SendPrimary=0 "127.0.0.1::$((5900 + s))" >"$dir/viewer.log" 2>&1 &
  pids+=($!)
  wait_for 15 env DISPLAY=":$v" xdotool search --name TigerVNC || { fail "$name: no viewer"; return; }

  # Proof that keys arrive: letters that sit alike on every layout tried.
  local tries
  for tries in 1 2 3 4 5; do
    DISPLAY=":$v" "$ferrycon" type -file "$data/hello.txt" -title tigervnc -ready 300ms \
      -char-gap 3ms -remote ready -layout "$layout" -json >/dev/null 2>"$dir/ready.err"
    wait_for 4 test -f "$dir/remote/ready" && break
  done
  [ -f "$dir/remote/ready" ] || { fail "$name: the chain does not carry keys"; return; }

  [ "$what" = shell ] && type_shell "$name" "$dir" "$v" "$layout"
  local f
  for f in "${files[@]}"; do
    local args=(-file "$f" -title tigervnc -ready 300ms -char-gap "${KF_CHAIN_GAP:-2ms}" -line-gap 1ms
      -layout "$layout")
    local want_md5 remote_name out
    case "$f" in
      *.slice) args+=(-slice 700 -remote part.txt); remote_name=part.txt ;;
      *.bin) args+=(-remote payload.sh -out restored.bin); remote_name=restored.bin ;;
      *) args+=(-remote typed.txt); remote_name=typed.txt ;;
    esac
    rm -f "$dir/remote/$remote_name"
    local start=$SECONDS
    if ! DISPLAY=":$v" "$ferrycon" type "${args[@]}" >"$dir/out" 2>"$dir/err"; then
      fail "$name: ferrycon type $(basename "$f") failed: $(cat "$dir/out" "$dir/err" | tail -5)"
      continue
    fi
    want_md5=$(md5sum <"${f%.slice}" | cut -d' ' -f1)
    if wait_for 15 sh -c "[ \"\$(md5sum < '$dir/remote/$remote_name' | cut -d' ' -f1)\" = $want_md5 ]"; then
      passed=$((passed + 1))
      echo "ok: $name $(basename "$f") ($((SECONDS - start))s)"
    else
      fail "$name: $(basename "$f") arrived otherwise"
      [ -f "$dir/remote/$remote_name" ] && cmp "${f%.slice}" "$dir/remote/$remote_name" | head -3 >&2
      ls -la "$dir/remote" >&2
    fi
  done
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
  stop_servers
}

# ferrycon type -raw: shell commands with quotes, $, backslashes, |, && and
# braces typed into bash as they are; what they write must be the expected
# bytes. The German case types the file with CRLF line ends, the US one reads
# it from standard input.
type_shell() {  # name dir viewer-display layout
  local name=$1 dir=$2 v=$3 layout=$4 cmds="$data/raw-commands.txt"
  local args=(type -raw -title tigervnc -ready 300ms -char-gap "${KF_CHAIN_GAP:-2ms}" -line-gap 1ms
    -layout "$layout" -json)
  local start=$SECONDS rc=0
  if [ "$name" = shell-viewer-de ]; then
    sed 's/$/\r/' "$cmds" >"$dir/crlf.txt"
    DISPLAY=":$v" "$ferrycon" "${args[@]}" -file "$dir/crlf.txt" >"$dir/out" 2>"$dir/err" || rc=$?
  else
    DISPLAY=":$v" "$ferrycon" "${args[@]}" -file - <"$cmds" >"$dir/out" 2>"$dir/err" || rc=$?
  fi
  if [ "$rc" -ne 0 ] || ! grep -q '"completed": true' "$dir/out"; then
    fail "$name: ferrycon type -raw failed ($rc): $(cat "$dir/out" "$dir/err" | tail -5)"
    return
  fi
  if wait_for 15 test -f "$dir/remote/result.txt" &&
    cmp "$data/raw-commands.expected" "$dir/remote/result.txt" >&2; then
    passed=$((passed + 1))
    echo "ok: $name shell commands ($((SECONDS - start))s)"
  else
    fail "$name: the shell commands did not write the expected bytes"
    [ -f "$dir/remote/result.txt" ] && diff "$data/raw-commands.expected" "$dir/remote/result.txt" >&2
    ls -la "$dir/remote" >&2
  fi
}

# The payloads: every printable character in text, a binary through the
# self-restoring script, and a text cut into slices.
{
  for i in $(seq 1 6); do
    printf ' !"#$%%&'"'"'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n'
    printf '\tindented with a tab, then ^a `e ~n y z @ [ ] { } \\ |\n'
  done
} >"$work/text.txt"
head -c 3000 /dev/urandom >"$work/payload.bin"
cp "$work/text.txt" "$work/sliced.txt"
cp "$work/text.txt" "$work/sliced.txt.slice"

for c in "$@"; do
  case "$c" in
    us) files=("$work/text.txt" "$work/payload.bin" "$work/sliced.txt.slice")
        run_case us us us 0 auto ;;
    viewer-de) files=("$work/text.txt" "$work/payload.bin")
        run_case viewer-de de us 0 auto ;;
    raw-de) files=("$work/text.txt" "$work/payload.bin")
        run_case raw-de us de 1 de ;;
    shell-us) files=()
        run_case shell-us us us 0 auto shell ;;
    shell-viewer-de) files=()
        run_case shell-viewer-de de us 0 auto shell ;;
    shell-raw-de) files=()
        run_case shell-raw-de us de 1 de shell ;;
    # A benchmark: one file of the caller's at the caller's pace.
    pace) files=("$KF_CHAIN_FILE")
        run_case pace us us 0 auto ;;
    *) fail "unknown case $c" ;;
  esac
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
