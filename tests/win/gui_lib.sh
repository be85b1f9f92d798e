# Helpers shared by the scripts that drive keyferry.exe under Wine. Sourced;
# the functions read these variables of the caller when they run:
#   src    the source tree          work   the script's own folder
#   fake   fakevnc.exe              title  the main window's title
#   shots  the screenshot folder    failures  the count of failed checks

abs() { [ -n "$1" ] && (cd "$(dirname "$1")" && printf '%s/%s' "$(pwd)" "$(basename "$1")"); }
w() { "$src/tests/win/run-wine" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# fakevnc with its answer, without the carriage returns of the console.
vnc() { w "$fake" "$@" 2>/dev/null | tr -d '\r'; }
status() { vnc status "$title"; }
kflog() { w "$fake" log "$title" 2>/dev/null; }
# log_has TEXT: the log holds TEXT. grep reads all of it: with -q it could
# quit early and the writer's broken pipe would fail the pipeline.
log_has() { kflog | tr -d '\r' | grep -F -- "$1" >/dev/null; }

# Every program of the prefix runs inside one Wine desktop of the screen's
# size, which draws the window frames itself (there is no window manager).
setup_prefix() {
    w reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    w reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >/dev/null 2>&1
    # The desktop is made by the first program after this, with these values.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
}

# wait_for CMD... : retries CMD for up to 30 s.
wait_for() {
    for _ in $(seq 1 60); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    return 1
}

# wait_status TEXT [SECONDS]: until the status bar shows TEXT (default 60 s);
# prints the last status seen.
wait_status() {
    local s
    for _ in $(seq 1 $((${2:-60} * 2))); do
        s=$(status)
        [ "$s" = "$1" ] && break
        sleep 0.5
    done
    echo "$s"
}

# wait_final BEFORE SECONDS: waits until the status leaves BEFORE, then up to
# SECONDS until the caller's is_final accepts it; prints the last status seen.
wait_final() {
    local before=$1 s
    for _ in $(seq 1 40); do
        s=$(status)
        [ "$s" != "$before" ] && break
        sleep 0.25
    done
    for _ in $(seq 1 $(($2 * 2))); do
        s=$(status)
        is_final "$s" && break
        sleep 0.5
    done
    echo "$s"
}

# fits TITLE: every control of the window shows its whole text in its font.
fits() {
    local out
    out=$(vnc fit "$1") || fail "texts cut off in \"$1\": $(tr '\n' ';' <<<"$out")"
}

shot() {  # shot NAME WINDOW_TITLE
    local r
    r=$(vnc rect "$2") || return 1
    set -- "$1" $r
    import -window root -crop "${4}x${5}+${2}+${3}" +repage "$shots/$1.png"
}

# A JSON string holding the text.
json_str() {
    local s=${1//\\/\\\\}
    printf '"%s"' "${s//\"/\\\"}"
}

# The value of a top-level field in a settings.json as written, e.g. 25,
# "never" or true.
setting() {  # setting FILE NAME
    sed -n "s/^  \"$2\": \(.*\)\$/\1/p" "$1" | sed 's/,$//'
}

# close_window TITLE: asks the window to close until it is gone (30 s). One
# run of fakevnc can fail to start on a loaded machine, and a lost request
# must not read as a program that refuses to close.
close_window() {
    for _ in 1 2 3 4 5 6; do
        vnc close "$1" >/dev/null
        vnc gone "$1" 5 && return 0
    done
    return 1
}

finish() {
    wineserver -k 2>/dev/null
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed; screenshots in $shots"
}
