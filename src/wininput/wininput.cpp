/*
 * Turns key transitions and clicks into SendInput records and decides when a run has to stop. A
 * stop comes from a request flag, from a stop-key count that differs from a stored baseline, or
 * from the key being down at that moment. ClearStop drops the flag and renews the baseline, so it
 * belongs before a job, not during one. MouseClick remembers the window it hit, and Capture reads
 * that window, so a click has to come first.
 */
#include "wininput/wininput.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/winstr.h"
#include "keys/stop_key.h"

namespace kf::wininput {
namespace {

static_assert(sizeof(INPUT) == 40, "SendInput expects 40-byte records on 64-bit Windows");

// One call per record, so that nothing else can be told apart from a batch.
Status sendInputs(std::vector<INPUT> records) {
    if (records.empty()) return {};
    const UINT n = SendInput(UINT(records.size()), records.data(), int(sizeof(INPUT)));
    // SendInput returns how many records it inserted, so a short count is a failure even when some
    // events went through.
    if (n != records.size())
        return failf("SendInput carried {} of {} events: {}", n, records.size(), lastErrorText());
    return {};
}

INPUT mouseRecord(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

}  // namespace

INPUT keyRecord(const keys::Key& key, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key.VK;
    in.ki.wScan = key.Scan;
    // With this flag the system goes by wScan and ignores wVk, so the scan code must suit the
    // target's layout.
    in.ki.dwFlags = KEYEVENTF_SCANCODE;
    if (key.Ext) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    if (!down) in.ki.dwFlags |= KEYEVENTF_KEYUP;
    return in;
}

Sink::Sink() {
    // The result can be ignored: without the hook the counts stay put and StopKeyDown still sees a
    // held key.
    WatchKeys();
    auto f9 = keys::Named("f9");
    if (!f9) {
        std::fputs("keyferry: the key table has no f9\n", stderr);
        std::abort();
    }
    stopKey_ = *f9;
    stopText_ = "F9";
}

std::unique_ptr<Sink> New() {
    return std::make_unique<Sink>();
}

Status Sink::SetStopKey(std::string_view name) {
    auto k = keys::StopKey(name);
    if (!k) return fail(k.error());
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::lock_guard<std::mutex> lock(mu_);
    // Counts are kept per key, so a new key needs its own baseline: with 3 earlier presses it
    // starts at 3, and only a fourth stops. Setting the same key again keeps the baseline, and
    // with it a tap not yet noticed.
    if (stopKey_.VK != k->VK) pressesBefore_ = KeyPresses(k->VK);
    stopKey_ = *k;
    stopText_ = upper;
    return {};
}

std::string Sink::StopKey() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stopText_;
}

void Sink::NoteCapsLock(bool on) {
    // The value is stored before the flag, so a thread that sees the flag set by this call does
    // not read an older value.
    capsLockValue_ = on;
    capsLockKnown_ = true;
}
void Sink::ForgetCapsLock() {
    capsLockKnown_ = false;
}
void Sink::RequestStop() {
    requested_ = true;
}
void Sink::ClearStop() {
    requested_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    pressesBefore_ = KeyPresses(stopKey_.VK);
}

bool Sink::CapsLockOn() {
    if (capsLockKnown_) return capsLockValue_;
    // The low bit is the toggle state; the high bit would tell whether the key is held.
    return (GetKeyState(VK_CAPITAL) & 1) != 0;
}

runner::Window Sink::Foreground() {
    HWND h = GetForegroundWindow();
    if (!h) return {};
    return {runner::Handle(h), WindowTitle(h)};
}

Status Sink::Key(const keys::Key& key, bool down) {
    return sendInputs({keyRecord(key, down)});
}

Status Sink::MouseClick(int x, int y) {
    using namespace std::chrono_literals;
    if (!SetCursorPos(x, y))
        return failf("could not move the pointer to {},{}: {}", x, y, lastErrorText());
    std::this_thread::sleep_for(30ms);
    if (auto st = sendInputs({mouseRecord(MOUSEEVENTF_LEFTDOWN)}); !st) return st;
    std::this_thread::sleep_for(40ms);
    // The innermost window at the point: a viewer's picture of the remote
    // screen, without its toolbar.
    clicked_ = WindowFromPoint(POINT{x, y});
    return sendInputs({mouseRecord(MOUSEEVENTF_LEFTUP)});
}

Expected<watch::Image> Sink::Capture() {
    // Loaded once, so the handle checked is the handle captured even if another click lands
    // meanwhile.
    HWND window = clicked_;
    if (!window) return failf("no window was clicked, so there is no screen to read");
    return CaptureWindow(window);
}

Status Sink::SetForeground(runner::Handle window) {
    if (!SetForegroundWindow(reinterpret_cast<HWND>(window)))
        return failf("could not bring the VNC window back to the front: {}", lastErrorText());
    return {};
}

bool Sink::StopKeyDown() {
    if (requested_) return true;
    uint16_t vk;
    {
        std::lock_guard<std::mutex> lock(mu_);
        vk = stopKey_.VK;
    }
    // A tap between two looks is latched by the key watch.
    if (KeyPresses(vk) != pressesBefore_) return true;
    // The high bit means down now, so a key still held after ClearStop stops the run again.
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

Expected<Point> CursorPos() {
    POINT p{};
    if (!GetCursorPos(&p)) return failf("could not read the pointer position: {}", lastErrorText());
    return Point{int(p.x), int(p.y)};
}

bool KeyDown(std::string_view name) {
    auto k = keys::Lookup(name);
    if (!k) return false;
    return (GetAsyncKeyState(k->VK) & 0x8000) != 0;
}

std::string KeyboardLayoutName() {
    wchar_t buf[KL_NAMELENGTH] = {};
    if (!GetKeyboardLayoutNameW(buf)) return {};
    return fromWide(buf);
}

bool OnScreen(int x, int y) {
    // Monitors of different sizes leave gaps in the desktop's bounding rectangle; a point there
    // gives null rather than the nearest screen.
    return MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL) != nullptr;
}

Point ScreenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace kf::wininput
