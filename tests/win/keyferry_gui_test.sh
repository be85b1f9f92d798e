#!/usr/bin/env bash
# keyferry.exe end to end under Wine, inside the X server that xvfb-run
# started: a stand-in VNC viewer (fakevnc.exe) feeds its key presses into the
# simulated terminal and writes the files its vim saves; Upload is clicked
# through the X server; the saved files are compared with the payload.
# Screenshots go to build/screenshots.
#
# usage: keyferry_gui_test.sh KEYFERRY_EXE FAKEVNC_EXE WORK_DIR SOURCE_DIR [FERRYCON_EXE]
set -uo pipefail
. "$(dirname "$0")/gui_lib.sh"

mkdir -p "$3"
keyferry=$(abs "$1") fake=$(abs "$2") work=$(abs "$3") src=$(abs "$4") ferrycon=$(abs "${5:-}")
shots=$src/build/screenshots
title="keyferry $KF_VERSION"
viewer_title="VNC Viewer - test"
# The point keyferry clicks: inside the viewer window placed at 40,600.
click_x=300 click_y=760

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
failures=0
mkdir -p "$work" "$shots"

is_final() { case "$1" in Finished*|Stopped.*|Failed*) return 0 ;; esac; return 1; }

# start_case NAME SETTINGS_JSON FILE: a viewer writing into NAME/out and a
# keyferry with its own settings.json, opened with FILE.
start_case() {
    local name=$1 settings=$2 file=$3
    case_dir=$work/$name
    rm -rf "$case_dir"
    mkdir -p "$case_dir/out"
    cp "$keyferry" "$case_dir/keyferry.exe"
    printf '%s' "$settings" >"$case_dir/settings.json"
    (cd "$case_dir" && w "$fake" viewer "$(winpath "$case_dir/out")" 40 600 700 340 \
        >"$case_dir/viewer.log" 2>&1 &)
    wait_for w "$fake" rect "$viewer_title" || fail "$name: the viewer did not open"
    (cd "$case_dir" && w keyferry.exe "$file" >"$case_dir/keyferry.log" 2>&1 &)
    wait_for w "$fake" rect "$title" || fail "$name: keyferry did not open"
    for _ in $(seq 1 40); do [ "$(status)" = "Ready." ] && break; sleep 0.5; done
    upload_at=$(w "$fake" locate "$title" Upload | tr -d '\r')
}

stop_case() {
    w "$fake" close "$title" >/dev/null 2>&1
    w "$fake" close "$viewer_title" >/dev/null 2>&1
    for _ in $(seq 1 20); do
        w "$fake" rect "$title" >/dev/null 2>&1 || break
        sleep 0.5
    done
}

# A click on Upload through the X server; then the hand moves on to the
# viewer, as a person's does during the countdown. (Wine routes a synthetic
# click by the window the X server last reported under the pointer.)
press_upload() {
    local before
    before=$(status)
    xdotool mousemove $upload_at click 1 sleep 0.3 mousemove $click_x $click_y
    wait_final "$before" 200
}

copy_check() {  # BUTTON STATUS CLIPBOARD
    xdotool mousemove $(w "$fake" locate "$title" "$1" | tr -d '\r') click 1
    sleep 1
    [ "$(status)" = "$2" ] || fail "$1: status $(status)"
    [ "$(w "$fake" clipboard | tr -d '\r')" = "$3" ] || fail "$1: clipboard holds $(w "$fake" clipboard)"
}

saved_file() { ls "$case_dir/out" | grep -v '^events.log$' | head -1; }

# --- the askpass start: the password and one line feed, no window --------
askpass_case() {
    local out err rc
    out=$(KEYFERRY_ASKPASS_SECRET='s3cret pw' w "$keyferry" 'Password:' 2>"$work/askpass.err" | od -c)
    rc=$?
    [ "$rc" = 0 ] || fail "askpass: exit code $rc"
    [ "$out" = "$(printf 's3cret pw\n' | od -c)" ] || fail "askpass: standard output was: $out"
    w "$fake" rect "$title" >/dev/null 2>&1 && fail "askpass: a window opened"
    KEYFERRY_ASKPASS_SECRET= w "$keyferry" --ASKPASS >/dev/null 2>"$work/askpass2.err"
    rc=$?
    [ "$rc" = 1 ] || fail "askpass without secret: exit code $rc"
    grep -q "keyferry askpass: no password was handed over" "$work/askpass2.err" ||
        fail "askpass without secret: $(cat "$work/askpass2.err")"
    pass "askpass start"
}

