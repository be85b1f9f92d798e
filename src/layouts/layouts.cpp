/*
 * Turns the built-in layout tables into Layout objects and uses them to tell, before a run,
 * whether a text can be typed. The first lookup builds all layouts, and they are read-only from
 * then on. A Layout holds two views: from a character to the strokes that make it, read by For,
 * Has and Lacks, and from a scan code and level to what that key gives, read by At. The checks
 * gather missing characters with Lacks and put them into the error, while Garbles sends one
 * layout's strokes through the second view of another.
 */
#include "layouts/layouts.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/text.h"

namespace kf::layouts {
namespace {

using data::Pos;

// Scan code (set 1) and US virtual-key code of every table position, in the
// order of Pos.
struct PosKey {
    // The scan code comes first here, but keys::Key starts with the virtual-key code; KeyAt swaps
    // the two.
    uint16_t scan;
    uint16_t vk;
};
// clang-format off
constexpr PosKey kPosKeys[] = {
    {0x29, 0xC0},
    {0x02, 0x31}, {0x03, 0x32}, {0x04, 0x33}, {0x05, 0x34}, {0x06, 0x35}, {0x07, 0x36},
    {0x08, 0x37}, {0x09, 0x38}, {0x0A, 0x39}, {0x0B, 0x30}, {0x0C, 0xBD}, {0x0D, 0xBB},
    {0x7D, 0xDC},
    {0x10, 0x51}, {0x11, 0x57}, {0x12, 0x45}, {0x13, 0x52}, {0x14, 0x54}, {0x15, 0x59},
    {0x16, 0x55}, {0x17, 0x49}, {0x18, 0x4F}, {0x19, 0x50}, {0x1A, 0xDB}, {0x1B, 0xDD},
    {0x1E, 0x41}, {0x1F, 0x53}, {0x20, 0x44}, {0x21, 0x46}, {0x22, 0x47}, {0x23, 0x48},
    {0x24, 0x4A}, {0x25, 0x4B}, {0x26, 0x4C}, {0x27, 0xBA}, {0x28, 0xDE},
    {0x2B, 0xDC}, {0x56, 0xE2},
    {0x2C, 0x5A}, {0x2D, 0x58}, {0x2E, 0x43}, {0x2F, 0x56}, {0x30, 0x42}, {0x31, 0x4E},
    {0x32, 0x4D}, {0x33, 0xBC}, {0x34, 0xBE}, {0x35, 0xBF}, {0x73, 0xC1},
    {0x39, 0x20},
};
// clang-format on
static_assert(std::size(kPosKeys) == size_t(Pos::Count));

// Accents that a dead key followed by a space makes alike on every system;
// the others differ (an acute gives an apostrophe on some, an accent on
// others), so they are never used to type ASCII.
constexpr std::string_view kDeadSafe = "^`~";

// The key and level of a table that makes cp, fewest modifiers first.
std::optional<Stroke> strokeOf(const data::LayoutDef& def, uint32_t cp, bool dead) {
    // A level is Shift plus twice AltGr: 0 is plain, 1 Shift, 2 AltGr and 3 both. With levels in
    // the outer loop, a character under Shift on the last key is preferred to one under AltGr on
    // the first.
    for (int lv = 0; lv < 4; ++lv) {
        for (size_t i = 0; i < def.count; ++i) {
            const data::Level v = def.keys[i].levels[lv];
            // The dead flag must match too, since a table may hold the same accent both as a dead
            // key and as an ordinary character.
            if (v.cp != cp || v.dead != dead) continue;
            keys::Key key = KeyAt(def.keys[i].pos);
            key.Shift = lv % 2 == 1;
            return Stroke{key, lv >= 2};
        }
    }
    return std::nullopt;
}

// The characters beyond ASCII: those of a key, then those a dead key makes
// before a letter.
void addWide(Layout& l, const data::LayoutDef& def) {
    for (int lv = 0; lv < 4; ++lv) {
        for (size_t i = 0; i < def.count; ++i) {
            const data::Level v = def.keys[i].levels[lv];
            // The lower bound leaves out empty levels, ASCII and the control characters up to
            // 0x9F. A character already set keeps its earlier strokes.
            if (v.cp < 0xA0 || v.dead || v.cp == 0xFFFD || l.Has(v.cp)) continue;
            if (auto s = strokeOf(def, v.cp, false)) l.Set(char32_t(v.cp), {*s});
        }
    }
    // A layout with compositions of its own uses those alone, otherwise the shared list applies.
    const std::span<const data::Composed> composed =
        def.composedCount ? std::span(def.composed, def.composedCount) : data::Compositions();
    for (const data::Composed& c : composed) {
        if (l.Has(c.cp)) continue;
        const auto dead = strokeOf(def, c.accent, true);
        // The base letter is looked up in the layout itself, so the ASCII characters must already
        // be set when addWide runs.
        auto letter = l.For(char(c.base));
        // A base that itself needs two strokes cannot follow the dead key, because the accent
        // would combine with the first of them.
        if (!dead || !letter || letter->size() != 1) continue;
        l.Set(char32_t(c.cp), {*dead, letter->front()});
    }
}

// The XKB layouts, then the console keymaps.
std::vector<const data::LayoutDef*> defs() {
    // This order is the one Names reports, and it decides which layout stays when two share a
    // name.
    std::vector<const data::LayoutDef*> out;
    for (const data::LayoutDef& def : data::All()) out.push_back(&def);
    for (const data::LayoutDef& def : data::Console()) out.push_back(&def);
    return out;
}

std::map<std::string, Layout, std::less<>> buildAll() {
    std::map<std::string, Layout, std::less<>> all;
    for (const data::LayoutDef* d : defs()) {
        const data::LayoutDef& def = *d;
        Layout l(def.name, def.title);
        for (size_t i = 0; i < def.count; ++i) {
            const data::KeyDef& k = def.keys[i];
            // The raw levels are stored as well as the strokes worked out below; At needs them to
            // tell what a key gives on this layout.
            for (int lv = 0; lv < 4; ++lv) l.SetLevel(KeyAt(k.pos).Scan, lv, k.levels[lv]);
        }
        // Fewest modifiers first; a dead key and a space only where no key
        // makes the character itself.
        for (int c = 0x20; c < 0x7F; ++c) {
            std::optional<Strokes> best;
            for (int lv = 0; lv < 4 && !best; ++lv) {
                for (size_t i = 0; i < def.count && !best; ++i) {
                    const data::Level v = def.keys[i].levels[lv];
                    if (v.cp != uint32_t(c) || v.dead) continue;
                    keys::Key key = KeyAt(def.keys[i].pos);
                    key.Shift = lv % 2 == 1;
                    best = Strokes{{key, lv >= 2}};
                }
            }
            // The dead key is tried only after all four levels failed. If "^" exists only as a
            // dead key, its strokes become that key and then a space.
            if (!best && kDeadSafe.find(char(c)) != std::string_view::npos) {
                for (int lv = 0; lv < 4 && !best; ++lv) {
                    for (size_t i = 0; i < def.count && !best; ++i) {
                        const data::Level v = def.keys[i].levels[lv];
                        if (v.cp != uint32_t(c) || !v.dead) continue;
                        keys::Key key = KeyAt(def.keys[i].pos);
                        key.Shift = lv % 2 == 1;
                        best = Strokes{{key, lv >= 2}, {KeyAt(Pos::SPCE), false}};
                    }
                }
            }
            if (best) l.Set(char(c), std::move(*best));
        }
        addWide(l, def);
        // An entry already present is left alone, so of two names that differ only in case the
        // first one in defs() stays.
        all.emplace(toLowerAscii(def.name), std::move(l));  // found whatever the case
    }
    return all;
}

const std::map<std::string, Layout, std::less<>>& all() {
    // Built on the first call, with concurrent first callers waiting for it to finish. The map
    // never changes afterwards, so the pointers Find hands out stay valid while the program runs.
    static const auto tables = buildAll();
    return tables;
}

}  // namespace

keys::Key AltGrKey() {
    return keys::Key{0xA5, 0x38, false, true};
}

bool IsAltGr(const keys::Key& key) {
    // Scan code 0x38 belongs to both Alt keys and the extended flag tells them apart, so the named
    // key "alt" is not taken for AltGr.
    return key.VK == 0xA5 || (key.Scan == 0x38 && key.Ext);
}

keys::Key KeyAt(data::Pos pos) {
    // The position is used as an index without a check, so it must be below Pos::Count. Shift is
    // left off for callers to set from the level.
    const PosKey& p = kPosKeys[size_t(pos)];
    return keys::Key{p.vk, p.scan, false, false};
}

Layout::Layout(std::string name, std::string title)
    : name_(std::move(name)), title_(std::move(title)) {}

Expected<Strokes> Layout::For(char32_t c) const {
    // Control characters do not depend on the layout: tab and line feed become their named keys,
    // and the rest get the error of keys::Char.
    if (c == '\t' || c == '\n' || c < 0x20 || c == 0x7F) {
        auto key = keys::Char(char(c));
        if (!key) return fail(key.error());
        return Strokes{{*key, false}};
    }
    if (c < 0x7F && chars_[c]) return *chars_[c];
    if (c >= 0x80) {
        if (auto it = wide_.find(c); it != wide_.end()) return it->second;
    }
    return failf("character {} cannot be typed with the keyboard layout {}", quote(Utf8(c)), name_);
}

bool Layout::Has(char32_t c) const {
    // Only the character tables are read here. buildAll fills 0x20 to 0x7E, so tab and line feed
    // are not found, although For has keys for them.
    if (c < 0x80) return chars_[c].has_value();
    return wide_.contains(c);
}

std::string Layout::Lacks(std::string_view text) const {
    std::array<bool, 128> seen{};
    std::map<char32_t, bool> wide;
    for (size_t i = 0; i < text.size();) {
        const auto [r, n] = decodeRune(text, i);
        i += n;
        // An invalid byte is looked up as U+FFFD, the character addWide refuses to take from a
        // key.
        const char32_t c = r < 0 ? char32_t(0xFFFD) : char32_t(r);
        if (c == '\t' || c == '\n') continue;
        if (c < 0x80) {
            // Marking instead of appending reports a repeated character once.
            if (!chars_[c]) seen[c] = true;
        } else if ((c < 0xA0 || !wide_.contains(c))) {
            wide[c] = true;
        }
    }
    std::string out;
    // The result is in code point order, ASCII first, and each character is written whole as
    // UTF-8.
    for (size_t b = 0; b < seen.size(); ++b)
        if (seen[b]) out += char(b);
    for (const auto& [c, _] : wide) out += Utf8(c);
    return out;
}

// A second call for the same character replaces its strokes, which is why addWide asks Has before
// it sets one.
void Layout::Set(char32_t c, Strokes strokes) {
    if (c < chars_.size())
        chars_[c] = std::move(strokes);
    else
        wide_[c] = std::move(strokes);
}

data::Level Layout::At(uint16_t scan, int level) const {
    // An unknown level or scan code gives an empty Level rather than an error; Garbles reads a
    // code point of 0 as a key that makes nothing.
    if (level < 0 || level > 3) return {};
    for (const auto& [s, levels] : keys_)
        if (s == scan) return levels[size_t(level)];
    return {};
}

void Layout::SetLevel(uint16_t scan, int level, data::Level value) {
    if (level < 0 || level > 3) return;
    // The first level set for a scan code adds its row and later ones fill it in. There is thus
    // one row per scan code, and At may stop at the first match.
    for (auto& [s, levels] : keys_) {
        if (s != scan) continue;
        levels[size_t(level)] = value;
        return;
    }
    std::array<data::Level, 4> levels{};
    levels[size_t(level)] = value;
    keys_.emplace_back(scan, levels);
}

const Layout* Find(std::string_view name) {
    const auto& tables = all();
    auto it = tables.find(toLowerAscii(name));
    return it == tables.end() ? nullptr : &it->second;
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    // The names come from the definitions, not the map, which keeps their spelling and order
    // instead of lower case sorted.
    for (const data::LayoutDef* def : defs()) names.emplace_back(def->name);
    return names;
}

const Layout& Us() {
    // The dereference relies on the built-in tables holding a layout named "us".
    return *Find("us");
}

std::string Describe(std::string_view chars) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < chars.size();) {
        const size_t n = decodeRune(chars, i).second;
        parts.push_back(quote(chars.substr(i, n)));
        i += n;
    }
    if (parts.size() <= 1) return parts.empty() ? "" : parts[0];
    const std::string last = parts.back();
    // The last part is taken off so that commas join only the others: three characters read as
    // "#", "@" and "~".
    parts.pop_back();
    return join(parts, ", ") + " and " + last;
}

