#!/usr/bin/env bash
# keyferry.exe's advanced-settings dialog and its two help windows under Wine,
# inside the X server that xvfb-run started, driven by fakevnc.exe: what OK
# and Cancel do to settings.json, the stop-key warning, and Copy in the help
# windows. Screenshots go to build/screenshots.
#
# usage: keyferry_dialogs_gui_test.sh KEYFERRY_EXE FAKEVNC_EXE WORK_DIR SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/gui_lib.sh"

mkdir -p "$3"
keyferry=$(abs "$1") fake=$(abs "$2") work=$(abs "$3") src=$(abs "$4")
shots=$src/build/screenshots
title="keyferry $KF_VERSION"
adv="Advanced settings"

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
failures=0
mkdir -p "$work" "$shots"

# start_case NAME SETTINGS_JSON [ARGS...]: keyferry.exe in a folder of its own.
start_case() {
    case_dir=$work/$1
    rm -rf "$case_dir"
    mkdir -p "$case_dir"
    cp "$keyferry" "$case_dir/keyferry.exe"
    printf '%s' "$2" >"$case_dir/settings.json"
    (cd "$case_dir" && w keyferry.exe "${@:3}" >"$case_dir/keyferry.log" 2>&1 &)
    vnc wait "$title" 60 || fail "$1: keyferry did not open"
}

stop_keyferry() {
    close_window "$title" || fail "keyferry did not close"
}

open_advanced() {
    vnc press "$title" "Advanced..."
    # A loaded machine can take a while to build the dialog.
    vnc wait "$adv" 45 || fail "no advanced-settings dialog"
}

# close_advanced BUTTON
close_advanced() {
    vnc press "$adv" "$1"
    vnc gone "$adv" 20 || fail "$1 did not close the dialog"
}

settings_file() { printf '%s/settings.json' "$case_dir"; }
file_state() { stat -c '%y %s' "$(settings_file)"; md5sum <"$(settings_file)"; }

# --- OK stores, reopening shows, Cancel writes nothing ----------------------
advanced_case() {
    # 50 ms for vim is below the bound: it is read as 900.
    start_case advanced '{"charGapMs": 12, "vimStartMs": 50}'
    open_advanced
    [ "$(vnc gettext "$adv" "Delay between characters:")" = "12 ms" ] ||
        fail "advanced: the character delay shows $(vnc gettext "$adv" "Delay between characters:")"
    [ "$(vnc gettext "$adv" "For vim to come up:")" = "900 ms" ] ||
        fail "advanced: the vim wait shows $(vnc gettext "$adv" "For vim to come up:")"
    vnc settext "$adv" "Delay between characters:" 25
    vnc select "$adv" Payload 2 || fail "advanced: no drop-down list in Payload"
    vnc select "$adv" "Text files:" 3 || fail "advanced: no route list"
    vnc check "$adv" "Split the payload into files of at most" on || fail "advanced: cannot tick slicing"
    vnc settext "$adv" "Split the payload into files of at most" 4096
    close_advanced OK
    local f
    f=$(settings_file)
    [ "$(setting "$f" charGapMs)" = 25 ] && [ "$(setting "$f" compress)" = '"never"' ] &&
        [ "$(setting "$f" slices)" = true ] && [ "$(setting "$f" sliceBytes)" = 4096 ] &&
        [ "$(setting "$f" vimStartMs)" = 900 ] && [ "$(setting "$f" route)" = '"fewest"' ] ||
        fail "advanced: OK wrote $(cat "$f")"

    open_advanced
    [ "$(vnc gettext "$adv" "Delay between characters:")" = "25 ms" ] ||
        fail "advanced: reopened, the delay shows $(vnc gettext "$adv" "Delay between characters:")"
    [ "$(vnc selected "$adv" Payload)" = "2 never - send the raw bytes base64 encoded" ] ||
        fail "advanced: reopened, the list shows $(vnc selected "$adv" Payload)"
    [ "$(vnc selected "$adv" "Text files:")" = "3 fewest - the route that types fewer characters" ] ||
        fail "advanced: reopened, the route list shows $(vnc selected "$adv" "Text files:")"
    [ "$(vnc checked "$adv" "Split the payload into files of at most")" = on ] ||
        fail "advanced: reopened, slicing is off"
    [ "$(vnc gettext "$adv" "Split the payload into files of at most")" = "4096 bytes" ] ||
        fail "advanced: reopened, the slice size shows $(vnc gettext "$adv" "Split the payload into files of at most")"
    shot keyferry-advanced-settings "$adv" || fail "advanced: no screenshot"
    fits "$adv"
    local minimize="Minimize the main window while typing (progress window off)"
    [ "$(vnc enabled "$adv" "$minimize")" = off ] || fail "advanced: minimizing offered with the progress window on"
    vnc check "$adv" "Show the small progress window on top (never takes the focus)" off
    [ "$(vnc enabled "$adv" "$minimize")" = on ] || fail "advanced: minimizing greyed with the progress window off"
    vnc check "$adv" "Show the small progress window on top (never takes the focus)" on
    pass "OK stores the settings and the dialog shows them again"

    local before
    before=$(file_state)
    vnc settext "$adv" "Delay between characters:" 40
    vnc check "$adv" "Send Ctrl+C before the first command (clears a half typed line)" off
    vnc select "$adv" Payload 1
    close_advanced Cancel
    [ "$(file_state)" = "$before" ] || fail "advanced: Cancel changed settings.json"
    open_advanced
    [ "$(vnc gettext "$adv" "Delay between characters:")" = "25 ms" ] ||
        fail "advanced: after Cancel the delay shows $(vnc gettext "$adv" "Delay between characters:")"
    close_advanced Cancel
    pass "Cancel writes nothing and keeps nothing"
}