# --- a text file and a binary file, typed and saved exactly --------------
text_case() {
    start_case text "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1, \"titlePattern\": \"vnc\"}" \
        "$src/tests/data/hello.txt"
    shot keyferry-typing-page "$title" || fail "text: no screenshot"
    fits "$title"
    local s
    s=$(press_upload)
    [ "$s" = "Finished - check the md5 in the VNC window." ] || fail "text: status $s"
    local f
    f=$(saved_file)
    if cmp -s "$case_dir/out/$f" "$src/tests/data/hello.txt"; then
        pass "text file typed exactly ($f)"
    else
        fail "text: saved file ${f:-none} differs"
    fi
    log_has "The remote file must have md5 9bc23f891270ea61afa0bf7c1ac7ab57." ||
        fail "text: the md5 line is missing from the log"
    copy_check "Copy md5" "The md5 is in the clipboard." "9bc23f891270ea61afa0bf7c1ac7ab57"
    copy_check "Copy command" "The verify command is in the clipboard." "md5sum $f"
    # The same file again goes to a file of its own: vim would open the first.
    s=$(press_upload)
    [ "$s" = "Finished - check the md5 in the VNC window." ] || fail "text again: status $s"
    local n=0 g
    for g in $(ls "$case_dir/out" | grep -v '^events.log$'); do
        n=$((n + 1))
        cmp -s "$case_dir/out/$g" "$src/tests/data/hello.txt" || fail "text again: $g differs"
    done
    [ "$n" = 2 ] && pass "a second upload of the same file gets a new remote name" ||
        fail "text again: $n saved files: $(ls "$case_dir/out")"
    stop_case
    # Closing saved the settings, with the progress window's first place:
    # 24 pixels left of the screen's right edge, 80 above its bottom.
    grep -q '"overlayX": 796,' "$case_dir/settings.json" &&
        grep -q '"overlayY": 786,' "$case_dir/settings.json" &&
        grep -q '"lastFile": ".*hello.txt",' "$case_dir/settings.json" ||
        fail "text: settings not saved at closing: $(cat "$case_dir/settings.json")"
}

binary_case() {
    start_case binary "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1, \"charGapMs\": 5}" \
        "$src/tests/data/hello.txt"
    # A path typed into the File field by hand: the names and the md5 follow it.
    vnc settext "$title" "File:" "$(winpath "$src/tests/data/sample.bin")"
    follows() { case "$(vnc gettext "$title" "Remote file:")" in *.sh) return 0 ;; esac; return 1; }
    wait_for follows || fail "binary: the remote name did not follow the File field: $(vnc gettext "$title" "Remote file:")"
    [ "$(vnc gettext "$title" "restores to:")" = sample.bin ] ||
        fail "binary: restores to $(vnc gettext "$title" "restores to:")"
    [ "$(vnc gettext "$title" "MD5:")" = "$(md5sum <"$src/tests/data/sample.bin" | cut -d' ' -f1)" ] ||
        fail "binary: the md5 field shows $(vnc gettext "$title" "MD5:")"
    local s f
    s=$(press_upload)
    [ "$s" = "Finished - check the md5 in the VNC window." ] ||
        fail "binary: status $s ($(w "$fake" log "$title" | tr -d '\r' | tail -2 | tr '\n' ' '))"
    f=$(saved_file)
    case "$f" in *.sh) ;; *) fail "binary: saved ${f:-nothing}, not a script" ;; esac
    if [ -n "$ferrycon" ] && [ -n "$f" ]; then
        mkdir -p "$case_dir/encoded"
        (cd "$case_dir" && w "$ferrycon" encode -file "$(winpath "$src/tests/data/sample.bin")" \
            -dir "$(winpath "$case_dir/encoded")" -remote "$f" >/dev/null 2>&1)
        cmp -s "$case_dir/out/$f" "$case_dir/encoded/$f" || fail "binary: typed script differs from the payload"
    fi
    mkdir -p "$case_dir/restore"
    cp "$case_dir/out/$f" "$case_dir/restore/" 2>/dev/null
    (cd "$case_dir/restore" && sh "$f" >"$case_dir/restore.log" 2>&1)
    if cmp -s "$case_dir/restore/sample.bin" "$src/tests/data/sample.bin"; then
        pass "binary file typed as a self-restoring script that restores the exact bytes"
    else
        fail "binary: restored file differs ($(cat "$case_dir/restore.log"))"
    fi
    stop_case
}

# --- stopping: the stop key, the progress window's Stop, then a full run --
stop_run() {  # stop_run HOW
    local before s
    rm -f "$case_dir/out/events.log"
    before=$(status)
    xdotool mousemove $upload_at click 1 sleep 0.3 mousemove $click_x $click_y
    wait_for grep -q "set paste" "$case_dir/out/events.log" || fail "stop: typing did not start"
    sleep 1.5
    if [ "$1" = key ]; then
        # A quick tap, as people press it: shorter than any poll.
        xdotool key --delay 0 F9
    else
        shot keyferry-progress-window keyferry || fail "stop: no screenshot of the progress window"
        fits keyferry
        import -window root "$shots/keyferry-typing-job.png"
        xdotool mousemove $(w "$fake" locate keyferry Stop | tr -d '\r') click 1
    fi
    s=$(wait_final "$before" 200)
    [ "$s" = "Stopped." ] || fail "stop ($1): status $s"
    grep -q ':q! (file discarded)' "$case_dir/out/events.log" || fail "stop ($1): vim was not left with :q!"
    [ -z "$(saved_file)" ] || fail "stop ($1): a file was saved: $(saved_file)"
    pass "stopped with the $1"
}

