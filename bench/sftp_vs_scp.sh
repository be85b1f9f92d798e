#!/usr/bin/env bash
# Compares `ferrycon sftp` (scp upload, then ssh md5sum and the comparison)
# with doing the same by hand: plain `scp` followed by `ssh ... md5sum`. Both
# run against a throwaway sshd on 127.0.0.1 with a throwaway account and key.
# Prints the median wall times and their ratio (ferrycon / by hand; the
# target is at most 1.10).
# Usage: bench/sftp_vs_scp.sh [BUILD_DIR | path/to/ferrycon]
#        (default build/release; REPS=7, MB=64; needs root for the account)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
ferrycon=$(bench_program "${1:-}" apps/ferrycon/ferrycon)
reps=${REPS:-7}
mb=${MB:-64}
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/sshd ]; then
  echo "sftp_vs_scp: skipped (needs root and /usr/sbin/sshd for a throwaway account and server)" >&2
  exit 0
fi

tmp=$(mktemp -d)
chmod 755 "$tmp"
user="kfbench$((RANDOM % 100000))"
sshd_pid=""
made_run=""
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null || true
  id "$user" >/dev/null 2>&1 && userdel -r -f "$user" 2>/dev/null || true
  [ -n "$made_run" ] && rmdir /run/sshd 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

useradd -m -s /bin/sh "$user"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/client_key"
mkdir -m 755 "$tmp/keys"
cp "$tmp/client_key.pub" "$tmp/keys/$user"
chmod 644 "$tmp/keys/$user"
[ -d /run/sshd ] || { mkdir -p /run/sshd; made_run=1; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((40000 + RANDOM % 20000))
while listening "$port"; do port=$((40000 + RANDOM % 20000)); done
cat >"$tmp/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $tmp/host_key
PidFile none
AuthorizedKeysFile $tmp/keys/%u
StrictModes no
UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
UseDNS no
Subsystem sftp internal-sftp
EOF
/usr/sbin/sshd -D -e -f "$tmp/sshd_config" 2>"$tmp/sshd.log" &
sshd_pid=$!
for _ in $(seq 1 500); do listening "$port" && break; sleep 0.01; done
listening "$port" || { echo "sshd did not start:" >&2; cat "$tmp/sshd.log" >&2; exit 3; }

head -c $((mb * 1024 * 1024)) /dev/urandom >"$tmp/data.bin"
want=$(md5sum "$tmp/data.bin" | cut -d' ' -f1)
remote="/home/$user"
opts=(-o BatchMode=yes -o StrictHostKeyChecking=accept-new -o "UserKnownHostsFile=$tmp/known_hosts"
      -o "Port=$port" -o IdentitiesOnly=yes -i "$tmp/client_key")

by_ferrycon() {
  "$ferrycon" sftp -local "$tmp/data.bin" -host 127.0.0.1 -port "$port" -user "$user" \
    -key "$tmp/client_key" -known-hosts "$tmp/known_hosts" -remote-dir "$remote" -json \
    >"$tmp/report.json" 2>/dev/null
  grep -q '"verified": true' "$tmp/report.json"
}
by_hand() {
  scp -q "${opts[@]}" "$tmp/data.bin" "$user@127.0.0.1:$remote/data.bin"
  got=$(ssh "${opts[@]}" "$user@127.0.0.1" md5sum "$remote/data.bin" | cut -d' ' -f1)
  [ "$got" = "$want" ]
}

now() { date +%s%N; }
ms() {  # function -> milliseconds of one run
  local t0 t1
  t0=$(now)
  "$1" || { echo "$1 failed" >&2; exit 1; }
  t1=$(now)
  echo $(((t1 - t0) / 1000000))
}

by_hand  # warm-up: host key recorded, caches filled
# The two alternate, so a busy machine slows both alike.
: >"$tmp/ferry.ms"
: >"$tmp/hand.ms"
for _ in $(seq 1 "$reps"); do
  ms by_ferrycon >>"$tmp/ferry.ms"
  ms by_hand >>"$tmp/hand.ms"
done
ms_ferry=$(median <"$tmp/ferry.ms")
ms_hand=$(median <"$tmp/hand.ms")
ratio=$(awk -v a="$ms_ferry" -v b="$ms_hand" 'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.10 ? "within" : "above") }')
printf 'upload of %d MB to a loopback sshd, median of %d runs\n' "$mb" "$reps"
printf '  ferrycon sftp          %6d ms\n' "$ms_ferry"
printf '  scp + ssh md5sum       %6d ms\n' "$ms_hand"
printf '  ratio                  %s (%s the target of 1.10)\n' "$ratio" "$verdict"
bench_result "ferrycon sftp / scp + ssh md5sum, $mb MB" "$ratio" 1.10

# Peak memory of one upload of MEM_MB (default 100) against scp alone: the
# local md5 is read in pieces, so it should not grow with the file.
mem_mb=${MEM_MB:-100}
head -c $((mem_mb * 1024 * 1024)) /dev/urandom >"$tmp/mem.bin"
kb_ferry=$(/usr/bin/time -f %M "$ferrycon" sftp -local "$tmp/mem.bin" -host 127.0.0.1 \
  -port "$port" -user "$user" -key "$tmp/client_key" -known-hosts "$tmp/known_hosts" \
  -remote-dir "$remote" -json 2>&1 >/dev/null | tail -1)
kb_scp=$(/usr/bin/time -f %M scp -q "${opts[@]}" "$tmp/mem.bin" "$user@127.0.0.1:$remote/mem.bin" \
  2>&1 | tail -1)
printf 'peak memory for a %d MB upload\n' "$mem_mb"
printf '  ferrycon sftp          %6d KB\n' "$kb_ferry"
printf '  scp                    %6d KB\n' "$kb_scp"
