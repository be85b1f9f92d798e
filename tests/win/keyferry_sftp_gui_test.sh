#!/usr/bin/env bash
# The SFTP page and the SFTP-settings dialog of keyferry.exe under Wine, inside
# the X server that xvfb-run started. A stand-in for the OpenSSH client
# (fakessh.exe copied as ssh.exe, scp.exe, sftp.exe and ssh-keygen.exe) sits
# next to keyferry.exe, a folder stands for the remote machine, and the
# windows are driven by fakevnc.exe. Screenshots go to build/screenshots.
#
# usage: keyferry_sftp_gui_test.sh KEYFERRY_EXE FAKEVNC_EXE WORK_DIR SOURCE_DIR FAKESSH_EXE [FERRYCON_EXE]
set -uo pipefail
. "$(dirname "$0")/gui_lib.sh"

mkdir -p "$3"
keyferry=$(abs "$1") fake=$(abs "$2") work=$(abs "$3") src=$(abs "$4") fakessh=$(abs "$5")
ferrycon=$(abs "${6:-}")
shots=$src/build/screenshots
title="keyferry $KF_VERSION"
more="keyferry - SFTP settings"
password='Pw 4711-s3cret'
old_version="OpenSSH_6.6.1p1, OpenSSL 1.0.1f 6 Jan 2014"

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
unset FAKESSH_VERSION FAKESSH_PASSWORD FAKESSH_SLOW FAKESSH_KEY_COMMENT FAKESSH_MD5
failures=0
mkdir -p "$work" "$shots"

# (grep reads to the end: one that quits early fails the pipe under pipefail)
has_text() { vnc texts "$1" | grep -F -- "$2" >/dev/null; }
is_enabled() { [ "$(vnc enabled "$1" "$2")" = on ]; }
keygen_runs() { grep -c '^ssh-keygen ' "$case_dir/fakessh.log" 2>/dev/null; }
fake_runs() { cat "$case_dir/fakessh.log" 2>/dev/null | wc -l; }
log_count() { kflog | tr -d '\r' | grep -cF -- "$1"; }

# fake_openssh DIR: the stand-ins, as the real programs are named.
fake_openssh() {
    for p in ssh scp sftp ssh-keygen; do cp "$fakessh" "$1/$p.exe"; done
}

# start_sftp NAME [JSON_FIELDS]: keyferry.exe with the fake OpenSSH next to it,
# its own remote folder and its own log of the fake's runs, on the SFTP page.
# FAKESSH_* set before reach the fake through keyferry.
start_sftp() {
    case_dir=$work/$1
    rm -rf "$case_dir"
    mkdir -p "$case_dir/remote/root"
    cp "$keyferry" "$case_dir/keyferry.exe"
    fake_openssh "$case_dir"
    printf 'hello over sftp\n' >"$case_dir/hello.txt"
    printf '{"lastTab": 1, "sftpHost": "192.168.1.20", "sftpUser": "root", "sftpFile": %s%s}' \
        "$(json_str "$(winpath "$case_dir/hello.txt")")" "${2:-}" >"$case_dir/settings.json"
    relaunch
}

# relaunch: keyferry.exe of the case again, with the settings it has now.
relaunch() {
    export FAKESSH_REMOTE=$(winpath "$case_dir/remote") FAKESSH_LOG=$(winpath "$case_dir/fakessh.log")
    (cd "$case_dir" && w keyferry.exe >>"$case_dir/keyferry.log" 2>&1 &)
    vnc wait "$title" 60 || fail "$(basename "$case_dir"): keyferry did not open"
    # The client search at start-up has run ssh -V.
    wait_for has_text "$title" " (next to the program)" ||
        fail "$(basename "$case_dir"): no OpenSSH label: $(vnc texts "$title" | head -40)"
}

stop_keyferry() {
    close_window "$title" || fail "$(basename "$case_dir"): keyferry did not close"
}