stop_case_all() {
    { head -c 2400 /dev/zero | tr '\0' 'x' | fold -w 60; echo; } >"$work/long.txt"
    start_case stop "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1, \"charGapMs\": 8}" "$work/long.txt"
    stop_run key
    stop_run button
    log_has "Stopped by the user. If vim was open, it was left with :q! so no broken file stays behind." ||
        fail "stop: the log does not explain the stop"
    local s
    s=$(press_upload)
    [ "$s" = "Finished - check the md5 in the VNC window." ] || fail "after stop: status $s"
    cmp -s "$case_dir/out/$(saved_file)" "$work/long.txt" || fail "after stop: saved file differs"
    pass "the upload after a stop types normally"
    stop_case
}

# --- the focus moves away mid-typing: not one key goes elsewhere ------------
focus_case() {
    { head -c 1800 /dev/zero | tr '\0' 'y' | fold -w 60; echo; } >"$work/focus.txt"
    start_case focus "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1, \"charGapMs\": 8}" \
        "$work/focus.txt"
    local before s field at
    field=$(vnc gettext "$title" "File:")
    before=$(status)
    xdotool mousemove $upload_at click 1 sleep 0.3 mousemove $click_x $click_y
    wait_for grep -q "set paste" "$case_dir/out/events.log" || fail "focus: typing did not start"
    sleep 1
    # Into keyferry's own File field, where stray keys would show.
    at=$(w "$fake" locate "$title" "File:" | tr -d '\r')
    set -- $at
    xdotool mousemove $(($1 + 150)) $2 click 1
    for _ in $(seq 1 20); do
        case "$(status)" in Paused:*) break ;; esac
        sleep 0.25
    done
    s=$(status)
    [ "$s" = "Paused: waiting for the VNC window to come back (click it, or press the stop key)" ] ||
        fail "focus: status while paused: $s"
    sleep 2
    vnc texts keyferry | grep -Fx "Paused: focus lost - click the VNC window" >/dev/null ||
        fail "focus: the progress window shows $(vnc texts keyferry | tr '\n' '|')"
    [ "$(vnc gettext "$title" "File:")" = "$field" ] ||
        fail "focus: keys went into the File field: $(vnc gettext "$title" "File:")"
    xdotool mousemove $click_x $click_y click 1
    s=$(wait_final "$before" 200)
    [ "$s" = "Finished - check the md5 in the VNC window." ] || fail "focus: status $s"
    # A key already on its way when the focus moves is routed by the system
    # to the new window: at most that one may be missing.
    local got want
    got=$(stat -c %s "$case_dir/out/$(saved_file)") want=$(stat -c %s "$work/focus.txt")
    if cmp -s "$case_dir/out/$(saved_file)" "$work/focus.txt"; then
        pass "a focus change pauses typing; nothing lands elsewhere and the file arrives whole"
    elif [ $((want - got)) = 1 ] && [ "$(tr -d 'y\n' <"$case_dir/out/$(saved_file)")" = "" ]; then
        pass "a focus change pauses typing; nothing lands elsewhere (the one key in flight was lost)"
    else
        fail "focus: saved file differs ($got bytes of $want)"
    fi
    stop_case
}

