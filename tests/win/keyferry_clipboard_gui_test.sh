#!/usr/bin/env bash
# keyferry.exe's clipboard hotkey under Wine, inside the X server that
# xvfb-run started: with the main window minimised, the hotkey pressed through
# the X server types the clipboard into a stand-in window (fakevnc.exe's text
# window, which records what it receives), also when another window came to
# the front while its question was open; the questions before a risky text,
# the refusal of characters the layout lacks, and changing the hotkey in the
# advanced dialog (refused while another program holds it).
#
# usage: keyferry_clipboard_gui_test.sh KEYFERRY_EXE FAKEVNC_EXE WORK_DIR SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/gui_lib.sh"

mkdir -p "$3"
keyferry=$(abs "$1") fake=$(abs "$2") work=$(abs "$3") src=$(abs "$4")
shots=$src/build/screenshots
title="keyferry $KF_VERSION"
adv="Advanced settings"
textwin="Text window - test"
ask="Type the clipboard"
refused="Nothing was typed"
got=$work/got.txt

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
failures=0
mkdir -p "$work" "$shots"

# clip TEXT: puts TEXT on the clipboard byte for byte (printf's escapes).
clip() {
    printf "$1" >"$work/clip.txt"
    vnc setclipboard "$(winpath "$work/clip.txt")" || fail "cannot set the clipboard"
}

# hotkey [KEYS]: the text window in front, then KEYS through the X server.
hotkey() {
    vnc front "$textwin" || fail "the text window did not come to the front"
    xdotool key --delay 0 "${1:-ctrl+alt+v}"
}

# received TEXT [SECONDS]: the text window got exactly TEXT (printf's escapes).
received() {
    local want
    want=$(printf "$1"; printf x)
    for _ in $(seq 1 $((${2:-30} * 2))); do
        [ "$(cat "$got"; printf x)" = "$want" ] && return 0
        sleep 0.5
    done
    return 1
}

# box_says TITLE TEXT: a box TITLE is shown and holds TEXT.
box_says() {
    vnc wait "=$1" 20 || { fail "no box \"$1\" ($2)"; return 1; }
    vnc texts "=$1" | grep -F -- "$2" >/dev/null || { fail "the box \"$1\" says $(vnc texts "=$1")"; return 1; }
}

# answer TITLE BUTTON: presses a button of a message box (Wine writes "&Yes").
answer() {
    vnc press "=$1" "&$2" || vnc press "=$1" "$2" || fail "no button $2 in \"$1\""
    vnc gone "=$1" 10 || fail "\"$1\" did not close"
}

setup_prefix
case_dir=$work/keyferry
rm -rf "$case_dir"
mkdir -p "$case_dir"
cp "$keyferry" "$case_dir/keyferry.exe"
printf '{"charGapMs": 5}' >"$case_dir/settings.json"
(cd "$case_dir" && w keyferry.exe >"$case_dir/keyferry.log" 2>&1 &)
vnc wait "$title" 60 || fail "keyferry did not open"
wait_for log_has "Ctrl+Alt+V types the clipboard's text into the window in front." ||
    fail "no hotkey at start: $(kflog | tr -d '\r' | tail -3)"
: >"$got"
(cd "$work" && w "$fake" textwin "$(winpath "$got")" 300 200 600 300 >/dev/null 2>&1 &)
vnc wait "$textwin" 30 || fail "the text window did not open"
viewer="VNC Viewer - test"
rm -rf "$work/viewer"
mkdir -p "$work/viewer"
(cd "$work" && w "$fake" viewer "$(winpath "$work/viewer")" 40 600 500 300 >/dev/null 2>&1 &)
vnc wait "$viewer" 30 || fail "the other window did not open"
vnc minimize "$title"

# --- one line with a shell's special characters, the main window minimised --
line='echo "a b" | tr a-z A-Z && printf %%s\\\\n $HOME {x,y} \\\\ ~ `id` 50%%'
clip "$line\r\n"
hotkey
if received "$line\n"; then
    pass "the hotkey typed one line exactly, its CRLF as one Enter, with keyferry minimised"
else
    fail "one line: the window received $(od -c <"$got" | head -5)"
fi
[ "$(status)" = "The clipboard was typed." ] || fail "one line: status $(status)"
vnc wait "=$ask" 1 && fail "one line: a question was asked"

# --- several lines: the question; No types nothing, Yes types them ----------
: >"$got"
clip 'cd /tmp\r\nls -l | wc -l\necho done\r\n'
hotkey
if box_says "$ask" "The clipboard holds 3 lines. Every line end is typed as Enter"; then
    vnc texts "=$ask" | grep -F "Type it into \"$textwin\" now?" >/dev/null ||
        fail "lines: the question does not name the window: $(vnc texts "=$ask")"
    shot keyferry-clipboard-question "=$ask" || fail "lines: no screenshot"
    answer "$ask" No
    sleep 3
    [ -s "$got" ] && fail "No typed: $(od -c <"$got" | head -3)"
    log_has "The clipboard was not typed (answered No)." || fail "No: no log line"
    pass "three lines: the question names them and the window; No types nothing"
