#pragma once
// The vocabulary of a keystroke plan: keys of a US keyboard, plan steps, and
// small functions over plans. Knows nothing of any platform; the codes are the
// values the Windows input sink sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace kf::keys {

// One physical key of a US keyboard with its shift state.
struct Key {
    uint16_t VK = 0;    // Windows virtual-key code
    uint16_t Scan = 0;  // scan code (set 1)
    bool Shift = false;
    bool Ext = false;

    // A..Z: Caps Lock inverts their shift state.
    bool IsLetter() const { return VK >= 0x41 && VK <= 0x5A; }

    friend bool operator==(const Key&, const Key&) = default;
};

// What a plan step does. Unscoped on purpose: any other value is a step that
// does nothing.
enum ItemKind : int {
    KindType = 0,   // types Text, one character at a time, waiting Gap after each
    KindKey = 1,    // presses and releases the key named in Key
    KindChord = 2,  // names joined by "+": leading keys held, last one pressed
    KindWait = 3,   // only the wait of Delay
    KindClick = 4,  // moves the pointer to X,Y and left-clicks
    KindFocus = 5,  // brings the chosen window to the front, without a click
    // A payload file's lines, counted and shown but never performed: what a
    // plan holds for a file that is too large to hold (see job::Build).
    KindPayload = 6,
};

// The state marks; a mark takes effect after its step is performed.
inline constexpr std::string_view MarkVimOpen = "vim-open";
inline constexpr std::string_view MarkVimSaved = "vim-saved";
inline constexpr std::string_view MarkVimQuit = "vim-quit";

// One step of a plan.
struct Item {
    ItemKind Kind = KindType;
    std::string Text;       // KindType
    std::string Key;        // KindKey: a name; KindChord: names joined by "+"
    int X = 0;              // KindClick
    int Y = 0;              // KindClick
    kf::Duration Gap{0};    // KindType: wait after each character
    kf::Duration Delay{0};  // every kind: wait before the step
    std::string Note;       // progress text; empty for none
    std::string Mark;       // state mark; empty for none
    // KindPayload: the type steps it stands for, each typing one line, the
    // first without Delay and the others after LineGap; Text holds the first
    // characters, Charset every character once.
    int64_t Chars = 0;
    int64_t Lines = 0;
    kf::Duration LineGap{0};
    std::string Charset;

    int64_t Keystrokes() const;
};

using Plan = std::vector<Item>;

// The key for one byte: tab and line feed are the named keys "tab" and
// "enter"; other bytes must be on the US map.
Expected<keys::Key> Char(char c);
// What a key of the US map gives, the reverse of Char: the character for a
// virtual-key code with or without Shift (backspace, tab, enter, esc and
// space included), or nothing for a key that types none.
std::optional<char> CharOf(uint16_t vk, bool shifted);
// A key of the named-key table ("enter", "esc", "f9", ...), names exact.
Expected<keys::Key> Named(std::string_view name);
// A named key, or the key of a one-character name.
Expected<keys::Key> Lookup(std::string_view name);

// The characters of UTF-8 text (an invalid byte counts as one).
int64_t Characters(std::string_view text);
// Sum of the steps' keystroke counts.
int64_t Keystrokes(const std::vector<Item>& plan);
// KindType: characters of Text times Gap; KindPayload: its characters times
// Gap and its line gaps; other kinds 0.
kf::Duration TypingTime(const Item& item);
// The plan's own timeline: all typing times plus all Delays (what a run
// on a virtual clock takes).
kf::Duration Timeline(const std::vector<Item>& plan);
// The least time a typed character takes on a real console, however short
// its gap: a VNC viewer passes about 490 characters a second at most, a
// browser console fewer.
inline constexpr kf::Duration kChainKeyTime = std::chrono::milliseconds(2);
// What a run is expected to take on a real console: Timeline with each
// typed character costing at least kChainKeyTime.
kf::Duration Estimate(const std::vector<Item>& plan);
// A duration in seconds, whole seconds and remainder converted apart so that
// the value is the same on every platform.
double seconds(kf::Duration d);
// "999ms", "12.3s", "2m05s".
std::string DurationShort(kf::Duration d);
// A duration as people say it once it passes an hour ("3 hours 5 minutes",
// "9 days 12 hours"); below that DurationShort.
std::string DurationWords(kf::Duration d);
// The steps that leave vim without saving after an abort.
std::vector<Item> AbortCleanup();

// The readable plan: one line per step with its ideal start time.
std::string Transcript(const std::vector<Item>& plan, bool full);
// The text shown for a type step's Text (before quoting).
std::string TextPreview(std::string_view text, bool full);
// "   # " and the note, or "" for an empty note.
std::string noteSuffix(std::string_view note);

}  // namespace kf::keys
