#!/usr/bin/env bash
# keyferry.exe watching the remote screen, under Wine inside the X server that
# xvfb-run started: the stand-in viewer (fakevnc.exe) feeds its key presses
# into the simulated terminal and shows that terminal's screen, where each
# check paints its verdict; keyferry reads it from the viewer's pixels. A
# link that loses a key ends verified with the file byte-exact; a console
# that stops taking keys ends not verified, the unconfirmed slices named and
# offered for the next upload.
#
# usage: keyferry_watch_gui_test.sh KEYFERRY_EXE FAKEVNC_EXE WORK_DIR SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/gui_lib.sh"

mkdir -p "$3"
keyferry=$(abs "$1") fake=$(abs "$2") work=$(abs "$3") src=$(abs "$4")
shots=$src/build/screenshots
title="keyferry $KF_VERSION"
viewer_title="VNC Viewer - test"
# The viewer shows the terminal's 640x384 screen whole; the click lands below
# the verdict picture, clear of the progress window at the bottom right.
viewer_at="40 520 700 460" click_x=300 click_y=900
# Short waits: the simulated terminal answers at once.
quick='"readySeconds": 1, "charGapMs": 2, "commandGapMs": 2, "afterClickMs": 200,
 "afterCommandMs": 100, "vimStartMs": 200, "afterWriteMs": 100, "watchScreen": true'

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
failures=0
mkdir -p "$work" "$shots"

is_final() { case "$1" in Verified*|"Not verified"*|Stopped.*|Failed*) return 0 ;; esac; return 1; }

# start_case NAME SETTINGS FILE VIEWER_OPTIONS...: a viewer writing into
# NAME/out and a keyferry with its own settings.json, opened with FILE.
start_case() {
    local name=$1 settings=$2 file=$3
    shift 3
    case_dir=$work/$name
    rm -rf "$case_dir"
    mkdir -p "$case_dir/out"
    cp "$keyferry" "$case_dir/keyferry.exe"
    printf '{"x": %s, "y": %s, %s}' "$click_x" "$click_y" "$settings" >"$case_dir/settings.json"
    (cd "$case_dir" && w "$fake" viewer "$(winpath "$case_dir/out")" $viewer_at "$@" \
        >"$case_dir/viewer.log" 2>&1 &)
    wait_for w "$fake" rect "$viewer_title" || fail "$name: the viewer did not open"
    (cd "$case_dir" && w keyferry.exe "$file" >"$case_dir/keyferry.log" 2>&1 &)
    wait_for w "$fake" rect "$title" || fail "$name: keyferry did not open"
    for _ in $(seq 1 40); do [ "$(status)" = "Ready." ] && break; sleep 0.5; done
    [ "$(vnc checked "$title" "Watch the remote screen and retype damaged slices")" = on ] ||
        fail "$name: the watch box is not checked"
    upload_at=$(vnc locate "$title" Upload)
}

stop_case() {
    close_window "$title" || fail "keyferry did not close"
    close_window "$viewer_title" || fail "the viewer did not close"
}

# Clicks Upload, moves on to the viewer as a hand does.
start_upload() {
    xdotool mousemove $upload_at click 1 sleep 0.3 mousemove $click_x $click_y
}

# overlay_shows TEXT: the progress window's verdict line holds TEXT.
overlay_shows() { vnc texts =keyferry | grep -F -- "$1" >/dev/null; }

