#pragma once
// The vocabulary of a keystroke plan: keys of a US keyboard, plan steps, and
// small functions over plans. Knows nothing of any platform; the codes are the
// values the Windows input sink sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// The state marks; a mark takes effect after its step is performed.
inline constexpr std::string_view MarkVimOpen = "vim-open";
inline constexpr std::string_view MarkVimSaved = "vim-saved";
inline constexpr std::string_view MarkVimQuit = "vim-quit";

// What a plan step does: one of a closed set. A plan holds these only inside
// an Item, which the step functions below make after checking them.
namespace step {

// Types Text one character at a time, waiting Gap after each. Text is
// UTF-8 without carriage returns; which keys make each character depends on
// the keyboard layout of the run, which refuses before typing what it cannot
// make.
struct Type {
    std::string Text;
    kf::Duration Gap{0};
};
// Presses and releases one key.
struct Press {
    keys::Key Pressed;
};
// Holds all keys but the last, presses the last, releases them all.
struct Chord {
    std::vector<keys::Key> Keys;
};
// Only the step's Delay.
struct Wait {};
// Moves the pointer to X,Y and left-clicks.
struct Click {
    int X = 0;
    int Y = 0;
};
// Brings the chosen window to the front, without a click.
struct Focus {};
// A payload file's lines, counted and shown but never performed: what a
// plan holds for a file that is too large to hold (see job::Build). It
// stands for Lines type steps, the first without Delay and the others after
// LineGap; Head holds the first characters, Charset every character once.
struct Payload {
    std::string Head{};
    std::string Charset{};
    int64_t Chars = 0;
    int64_t Lines = 0;
    kf::Duration Gap{0};
    kf::Duration LineGap{0};
};

}  // namespace step

using Action = std::variant<step::Type, step::Press, step::Chord, step::Wait, step::Click,
                            step::Focus, step::Payload>;

// One step of a plan: an action checked when it was made, and what every
// step has.
class Item {
  public:
    kf::Duration Delay{0};  // the wait before the step
    std::string Note;       // progress text; empty for none
    std::string Mark;       // state mark; empty for none

    const Action& Step() const { return action_; }
    template <class T>
    bool Is() const {
        return std::holds_alternative<T>(action_);
    }
    // The action when it is a T, else null.
    template <class T>
    const T* As() const {
        return std::get_if<T>(&action_);
    }
    int64_t Keystrokes() const;

  private:
    explicit Item(Action action) : action_(std::move(action)) {}
    Action action_;

    friend Expected<Item> TypeStep(std::string text, kf::Duration gap);
    friend Item PressStep(const Key& key);
    friend Expected<Item> ChordStep(std::string_view names);
    friend Item WaitStep(kf::Duration delay);
    friend Item ClickStep(int x, int y);
    friend Item FocusStep();
    friend Expected<Item> PayloadStep(step::Payload counted);
};

// The steps; a step that cannot be typed is refused with the reason.
// Refuses text that is not UTF-8 or holds a carriage return (no layout types
// one: line ends are line feeds).
Expected<Item> TypeStep(std::string text, kf::Duration gap);
Item PressStep(const Key& key);
// A key name as Lookup takes it.
Expected<Item> PressStep(std::string_view name);
// Key names as Lookup takes them, joined by "+" ("ctrl+c").
Expected<Item> ChordStep(std::string_view names);
Item WaitStep(kf::Duration delay);
Item ClickStep(int x, int y);
Item FocusStep();
// Refuses a Charset with a byte that is not on the US map.
Expected<Item> PayloadStep(step::Payload counted);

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
// The keys of the named-key table, for plans that name them in code.
inline constexpr Key Enter{0x0D, 0x1C};
inline constexpr Key Esc{0x1B, 0x01};
inline constexpr Key Backspace{0x08, 0x0E};
inline constexpr Key Shift{0x10, 0x2A};
// The name of a key: its name in the named-key table, else the character
// it types ("c" for the C key, "C" with Shift), else its code.
std::string NameOf(const Key& key);
// A named key, or the key of a one-character name.
Expected<keys::Key> Lookup(std::string_view name);

// The characters of UTF-8 text (an invalid byte counts as one).
int64_t Characters(std::string_view text);
// Sum of the steps' keystroke counts.
int64_t Keystrokes(const std::vector<Item>& plan);
// A type step: its characters times Gap; a payload step: its characters
// times Gap and its line gaps; other steps 0.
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
