// The keys a Windows keyboard layout needs for each printable character.
#include <set>

#include <fmt/format.h>

#include "wininput/wininput.h"

namespace kf::wininput {
namespace {

// The accents that a dead key and a space make alike everywhere.
constexpr std::string_view kDeadSafe = "^`~";

BYTE* levelState(BYTE (&state)[256], int level) {
    if (level & 1) state[VK_SHIFT] = 0x80;
    if (level & 2) state[VK_CONTROL] = state[VK_MENU] = state[VK_RMENU] = 0x80;
    return state;
}

// The dead key whose accent is this character, tried at the four levels.
std::optional<layouts::Stroke> deadKey(char32_t accent, HKL hkl) {
    const UINT spaceScan = MapVirtualKeyExW(VK_SPACE, MAPVK_VK_TO_VSC, hkl);
    for (UINT vk = 1; vk < 0xFF; ++vk) {
        const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, hkl);
        if (scan == 0) continue;
        for (int level = 0; level < 4; ++level) {
            BYTE state[256] = {};
            wchar_t buf[8] = {};
            const int n = ToUnicodeEx(vk, scan, levelState(state, level), buf, 8, 0, hkl);
            if (n >= 0) continue;
            // The dead key waits in the thread's state: a space lets it go.
            BYTE none[256] = {};
            wchar_t flush[8] = {};
            ToUnicodeEx(VK_SPACE, spaceScan, none, flush, 8, 0, hkl);
            if (char32_t(buf[0]) != accent) continue;
            keys::Key key{uint16_t(vk), uint16_t(scan), (level & 1) != 0, false};
            return layouts::Stroke{key, (level & 2) != 0};
        }
    }
    return std::nullopt;
}

enum class Answer { Makes, Other, Unknown };

// Whether the key really makes c: Wine answers VkKeyScanExW for some
// characters with keys that make others, and has no answer at all for the
// AltGr characters of a keyboard map it recognised.
Answer makes(UINT vk, UINT scan, UINT mods, char c, HKL hkl) {
    BYTE state[256] = {};
    wchar_t buf[8] = {};
    const int n = ToUnicodeEx(vk, scan, levelState(state, int((mods & 1) | ((mods & 6) ? 2 : 0))),
                              buf, 8, 0, hkl);
    if (n < 0) {  // a dead key: let it go so that it cannot change the next answer
        BYTE none[256] = {};
        wchar_t flush[8] = {};
        ToUnicodeEx(VK_SPACE, MapVirtualKeyExW(VK_SPACE, MAPVK_VK_TO_VSC, hkl), none, flush, 8, 0,
                    hkl);
        return Answer::Other;
    }
    if (n == 0) return Answer::Unknown;
    return n == 1 && buf[0] == wchar_t(static_cast<unsigned char>(c)) ? Answer::Makes
                                                                      : Answer::Other;
}

// A US layout types from our own table as long as the keyboard agrees with
// it key by key: Wine reports every keyboard map it runs on as US, answers
// VkKeyScanExW with keys a US keyboard lacks (the 102nd key for "<"), and
// has no answer at all for AltGr characters.
std::optional<layouts::Strokes> usStrokes(char c, HKL hkl) {
    auto strokes = layouts::Us().For(c);
    if (!strokes || strokes->size() != 1 || (*strokes)[0].AltGr) return std::nullopt;
    const keys::Key& k = (*strokes)[0].key;
    const UINT scan = MapVirtualKeyExW(k.VK, MAPVK_VK_TO_VSC, hkl);
    if (makes(k.VK, scan, k.Shift ? 1 : 0, c, hkl) != Answer::Makes) return std::nullopt;
    return *strokes;
}

// What the layout makes of the dead key followed by the letter's key.
bool composes(const layouts::Stroke& dead, const layouts::Stroke& letter, char32_t want, HKL hkl) {
    const auto level = [](const layouts::Stroke& s) {
        return (s.key.Shift ? 1 : 0) | (s.AltGr ? 2 : 0);
    };
    BYTE first[256] = {};
    wchar_t buf[8] = {};
    if (ToUnicodeEx(dead.key.VK, dead.key.Scan, levelState(first, level(dead)), buf, 8, 0, hkl) >=
        0)
        return false;
    BYTE second[256] = {};
    const int n = ToUnicodeEx(letter.key.VK, letter.key.Scan, levelState(second, level(letter)),
                              buf, 8, 0, hkl);
    return n == 1 && char32_t(buf[0]) == want;
}

// A character beyond ASCII: its own key, or a dead key and a letter that the
// layout composes into it.
std::optional<layouts::Strokes> wideStrokes(const layouts::Layout& layout, char32_t c, HKL hkl) {
    if (c <= 0xFFFF) {
        const SHORT r = VkKeyScanExW(wchar_t(c), hkl);
        const UINT mods = HIBYTE(r);
        const bool ctrl = mods & 2, alt = mods & 4;
        if (r != -1 && ctrl == alt) {
            const UINT vk = LOBYTE(r);
            const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, hkl);
            keys::Key key{uint16_t(vk), uint16_t(scan), (mods & 1) != 0, false};
            return layouts::Strokes{{key, ctrl && alt}};
        }
    }
    const auto parts = layouts::Decompose(c);
    if (!parts) return std::nullopt;
    const auto dead = deadKey(parts->first, hkl);
    auto letter = layout.For(parts->second);
    if (!dead || !letter || letter->size() != 1) return std::nullopt;
    if (!composes(*dead, letter->front(), c, hkl)) return std::nullopt;
    return layouts::Strokes{*dead, letter->front()};
}

}  // namespace