namespace {

std::string layoutText(const Layout& layout) {
    return layout.Title().empty() ? layout.Name()
                                  : fmt::format("{} ({})", layout.Name(), layout.Title());
}

}  // namespace

Status CheckPlan(const Layout& layout, const std::vector<keys::Item>& plan) {
    // Each item's missing characters, merged: the typed text is never copied.
    std::string lacks;
    for (const keys::Item& it : plan) {
        if (const auto* t = it.As<keys::step::Type>()) lacks += layout.Lacks(t->Text);
        // A payload step holds no full text, so its Charset is checked in its place. Press and
        // chord steps are not checked against the layout.
        if (const auto* p = it.As<keys::step::Payload>()) lacks += layout.Lacks(p->Charset);
    }
    if (lacks.empty()) return {};
    // What the layout lacks of the items' missing characters: each of them
    // once, whole, in order (sorting the bytes would split those beyond ASCII).
    const std::string merged = layout.Lacks(lacks);
    return failf(
        "the keyboard layout {} cannot type {}; nothing was typed (choose another layout, or "
        "send the file base64 encoded)",
        layoutText(layout), Describe(merged));
}

Status CheckText(const Layout& layout, std::string_view text) {
    const std::string lacks = layout.Lacks(text);
    if (lacks.empty()) return {};
    return failf("the keyboard layout {} cannot type {}; nothing was typed", layoutText(layout),
                 Describe(lacks));
}

