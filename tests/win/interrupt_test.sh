#!/usr/bin/env bash
# ferrycon.exe sftp interrupted under Wine: Ctrl+C (SIGINT, which Wine hands
# to the console handler as CTRL_C_EVENT) during a slow upload ends the client
# program, removes the askpass folder and exits 130 with a report of what was
# not done. The client is the fake OpenSSH (fakessh.exe as ssh, scp, sftp).
# Usage: interrupt_test.sh FERRYCON_EXE FAKESSH_EXE WORK_DIR SOURCE_DIR
set -euo pipefail
ferrycon=$1 fakessh=$2 work=$3 src=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work/case" && mkdir -p "$work/case/ssh" "$work/case/remote/root"
work=$(cd "$work" && pwd)
case=$work/case
for p in ssh scp sftp ssh-keygen; do cp "$fakessh" "$case/ssh/$p.exe"; done
head -c 4096 /dev/urandom >"$case/data.bin"
# A prefix of its own: the askpass folders of other tests stay out of sight.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
winpath() { echo "Z:${1//\//\\}"; }
askpass_dirs() { find "$WINEPREFIX/drive_c" -maxdepth 7 -type d -name 'keyferry-askpass-*' 2>/dev/null; }
clients() { pgrep -f 'interrupt.case.ssh.scp\.exe' || true; }

"$src/tests/win/run-wine" cmd /c exit 2>/dev/null || true  # the prefix, made once
[ -z "$(askpass_dirs)" ] || rm -rf $(askpass_dirs)

FAKESSH_SLOW=120 FAKESSH_PASSWORD=secret PW=secret \
    FAKESSH_REMOTE=$(winpath "$case/remote") FAKESSH_LOG=$(winpath "$case/fakessh.log") \
    "$src/tests/win/run-wine" "$ferrycon" sftp -local "$(winpath "$case/data.bin")" -host h \
    -user root -password-env PW -openssh-dir "$(winpath "$case/ssh")" \
    >"$case/out.txt" 2>"$case/err.txt" &
runner=$!
for _ in $(seq 1 240); do
    grep -q '^scp ' "$case/fakessh.log" 2>/dev/null && break
    sleep 0.5
done
grep -q '^scp ' "$case/fakessh.log" 2>/dev/null || fail "scp did not start: $(cat "$case/err.txt")"
[ -n "$(askpass_dirs)" ] || fail "no askpass folder while the client runs"
[ -n "$(clients)" ] || fail "no scp.exe process to end"

# The signal goes to the Windows program itself (run-wine became it by exec),
# as a terminal's Ctrl+C would.
kill -INT "$runner"
rc=0
wait "$runner" || rc=$?
[ "$rc" = 130 ] || fail "exit $rc, not 130: $(cat "$case/out.txt" "$case/err.txt")"
grep -q '^stopped     : the upload was interrupted' "$case/out.txt" ||
    fail "the report does not say what was not done: $(cat "$case/out.txt")"
sleep 1
[ -z "$(clients)" ] || fail "scp.exe still runs: $(clients)"
[ -z "$(askpass_dirs)" ] || fail "the askpass folder is left: $(askpass_dirs)"
[ -e "$case/remote/root/data.bin" ] && fail "the file arrived anyway"
echo "PASS: Ctrl+C ends the upload with 130, its client and its askpass folder"
