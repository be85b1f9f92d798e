#!/bin/bash
# Captures the screens of tests/data/watch through a real chain: bash in an
# xterm on an Xvnc display, seen through a TigerVNC viewer on a second Xvnc
# display. Every key goes through the viewer; the check is the one in
# tests/data/watch/check.sh, as the program types it. Each capture is the
# viewer's window, a binary PPM compressed with gzip, named after what it shows
# and the reading it must give.
#   tools/watch_capture.sh [OUT_DIR]      (needs Xvnc, xtigervncviewer, xterm,
#                                          xdotool, ImageMagick; displays :70 :71)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/data/watch}
check=$here/tests/data/watch/check.sh
srv=70 view=71 port=5970
work=$(mktemp -d /tmp/kf-watch-capture.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

waitfor() { # waitfor SECONDS COMMAND...: polls until the command succeeds
    local n=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        n=$((n - 1))
        [ $n -gt 0 ] || { echo "timed out: $*" >&2; return 1; }
        sleep 0.1
    done
}

Xvnc :$srv -SecurityTypes None -localhost -rfbport $port -geometry 640x400 -depth 24 \
    -AlwaysShared -nolisten tcp >"$work/xvnc-srv.log" 2>&1 &
pids+=($!)
Xvnc :$view -SecurityTypes None -rfbport -1 -geometry 800x500 -depth 24 -nolisten tcp \
    >"$work/xvnc-view.log" 2>&1 &
pids+=($!)
waitfor 10 xdpyinfo -display :$srv
waitfor 10 xdpyinfo -display :$view
DISPLAY=:$srv xset r off
DISPLAY=:$view xset r off

# The remote account: a home with a few files to check and to list.
home=$work/home
mkdir -p "$home/bin" "$home/src" "$home/docs"
printf 'hello, remote\n' >"$home/good.txt"
printf 'int main(void) {\n    /* a comment */\n    return printf("%%d\\n", 42);\n}\n' >"$home/main.c"
for f in run.sh build.sh deploy; do printf '#!/bin/sh\n' >"$home/$f" && chmod +x "$home/$f"; done
good=$(md5sum <"$home/good.txt" | cut -c1-32)
# Debian's coloured prompt: green and blue text right under the picture.
cat >"$home/.bashrc" <<'EOF'
PS1='\[\033[01;32m\]user@remote\[\033[00m\]:\[\033[01;34m\]\w\[\033[00m\]\$ '
EOF

viewer=
viewerPid=
startViewer() { # startViewer OPTIONS...
    DISPLAY=:$view xtigervncviewer -SecurityTypes None -Shared -ViewOnly=0 -AcceptClipboard=0 \
        -SendClipboard=0 -SendPrimary=0 "$@" 127.0.0.1::$port >"$work/viewer.log" 2>&1 &
    viewerPid=$!
    waitfor 15 env DISPLAY=:$view xdotool search --name ' - TigerVNC$'
    viewer=$(DISPLAY=:$view xdotool search --name ' - TigerVNC$' | head -1)
    DISPLAY=:$view xdotool windowfocus --sync "$viewer"
    sleep 1
}
stopViewer() {
    kill "$viewerPid" 2>/dev/null || true
    wait "$viewerPid" 2>/dev/null || true
}

termPid=
terms=0
startTerm() { # startTerm XTERM_OPTIONS...
    terms=$((terms + 1))
    local title=kf-term-$terms w
    (cd "$home" && HOME=$home DISPLAY=:$srv exec xterm -T $title -geometry 72x22+12+8 "$@" \
        -e bash -i) &
    termPid=$!
    waitfor 10 env DISPLAY=:$srv xdotool search --onlyvisible --name "^$title\$"
    w=$(DISPLAY=:$srv xdotool search --onlyvisible --name "^$title\$" | head -1)
    DISPLAY=:$srv xdotool windowfocus --sync "$w"
    sleep 0.5
    type "$(cat "$check")"
}
stopTerm() {
    kill "$termPid" 2>/dev/null || true
    wait "$termPid" 2>/dev/null || true
}

type() { # type TEXT: keys through the viewer, then Enter
    DISPLAY=:$view xdotool type --delay 8 --window "$viewer" -- "$1"
    DISPLAY=:$view xdotool key --window "$viewer" Return
    sleep 0.3
}

shoot() { # shoot NAME [CONVERT_OPTIONS...]: the viewer window as NAME.ppm.gz
    local name=$1
    shift
    sleep 1.5
    if [ $# -gt 0 ]; then
        import -display :$view -window "$viewer" "$work/shot.png"
        convert "$work/shot.png" "$@" "$work/shot.jpg"
        convert "$work/shot.jpg" -depth 8 ppm:- | gzip -9n >"$out/$name.ppm.gz"
    else
        import -display :$view -window "$viewer" -depth 8 ppm:- | gzip -9n >"$out/$name.ppm.gz"
    fi
    echo "$name"
}

verdicts() { # verdicts PREFIX PHASES...: ok and damaged screens of these phases
    local prefix=$1 p
    shift
    for p in "$@"; do
        type "kfv $p $good good.txt"
        shoot "$prefix-ok-$p"
        type "kfv $p 0123456789abcdef0123456789abcdef good.txt"
        shoot "$prefix-damaged-$p"
    done
}

negatives() { # negatives PREFIX: coloured screens that hold no picture
    local prefix=$1
    type "clear; ls --color=always -F; ls --color=always -F /usr/bin | head -8"
    shoot "$prefix-ls-none"
    # The picture with its lower blue rows missing.
    type "printf '\\033[H\\033[2J\\033[44m\\033[K\\n\\033[42m\\033[K\\n\\033[K\\n\\033[K\\n\\033[K\\n\\033[0m'"
    shoot "$prefix-halfpainted-none"
    type "vim -c 'syntax on' main.c"
    shoot "$prefix-vim-none"
    DISPLAY=:$view xdotool key --window "$viewer" Escape
    sleep 0.3
    type ":q!"
}

solarized=(-xrm 'XTerm*color1: #dc322f' -xrm 'XTerm*color2: #859900' -xrm 'XTerm*color4: #268bd2')
console=(-xrm 'XTerm*color1: #aa0000' -xrm 'XTerm*color2: #00aa00' -xrm 'XTerm*color4: #0000aa')
tango=(-xrm 'XTerm*color1: #cc0000' -xrm 'XTerm*color2: #4e9a06' -xrm 'XTerm*color4: #3465a4')

# Default viewer settings: every phase, dark and light, small and large fonts.
startViewer
startTerm -bg black -fg white -fn 6x13
verdicts default-dark-6x13 0 1 2
type "kfv 1 $good missing.txt"
shoot default-dark-6x13-missing-damaged-1
type "kfv 2 $good"
shoot default-dark-6x13-noname-damaged-2
# Keys typed after the picture, before the next command runs.
type "kfv 0 $good good.txt"
DISPLAY=:$view xdotool type --delay 8 --window "$viewer" -- "vim 'next file.txt' +'set nofixeol noeol'"
shoot default-dark-6x13-typedafter-ok-0
DISPLAY=:$view xdotool key --window "$viewer" ctrl+u
# A picture pushed up by two rows of later output: its first rows are gone,
# so it must not pass for a picture of fewer rows (without its mark row it
# would look like one).
type "kfv 2 $good good.txt"
type "seq 1 14"
shoot default-dark-6x13-scrolled-none
negatives default-dark-6x13
stopTerm
startTerm -bg white -fg black -fn 10x20
verdicts default-light-10x20 0 1 2
negatives default-light-10x20
stopTerm
startTerm -bg black -fg white -fn 5x7
verdicts default-dark-5x7 0 2
stopTerm
startTerm -bg white -fg black -fa Monospace -fs 6
verdicts default-light-mono6 1 2
stopTerm
startTerm -bg '#002b36' -fg '#839496' -fa Monospace -fs 14 "${solarized[@]}"
verdicts default-solarized-mono14 0 1
stopTerm
startTerm -bg black -fg '#aaaaaa' -fn 8x16 "${console[@]}"
verdicts default-console-8x16 1 2
stopTerm
stopViewer

# 8 colours.
startViewer -AutoSelect=0 -FullColor=0 -LowColorLevel=0
startTerm -bg black -fg white -fn 6x13
verdicts eight-dark-6x13 0 1 2
negatives eight-dark-6x13
stopTerm
startTerm -bg '#002b36' -fg '#839496' -fn 9x15 "${solarized[@]}"
verdicts eight-solarized-9x15 1 2
stopTerm
startTerm -bg white -fg black -fa Monospace -fs 6
verdicts eight-light-mono6 0
stopTerm
startTerm -bg white -fg black -fn 10x20 "${tango[@]}"
verdicts eight-tango-10x20 2
negatives eight-tango-10x20
stopTerm
stopViewer

# JPEG at the lowest quality the viewer offers, and a capture of it encoded
# again at quality 1.
startViewer -AutoSelect=0 -FullColor=1 -PreferredEncoding=Tight -QualityLevel=0
startTerm -bg black -fg white -fn 6x13
verdicts jpeg0-dark-6x13 0 1 2
negatives jpeg0-dark-6x13
type "kfv 1 $good good.txt"
shoot jpeg0q1-dark-6x13-ok-1 -quality 1
type "kfv 2 0123456789abcdef0123456789abcdef good.txt"
shoot jpeg0q1-dark-6x13-damaged-2 -quality 1
stopTerm
startTerm -bg white -fg black -fa Monospace -fs 14
verdicts jpeg0-light-mono14 1 2
type "kfv 0 $good good.txt"
shoot jpeg0q1-light-mono14-ok-0 -quality 1
stopTerm
startTerm -bg '#2e3436' -fg '#d3d7cf' -fn 5x7 "${tango[@]}"
verdicts jpeg0-tango-5x7 0
# At cells 7 pixels high, quality 1 narrows the one-row mark to 3 pixels and
# bleeds the lower block into the prompt row: heights no longer say the phase
# (read as they are, they say 1), so the picture must read as none.
type "kfv 2 $good good.txt"
shoot jpeg0q1-tango-5x7-smearedok2-none -quality 1
type "clear; ls --color=always -F; ls --color=always -F /usr/bin | head -8"
shoot jpeg0q1-tango-5x7-ls-none -quality 1
stopTerm
stopViewer
