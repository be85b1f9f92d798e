#!/usr/bin/env bash
# Typed characters per route over a small fixed corpus: for each file, the
# keystrokes and the estimated time of the whole plan (default pace: 12 ms a
# character, 15 ms a line) when it is typed as text, as gzip + base64 and as
# plain base64, which route -route fewest takes, and what the per-slice md5
# check adds to a job cut into 8 KB slices.
# The corpus is made here, the same on every run of the same machine:
#   licences  the licence texts of /usr/share/common-licenses (ASCII text)
#   source    this project's sources at a fixed revision (git), cut to 150 KB
#   log       a generated syslog-like log (awk, fixed seed)
#   elf       a built program, stripped and cut to 200 KB
#   gz        the three above together, gzip -9 (already compressed)
# plus GPL-3 alone, the 35 KB licence of the route issue.
# Usage: bench/route_chars.sh [BUILD_DIR | path/to/ferrycon]   (default build/release)
set -euo pipefail

. "$(dirname "$0")/lib.sh"
root=$bench_root
ferrycon=$(bench_program "${1:-}" apps/ferrycon/ferrycon)
ferrycon=$(cd "$(dirname "$ferrycon")" && pwd)/$(basename "$ferrycon")
# The build folder the program lives in, for the ELF of the corpus.
build=$(cd "$(dirname "$ferrycon")/../.." && pwd)

bench_tmp route
cd "$tmp"

# --- the corpus
licences=/usr/share/common-licenses
if [ -f "$licences/GPL-3" ]; then
    # Form feeds and the odd accented name would make them binary: ASCII only.
    cat "$licences/GPL-3" "$licences/GPL-2" "$licences/LGPL-2.1" "$licences/Apache-2.0" |
        LC_ALL=C tr -cd '\11\12\40-\176' >licences.txt
    cp "$licences/GPL-3" gpl3.txt
else
    # Without base-files' licences: a text of the same kind, made up.
    awk 'BEGIN { for (i = 0; i < 1500; i++) printf "%d. The licensee may copy, modify and distribute the work, provided that this notice is kept.\n", i }' >licences.txt
fi

# The revision the figures in bench/README.md were taken at; the working
# tree's sources when this is no git checkout.
rev=4c8ce6bf0661c4f3b4de1f28dc5041ebba1ab721
if git -C "$root" cat-file -e "$rev" 2>/dev/null; then
    git -C "$root" archive "$rev" src | tar -xO >source.all
else
    find "$root/src" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort | xargs cat >source.all
fi
LC_ALL=C tr -cd '\11\12\40-\176' <source.all >source.ascii
head -c 150000 source.ascii >source.txt
rm source.all source.ascii

awk 'BEGIN {
    seed = 12345
    split("sshd cron kernel systemd dhclient nginx postfix", prog, " ")
    split("accepted publickey for admin|session opened for user root|connection closed by 10.0.0.|started daily apt upgrade|link eth0 up 1000 Mbps|GET /api/v1/items 200|message delivered to mailbox|timeout waiting for reply from 192.168.1.", msg, "|")
    t = 0
    for (i = 0; i < 2600; i++) {
        seed = (seed * 1103515245 + 12345) % 2147483648
        t += seed % 7
        p = prog[seed % 7 + 1]
        m = msg[int(seed / 7) % 8 + 1]
        printf "Dec 16 %02d:%02d:%02d host01 %s[%d]: %s%d\n", int(t / 3600) % 24, int(t / 60) % 60, t % 60, p, 1000 + seed % 30000, m, seed % 255
    }
}' >log.txt

elfsrc=""
for f in "$build/apps/unferry/unferry" "$build/apps/ferrycon/ferrycon" /bin/ls; do
    if [ -f "$f" ]; then elfsrc=$f; break; fi
done
cp "$elfsrc" elf.full
strip elf.full 2>/dev/null || true
head -c 200000 elf.full >elf.bin
rm elf.full

cat licences.txt source.txt log.txt | gzip -9 -n >data.gz

# --- one plan per file and route
# plan FILE ROUTE [OPTIONS...]: prints keystrokes, estimated seconds, codec
# and the restore command (from the human report, unescaped).
plan() {
    local file=$1 route=$2
    shift 2
    "$ferrycon" plan -file "$file" -remote r.sh -route "$route" -json "$@" >plan.json
    "$ferrycon" plan -file "$file" -remote r.sh -route "$route" "$@" >plan.txt
    local keys secs codec
    keys=$(grep -m1 '"keystrokes":' plan.json | tr -dc 0-9)
    secs=$(grep -m1 '"estimatedSeconds":' plan.json | sed 's/.*: *//; s/,$//')
    codec=$(grep -m1 '"codec":' plan.json | sed 's/.*: *"//; s/",$//')
    echo "$keys $secs $codec"
}
mmss() { awk -v s="$1" 'BEGIN { printf "%dm%02ds", int(s / 60), int(s) % 60 }'; }
# The restore command as typed (it may span lines): the JSON string with
# each escape counted as the one character it stands for.
thenType() {
    grep -m1 '"postCommand":' plan.json |
        sed 's/^ *"postCommand": *"//; s/",$//; s/\\u0026/\&/g; s/\\u003c/</g; s/\\u003e/>/g; s/\\u[0-9a-f]\{4\}/U/g; s/\\\(.\)/\1/g'
}

printf '| file | bytes | as text | gzip + base64 | base64 | fewest takes | 8 KB slices: check adds |\n'
printf '|---|---|---|---|---|---|---|\n'
for f in gpl3.txt licences.txt source.txt log.txt elf.bin data.gz; do
    [ -f "$f" ] || continue
    size=$(stat -c %s "$f")
    if "$ferrycon" plan -file "$f" -remote r.sh -route text >/dev/null 2>&1; then
        read -r tk ts _ < <(plan "$f" text)
        text="$tk, $(mmss "$ts")"
    else
        text="—"
    fi
    read -r gk gs _ < <(plan "$f" base64 -compress always)
    read -r bk bs _ < <(plan "$f" base64 -compress never)
    read -r fk _ fc < <(plan "$f" fewest)
    if [ "$fc" = text ]; then fewest="text"; else fewest="$fc"; fi
    gzip="$gk, $(mmss "$gs")"

    # The slice check against a plain join of the slices (cat R.p* > R),
    # on the route fewest takes.
    read -r sk _ _ < <(plan "$f" fewest -slice 8192)
    cmd=$(thenType)
    slices=$(sed -n 's/^remote file : //p' plan.txt | tr ',' '\n' | wc -l)
    # The check ends in "cat $_f >r.sh && ..." whatever follows.
    rest=${cmd##*>r.sh && }
    old="cat r.sh.p* > r.sh && $rest"
    extra=$(( ${#cmd} - ${#old} ))
    pct=$(awk -v e="$extra" -v k="$sk" 'BEGIN { printf "%.2f", 100 * e / (k - e) }')
    printf '| %s | %d | %s | %s | %s, %s | %s (%s keys) | %d slices: %d characters, %s%% |\n' \
        "$f" "$size" "$text" "$gzip" "$bk" "$(mmss "$bs")" "$fewest" "$fk" "$slices" "$extra" "$pct"
    bench_result "$f: % more typed for the check of $slices slices of 8 KB" "$pct" 2
done