# --- a sliced job stopped half-way goes on with the slices still missing ---
slices_resume_case() {
    seq -f 'line %03g of a text that is typed in slices' 1 60 >"$work/slices.txt"
    start_case slices "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1, \"charGapMs\": 4, \"slices\": true, \"sliceBytes\": 512}" \
        "$work/slices.txt"
    local before s rest
    before=$(status)
    xdotool mousemove $upload_at click 1 sleep 0.3 mousemove $click_x $click_y
    wait_for grep -q ':wq' "$case_dir/out/events.log" || fail "slices: no slice was written"
    xdotool key --delay 0 F9
    s=$(wait_final "$before" 200)
    case "$s" in "Stopped. Slices still to type: "*" (press Upload to go on).") ;;
        *) fail "slices: status after the stop: $s" ;; esac
    rest=$(vnc gettext "$title" "Type again only slices:")
    [ -n "$rest" ] || fail "slices: the page does not offer the rest"
    log_has "still to type: $rest." || fail "slices: the log does not name the slices left"
    s=$(press_upload)
    [ "$s" = "Finished - check the md5 in the VNC window." ] || fail "slices: status of the rest: $s"
    [ -z "$(vnc gettext "$title" "Type again only slices:")" ] || fail "slices: the field was not emptied"
    if cat $(ls -d "$case_dir"/out/*.p[0-9]* | sort) | cmp -s - "$work/slices.txt"; then
        pass "a stopped sliced job goes on with slices $rest; all slices together are the file"
    else
        fail "slices: the slices do not make the file ($(ls "$case_dir/out" | tr '\n' ' '))"
    fi
    stop_case
}

# --- the title check and Caps Lock ----------------------------------------
title_case() {
    start_case title "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1, \"titlePattern\": \"nomatch\"}" \
        "$src/tests/data/hello.txt"
    local s
    s=$(press_upload)
    [ "$s" = "Failed - see the log." ] || fail "title: status $s"
    wait_for w "$fake" rect "The upload stopped" || fail "title: no error box"
    grep -qv '^click' "$case_dir/out/events.log" && fail "title: something was typed"
    log_has 'which does not contain "nomatch"' || fail "title: the log does not name the mismatch"
    w "$fake" press "The upload stopped" OK >/dev/null 2>&1
    pass "a title mismatch types nothing"
    stop_case
}

caps_case() {
    start_case caps "{\"x\": $click_x, \"y\": $click_y, \"readySeconds\": 1}" "$src/tests/data/hello.txt"
    # Caps Lock pressed as a person does: the X server and Wine agree on it.
    xdotool key Caps_Lock
    local s
    s=$(press_upload)
    xdotool key Caps_Lock
    [ "$s" = "Finished - check the md5 in the VNC window." ] || fail "caps: status $s"
    log_has "CapsLock is on: the shift state of the letters is inverted while typing" ||
        fail "caps: keyferry did not see Caps Lock on"
    cmp -s "$case_dir/out/$(saved_file)" "$src/tests/data/hello.txt" || fail "caps: saved file differs"
    pass "Caps Lock on still types the exact file"
    stop_case
}

# --- picking the terminal point with F8, or cancelling with Esc ------------
pick_case() {
    start_case pick "{\"readySeconds\": 1}" "$src/tests/data/hello.txt"
    local at s
    at=$(w "$fake" locate "$title" "Pick cursor (F8)" | tr -d '\r')
    xdotool mousemove $at click 1 sleep 0.5 mousemove 123 456 sleep 0.3 key --delay 0 F8
    for _ in $(seq 1 20); do
        s=$(status)
        [ "$s" = "Terminal coordinates: 123,456" ] && break
        sleep 0.5
    done
    [ "$s" = "Terminal coordinates: 123,456" ] || fail "pick: status $s"
    log_has "Terminal coordinates: 123,456" || fail "pick: no log line"
    w "$fake" locate "$title" "Pick cursor (F8)" >/dev/null || fail "pick: the button text did not come back"
    xdotool mousemove $at click 1 sleep 0.5 keydown Escape sleep 0.3 keyup Escape
    for _ in $(seq 1 20); do
        s=$(status)
        [ "$s" = "Picking cancelled." ] && break
        sleep 0.5
    done
    [ "$s" = "Picking cancelled." ] || fail "pick cancel: status $s"
    pass "picking with F8 and cancelling with Esc"
    stop_case
}

sftp_page_case() {
    start_case sftp "{\"lastTab\": 1, \"sftpHost\": \"192.168.1.20\", \"sftpUser\": \"root\", \"sftpPort\": 65535}" \
        "$src/tests/data/hello.txt"
    shot keyferry-sftp-page "$title" || fail "sftp: no screenshot"
    fits "$title"
    pass "SFTP page shown"
    stop_case
}

# --- the command line: a message box, then the end -------------------------
command_line_case() {  # ARG WANT_TEXT
    local dir=$work/cmdline
    mkdir -p "$dir"
    (cd "$dir" && w "$keyferry" "$1" >/dev/null 2>&1; echo $? >"$dir/rc") &
    if wait_for w "$fake" rect keyferry; then
        w "$fake" texts keyferry | grep -F -- "$2" >/dev/null || fail "command line $1: box without \"$2\""
        w "$fake" press keyferry OK >/dev/null 2>&1
    else
        fail "command line $1: no message box"
    fi
    wait
    [ "$(cat "$dir/rc" 2>/dev/null)" = 0 ] || fail "command line $1: exit code $(cat "$dir/rc" 2>/dev/null)"
    w "$fake" rect "$title" >/dev/null 2>&1 && fail "command line $1: the main window opened"
    pass "command line $1"
}

setup_prefix
command_line_case -V "$title"
command_line_case /v "Unknown argument: /v"
askpass_case
text_case
binary_case
stop_case_all
focus_case
slices_resume_case
title_case
caps_case
pick_case
sftp_page_case
finish