# error_box TITLE [TEXT]: the box is there, with TEXT as one of its lines
# when given; its OK closes it.
error_box() {
    if vnc wait "$1" 30; then
        if [ -n "${2:-}" ] && ! vnc texts "$1" | grep -Fx -- "$2" >/dev/null; then
            fail "the box \"$1\" says: $(vnc texts "$1")"
        fi
        vnc press "$1" OK >/dev/null
        vnc gone "$1" 10 || fail "the box \"$1\" did not close"
    else
        fail "no box \"$1\""
    fi
}

# --- the fakes answer the console program as the real client would --------
console_case() {
    [ -n "$ferrycon" ] || return 0
    local dir=$work/console out
    rm -rf "$dir"
    mkdir -p "$dir/ssh" "$dir/remote/root"
    fake_openssh "$dir/ssh"
    printf 'console\n' >"$dir/c.txt"
    out=$(FAKESSH_REMOTE=$(winpath "$dir/remote") FAKESSH_PASSWORD=$password PW=$password \
        w "$ferrycon" sftp -openssh-dir "$(winpath "$dir/ssh")" -host 192.168.1.20 -user root \
        -password-env PW -local "$(winpath "$dir/c.txt")" 2>&1)
    if [ $? = 0 ] && cmp -s "$dir/c.txt" "$dir/remote/root/c.txt"; then
        pass "the fake OpenSSH serves ferrycon: password upload verified"
    else
        fail "console: ferrycon with the fake OpenSSH: $out"
    fi
}

# --- Show, Test, Upload and a wrong password, with a password login --------
password_case() {
    export FAKESSH_PASSWORD=$password
    start_sftp password
    local s pub
    vnc settext "$title" Password: "$password" || fail "password: no password field"
    [ "$(vnc passwordmode "$title" Password:)" = on ] || fail "password: the field shows the password"
    vnc check "$title" Show on || fail "show: cannot tick Show"
    [ "$(vnc passwordmode "$title" Password:)" = off ] || fail "show: the password is still hidden"
    [ "$(vnc gettext "$title" Password:)" = "$password" ] || fail "show: the field lost the password"
    vnc check "$title" Show off || fail "show: cannot clear Show"
    [ "$(vnc passwordmode "$title" Password:)" = on ] || fail "show: the password stays visible"
    pass "Show toggles the password field"

    vnc press "$title" "Test connection"
    s=$(wait_status "The connection works.")
    [ "$s" = "The connection works." ] || fail "test: status $s"
    local n
    n=$(kflog | tr -d '\r' | grep -c "negotiated: kex: .*\(algorithm\|cipher\)")
    [ "$n" = 4 ] || fail "test: $n negotiated lines in the log"
    log_has "The connection works - the password was handed over by the askpass program, so no key is needed." ||
        fail "test: no success line"
    has_text "$title" "The connection works." || fail "test: the info line does not say it works"
    pass "Test shows the negotiated algorithms"

    vnc press "$title" "Upload over SFTP"
    s=$(wait_status "Uploaded and verified.")
    [ "$s" = "Uploaded and verified." ] || fail "upload: status $s"
    cmp -s "$case_dir/hello.txt" "$case_dir/remote/root/hello.txt" || fail "upload: the remote file differs"
    local md5
    md5=$(md5sum <"$case_dir/hello.txt" | cut -d' ' -f1)
    has_text "$title" "uploaded and verified: /root/hello.txt" || fail "upload: the info line"
    has_text "$title" "$md5" || fail "upload: the md5 field does not hold $md5"
    log_has "password: the client asked for a password and it was handed over" ||
        fail "upload: the askpass hand-over is not logged"
    shot keyferry-sftp-uploaded "$title" || fail "upload: no screenshot"
    pass "Upload ends verified; the file is on the remote side"

    vnc settext "$title" Password: "not the password"
    vnc press "$title" "Upload over SFTP"
    s=$(wait_status "The upload failed - see the log.")
    [ "$s" = "The upload failed - see the log." ] || fail "wrong password: status $s"
    error_box "The upload failed"
    log_has "Permission denied (publickey,password)." || fail "wrong password: the client's message is not logged"
    log_has "The client did ask, so the server rejected the password." ||
        fail "wrong password: no diagnosis in the log"
    pass "a wrong password ends with the diagnosis"

    log_has "$password" && fail "the password is in the log"
    log_has "not the password" && fail "the wrong password is in the log"
    grep -qF "$password" "$case_dir/fakessh.log" && fail "the password stood on a command line"
    stop_keyferry
    [ "$(setting "$case_dir/settings.json" sftpHost)" = '"192.168.1.20"' ] ||
        fail "closing did not save the page: $(cat "$case_dir/settings.json")"
    grep -qF -e "$password" -e "not the password" "$case_dir/settings.json" &&
        fail "the password is in settings.json"
    pass "the password reaches neither the log, nor a command line, nor settings.json"
    unset FAKESSH_PASSWORD
}

