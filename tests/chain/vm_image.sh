#!/usr/bin/env bash
# Builds the small Linux guest of the VM console chain: an initramfs made of
# this machine's own programs (bash, dash as sh, vim, coreutils, gzip, awk,
# sed, loadkeys and the console keymaps of console-data), each copied with
# the shared libraries ldd names, and an init that
#   - loads the keymap the control port asks for and starts a fresh bash on
#     the text console (tty1) in a folder of its own,
#   - reports every file of those folders (name, size, md5, and the bytes of
#     small ones in base64) on the first serial port whenever it changes.
# The control port is the second serial port: lines "case NAME KEYMAP", and
# "screen", which reports the text on the console.
#
# usage: vm_image.sh OUT_DIR
#   Writes OUT_DIR/initrd.gz and OUT_DIR/kernel (the path of the kernel to
#   boot); does nothing when both were made by this same script.
set -euo pipefail
out=$1
self=$(readlink -f "$0")
stamp=$(md5sum <"$self" | cut -d' ' -f1)

kernel=
for k in /vmlinuz $(ls -v /boot/vmlinuz-* 2>/dev/null); do
  [ -r "$k" ] && kernel=$(readlink -f "$k")
done
[ -n "$kernel" ] || { echo "vm_image: no readable kernel in /boot" >&2; exit 3; }
if [ -f "$out/initrd.gz" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp $kernel" ]; then
  exit 0
fi

for p in loadkeys setsid mount vim dash bash gzip awk cpio; do
  command -v "$p" >/dev/null || { echo "vm_image: $p is missing" >&2; exit 3; }
done
[ -d /usr/share/keymaps/i386 ] || { echo "vm_image: no console keymaps (console-data)" >&2; exit 3; }

mkdir -p "$out"
rm -rf "$out"/root.*
root=$(mktemp -d "$out/root.XXXXXX")
trap 'rm -rf "$root"' EXIT

# The merged /usr of the host, the same inside.
mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,dev,proc,sys,tmp,root,etc}
for d in bin sbin lib lib64; do
  if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d"; else mkdir -p "$root/$d"; fi
done

# A file at its own path inside the image, links followed.
put() {
  local f=$1
  mkdir -p "$root$(dirname "$f")"
  cp -L "$f" "$root$f"
}
# A program and the libraries it loads.
program() {  # path [name inside]
  local bin lib
  bin=$(type -P "$1") || { echo "vm_image: $1 is missing" >&2; exit 3; }
  put "$bin"
  [ $# -lt 2 ] || ln -sf "$(basename "$bin")" "$root$(dirname "$bin")/$2"
  for lib in $(ldd "$bin" 2>/dev/null | grep -o '/[^ ]*'); do
    [ -e "$root$lib" ] || put "$lib"
  done
}

program bash
program dash
ln -sf dash "$root/usr/bin/sh"
program "$(readlink -f "$(command -v vim)")" vim
program "$(readlink -f "$(command -v awk)")" awk
for p in cat ls md5sum mkdir rm rmdir sleep stat head tail base64 cut tr wc sync cp mv chmod \
  stty env sort od date sed gzip loadkeys setsid mount cmp true false uname dd tee printf mkfifo; do
  program "$p"
done
for s in gunzip zcat; do put "$(command -v "$s")"; done
put /lib/terminfo/l/linux
# UTF-8 as a Debian machine has it, so that vim and bash take what a dead
# key composes as one character.
[ ! -d /usr/lib/locale/C.utf8 ] || cp -r /usr/lib/locale/C.utf8 "$root/usr/lib/locale/"
for d in include qwerty qwertz azerty; do
  mkdir -p "$root/usr/share/keymaps/i386"
  cp -r "/usr/share/keymaps/i386/$d" "$root/usr/share/keymaps/i386/"
done

cat >"$root/init" <<'EOF'
#!/bin/bash
# The guest: a shell on the text console per case, files reported on ttyS0.
export PATH=/usr/bin:/usr/sbin TERM=linux HOME=/root LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkfifo /tmp/tick
# The emulated UART takes as long as the line speed says.
stty -F /dev/ttyS0 115200
stty -F /dev/ttyS1 115200 raw -echo
exec >/dev/ttyS0 2>&1

shell=0
# Ends every process of the console's session, the shell's children too.
end_session() {
  [ "$shell" -gt 0 ] || return 0
  local p s
  for p in /proc/[0-9]*; do
    read -r _ _ _ _ _ s _ 2>/dev/null <"$p/stat" || continue
    [ "$s" = "$shell" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  wait "$shell" 2>/dev/null
  shell=0
}

start_case() {  # name keymap
  end_session
  if ! loadkeys -C /dev/tty1 "$2" >/tmp/loadkeys.log 2>&1; then
    echo "error loadkeys $2: $(cat /tmp/loadkeys.log)"
    return
  fi
  stty -F /dev/tty1 sane
  printf '\033c' >/dev/tty1
  mkdir -p "/root/$1"
  (cd "/root/$1" && PS1="$1\$ " exec setsid -c bash --noprofile --norc -i \
    </dev/tty1 >/dev/tty1 2>&1) &
  shell=$!
  sleep 1
  echo "ready $1 $2"
}

# Every file of the case folders, reported when its size or md5 changes.
# Without a fork while nothing changes: under emulation each program started
# costs the guest milliseconds, and a guest kept busy takes the keyboard's
# interrupts late enough for QEMU to drop keys. Only names not seen yet and
# files not older than the previous round's mark are looked at again.
watch_files() {
  declare -A seen
  local f line size mark=/tmp/mark.a next=/tmp/mark.b t
  : >"$mark"
  exec 9<>/tmp/tick
  while :; do
    read -r -t 0.5 -u 9 _
    : >"$next"
    for f in /root/*/*; do
      [ -f "$f" ] || continue
      [ -n "${seen[$f]:-}" ] && [ "$mark" -nt "$f" ] && continue
      size=$(stat -c %s "$f")
      line="${f#/root/} $size $(md5sum <"$f" | cut -d' ' -f1)"
      [ "${seen[$f]:-}" = "$line" ] && continue
      seen[$f]=$line
      if [ "$size" -le 4096 ]; then
        echo "file $line $(base64 -w0 <"$f")"
      else
        echo "file $line -"
      fi
    done
    t=$mark mark=$next next=$t
  done
}

watch_files &
echo "booted $(uname -r)"
exec 3</dev/ttyS1
while true; do
  read -r -u 3 cmd name keymap || { sleep 1; continue; }
  case "$cmd" in
    case) start_case "$name" "$keymap" ;;
    # What the console shows, for the log of a failed case.
    screen) echo "screen $(base64 -w0 </dev/vcs1)" ;;
  esac
done
EOF
chmod +x "$root/init"

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) | gzip -1 >"$out/initrd.gz.new"
mv "$out/initrd.gz.new" "$out/initrd.gz"
echo "$kernel" >"$out/kernel"
echo "$stamp $kernel" >"$out/stamp"