# refused_key KEY REASON: OK with KEY as stop key gives the warning box with
# REASON and leaves the dialog open; nothing is stored.
refused_key() {
    local box before
    before=$(setting "$(settings_file)" stopKey)
    open_advanced
    vnc settext "$adv" "Stop key (single key, e.g. f9):" "$1"
    vnc press "$adv" OK
    if vnc wait =keyferry 20; then
        box=$(vnc texts =keyferry)
        grep -Fx "The stop key \"$1\" cannot be used:" <<<"$box" >/dev/null &&
            grep -Fx -- "$2" <<<"$box" >/dev/null || fail "stop key $1: the box says $box"
        vnc press =keyferry OK
        vnc gone =keyferry 10 || fail "stop key $1: the box did not close"
    else
        fail "stop key: no warning box for $1"
    fi
    vnc wait "$adv" 5 || fail "stop key $1: the dialog closed"
    close_advanced Cancel
    [ "$(setting "$(settings_file)" stopKey)" = "$before" ] ||
        fail "stop key $1: stored $(setting "$(settings_file)" stopKey)"
}

# --- stop keys: "Esc" is refused with a warning, "esc" becomes f9 ------------
stop_key_case() {
    local f
    f=$(settings_file)
    refused_key Esc "Esc cannot be the stop key: the plan sends it itself to leave vim's insert mode"
    refused_key zz 'unknown key name "zz"'
    refused_key enter '"enter" cannot be the stop key: the plan types it itself; use a function key (f1 to f12)'
    pass "Esc, zz and enter as stop key are refused and the dialog stays open"

    open_advanced
    vnc settext "$adv" "Stop key (single key, e.g. f9):" esc
    close_advanced OK
    vnc wait =keyferry 3 && fail "stop key: a warning box for esc"
    [ "$(setting "$f" stopKey)" = '"f9"' ] || fail "stop key: esc stored as $(setting "$f" stopKey)"
    pass "esc as stop key is bounded to f9 without a warning"
}

# help_case BUTTON TITLE SCREENSHOT FIRST_LINE LINES: the window shows the
# text, Copy puts it on the clipboard with CR LF line ends, Close closes.
help_case() {
    local clip=$case_dir/clipboard.bin shown lines
    vnc press "$title" "$1"
    vnc wait "$2" 20 || { fail "help: no window \"$2\""; return; }
    shot "$3" "$2" || fail "help: no screenshot of \"$2\""
    shown=$(vnc log "$2")
    vnc press "$2" Copy
    copied() { w "$fake" clipboard >"$clip" 2>/dev/null && [ "$(tr -d '\r' <"$clip")" = "$shown" ]; }
    wait_for copied || fail "help: the clipboard does not hold the text of \"$2\""
    [ "$(tr -cd '\n' <"$clip" | wc -c)" = "$(grep -c $'\r$' "$clip")" ] && grep -q $'\r$' "$clip" ||
        fail "help: the copied lines of \"$2\" do not end with CR LF"
    [ "$(head -n1 "$clip" | tr -d '\r')" = "$4" ] || fail "help: \"$2\" starts with $(head -n1 "$clip")"
    lines=$(awk 'END { print NR }' "$clip")
    [ "$lines" = "$5" ] || fail "help: \"$2\" has $lines lines, not $5"
    help_text=$shown
    vnc press "$2" Close
    vnc gone "$2" 10 || fail "help: Close did not close \"$2\""
    pass "help window \"$2\": shown, copied with CR LF, closed"
}

