#!/usr/bin/env python3
"""Writes src/layouts/console_tables.cpp from the Linux console keymaps of
Debian's console-data (/usr/share/keymaps/i386/**/*.kmap.gz).

Each keymap goes through kbd's own loadkeys (--mktable --unicode), which
resolves its includes, the one-keysym shorthand and the charset exactly as
the kernel gets them; this script reads the kernel tables it prints.

What the console does with them, and so what the tables say:
- A key's kernel keycode is its scan code (set 1) for the typing block.
- Levels: the plain, Shift, AltGr and Shift+AltGr keymaps (0, 1, 2, 3). A
  keymap file that defines no Shift+AltGr map leaves that level empty, and
  AltGr exists only where the right Alt key (keycode 100) is AltGr.
- A dead key followed by a space makes its diacritic, which on the console
  is an ASCII character: ` ' ^ ~ " , for grave, acute, circumflex, tilde,
  diaeresis and cedilla. Followed by a letter it makes what the accent table
  says (the keymap's compose lines, or the kernel's table when it has none).
- The US keyboard is ANSI: the key beside left Shift (keycode 86) is not
  there, so no character is typed on it.

usage: tools/console_layouts.py [KEYMAPS_DIR] > src/layouts/console_tables.cpp
"""
import os
import re
import subprocess
import sys

# (layout name, keymap file under the keymaps folder, title)
KEYMAPS = [
    ("console-us", "qwerty/us", "English (US), Linux console us"),
    ("console-uk", "qwerty/uk", "English (UK), Linux console uk"),
    ("console-de-latin1", "qwertz/de-latin1", "German, Linux console de-latin1"),
    ("console-de-latin1-nodeadkeys", "qwertz/de-latin1-nodeadkeys",
     "German without dead keys, Linux console de-latin1-nodeadkeys"),
    ("console-fr-latin1", "azerty/fr-latin1", "French, Linux console fr-latin1"),
    ("console-fr-latin9", "azerty/fr-latin9", "French, Linux console fr-latin9"),
    ("console-es", "qwerty/es", "Spanish, Linux console es"),
    ("console-it", "qwerty/it", "Italian, Linux console it"),
    ("console-se-latin1", "qwerty/se-latin1", "Swedish, Linux console se-latin1"),
    ("console-sg-latin1", "qwertz/sg-latin1", "German (Switzerland), Linux console sg-latin1"),
    ("console-fr_CH-latin1", "qwertz/fr_CH-latin1",
     "French (Switzerland), Linux console fr_CH-latin1"),
    ("console-be-latin1", "azerty/be-latin1", "Belgian, Linux console be-latin1"),
    ("console-dk-latin1", "qwerty/dk-latin1", "Danish, Linux console dk-latin1"),
    ("console-no-latin1", "qwerty/no-latin1", "Norwegian, Linux console no-latin1"),
    ("console-pt-latin1", "qwerty/pt-latin1", "Portuguese, Linux console pt-latin1"),
]

# Keyboards without the key beside left Shift.
NO_LSGT = {"console-us"}

# The kernel's accent table until a keymap loads its own: that of its
# default keymap.
DEFAULT_KEYMAP = "qwerty/defkeymap"

# The typing block in the order of data::Pos, as kernel keycodes.
POSITIONS = (
    [("TLDE", 41)] + [("AE%02d" % i, i + 1) for i in range(1, 13)] + [("AE13", 124)]
    + [("AD%02d" % i, 15 + i) for i in range(1, 13)]
    + [("AC%02d" % i, 29 + i) for i in range(1, 12)] + [("BKSL", 43), ("LSGT", 86)]
    + [("AB%02d" % i, 43 + i) for i in range(1, 11)] + [("AB11", 89), ("SPCE", 57)]
)
LEVEL_MAPS = ["plain_map", "shift_map", "altgr_map", "shift_altgr_map"]
ALTGR_KEYCODE = 100

# Kernel key types (the high byte less 0xF0).
KT_LATIN, KT_DEAD, KT_SHIFT, KT_LETTER, KT_DEAD2 = 0, 4, 7, 11, 13
KG_ALTGR = 1
# What the kernel's dead keys make with a space (ret_diacr).
DEAD_CHARS = "`'^~\","
UNKNOWN_DEAD = 0xFFFD


def mktable(root, name):
    path = os.path.join(root, name + ".kmap.gz")
    return subprocess.run(["loadkeys", "-q", "-u", "--mktable", path], check=True,
                          capture_output=True, text=True).stdout