# --- Stop during a slow upload ---------------------------------------------
# The askpass folders made since the start of the case.
askpass_dirs() {
    find "$WINEPREFIX/drive_c" -maxdepth 7 -name 'keyferry-askpass-*' 2>/dev/null | sort |
        comm -13 "$case_dir/askpass-before" -
}
stop_case() {
    # A password login, so that the askpass folder is made and must go again.
    export FAKESSH_SLOW=120 FAKESSH_PASSWORD=$password
    start_sftp stop
    unset FAKESSH_SLOW
    find "$WINEPREFIX/drive_c" -maxdepth 7 -name 'keyferry-askpass-*' 2>/dev/null | sort >"$case_dir/askpass-before"
    vnc settext "$title" Password: "$password" || fail "stop: no password field"
    vnc press "$title" "Upload over SFTP"
    wait_for grep -q '^scp ' "$case_dir/fakessh.log" || fail "stop: scp did not start"
    [ -n "$(askpass_dirs)" ] || fail "stop: no askpass folder during the upload"
    [ "$(vnc enabled "$title" Stop)" = on ] || fail "stop: Stop is not enabled during the upload"
    [ "$(vnc enabled "$title" "Upload over SFTP")" = off ] || fail "stop: Upload is enabled during the upload"
    # The upload's own thread ends the status within milliseconds; held, it
    # cannot, so the status that Stop sets can be read.
    local held s
    held=$(vnc heldpress "$title" Stop 2)
    grep -x "Stopping the transfer..." <<<"$held" >/dev/null || fail "stop: statuses were $held"
    # Within the minute: the copy alone would take two.
    s=$(wait_status "The upload failed - see the log." 60)
    [ "$s" = "The upload failed - see the log." ] || fail "stop: status $s"
    error_box "The upload failed"
    log_has "cancelled" || fail "stop: the log does not report the cancellation"
    # Read until it holds: one reading through Wine can fail on a busy machine.
    local b
    for b in "Upload over SFTP" "Test connection" "Browse..."; do
        wait_for is_enabled "$title" "$b" ||
            fail "stop: $b is $(vnc enabled "$title" "$b" || echo unreadable), not enabled"
    done
    [ "$(vnc enabled "$title" Stop)" = off ] || fail "stop: Stop stays enabled"
    [ -e "$case_dir/remote/root/hello.txt" ] && fail "stop: the file arrived anyway"
    # The client is ended with the upload, and the askpass folder is gone.
    pgrep -f 'stop[\\/]scp\.exe' >/dev/null && fail "stop: scp.exe still runs: $(pgrep -af 'scp\.exe')"
    [ -z "$(askpass_dirs)" ] || fail "stop: the askpass folder is left: $(askpass_dirs)"
    pass "Stop ends a slow upload, its client and its askpass folder, and gives the buttons back"
    unset FAKESSH_PASSWORD
    stop_keyferry
}

