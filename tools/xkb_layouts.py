#!/usr/bin/env python3
"""Writes src/layouts/tables.cpp from the XKB symbol files (Debian's xkb-data).

For every layout named below it takes the keys of the pc105 keyboard (the
symbols "pc", which the rules put under every layout: the key beside left
Shift makes < and > unless a layout says otherwise), then the layout's
default variant, follows its includes, and keeps the keys of the typing block (TLDE, AE01..AE13,
AD01..AD12, AC01..AC12, BKSL, LSGT, AB01..AB11, SPCE) with their first four
levels: plain, Shift, AltGr, Shift+AltGr. Each level becomes a Unicode code
point, marked when the keysym is a dead key (the code point is then the
accent the dead key makes with a space). It also writes which character
each dead key makes before an ASCII letter (Unicode's canonical composition,
as X and Windows compose them).

usage: tools/xkb_layouts.py [SYMBOLS_DIR [KEYSYMDEF_H]] > src/layouts/tables.cpp
"""
import os
import re
import sys

LAYOUTS = [
    ("us", "English (US)"),
    ("gb", "English (UK)"),
    ("de", "German"),
    ("fr", "French"),
    ("es", "Spanish"),
    ("it", "Italian"),
    ("ch", "German (Switzerland)"),
    ("se", "Swedish"),
    ("no", "Norwegian"),
    ("dk", "Danish"),
    ("fi", "Finnish"),
    ("be", "Belgian"),
    ("pt", "Portuguese"),
    ("pl", "Polish"),
    ("cz", "Czech"),
    ("hu", "Hungarian"),
    ("jp", "Japanese"),
]

# The typing block, in the order of the position table of layouts.cpp.
POSITIONS = (
    ["TLDE"] + ["AE%02d" % i for i in range(1, 14)] + ["AD%02d" % i for i in range(1, 13)]
    + ["AC%02d" % i for i in range(1, 12)] + ["BKSL", "LSGT"]
    + ["AB%02d" % i for i in range(1, 12)] + ["SPCE"]
)
ALIASES = {"AC12": "BKSL"}

# ANSI (US) and JIS keyboards have no key beside left Shift.
NO_LSGT = {"us", "jp"}

# The accent a dead key gives before a space.
DEAD = {
    "grave": 0x60, "acute": 0xB4, "circumflex": 0x5E, "tilde": 0x7E,
    "diaeresis": 0xA8, "cedilla": 0xB8, "abovering": 0xB0, "macron": 0xAF,
    "breve": 0x2D8, "abovedot": 0x2D9, "doubleacute": 0x2DD, "caron": 0x2C7,
    "ogonek": 0x2DB,
}
UNKNOWN_DEAD = 0xFFFD

# The combining mark of each dead key's accent, for the compositions.
MARKS = {
    0x60: 0x300, 0xB4: 0x301, 0x5E: 0x302, 0x7E: 0x303, 0xAF: 0x304, 0x2D8: 0x306,
    0x2D9: 0x307, 0xA8: 0x308, 0xB0: 0x30A, 0x2DD: 0x30B, 0x2C7: 0x30C, 0xB8: 0x327,
    0x2DB: 0x328,
}


def compositions():
    """(accent, letter, composed) for every dead accent and ASCII letter that
    compose into one Latin-1 or Latin Extended-A character (the ones that
    systems compose alike)."""
    import string
    import unicodedata
    out = []
    for accent, mark in sorted(MARKS.items()):
        for base in string.ascii_letters:
            composed = unicodedata.normalize("NFC", base + chr(mark))
            if len(composed) == 1 and ord(composed) < 0x180:
                out.append((accent, ord(base), ord(composed)))
    return out


def keysym_table(path):
    names = {}
    pat = re.compile(r"#define XK_(\w+)\s+0x([0-9a-fA-F]+)\s*/\*[ (]*U\+([0-9A-Fa-f]{4,6})")
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = pat.match(line)
            if m and m.group(1) not in names:
                names[m.group(1)] = int(m.group(3), 16)
    return names


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


