// The keys a Windows keyboard layout needs for each printable character.
#include <fmt/format.h>

#include "wininput/wininput.h"

namespace kf::wininput {
namespace {

// The accents that a dead key and a space make alike everywhere.
constexpr std::string_view kDeadSafe = "^`~";

// A dead key that makes c before a space, tried at the four levels.
std::optional<layouts::Strokes> deadStrokes(char c, HKL hkl) {
    const UINT spaceScan = MapVirtualKeyExW(VK_SPACE, MAPVK_VK_TO_VSC, hkl);
    for (UINT vk = 1; vk < 0xFF; ++vk) {
        const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, hkl);
        if (scan == 0) continue;
        for (int level = 0; level < 4; ++level) {
            BYTE state[256] = {};
            if (level & 1) state[VK_SHIFT] = 0x80;
            if (level & 2) state[VK_CONTROL] = state[VK_MENU] = state[VK_RMENU] = 0x80;
            wchar_t buf[8] = {};
            const int n = ToUnicodeEx(vk, scan, state, buf, 8, 0, hkl);
            if (n >= 0) continue;
            // The dead key waits in the thread's state: a space lets it go.
            BYTE none[256] = {};
            wchar_t flush[8] = {};
            ToUnicodeEx(VK_SPACE, spaceScan, none, flush, 8, 0, hkl);
            if (buf[0] != wchar_t(static_cast<unsigned char>(c))) continue;
            keys::Key key{uint16_t(vk), uint16_t(scan), (level & 1) != 0, false};
            keys::Key space{VK_SPACE, uint16_t(spaceScan), false, false};
            return layouts::Strokes{{key, (level & 2) != 0}, {space, false}};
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
    if (mods & 1) state[VK_SHIFT] = 0x80;
    if (mods & 2) state[VK_CONTROL] = 0x80;
    if (mods & 4) state[VK_MENU] = state[VK_RMENU] = 0x80;
    wchar_t buf[8] = {};
    const int n = ToUnicodeEx(vk, scan, state, buf, 8, 0, hkl);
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

}  // namespace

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

std::shared_ptr<const layouts::Layout> LayoutOf(HKL hkl) {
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
            if (auto dead = deadStrokes(char(c), hkl)) layout->Set(char(c), std::move(*dead));
        }
    }
    return layout;
}

std::shared_ptr<const layouts::Layout> Sink::TargetLayout() {
    HWND front = GetForegroundWindow();
    if (!front) return nullptr;
    return LayoutOf(GetKeyboardLayout(GetWindowThreadProcessId(front, nullptr)));
}

}  // namespace kf::wininput