# --- the settings dialog: generating, saving and installing a key ----------
keys_case() {
    export FAKESSH_PASSWORD=$password FAKESSH_KEY_COMMENT="o'brien@lab"
    start_sftp keys
    local key pub s
    key=$(winpath "$case_dir/keys/keyferry_rsa")
    vnc press "$title" "More settings..."
    vnc wait "$more" || fail "keys: no settings dialog"
    has_text "$more" "OpenSSH_for_Windows_9.5p1" || fail "keys: the folder check found nothing"
    shot keyferry-sftp-settings "$more" || fail "keys: no screenshot"
    fits "$more"

    vnc press "$more" "Generate key..."
    wait_for test -s "$case_dir/keys/keyferry_rsa.pub" || fail "keys: no key was written"
    [ "$(grep '^ssh-keygen ' "$case_dir/fakessh.log")" = "ssh-keygen -q -t rsa -b 3072 -N '' -f $key" ] ||
        fail "keys: ssh-keygen ran as: $(grep '^ssh-keygen ' "$case_dir/fakessh.log")"
    pub=$(tr -d '\r\n' <"$case_dir/keys/keyferry_rsa.pub")
    s=$(wait_status "The public key is in the clipboard." 20)
    [ "$s" = "The public key is in the clipboard." ] || fail "keys: status $s"
    [ "$(vnc clipboard)" = "$pub" ] || fail "keys: the clipboard holds $(vnc clipboard)"
    log_has "  $pub" || fail "keys: the public key is not in the log"
    [ "$(vnc gettext "$more" "Log in with a key instead of a password")" = "$key" ] ||
        fail "keys: the key field holds $(vnc gettext "$more" "Log in with a key instead of a password")"
    pass "Generate key runs ssh-keygen for RSA 3072 and hands out the public key"

    vnc press "$more" "Generate key..."
    wait_for log_has "$key is already there; it is used as it is." || fail "keys: a second key was not refused"
    [ "$(keygen_runs)" = 1 ] || fail "keys: ssh-keygen ran $(keygen_runs) times"
    pass "an existing key is used as it is"

    vnc settext "$more" "Folder on the remote side:" /root
    vnc press "$more" Save
    vnc gone "$more" 20 || fail "keys: Save did not close the dialog"
    [ "$(setting "$case_dir/settings.json" sftpKey)" = "$(json_str "$key")" ] &&
        [ "$(setting "$case_dir/settings.json" sftpRemoteDir)" = '"/root"' ] ||
        fail "keys: Save wrote $(cat "$case_dir/settings.json")"
    log_has "SFTP settings saved (OpenSSH: (default), key: $key, folder: /root)." || fail "keys: no saved line"
    case "$(status)" in "Settings saved; using OpenSSH_for_Windows_9.5p1 "*) ;;
        *) fail "keys: status after Save: $(status)" ;; esac
    pass "Save stores the key and the folder"

    vnc press "$title" "More settings..."
    vnc wait "$more" || fail "keys: no settings dialog the second time"
    vnc press "$more" "Install the key with the keyboard route"
    vnc gone "$more" 20 || fail "keys: the install button did not close the dialog"
    [ -s "$case_dir/install_key.sh" ] || fail "keys: no install_key.sh next to keyferry.exe"
    [ "$(vnc gettext "$title" File:)" = "$(winpath "$case_dir/install_key.sh")" ] ||
        fail "keys: the typing page's file is $(vnc gettext "$title" File:)"
    [ "$(vnc gettext "$title" "Remote file:")" = install_key.sh ] ||
        fail "keys: the remote name is $(vnc gettext "$title" "Remote file:")"
    [ "$(status)" = "Upload the script, then run: sh install_key.sh" ] || fail "keys: status $(status)"
    pass "Install writes install_key.sh and loads it into the typing page"
    stop_keyferry

    # What the typing page would type, run on the "remote" side by a real sh.
    local home=$case_dir/remote/root first second
    first=$(cd "$home" && HOME=$home sh "$case_dir/install_key.sh" 2>&1)
    second=$(cd "$home" && HOME=$home sh "$case_dir/install_key.sh" 2>&1)
    case "$first|$second" in
        *"keyferry: key installed"*"|"*"keyferry: the key is already installed"*) ;;
        *) fail "keys: install_key.sh said: $first / $second" ;;
    esac
    [ "$(grep -cxF "$pub" "$home/.ssh/authorized_keys")" = 1 ] ||
        fail "keys: authorized_keys: $(cat "$home/.ssh/authorized_keys")"
    [ "$(stat -c %a "$home/.ssh" "$home/.ssh/authorized_keys" | tr '\n' ' ')" = "700 600 " ] ||
        fail "keys: permissions $(stat -c '%a %n' "$home/.ssh" "$home/.ssh/authorized_keys")"

    # The next start logs in with that key, no password typed.
    sed -i 's/^  "lastTab": 0,/  "lastTab": 1,/' "$case_dir/settings.json"
    relaunch
    vnc press "$title" "Test connection"
    s=$(wait_status "The connection works.")
    [ "$s" = "The connection works." ] || fail "key login: test status $s"
    log_has "The connection works with $key." || fail "key login: no success line naming the key"
    vnc press "$title" "Upload over SFTP"
    s=$(wait_status "Uploaded and verified.")
    [ "$s" = "Uploaded and verified." ] || fail "key login: upload status $s"
    grep '^scp ' "$case_dir/fakessh.log" | grep -F -- "-i $key" >/dev/null || fail "key login: scp got no -i"
    pass "the installed key logs in: Test and Upload work without a password"
    stop_keyferry
    unset FAKESSH_PASSWORD FAKESSH_KEY_COMMENT
}