# keyferry -h shows the typing page's help text in a box.
command_line_help() {
    local dir=$work/cmdline box
    mkdir -p "$dir"
    (cd "$dir" && w "$keyferry" -h >/dev/null 2>&1 &)
    if vnc wait =keyferry 30; then
        box=$(vnc texts =keyferry)
        [[ "$box" == *"$help_text"* ]] || fail "keyferry -h does not show the help window's text"
        vnc press =keyferry OK
        vnc gone =keyferry 10 || fail "keyferry -h: the box did not close"
        pass "keyferry -h shows the same help text"
    else
        fail "keyferry -h: no box"
    fi
}

# The keystroke count in the typing page's info line.
keystrokes() { vnc texts "$title" | tr '\n' ' ' | sed -n 's/.* \([0-9][0-9]*\) keystrokes, .*/\1/p'; }

# --- slicing turned on changes the typing page's plan at once; "F10" ------
slices_case() {
    local text=$work/lines.txt before after
    seq -f 'line %02g of a text that is typed in slices' 1 30 >"$text"
    start_case slices '{}' "$(winpath "$text")"
    planned() { [ -n "$(keystrokes)" ]; }
    wait_for planned || fail "slices: no info line for $text: $(vnc texts "$title")"
    before=$(keystrokes)
    open_advanced
    vnc check "$adv" "Split the payload into files of at most" on || fail "slices: cannot tick slicing"
    vnc settext "$adv" "Split the payload into files of at most" 256
    close_advanced OK
    changed() { [ "$(keystrokes)" != "$before" ]; }
    wait_for changed
    after=$(keystrokes)
    [ -n "$before" ] && [ -n "$after" ] && [ "$after" -gt "$before" ] ||
        fail "slices: keystrokes ${before:-none} before, ${after:-none} after"
    [ "$(setting "$(settings_file)" slices)" = true ] &&
        [ "$(setting "$(settings_file)" sliceBytes)" = 256 ] || fail "slices: OK wrote $(cat "$(settings_file)")"
    pass "slices of 256 bytes: the info line names $after keystrokes instead of $before"

    refused_key F10 'unknown key name "F10"'
    pass "F10 in capitals as stop key gives the warning with the key-name error"
    stop_keyferry
}

# --- a restart shows the remembered file; a click point off every screen ---
remembered_case() {
    local hello
    hello=$(json_str "$(winpath "$src/tests/data/hello.txt")")
    start_case remembered "{\"lastFile\": $hello, \"x\": -5000, \"y\": 300, \"readySeconds\": 1}"
    described() { [ "$(vnc gettext "$title" "MD5:")" = 9bc23f891270ea61afa0bf7c1ac7ab57 ]; }
    wait_for described || fail "remembered: the md5 field shows $(vnc gettext "$title" "MD5:")"
    vnc texts "$title" | grep -F "ASCII text, typed directly" >/dev/null ||
        fail "remembered: no info line for the remembered file"
    vnc press "$title" Upload
    if vnc wait "Nothing was typed" 20; then
        vnc texts "Nothing was typed" | grep -F "the terminal point -5000,300 is outside every screen" >/dev/null ||
            fail "off screen: the box says $(vnc texts "Nothing was typed")"
        vnc press "Nothing was typed" OK
    else
        fail "off screen: no error box"
    fi
    pass "a restart describes the remembered file; a click point off every screen is refused"
    stop_keyferry
}

# --- an upload never starts without a stop key that works -------------------
unusable_stop_key_case() {
    start_case badkey '{"stopKey": "zz", "readySeconds": 1}' "$src/tests/data/hello.txt"
    vnc press "$title" Upload
    if vnc wait "Nothing was typed" 20; then
        vnc texts "Nothing was typed" | grep -F 'the stop key "zz" cannot be used: unknown key name "zz"' >/dev/null ||
            fail "unusable stop key: the box says $(vnc texts "Nothing was typed")"
        vnc press "Nothing was typed" OK
    else
        fail "unusable stop key: no error box"
    fi
    vnc wait keyferry 1 >/dev/null 2>&1
    [ "$(status)" = "Ready." ] || fail "unusable stop key: status $(status)"
    pass "Upload refuses to start with a stop key that cannot work"
    stop_keyferry
}

setup_prefix
help_text=
advanced_case
stop_key_case
help_case Help "keyferry - how it works" keyferry-help "What this program does" 108
stop_keyferry
[ -n "$help_text" ] && command_line_help
start_case sftp-help '{"lastTab": 1}'
help_case Help "keyferry - SFTP uploads" keyferry-sftp-help "When to use this page" 148
stop_keyferry
slices_case
unusable_stop_key_case
remembered_case
finish
