#pragma once
// Keyboard layouts as data: which key position, with which modifiers, makes
// each typeable character, and what a key position makes on a layout. The
// tables come from the XKB symbol files (tables.cpp) and the Linux console
// keymaps ("console-de-latin1", console_tables.cpp); a sink can also build a
// layout from what its platform reports. A character is typed from its
// plainest position: fewest modifiers, a dead key only where no key makes it.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "keys/keys.h"
#include "layouts/tables.h"

namespace kf::layouts {

// One key pressed with the modifiers it needs: key.Shift holds Shift.
struct Stroke {
    keys::Key key;
    bool AltGr = false;

    friend bool operator==(const Stroke&, const Stroke&) = default;
};

// The strokes that make one character: one key, or a dead key and a space
// or a letter.
using Strokes = std::vector<Stroke>;

// The right Alt key, which is AltGr on the layouts that have one.
keys::Key AltGrKey();
bool IsAltGr(const keys::Key& key);

class Layout {
  public:
    Layout(std::string name, std::string title);

    const std::string& Name() const { return name_; }
    const std::string& Title() const { return title_; }

    // The strokes for a character of a plan: tab and line feed are the
    // named keys, others must be printable characters the layout can make.
    Expected<Strokes> For(char32_t c) const;
    Expected<Strokes> For(char c) const { return For(char32_t(static_cast<unsigned char>(c))); }
    // The characters of UTF-8 text that the layout cannot make (control
    // characters other than tab and line feed included), each once, in
    // code point order, as UTF-8.
    std::string Lacks(std::string_view text) const;
    // Sets how a printable character is typed (platform-built layouts).
    void Set(char32_t c, Strokes strokes);
    void Set(char c, Strokes strokes) {
        Set(char32_t(static_cast<unsigned char>(c)), std::move(strokes));
    }
    // Whether the layout has its own strokes for the character.
    bool Has(char32_t c) const;

    // What a key position makes at a level (0 plain, 1 Shift, 2 AltGr,
    // 3 Shift+AltGr); nothing for positions the table does not have.
    data::Level At(uint16_t scan, int level) const;
    void SetLevel(uint16_t scan, int level, data::Level value);

  private:
    std::string name_;
    std::string title_;
    std::array<std::optional<Strokes>, 128> chars_{};
    std::map<char32_t, Strokes> wide_;  // beyond ASCII
    std::vector<std::pair<uint16_t, std::array<data::Level, 4>>> keys_;
};

// The layout of a table by its name ("de"), or null.
const Layout* Find(std::string_view name);
// The names of the tables, in the order they are listed.
std::vector<std::string> Names();
// The US table.
const Layout& Us();

// The scan code (set 1) and US virtual-key code of a table position.
keys::Key KeyAt(data::Pos pos);

// The first character of the plan's typed texts that the layout cannot make,
// as an error naming all of them and the layout.
Status CheckPlan(const Layout& layout, const std::vector<keys::Item>& plan);
// The same for text typed as it is: an error naming every character of it
// that the layout cannot make, and the layout.
Status CheckText(const Layout& layout, std::string_view text);

// The characters of UTF-8 text in a readable list: "^", "`" and "~".
std::string Describe(std::string_view chars);

// The dead accent and letter that make a character, if one does.
std::optional<std::pair<uint32_t, char>> Decompose(char32_t c);

// What each printable character typed with the key positions of one layout
// becomes on a machine with another: the characters that arrive otherwise,
// with what arrives instead (a dead key's accent is marked "dead").
struct Garble {
    char sent;
    std::string arrives;
};
std::vector<Garble> Garbles(const Layout& sender, const Layout& receiver);

// A code point as UTF-8.
std::string Utf8(uint32_t cp);

}  // namespace kf::layouts