class Symbols:
    def __init__(self, root):
        self.root = root
        self.files = {}

    def blocks(self, name):
        if name not in self.files:
            path = os.path.join(self.root, name)
            text = strip_comments(open(path, encoding="utf-8").read())
            blocks, default, marked = {}, None, False
            for m in re.finditer(r'((?:[a-z_]+\s+)*)xkb_symbols\s+"([^"]+)"\s*\{', text):
                depth, i = 1, m.end()
                while depth:
                    depth += {"{": 1, "}": -1}.get(text[i], 0)
                    i += 1
                blocks[m.group(2)] = text[m.end(): i - 1]
                # The variant marked default, else the first one.
                if "default" in m.group(1).split() and not marked:
                    default, marked = m.group(2), True
                elif default is None:
                    default = m.group(2)
            self.files[name] = (blocks, default)
        return self.files[name]

    def resolve(self, ref, keys):
        """Merges the keys of 'file(variant)' into keys, later levels winning."""
        m = re.match(r"([\w/]+)(?:\(([\w-]+)\))?$", ref)
        if not m:
            return
        try:
            blocks, default = self.blocks(m.group(1))
        except FileNotFoundError:
            return
        body = blocks.get(m.group(2) or default)
        if body is None:
            return
        for stmt in re.finditer(r'include\s+"([^"]+)"|(?:replace\s+|override\s+|augment\s+)?key\s+<(\w+)>\s*\{(.*?)\}\s*;', body, re.S):
            if stmt.group(1):
                for part in re.split(r"[+|]", stmt.group(1)):
                    if part:
                        self.resolve(part, keys)
                continue
            pos = ALIASES.get(stmt.group(2), stmt.group(2))
            # Only the symbol lists: type names, actions and group labels go.
            inner = re.sub(r"actions\s*\[\w+\]\s*=\s*\[[^\]]*\]", "", stmt.group(3))
            inner = re.sub(r'\w+\s*\[\w+\]\s*=|"[^"]*"', "", inner)
            groups = re.findall(r"\[([^\]]*)\]", inner)
            if pos not in POSITIONS or not groups:
                continue
            syms = [s.strip() for s in groups[0].split(",")]
            old = keys.get(pos, [])
            merged = [None] * max(len(old), len(syms))
            for i in range(len(merged)):
                new = syms[i] if i < len(syms) else None
                merged[i] = new if new and new != "NoSymbol" else (old[i] if i < len(old) else None)
            keys[pos] = merged


def codepoint(sym, names):
    """(code point, dead) of a keysym name, or None."""
    if sym is None or sym in ("NoSymbol", "VoidSymbol"):
        return None
    if sym.startswith("dead_"):
        return DEAD.get(sym[5:], UNKNOWN_DEAD), True
    if re.fullmatch(r"U[0-9A-Fa-f]{4,6}", sym):
        return int(sym[1:], 16), False
    if re.fullmatch(r"0x1[0-9A-Fa-f]{6}", sym):
        return int(sym, 16) - 0x1000000, False
    if re.fullmatch(r"[0-9]", sym):
        return ord(sym), False
    if sym in names:
        return names[sym], False
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/X11/xkb/symbols"
    keysymdef = sys.argv[2] if len(sys.argv) > 2 else "/usr/include/X11/keysymdef.h"
    names = keysym_table(keysymdef)
    syms = Symbols(root)
    out = [
        "// Generated by tools/xkb_layouts.py from the XKB symbol files of xkb-data;",
        "// do not edit. Levels: plain, Shift, AltGr, Shift+AltGr; 0 is no character.",
        '#include "layouts/tables.h"',
        "",
        "namespace kf::layouts::data {",
        "",
    ]
    for code, _ in LAYOUTS:
        keys = {}
        syms.resolve("pc", keys)
        syms.resolve(code, keys)
        if code in NO_LSGT:
            keys.pop("LSGT", None)
        out.append("constexpr KeyDef k_%s[] = {" % code)
        for pos in POSITIONS:
            levels = [codepoint(s, names) for s in keys.get(pos, [])[:4]]
            if pos == "SPCE" and not any(levels):
                levels = [(0x20, False)]
            cells = []
            for lv in (levels + [None] * 4)[:4]:
                cells.append("{0x%X, %s}" % (lv[0], "true" if lv[1] else "false") if lv else "{0, false}")
            out.append("    {Pos::%s, {%s}}," % (pos, ", ".join(cells)))
        out.append("};")
        out.append("")
    out.append("constexpr LayoutDef kAll[] = {")
    for code, title in LAYOUTS:
        out.append('    {"%s", "%s", k_%s, sizeof(k_%s) / sizeof(k_%s[0])},' % (code, title, code, code, code))
    out.append("};")
    out.append("")
    out.append("std::span<const LayoutDef> All() { return kAll; }")
    out.append("")
    out.append("constexpr Composed kComposed[] = {")
    for accent, base, composed in compositions():
        out.append("    {0x%X, '%s', 0x%X}," % (accent, chr(base), composed))
    out.append("};")
    out.append("")
    out.append("std::span<const Composed> Compositions() { return kComposed; }")
    out.append("")
    out.append("}  // namespace kf::layouts::data")
    print("\n".join(out))


if __name__ == "__main__":
    main()
