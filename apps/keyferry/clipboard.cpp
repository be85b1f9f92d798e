/*
 * Turns a hotkey the user wrote into a key code with a display name, and clipboard text into
 * counted text ready to type. ParseHotkey lowers and splits its input and hands the last part to
 * hotkeyKey, which relies on that lower case. PrepareClip fills a ClipText, and its counts drive
 * clipRisks, from which clipQuestion builds its wording. Nothing is shared between calls, and bad
 * input comes back as an error.
 */
#include "clipboard.h"

#include <algorithm>

#include <fmt/format.h>

#include "job/job.h"
#include "keys/keys.h"
#include "keys/stop_key.h"

namespace kf::keyferry {
namespace {

// The key after the modifiers: letters and digits by their character, other
// keys by name. Punctuation is refused: its key differs between layouts.
Expected<std::pair<uint16_t, std::string>> hotkeyKey(const std::string& part) {
    // For letters and digits the virtual-key code equals the upper-case character, so one value
    // serves as code and as name: v gives 'V' for both.
    if (part.size() == 1) {
        const char c = part[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            return std::pair{uint16_t(c >= 'a' ? c - 'a' + 'A' : c),
                             std::string(1, char(c >= 'a' ? c - 'a' + 'A' : c))};
        return failf(
            "{} cannot be the hotkey's key: use a letter, a digit or a named key such "
            "as f11",
            quote(part));
    }
    auto key = keys::Named(part);
    if (!key) return failf("unknown key name {} in the hotkey", quote(part));
    std::string shown = part;
    // Only the first letter is raised, so f11 is shown as F11.
    shown[0] = char(shown[0] - 'a' + 'A');
    return std::pair{key->VK, shown};
}

}  // namespace

Expected<std::optional<Hotkey>> ParseHotkey(std::string_view text) {
    const std::string all = toLowerAscii(trimSpace(text));
    // Success without a hotkey, which callers must tell apart from an error.
    if (all.empty()) return std::optional<Hotkey>();
    const auto parts = split(all, '+');
    Hotkey h;
    std::string key;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string part(trimSpace(parts[i]));
        if (part.empty())
            return failf("the hotkey {} has an empty part; write it like ctrl+alt+v", quote(text));
        // Modifiers may stand in any order and repeat, but only the last part may be something
        // else. In ctrl+alt the last part is a modifier too, so key stays empty and is refused
        // below.
        const bool last = i + 1 == parts.size();
        if (part == "ctrl" || part == "control") {
            h.Ctrl = true;
        } else if (part == "alt") {
            h.Alt = true;
        } else if (part == "shift") {
            h.Shift = true;
        } else if (part == "win") {
            h.Win = true;
        } else if (!last) {
            return failf(
                "{} in the hotkey {} is not a modifier (ctrl, alt, shift, win); the key "
                "comes last",
                quote(part), quote(text));
        } else {
            key = part;
        }
    }
    if (key.empty()) return failf("the hotkey {} names no key after its modifiers", quote(text));
    auto k = hotkeyKey(key);
    if (!k) return fail(k.error());
    h.VK = k->first;
    // Shift alone does not count: shift+v is refused, shift+f11 is accepted.
    if (!h.Ctrl && !h.Alt && !h.Win && !keys::IsFunctionKey(h.VK))
        return failf(
            "the hotkey {} needs Ctrl, Alt or Win: without one it would take the key "
            "away from every program",
            quote(text));
    // The fixed order makes shift+ctrl+v and ctrl+shift+v both Ctrl+Shift+V. Hotkey's equality
    // compares Name as well, so the two spellings count as the same hotkey.
    std::string name;
    for (const auto& [on, mod] : {std::pair{h.Ctrl, "Ctrl+"}, std::pair{h.Alt, "Alt+"},
                                  std::pair{h.Shift, "Shift+"}, std::pair{h.Win, "Win+"}})
        if (on) name += mod;
    h.Name = name + k->second;
    return std::optional<Hotkey>(std::move(h));
}

Expected<ClipText> PrepareClip(std::string_view clipboard) {
    if (clipboard.empty()) return failf("the clipboard holds no text");
    auto text = job::RawText(clipboard);
    if (!text) return fail(text.error());
    ClipText t;
    t.Text = std::move(*text);
    t.Characters = keys::Characters(t.Text);
    const auto ends = int64_t(std::count(t.Text.begin(), t.Text.end(), '\n'));
    // "a\nb" has one line end and two lines; "a\n" has one of each.
    t.Lines = t.Text.ends_with('\n') ? ends : ends + 1;
    return t;
}

ClipRisks clipRisks(const ClipText& t) {
    // Both limits are exclusive: one line or exactly 2000 characters raises no question, two lines
    // or 2001 characters does.
    return {t.Lines > 1, t.Characters > kClipLongAbove};
}

std::string clipQuestion(const ClipText& t, std::string_view window, Duration estimate,
                         std::string_view stopKey) {
    const ClipRisks r = clipRisks(t);
    if (!r.any()) return {};
    std::string q;
    if (r.manyLines)
        q += fmt::format(
            "The clipboard holds {} lines. Every line end is typed as Enter, and a shell runs "
            "each line as a command as soon as its Enter arrives.\n\n",
            t.Lines);
    if (r.longText)
        q += fmt::format(
            "The clipboard holds {} characters (about {} of typing). For a text this long the "
            "file route is safer: save it to a file and use Upload on the typing page, which "
            "checks the result with an md5.\n\n",
            t.Characters, keys::DurationWords(estimate));
    q += fmt::format("Type it into {} now? Hold {} to stop.",
                     window.empty() ? std::string("the window in front") : quote(window), stopKey);
    return q;
}

}  // namespace kf::keyferry