std::shared_ptr<const layouts::Layout> LayoutOf(HKL hkl, std::string_view text) {
    const bool us = LOWORD(reinterpret_cast<uintptr_t>(hkl)) == 0x0409;
    auto layout = std::make_shared<layouts::Layout>(
        fmt::format("{:08X}", uint32_t(reinterpret_cast<uintptr_t>(hkl) & 0xFFFFFFFF)),
        "the window's keyboard layout");
    for (int c = 0x20; c < 0x7F; ++c) {
        if (us) {
            if (auto strokes = usStrokes(char(c), hkl)) {
                layout->Set(char(c), std::move(*strokes));
                continue;
            }
        }
        const SHORT r = VkKeyScanExW(wchar_t(c), hkl);
        if (r != -1) {
            const UINT vk = LOBYTE(r);
            const UINT mods = HIBYTE(r);
            const bool ctrl = mods & 2, alt = mods & 4;
            // Ctrl and Alt together are AltGr; one of them alone makes no
            // character in a terminal. Under a US name only a confirmed key
            // counts: a plan is refused before it is garbled.
            if (ctrl == alt) {
                const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, hkl);
                if (!us || makes(vk, scan, mods, char(c), hkl) == Answer::Makes) {
                    keys::Key key{uint16_t(vk), uint16_t(scan), (mods & 1) != 0, false};
                    layout->Set(char(c), {{key, ctrl && alt}});
                    continue;
                }
            }
        }
        if (kDeadSafe.find(char(c)) != std::string_view::npos) {
            if (auto dead = deadKey(char32_t(c), hkl)) {
                const UINT spaceScan = MapVirtualKeyExW(VK_SPACE, MAPVK_VK_TO_VSC, hkl);
                keys::Key space{VK_SPACE, uint16_t(spaceScan), false, false};
                layout->Set(char(c), {*dead, {space, false}});
                continue;
            }
        }
    }
    // Only the characters asked for beyond ASCII: a layout has few, and
    // looking for every one would take long.
    std::set<char32_t> wanted;
    for (size_t i = 0; i < text.size();) {
        const auto [r, n] = decodeRune(text, i);
        i += n;
        if (r >= 0xA0) wanted.insert(char32_t(r));
    }
    for (const char32_t c : wanted) {
        if (auto strokes = wideStrokes(*layout, c, hkl)) layout->Set(c, std::move(*strokes));
    }
    return layout;
}

std::shared_ptr<const layouts::Layout> Sink::TargetLayout() {
    HWND front = GetForegroundWindow();
    if (!front) return nullptr;
    return LayoutOf(GetKeyboardLayout(GetWindowThreadProcessId(front, nullptr)));
}

}  // namespace kf::wininput