def maps(text):
    out = {}
    for m in re.finditer(r"(\w+_map)\[NR_KEYS\]\s*=\s*\{([^}]*)\}", text):
        out[m.group(1)] = [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", m.group(2))]
    return out


def c_char(s):
    """The value of a C character literal's inside, or of a number."""
    if s.startswith("'"):
        body = s[1:-1]
        if body.startswith("\\"):
            esc = body[1:]
            if esc[0] in "01234567":
                return int(esc, 8)
            return ord({"n": "\n", "t": "\t"}.get(esc, esc))
        return ord(body)
    return int(s, 0)


def accents(text):
    m = re.search(r"accent_table\[MAX_DIACR\]\s*=\s*\{(.*?)\n\};", text, re.S)
    if not m:
        return []
    lit = r"('(?:\\.|\\[0-7]{1,3}|[^'\\])'|0x[0-9a-fA-F]+|0[0-7]*|\d+)"
    return [tuple(c_char(g) for g in e)
            for e in re.findall(r"\{\s*%s,\s*%s,\s*%s\s*\}" % (lit, lit, lit), m.group(1))]


def level(value):
    """(code point, dead) that a kernel key value makes, or None."""
    if value < 0xF000:
        return value, False  # a Unicode character
    kind, val = (value >> 8) - 0xF0, value & 0xFF
    if kind in (KT_LATIN, KT_LETTER):
        return (val, False) if val >= 0x20 and val != 0x7F else None
    if kind == KT_DEAD:
        return (ord(DEAD_CHARS[val]) if val < len(DEAD_CHARS) else UNKNOWN_DEAD), True
    if kind == KT_DEAD2:
        return val, True
    return None


def c_name(name):
    return "kc_" + re.sub(r"\W", "_", name.replace("console-", ""))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/keymaps/i386"
    default_accents = accents(mktable(root, DEFAULT_KEYMAP))
    out = [
        "// Generated by tools/console_layouts.py from the Linux console keymaps of",
        "// console-data, read through kbd's loadkeys; do not edit. Levels: plain,",
        "// Shift, AltGr, Shift+AltGr; 0 is no character; a dead key's code point is",
        "// what it makes before a space.",
        '#include "layouts/tables.h"',
        "",
        "namespace kf::layouts::data {",
        "",
    ]
    composed_tables = {}  # entries -> C name
    defs = []
    for name, path, title in KEYMAPS:
        text = mktable(root, path)
        tables = maps(text)
        plain = tables["plain_map"]
        has_altgr = plain[ALTGR_KEYCODE] == 0xF000 | (KT_SHIFT << 8) | KG_ALTGR
        out.append("constexpr KeyDef %s[] = {" % c_name(name))
        deads = set()
        for pos, code in POSITIONS:
            cells = []
            for lv, map_name in enumerate(LEVEL_MAPS):
                v = None
                if map_name in tables and (lv < 2 or has_altgr):
                    v = level(tables[map_name][code])
                if pos == "LSGT" and name in NO_LSGT:
                    v = None
                if v and v[1]:
                    deads.add(v[0])
                cells.append("{0x%X, %s}" % (v[0], "true" if v[1] else "false") if v else "{0, false}")
            out.append("    {Pos::%s, {%s}}," % (pos, ", ".join(cells)))
        out.append("};")
        out.append("")
        # A dead key before an ASCII letter or digit, as the accent table says.
        table = accents(text) or default_accents
        entries = tuple(sorted((a, b, r) for a, b, r in table
                               if a in deads and chr(b).isascii() and chr(b).isalnum()
                               and r >= 0xA0))
        if entries and entries not in composed_tables:
            cname = "%s_accents" % c_name(name)
            composed_tables[entries] = cname
            out.append("constexpr Composed %s[] = {" % cname)
            for a, b, r in entries:
                out.append("    {0x%X, '%s', 0x%X}," % (a, chr(b), r))
            out.append("};")
            out.append("")
        defs.append((name, title, composed_tables.get(entries)))
    out.append("constexpr LayoutDef kConsole[] = {")
    for name, title, accents_name in defs:
        keys = c_name(name)
        comp = "%s, std::size(%s)" % (accents_name, accents_name) if accents_name else "nullptr, 0"
        out.append('    {"%s", "%s", %s, std::size(%s), %s},' % (name, title, keys, keys, comp))
    out.append("};")
    out.append("")
    out.append("std::span<const LayoutDef> Console() { return kConsole; }")
    out.append("")
    out.append("}  // namespace kf::layouts::data")
    print("\n".join(out))


if __name__ == "__main__":
    main()