# --- an old client: the key in PEM; Cancel stores nothing ------------------
old_client_case() {
    export FAKESSH_VERSION=$old_version
    start_sftp old
    local key before
    key=$(winpath "$case_dir/keys/keyferry_rsa")
    has_text "$title" "OpenSSH_6.6.1p1 (next to the program) - old client on " ||
        fail "old: the label says $(vnc texts "$title" | grep -F OpenSSH)"
    before=$(stat -c '%y %s' "$case_dir/settings.json"; md5sum <"$case_dir/settings.json")
    vnc press "$title" "More settings..."
    vnc wait "$more" || fail "old: no settings dialog"
    vnc press "$more" "Generate key..."
    wait_for test -s "$case_dir/keys/keyferry_rsa.pub" || fail "old: no key was written"
    [ "$(grep '^ssh-keygen ' "$case_dir/fakessh.log")" = "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f $key" ] ||
        fail "old: ssh-keygen ran as: $(grep '^ssh-keygen ' "$case_dir/fakessh.log")"
    wait_for log_has "This client is old, so the key is written in the PEM format it understands." ||
        fail "old: the PEM line is not logged"
    vnc settext "$more" "Folder on the remote side:" /srv/cancelled
    vnc press "$more" Cancel
    vnc gone "$more" 20 || fail "old: Cancel did not close the dialog"
    [ "$(stat -c '%y %s' "$case_dir/settings.json"; md5sum <"$case_dir/settings.json")" = "$before" ] ||
        fail "old: Cancel changed settings.json"
    pass "an old client gets an RSA 2048 key in PEM; Cancel stores nothing"
    stop_keyferry
    unset FAKESSH_VERSION
}

