#!/usr/bin/env bash
# A virtual machine's console: ferrycon type -> TigerVNC viewer (on its own
# Xvnc display) -> QEMU's own VNC server -> the emulated PS/2 keyboard ->
# the Linux console of a small guest (vm_image.sh) -> bash -> vim. The
# console passes physical keys, so what arrives depends on the guest's
# keymap; the guest reports its files on a serial port, never through the
# screen.
#
# usage: vm_test.sh FERRYCON IMAGE_DIR [CASE...]
#   cases (default: all but pace and watch):
#     us          guest keymap us, -layout console-us: exact
#     de-auto     guest de-latin1, viewer display de, -layout auto: garbled
#     de          guest de-latin1, -layout console-de-latin1: exact
#     fr-auto     guest fr-latin1, viewer display fr, -layout auto: garbled
#     fr          guest fr-latin1, -layout console-fr-latin1: exact
#     de-binary   a small binary through the self-restoring script, de-latin1
#     pace        KF_VM_FILE (default a 1 KB text) at each gap of
#                 KF_VM_GAPS (default "30ms 25ms 20ms"), guest us; prints
#                 which arrived exactly
#     watch       the default pace with ferrycon type -watch, which reads
#                 the check's verdict off the screen (skipped where ferrycon
#                 has no -watch)
#   KF_VM_GAP sets the starting pace of the watched text cases and of the
#   garbled ones (default 35ms) and KF_VM_BINARY_GAP that of the binary's
#   2,300 characters (default 30ms). QEMU feeds the emulated keyboard one key
#   event per 10ms and drops what it cannot queue (about 16 events): the
#   printable characters take 2-3 key events each (Shift, AltGr), so a line
#   of symbols at 30ms can outrun it (the base64 of the binary, mostly
#   letters and digits, cannot), and on a busy machine keys arrive in bursts
#   even at 35-40ms. The exact and binary cases therefore type with -watch,
#   which reads each verdict off the screen and types a damaged file again.
set -uo pipefail
ferrycon=$1
image=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(us de-auto de fr-auto fr de-binary)
gap=${KF_VM_GAP:-35ms}
binary_gap=${KF_VM_BINARY_GAP:-30ms}

work=$(mktemp -d /tmp/keyferry-vm-XXXXXX)
pids=()
passed=0
failed=0
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  # The guest's reports and the programs' logs of a failed run stay beside
  # the image.
  if [ "$failed" -gt 0 ] && [ -d "$image" ]; then
    rm -rf "$image/failed-run"
    cp -r "$work" "$image/failed-run" 2>/dev/null
    echo "the logs of this run: $image/failed-run" >&2
  fi
  [ -z "${KF_VM_KEEP:-}" ] || cp -r "$work" "$KF_VM_KEEP" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
