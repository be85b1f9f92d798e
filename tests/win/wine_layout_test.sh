#!/usr/bin/env bash
# The Windows input sink under Wine with a German keyboard map on the X
# display: ferrycon.exe types into a Wine window, which receives the
# characters as the German map makes them (y and z swapped, other shifted
# characters). Xvfb ignores keymap changes, so the display is an Xvnc
# without a network port.
#
# usage: wine_layout_test.sh FERRYCON_EXE FAKEVNC_EXE WORK_DIR SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/gui_lib.sh"

mkdir -p "$3"
ferrycon=$(abs "$1") fake=$(abs "$2") work=$(abs "$3") src=$(abs "$4")
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
failures=0
shots=$work

display=
for n in $(seq 71 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=:$n
        break
    fi
done
[ -n "$display" ] || { echo "FAIL: no free display number"; exit 1; }
Xvnc "$display" -rfbport -1 -SecurityTypes None -geometry 1280x1024 -depth 24 >"$work/xvnc.log" 2>&1 &
xvnc=$!
cleanup() {
    wineserver -k 2>/dev/null
    kill "$xvnc" 2>/dev/null
    wait "$xvnc" 2>/dev/null
}
trap cleanup EXIT
export DISPLAY=$display
wait_for xset q || { echo "FAIL: the X server did not start: $(cat "$work/xvnc.log")"; exit 1; }
setxkbmap de || fail "setxkbmap de"
# A late key-up would turn into auto-repeat.
xset r off

setup_prefix
(cd "$work" && w "$fake" textwin "$(winpath "$work/got.txt")" 100 100 600 300 >/dev/null 2>&1 &)
wait_for w "$fake" rect "Text window - test" || fail "the text window did not open"

# Wine reads the German map from the X server but reports the US layout; it
# makes the shifted characters and y/z right and has no answer for AltGr
# ones. A plan needs "|" (in vim's :%d|set), so it is refused whole, before
# the first key, naming what cannot be typed.
printf 'hello\n' >"$work/hello.txt"
: >"$work/got.txt"
(cd "$work" && w "$ferrycon" type -file "$(winpath "$work/hello.txt")" -title "Text window" \
    -ready 0 >"$work/type.log" 2>&1)
rc=$?
msg=$(tr -d '\r' <"$work/type.log")
[ "$rc" = 3 ] || fail "a plan with AltGr characters: exit code $rc ($msg)"
grep -F "cannot type" <<<"$msg" | grep -F '"|"' >/dev/null ||
    fail "the refusal does not name \"|\": $msg"
[ ! -s "$work/got.txt" ] || fail "keys were typed before the refusal: $(od -c <"$work/got.txt" | head -3)"
[ "$failures" = 0 ] && pass "a plan the German map cannot make is refused before the first key"

# What the map can make arrives exactly, in German key positions.
if w "$ferrycon" help 2>/dev/null | grep -F -- "-raw" >/dev/null; then
    # Not ( and ): Wine confirms neither key for them under this map, so
    # they are refused as the AltGr characters are.
    text='y z Y Z < > # + " $ % & / = ? * _ : ; ! '"'"' -'
    printf '%s\n' "$text" >"$work/chars.txt"
    (cd "$work" && w "$ferrycon" type -raw -file "$(winpath "$work/chars.txt")" \
        -title "Text window" -ready 0 >"$work/raw.log" 2>&1)
    rc=$?
    [ "$rc" = 0 ] || fail "type -raw: exit code $rc: $(tr -d '\r' <"$work/raw.log" | tail -3)"
    if [ "$(tr -d '\r' <"$work/got.txt")" = "$text" ]; then
        pass "typed exactly through a German keyboard map: $text"
    else
        fail "the window received: $(od -c <"$work/got.txt" | head -8)"
    fi
fi
finish
