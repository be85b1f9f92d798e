#pragma once
// The shape of the generated layout tables: tables.cpp, written by
// tools/xkb_layouts.py from the XKB symbol files, and console_tables.cpp,
// written by tools/console_layouts.py from the Linux console keymaps.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kf::layouts::data {

// The key positions of the typing block, named as XKB names them.
enum class Pos : uint8_t {
    // clang-format off
    TLDE,
    AE01, AE02, AE03, AE04, AE05, AE06, AE07, AE08, AE09, AE10, AE11, AE12, AE13,
    AD01, AD02, AD03, AD04, AD05, AD06, AD07, AD08, AD09, AD10, AD11, AD12,
    AC01, AC02, AC03, AC04, AC05, AC06, AC07, AC08, AC09, AC10, AC11,
    BKSL, LSGT,
    AB01, AB02, AB03, AB04, AB05, AB06, AB07, AB08, AB09, AB10, AB11,
    SPCE,
    // clang-format on
    Count
};

// What one level of a key makes: a Unicode code point (0: nothing), and
// whether it is a dead key (the code point is then the accent it makes with
// a space).
struct Level {
    uint32_t cp = 0;
    bool dead = false;
};

// Levels: plain, Shift, AltGr, Shift+AltGr.
struct KeyDef {
    Pos pos;
    Level levels[4];
};

// A dead key's accent (its Level.cp) before an ASCII letter makes cp.
struct Composed {
    uint32_t accent;
    uint32_t base;
    uint32_t cp;
};

struct LayoutDef {
    const char* name;
    const char* title;
    const KeyDef* keys;
    size_t count;
    // The layout's own compositions (the console's accent table); none: those
    // of Compositions().
    const Composed* composed = nullptr;
    size_t composedCount = 0;
};

// The XKB layouts.
std::span<const LayoutDef> All();
// The Linux console keymaps.
std::span<const LayoutDef> Console();

// The dead keys' compositions that every layout without its own uses.
std::span<const Composed> Compositions();

}  // namespace kf::layouts::data