ok() { echo "ok: $*"; passed=$((passed + 1)); }
t0=$SECONDS
elapsed() { echo "$((SECONDS - t0))s"; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_for() {  # seconds command...
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# The guest's reports, without the serial line's carriage returns.
serial="$work/serial.log"
reports() { tr -d '\r' <"$serial" 2>/dev/null; }
# The last report of a file: "file CASE/NAME SIZE MD5 BASE64|-".
last_file() { reports | grep -a "^file $1 " | tail -1; }
has_md5() { last_file "$1" | grep -q " $2 "; }

if ! bash "$here/vm_image.sh" "$image" >"$work/image.log" 2>&1; then
  echo "FAIL: the guest image could not be made: $(tail -3 "$work/image.log")" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

# A virtual machine has processors of its own, and so has the workstation:
# when the emulation, the viewer or ferrycon are starved by other work on
# this machine, keys reach QEMU in bursts and it drops what overflows its
# queue. Every program of the chain comes first, where this may be asked for.
first=()
[ "$(id -u)" -ne 0 ] || first=(nice -n -10)

# QEMU's VNC display (ports 5940-5949) and the viewer's X display (50-59).
q=
for n in $(seq 40 49); do port_free $((5900 + n)) && { q=$n; break; }; done
v=
for n in $(seq 50 59); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  port_free $((6000 + n)) || continue
  v=$n
  break
done
if [ -z "$q" ] || [ -z "$v" ]; then
  echo "FAIL: no free QEMU VNC display (40-49) or X display (50-59)" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

mkfifo "$work/ctl.in" "$work/ctl.out"
"${first[@]}" qemu-system-x86_64 -nodefaults -accel tcg -m 256 -vga std -name keyferry-vm \
  -kernel "$(cat "$image/kernel")" -initrd "$image/initrd.gz" \
  -append "console=tty1 quiet loglevel=0" -vnc "127.0.0.1:$q" \
  -serial "file:$serial" -serial "pipe:$work/ctl" -no-reboot >"$work/qemu.log" 2>&1 &
pids+=($!)
"${first[@]}" Xvnc ":$v" -SecurityTypes None -localhost -geometry 1024x768 -depth 24 -nolisten tcp \
  -rfbport -1 >"$work/xvnc.log" 2>&1 &
pids+=($!)
wait_for 10 xset -display ":$v" q || { fail "no viewer display"; exit 1; }
xset -display ":$v" r off
setxkbmap -display ":$v" us
if ! wait_for 150 grep -aq '^booted' "$serial"; then
  fail "the guest did not boot: $(tail -3 "$work/qemu.log")"
  echo "$passed passed, $failed failed"
  exit 1
fi
echo "guest up after $(elapsed)"
# Raw pixels: QEMU encodes screen updates in the loop that feeds it the keys,
# and with its compressed encodings a scrolling screen (vim past the 25th
# line) held the keys back long enough to overflow its queue; every loss
# seen at 30-35ms a character was there.
# KF_VM_ENCODING=auto leaves the choice to the viewer, as a user's would.
encoding=(-AutoSelect=0 -PreferredEncoding=raw)
[ "${KF_VM_ENCODING:-raw}" = auto ] && encoding=()
"${first[@]}" xtigervncviewer -display ":$v" -SecurityTypes None -Shared -ViewOnly=0 -AcceptClipboard=0 \
  "${encoding[@]}" -SendClipboard=0 -SendPrimary=0 "127.0.0.1::$((5900 + q))" >"$work/viewer.log" 2>&1 &
pids+=($!)
wait_for 15 env DISPLAY=":$v" xdotool search --name TigerVNC || { fail "no viewer"; exit 1; }

type_raw() {  # layout text
  printf '%s\n' "$2" >"$work/raw.txt"
  DISPLAY=":$v" "${first[@]}" "$ferrycon" type -raw -file "$work/raw.txt" -title TigerVNC -ready 300ms \
    -char-gap "$gap" -layout "$1" >"$work/raw.out" 2>&1
}

# A fresh shell on the guest's console with the keymap; before the first
# case, proof that keys arrive: a file written by a command typed with the
# keymap's own positions.
proven=0
current=
start_case() {  # name keymap layout
  local name=$1 tries
  current=$name
  echo "case $name $2" >"$work/ctl.in"
  wait_for 30 grep -aq "^ready $name " "$serial" || { fail "$name: the guest made no shell"; return 1; }
  [ "$proven" = 1 ] && return 0
  for tries in 1 2 3; do
    type_raw "$3" "echo ready > ready"
    wait_for 5 has_md5 "$name/ready" "$(echo ready | md5sum | cut -d' ' -f1)" && { proven=1; return 0; }
  done
  fail "$name: the chain does not carry keys ($(cat "$work/raw.out" | tail -2))"
  return 1
}

# Types a file with ferrycon type; prints how long it took. With watched=1
# the loop reads each verdict off the screen and types a damaged file again:
# the emulated keyboard drops keys in bursts whenever the emulation falls
# behind, and only the loop turns that into a file that arrives whole.
watched=0
type_file() {  # file layout gap remote [out]
  local args=(-file "$1" -title TigerVNC -ready 300ms -char-gap "$3" -line-gap 15ms -layout "$2"
    -remote "$4")
  [ $# -lt 5 ] || args+=(-out "$5")
  local start=$SECONDS screens=
  if [ "$watched" = 1 ]; then
    args+=(-watch)
    screens=$work/screens/$current
    mkdir -p "$screens"
  fi
  DISPLAY=":$v" KF_WATCH_DUMP="$screens" "${first[@]}" "$ferrycon" type "${args[@]}" \
    >"$work/type.out" 2>&1 || return 1
  echo "$((SECONDS - start))s"
}

# The loop's own account of a watched run: the pace it reached and the keys
# it found lost.
reached() {
  [ "$watched" = 0 ] && return
  local line
  line=$(grep -a '^pace ' "$work/type.out" | tail -1)
  [ -z "$line" ] || echo "; $line"
}
# Each verdict the loop read, and where it read none.
verdicts() {
  [ "$watched" = 0 ] && return
  grep -a -E ': (ok|damaged|no verdict) \(try|the whole file:' "$work/type.out" |
    sed 's/^ *\[ *[0-9]*%\] //; s/; pace .*//; s/^/  /'
}

# The text on the guest's console (80 columns).
show_screen() {
  local before
  before=$(reports | grep -ac '^screen ')
  echo "screen" >"$work/ctl.in"
  wait_for 5 sh -c "[ \$(tr -d '\r' <'$serial' | grep -ac '^screen ') -gt $before ]" || return
  echo "  the console shows:" >&2
  reports | grep -a '^screen ' | tail -1 | cut -d' ' -f2 | base64 -d 2>/dev/null | fold -w 80 |
    sed 's/ *$//' | grep -v '^$' | tail -12 | sed 's/^/  | /' >&2
}

# What arrived, shown against what was sent.
show_diff() {  # name/file sent
  local got
  got=$(last_file "$1" | cut -d' ' -f5)
  if [ -z "$got" ] || [ "$got" = - ]; then
    echo "  nothing of $1 arrived" >&2
    return
  fi
  echo "$got" | base64 -d >"$work/got" 2>/dev/null
  cmp "$2" "$work/got" >&2
  diff <(od -c "$2") <(od -c "$work/got") | head -8 >&2
}

exact() {  # name keymap layout file
  local name=$1 file=$4 took want watched=1
  start_case "$name" "$2" "$3" || return
  want=$(md5sum <"$file" | cut -d' ' -f1)
  if ! took=$(type_file "$file" "$3" "$gap" typed.txt); then
    fail "$name: ferrycon type failed: $(tail -3 "$work/type.out")"
    grep -a -E "verdict|: ok|damaged" "$work/type.out" | sed 's/^/  /' >&2
    show_screen
    echo "  the screen each check ended on: screens/$name/ among the logs" >&2
    return
  fi
  if wait_for 15 has_md5 "$name/typed.txt" "$want"; then
    ok "$name: $(wc -c <"$file") bytes exact from $gap a character ($took, at $(elapsed))$(reached)"
    verdicts
  else
    fail "$name: the text arrived otherwise"
    show_diff "$name/typed.txt" "$file"
    show_screen
  fi
}

# The keys of the workstation's own layout on a console with another keymap:
# ferrycon type succeeds, and the file arrives otherwise or not at all.
garbled() {  # name keymap console-layout viewer-layout file
  local name=$1 file=$5 want
  start_case "$name" "$2" "$3" || return
  want=$(md5sum <"$file" | cut -d' ' -f1)
  setxkbmap -display ":$v" "$4"
  if ! type_file "$file" auto "$gap" typed.txt >/dev/null; then
    fail "$name: ferrycon type failed: $(tail -3 "$work/type.out")"
    setxkbmap -display ":$v" us
    return
  fi
  setxkbmap -display ":$v" us
  # vim writes the file once, if the keys let it.
  wait_for 15 sh -c "tr -d '\r' < '$serial' | grep -aq '^file $name/typed.txt '"
  if has_md5 "$name/typed.txt" "$want"; then
    fail "$name: the $4 workstation's keys arrived exactly on the $2 console"
  else
    ok "$name: the $4 workstation's own keys garble the $2 console, as expected (at $(elapsed))"
    show_diff "$name/typed.txt" "$file" 2>&1 | sed 's/^/  /' | head -6
    last_file "$name/typed.txt" | grep -q . || show_screen 2>&1 | sed 's/^/  /'
  fi
}

binary() {  # name keymap layout file
  local name=$1 file=$4 took want watched=1
  start_case "$name" "$2" "$3" || return
  want=$(md5sum <"$file" | cut -d' ' -f1)
  if ! took=$(type_file "$file" "$3" "$binary_gap" payload.sh restored.bin); then
    fail "$name: ferrycon type failed: $(tail -3 "$work/type.out")"
    return
  fi
  if wait_for 20 has_md5 "$name/restored.bin" "$want"; then
    ok "$name: $(wc -c <"$file") bytes restored by the self-restoring script from $binary_gap a character ($took, at $(elapsed))$(reached)"
    verdicts
  else
    fail "$name: the binary was not restored"
    mkdir -p "$work/enc"
    (cd "$work/enc" && "$ferrycon" encode -file "$file" -remote payload.sh -out restored.bin \
      >/dev/null 2>&1) && show_diff "$name/payload.sh" "$work/enc/payload.sh"
    show_screen
  fi
}

pace() {
  local file=${KF_VM_FILE:-$work/kilo.txt} g want took
  want=$(md5sum <"$file" | cut -d' ' -f1)
  for g in ${KF_VM_GAPS:-30ms 25ms 20ms}; do
    start_case "pace-$g" us console-us || return
    if ! took=$(type_file "$file" console-us "$g" typed.txt); then
      fail "pace $g: ferrycon type failed: $(tail -3 "$work/type.out")"
      continue
    fi
    if wait_for 15 has_md5 "pace-$g/typed.txt" "$want"; then
      echo "pace: $(wc -c <"$file") bytes at $g a character: exact ($took)"
    else
      echo "pace: $(wc -c <"$file") bytes at $g a character: NOT exact ($took)"
      show_diff "pace-$g/typed.txt" "$file" 2>&1 | head -4
    fi
  done
}

# The closed loop: ferrycon type -watch at its default pace reads the
# check's verdict from the screen and slows down by itself.
watch() {
  if ! "$ferrycon" help 2>&1 | grep -q -- '-watch'; then
    echo "skip: watch (this ferrycon has no -watch)"
    return
  fi
  local name=watch want
  start_case "$name" de-latin1 console-de-latin1 || return
  want=$(md5sum <"$work/text.txt" | cut -d' ' -f1)
  if ! DISPLAY=":$v" "${first[@]}" "$ferrycon" type -watch -file "$work/text.txt" -title TigerVNC -ready 300ms \
    -layout console-de-latin1 -remote typed.txt >"$work/type.out" 2>&1; then
    fail "watch: ferrycon type -watch failed: $(tail -3 "$work/type.out")"
    return
  fi
  if wait_for 15 has_md5 "$name/typed.txt" "$want"; then
    ok "watch: exact at the default pace through the closed loop ($(grep -i pace "$work/type.out" | tail -1))"
  else
    fail "watch: the text arrived otherwise"
  fi
}

# Every printable character, a tab, and what dead keys would swallow.
{
  printf ' !"#$%%&'"'"'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n'
  printf '\tdead keys: ~n ^e `a ~ ^ ` < > | @ y z\n'
} >"$work/text.txt"
{
  for _ in 1 2 3 4 5 6 7 8; do cat "$work/text.txt"; done | head -c 1023
  echo
} >"$work/kilo.txt"
# What a keymap's dead keys and AltGr level decide, for the garbled cases.
printf 'tilde ~n caret ^e grave `a at @ bar | less < more > braces {}\n' >"$work/short.txt"
head -c 48 /dev/urandom >"$work/payload.bin"

for c in "${cases[@]}"; do
  case "$c" in
    us) exact us us console-us "$work/text.txt" ;;
    de-auto) garbled de-auto de-latin1 console-de-latin1 de "$work/short.txt" ;;
    de) exact de de-latin1 console-de-latin1 "$work/text.txt" ;;
    fr-auto) garbled fr-auto fr-latin1 console-fr-latin1 fr "$work/short.txt" ;;
    fr) exact fr fr-latin1 console-fr-latin1 "$work/text.txt" ;;
    de-binary) binary de-binary de-latin1 console-de-latin1 "$work/payload.bin" ;;
    pace) pace ;;
    watch) watch ;;
    *) fail "unknown case $c" ;;
  esac
done
echo "all cases in $(elapsed)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