# --- refusals that run nothing, a lying remote md5, and the settings dialog
# with nothing set: one start for all of them ---------------------------------
refusals_case() {
    local lie=0123456789abcdef0123456789abcdef
    export FAKESSH_MD5=$lie
    start_sftp refusals
    unset FAKESSH_MD5
    local runs folder md5 summary s
    runs=$(fake_runs)
    vnc settext "$title" Host: " "
    vnc press "$title" "Test connection"
    error_box "Cannot test" "no host given"
    vnc press "$title" "Upload over SFTP"
    error_box "Nothing was uploaded" "no host given"
    [ "$(fake_runs)" = "$runs" ] ||
        fail "empty host: the fake ran: $(tail -n +$((runs + 1)) "$case_dir/fakessh.log")"
    pass "an empty host: Test and Upload say \"no host given\" and run nothing"

    vnc settext "$title" Host: 192.168.1.20
    folder=$(winpath "$case_dir/remote")
    vnc settext "$title" File: "$folder"
    vnc press "$title" "Upload over SFTP"
    error_box "Nothing was uploaded" "$folder is not a file"
    [ "$(fake_runs)" = "$runs" ] ||
        fail "folder: the fake ran: $(tail -n +$((runs + 1)) "$case_dir/fakessh.log")"
    pass "a folder in the file field is not uploaded"

    vnc settext "$title" File: "$(winpath "$case_dir/hello.txt")"
    vnc press "$title" "Upload over SFTP"
    s=$(wait_status "Uploaded, but the md5 differs.")
    [ "$s" = "Uploaded, but the md5 differs." ] || fail "mismatch: status $s"
    md5=$(md5sum <"$case_dir/hello.txt" | cut -d' ' -f1)
    summary="uploaded, but the md5 differs: local $md5, remote $lie"
    error_box "The upload does not match" "$summary"
    log_has "FAILED: $summary" || fail "mismatch: no FAILED line with the summary"
    [ "$(vnc gettext "$title" MD5:)" = "$md5" ] ||
        fail "mismatch: the MD5 field holds $(vnc gettext "$title" MD5:)"
    pass "a remote md5 that differs is reported as a mismatch with both md5s"

    # Find on a folder without OpenSSH: the count in the label is what the
    # log lists (PATH folders summed up in one line). The search also looks
    # one folder up, so the folder's parent must not hold the fake either.
    local empty=$work/no-openssh/empty n listed saved
    mkdir -p "$empty"
    vnc press "$title" "More settings..."
    vnc wait "$more" || fail "find: no settings dialog"
    vnc settext "$more" OpenSSH "$(winpath "$empty")"
    vnc press "$more" Find
    wait_for has_text "$more" "places tried) - the log lists them." ||
        fail "find: the label says $(vnc texts "$more" | grep -F OpenSSH)"
    n=$(vnc texts "$more" |
        sed -n 's/^No OpenSSH there (\([0-9]*\) places tried) - the log lists them\.$/\1/p')
    listed=$(kflog | tr -d '\r' |
        awk '/ not here / { n += / folders of PATH were searched too$/ ? $(NF - 6) : 1 } END { print n + 0 }')
    [ -n "$n" ] && [ "$n" = "$listed" ] || fail "find: the label counts ${n:-nothing}, the log lists $listed"
    log_has "not here  $(winpath "$empty"): " || fail "find: the log does not list the folder"
    [ "$(vnc enabled "$more" "Generate key...")" = off ] || fail "find: Generate key... stays enabled"
    pass "Find on an empty folder: $n places tried and listed, no key generation"

    saved="SFTP settings saved (OpenSSH: (default), key: (default), folder: (default))."
    vnc settext "$more" OpenSSH ""
    vnc press "$more" "Install the key with the keyboard route"
    error_box "No key chosen" "there is no key to install: choose a private key with Browse... or make one with Generate key..., then press this button again"
    vnc wait "$more" 5 || fail "no key: the dialog closed"
    [ -e "$case_dir/install_key.sh" ] && fail "no key: install_key.sh was written"
    [ "$(log_count "$saved")" = 1 ] || fail "no key: the install did not save first"
    vnc press "$more" Save
    vnc gone "$more" 20 || fail "save: the dialog stays open"
    [ "$(log_count "$saved")" = 2 ] ||
        fail "save: the saved lines: $(kflog | tr -d '\r' | grep -F "SFTP settings saved")"
    pass "Install without a key says what is missing and keeps the dialog; Save with nothing set logs (default) twice"
    stop_keyferry
}

setup_prefix
console_case
password_case
stop_case
keys_case
old_client_case
refusals_case
finish
