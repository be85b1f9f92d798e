#pragma once
// The "Type the clipboard" command without its windows: the hotkey as the
// user writes it, the clipboard's text made ready to type, and the question
// asked before a risky text is typed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"

namespace kf::keyferry {

// A key combination for the whole desktop.
struct Hotkey {
    bool Ctrl = false;
    bool Alt = false;
    bool Shift = false;
    bool Win = false;
    uint16_t VK = 0;   // Windows virtual-key code
    std::string Name;  // as shown: "Ctrl+Alt+V"

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// "ctrl+alt+v", in any letter case and with spaces around the parts: the
// modifiers ctrl, alt, shift and win, then one letter, digit or named key
// (f11, insert, ...). Nothing for an empty text (no hotkey). Refused: a key
// without Ctrl, Alt or Win (it would be taken from every program), except
// the function keys.
Expected<std::optional<Hotkey>> ParseHotkey(std::string_view text);

// The clipboard's text as it is typed.
struct ClipText {
    std::string Text;  // UTF-8, every line end one line feed, no byte-order mark
    int64_t Characters = 0;
    int64_t Lines = 0;  // a line end at the very end starts no new line
};

// An error when the clipboard holds nothing to type.
Expected<ClipText> PrepareClip(std::string_view clipboard);

// Above this many characters the typing page's file route is suggested.
inline constexpr int64_t kClipLongAbove = 2000;

// What makes a text worth a question before it is typed.
struct ClipRisks {
    bool manyLines = false;  // each line end is an Enter that runs a command
    bool longText = false;   // the file route is safer
    bool any() const { return manyLines || longText; }
};
ClipRisks clipRisks(const ClipText& t);

// The question asked before typing a risky text into the window titled
// window; empty when the text needs none.
std::string clipQuestion(const ClipText& t, std::string_view window, Duration estimate,
                         std::string_view stopKey);

}  // namespace kf::keyferry
