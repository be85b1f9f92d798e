#pragma once
// Keyboard layouts as data: which key position, with which modifiers, makes
// each typeable character, and what a key position makes on a layout. The
// tables come from the XKB symbol files (tables.cpp); a sink can also build a
// layout from what its platform reports.
#include <array>
#include <cstdint>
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

// The strokes that make one character: one key, or a dead key and a space.
using Strokes = std::vector<Stroke>;

// The right Alt key, which is AltGr on the layouts that have one.
keys::Key AltGrKey();
bool IsAltGr(const keys::Key& key);

class Layout {
  public:
    Layout(std::string name, std::string title);

    const std::string& Name() const { return name_; }
    const std::string& Title() const { return title_; }

    // The strokes for a byte of a plan: tab and line feed are the named
    // keys, other bytes must be printable ASCII that the layout can make.
    Expected<Strokes> For(char c) const;
    // The printable characters of text that the layout cannot make, each
    // once, in byte order.
    std::string Lacks(std::string_view text) const;
    // Sets how a printable character is typed (platform-built layouts).
    void Set(char c, Strokes strokes);

    // What a key position makes at a level (0 plain, 1 Shift, 2 AltGr,
    // 3 Shift+AltGr); nothing for positions the table does not have.
    data::Level At(uint16_t scan, int level) const;
    void SetLevel(uint16_t scan, int level, data::Level value);

  private:
    std::string name_;
    std::string title_;
    std::array<std::optional<Strokes>, 128> chars_{};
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

// The characters in a readable list: "^", "`" and "~".
std::string Describe(std::string_view chars);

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