fi
hotkey
if box_says "$ask" "The clipboard holds 3 lines."; then
    # Another window in front meanwhile: the text still goes where the hotkey was pressed.
    vnc front "$viewer" || fail "lines: the other window did not come to the front"
    answer "$ask" Yes
    if received 'cd /tmp\nls -l | wc -l\necho done\n'; then
        pass "after Yes the lines went to the window that had the focus, one Enter each"
    else
        fail "Yes: the window received $(od -c <"$got" | head -5); in front: $(vnc foreground)"
    fi
    [ -s "$work/viewer/events.log" ] && fail "Yes: keys went to the other window: $(head -3 "$work/viewer/events.log")"
fi

# --- a long text: the file route is suggested --------------------------------
: >"$got"
clip "$(head -c 2100 /dev/zero | tr '\0' x)"
hotkey
if box_says "$ask" "The clipboard holds 2100 characters"; then
    vnc texts "=$ask" | grep -F "Upload on the typing page" >/dev/null ||
        fail "long: no file route in $(vnc texts "=$ask")"
    answer "$ask" No
    sleep 1
    [ -s "$got" ] && fail "long: No typed $(wc -c <"$got") bytes"
    pass "2100 characters: the question suggests the file route"
fi

# --- characters the layout lacks: refused, named, nothing typed -------------
: >"$got"
clip 'caf\xc3\xa9 \xe2\x82\xac5'
hotkey
if box_says "$refused" 'cannot type "é" and "€"; nothing was typed'; then
    answer "$refused" OK
    sleep 1
    [ -s "$got" ] && fail "lacking characters: typed $(od -c <"$got" | head -3)"
    pass "characters the layout lacks are named and nothing is typed"
fi

# --- pressed while keyferry itself is in front --------------------------------
vnc front "$title"
xdotool key --delay 0 ctrl+alt+v
wait_for log_has "Ctrl+Alt+V was pressed while keyferry had the focus; nothing was typed." ||
    fail "own window: no log line"

# --- a hotkey another program holds is refused in the dialog ----------------
(cd "$work" && w "$fake" holdhotkey ctrl+alt+k >"$work/holder.log" 2>&1 &)
held() { grep -q held "$work/holder.log"; }
wait_for held || fail "the hotkey holder did not start: $(cat "$work/holder.log")"
vnc press "$title" "Advanced..."
vnc wait "$adv" 45 || fail "no advanced-settings dialog"
field="Type the clipboard (hotkey):"
[ "$(vnc gettext "$adv" "$field")" = "ctrl+alt+v" ] || fail "the dialog shows $(vnc gettext "$adv" "$field")"
fits "$adv"
vnc settext "$adv" "$field" "ctrl+alt+k"
vnc press "$adv" OK
if box_says keyferry 'The hotkey "ctrl+alt+k" cannot be used:'; then
    vnc texts =keyferry | grep -F "the system refused Ctrl+Alt+K" >/dev/null ||
        fail "held hotkey: the box gives no reason: $(vnc texts =keyferry)"
    answer keyferry OK
    vnc wait "$adv" 5 || fail "held hotkey: the dialog closed"
    [ "$(setting "$case_dir/settings.json" clipboardHotkey)" = '"ctrl+alt+k"' ] &&
        fail "held hotkey: stored"
    pass "a hotkey another program holds is refused and the dialog stays open"
fi
vnc settext "$adv" "$field" " Ctrl+Alt+J "
vnc press "$adv" OK
vnc gone "$adv" 20 || fail "OK with a free hotkey did not close the dialog"
[ "$(setting "$case_dir/settings.json" clipboardHotkey)" = '"Ctrl+Alt+J"' ] ||
    fail "the new hotkey was stored as $(setting "$case_dir/settings.json" clipboardHotkey)"
: >"$got"
clip 'new key'
# Nothing of the clipboard command may happen on the old hotkey, not even a refusal.
heard() { kflog | tr -d '\r' | grep -c -e clipboard -e "Ctrl+Alt+V was pressed"; }
before=$(heard)
hotkey ctrl+alt+v
sleep 2
[ -s "$got" ] && fail "the old hotkey still types: $(od -c <"$got" | head -3)"
[ "$(heard)" = "$before" ] || fail "the old hotkey still works: $(kflog | tr -d '\r' | tail -2)"
hotkey ctrl+alt+j
received 'new key' && pass "the new hotkey types and the old one is released" ||
    fail "new hotkey: the window received $(od -c <"$got" | head -3)"

close_window "$textwin"
close_window "$viewer"
close_window "Hotkey holder - test"
close_window "$title" || fail "keyferry did not close"
finish