std::optional<std::pair<uint32_t, char>> Decompose(char32_t c) {
    // Only the shared compositions are searched, not those a single layout may bring along.
    for (const data::Composed& d : data::Compositions())
        if (d.cp == c) return std::pair{d.accent, char(d.base)};
    return std::nullopt;
}

std::vector<Garble> Garbles(const Layout& sender, const Layout& receiver) {
    std::vector<Garble> out;
    for (int c = 0x20; c < 0x7F; ++c) {
        auto strokes = sender.For(char(c));
        // A character the sender cannot type is left out, as there are no strokes to compare.
        if (!strokes) continue;
        std::string arrives;
        for (const Stroke& s : *strokes) {
            // The level is put together the way buildAll took it apart, so Shift with AltGr gives
            // 1 + 2 = 3. Only the scan code picks the key: where the sender types "y" and the
            // receiver has "z" on that key, "z" arrives.
            const data::Level v =
                receiver.At(s.key.Scan, (s.key.Shift ? 1 : 0) + (s.AltGr ? 2 : 0));
            if (v.cp == 0) {
                arrives += "nothing";
                break;
            }
            if (v.dead) {
                // A dead key and a space make its accent; alone it waits.
                if (strokes->size() == 2) {
                    // The second stroke is taken as the space that releases the accent, so it is
                    // not looked up.
                    arrives += Utf8(v.cp);
                    break;
                }
                arrives += "dead " + Utf8(v.cp);
                break;
            }
            // If the sender's dead key is an ordinary key at the receiver, both strokes leave a
            // character: "^" arrives as "^ " and is listed.
            arrives += Utf8(v.cp);
        }
        if (arrives != std::string(1, char(c))) out.push_back({char(c), arrives});
    }
    return out;
}

std::string Utf8(uint32_t cp) {
    // The leading byte carries the sequence length and the top bits, each later byte six more.
    // U+20AC takes the three-byte branch and becomes 0xE2 0x82 0xAC.
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

}  // namespace kf::layouts