# --- a link that loses one key: the file is typed again and verified -------
lossy_case() {
    seq -f 'line %03g of a text file that crosses a lossy link' 1 30 >"$work/lossy.txt"
    # Press 600 falls in the file's text, after the check function's definition.
    start_case lossy "$quick, \"verdictWaitSeconds\": 2" "$(winpath "$work/lossy.txt")" --lose-at 600
    shot keyferry-watch-page "$title" || fail "lossy: no screenshot"
    fits "$title"
    local before s name md5
    name=$(vnc gettext "$title" "Remote file:")
    md5=$(md5sum <"$work/lossy.txt" | cut -d' ' -f1)
    before=$(status)
    start_upload
    wait_for overlay_shows "$name: damaged (try 1" ||
        fail "lossy: the progress window did not show the damaged verdict"
    shot keyferry-watch-progress keyferry || fail "lossy: no screenshot of the progress window"
    import -window root "$shots/keyferry-watch-job.png"
    s=$(wait_final "$before" 300)
    [ "$s" = "Verified on the remote screen: $name has md5 $md5." ] ||
        fail "lossy: status $s ($(kflog | tr -d '\r' | tail -3 | tr '\n' ' '))"
    if cmp -s "$case_dir/out/$name" "$work/lossy.txt"; then
        pass "a lost key: $name typed again, verified on the screen, saved byte-exact"
    else
        fail "lossy: the saved file ${name:-none} differs"
    fi
    local line
    for line in "$name: damaged (try 1, " "$name: ok (try 2, " "the whole file: ok (try 1)" \
        "Verified on the remote screen: $name has md5 $md5." \
        "Typed again after a damaged or unread verdict: $name (2 tries)." "keys lost per 10,000"; do
        log_has "$line" || fail "lossy: the log lacks: $line"
    done
    overlay_shows "the whole file: ok (try 1)" ||
        fail "lossy: the progress window's last verdict: $(vnc texts =keyferry | tr '\n' '|')"
    stop_case
}

# --- a console that stops taking keys: not verified, the rest named --------
frozen_case() {
    seq -f 'line %03g of a file in slices of 256 bytes' 1 30 >"$work/frozen.txt"
    start_case frozen "$quick, \"slices\": true, \"sliceBytes\": 256, \"verdictWaitSeconds\": 5" \
        "$(winpath "$work/frozen.txt")" --deaf 1000
    local before s rest first n i adv="Advanced settings" wait="For a verdict on the remote screen:"
    # The verdict wait is set in the advanced dialog: 2 s, as in the other case.
    vnc press "$title" "Advanced..."
    vnc wait "$adv" 45 || fail "frozen: no advanced-settings dialog"
    [ "$(vnc gettext "$adv" "$wait")" = "5 s" ] ||
        fail "frozen: the dialog shows a verdict wait of $(vnc gettext "$adv" "$wait")"
    vnc settext "$adv" "$wait" 2
    vnc press "$adv" OK
    vnc gone "$adv" 20 || fail "frozen: OK did not close the dialog"
    [ "$(setting "$case_dir/settings.json" verdictWaitSeconds)" = 2 ] ||
        fail "frozen: the verdict wait was stored as $(setting "$case_dir/settings.json" verdictWaitSeconds)"
    before=$(status)
    start_upload
    s=$(wait_final "$before" 300)
    rest=$(vnc gettext "$title" "Type again only slices:")
    case "$rest" in
        [2-9]-5|5) ;;
        *) fail "frozen: \"Type again only slices\" holds \"$rest\"" ;;
    esac
    [ "$s" = "Not verified - slices $rest were not confirmed (press Upload to type them again)." ] ||
        fail "frozen: status $s"
    log_has "NOT VERIFIED: the remote screen did not confirm slices $rest (confirmed: " ||
        fail "frozen: the log does not name slices $rest"
    log_has "the screen did not change while it was typed: the console takes no keys" ||
        fail "frozen: the log does not say why"
    kflog | tr -d '\r' | grep -F "Verified on the remote screen" >/dev/null &&
        fail "frozen: the log claims a verified file"
    # The slices before the frozen one were confirmed, and are the source's lines.
    first=${rest%%-*} n=0
    for i in $(seq 1 $((first - 1))); do
        [ -f "$case_dir/out/$(vnc gettext "$title" "Remote file:").p0$i" ] && n=$((n + 1))
    done
    [ "$n" = $((first - 1)) ] || fail "frozen: $n of the $((first - 1)) confirmed slices were saved"
    pass "a frozen console: not verified, slices $rest named and offered"
    stop_case
}

setup_prefix
start=$SECONDS
lossy_case
frozen_case
echo "the watch cases took $((SECONDS - start)) s"
finish
