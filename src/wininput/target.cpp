// Typing into a window chosen before the job: the window that had the focus
// when a hotkey was pressed, which a question box may have taken it from.
#include <thread>

#include "base/text.h"
#include "base/winstr.h"
#include "runner/choose.h"
#include "wininput/wininput.h"

namespace kf::wininput {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeysUpWait = 10s;  // for the user to let go of the hotkey
constexpr auto kFrontWait = 2s;    // for the window to reach the front
constexpr auto kPoll = 20ms;

bool anyHeld(const std::vector<uint16_t>& vks) {
    for (const uint16_t vk : vks)
        if (GetAsyncKeyState(vk) & 0x8000) return true;
    return false;
}

// EnumWindows lists the top-level windows from the top of the Z order down.
BOOL CALLBACK listShown(HWND h, LPARAM arg) {
    if (!IsWindowVisible(h)) return TRUE;
    std::string title = WindowTitle(h);
    if (!title.empty())
        reinterpret_cast<std::vector<runner::Window>*>(arg)->push_back(
            {runner::Handle(h), std::move(title)});
    return TRUE;
}

}  // namespace

HWND ForegroundWindow() {
    return GetForegroundWindow();
}

std::string WindowTitle(HWND window) {
    const int n = GetWindowTextLengthW(window);
    if (n <= 0) return {};
    std::wstring buf(size_t(n) + 1, L'\0');
    const int got = GetWindowTextW(window, buf.data(), n + 1);
    buf.resize(size_t(got > 0 ? got : 0));
    return fromWide(buf);
}

Expected<HWND> FindWindowByTitle(std::string_view titlePart) {
    std::vector<runner::Window> shown;
    EnumWindows(listShown, reinterpret_cast<LPARAM>(&shown));
    // The console's title is often the command line, which holds the text.
    auto chosen =
        runner::ChooseWindow(shown, titlePart, "desktop", runner::Handle(GetConsoleWindow()));
    if (!chosen) return fail(chosen.error());
    return reinterpret_cast<HWND>(chosen->handle);
}

bool OwnWindow(HWND window) {
    DWORD pid = 0;
    return window && GetWindowThreadProcessId(window, &pid) && pid == GetCurrentProcessId();
}

bool RaiseWindow(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // Windows lets only the thread that has the input move the foreground;
    // joined to it for the moment, this one may too.
    const DWORD self = GetCurrentThreadId();
    const HWND front = GetForegroundWindow();
    const DWORD owner = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    const bool joined = owner != 0 && owner != self && AttachThreadInput(self, owner, TRUE);
    BringWindowToTop(window);
    const bool moved = SetForegroundWindow(window);
    if (joined) AttachThreadInput(self, owner, FALSE);
    return moved;
}

Status BringToFront(HWND window) {
    if (!IsWindow(window)) return failf("the window to type into is gone");
    RaiseWindow(window);
    for (auto waited = 0ms; GetForegroundWindow() != window; waited += kPoll) {
        if (waited >= kFrontWait)
            return failf("the window {} did not come back to the front, so nothing was typed",
                         quote(WindowTitle(window)));
        std::this_thread::sleep_for(kPoll);
    }
    return {};
}

std::shared_ptr<const layouts::Layout> LayoutOfWindow(HWND window, std::string_view text) {
    if (!window) return nullptr;
    return LayoutOf(GetKeyboardLayout(GetWindowThreadProcessId(window, nullptr)), text);
}

TargetSink::TargetSink(Sink& inner, HWND target, std::vector<uint16_t> held, std::string text)
    : inner_(&inner), target_(target), held_(std::move(held)), text_(std::move(text)) {}

// Keys typed while the hotkey's Ctrl and Alt are still down would become
// shortcuts in the target window.
Status TargetSink::FocusTarget() {
    for (auto waited = 0ms; anyHeld(held_); waited += kPoll) {
        if (inner_->StopKeyDown()) return fail(runner::ErrStopped);
        if (waited >= kKeysUpWait)
            return failf("the keys of the hotkey were still held after {}s, so nothing was typed",
                         std::chrono::seconds(kKeysUpWait).count());
        std::this_thread::sleep_for(kPoll);
    }
    return BringToFront(target_);
}

std::shared_ptr<const layouts::Layout> TargetSink::TargetLayout() {
    return LayoutOfWindow(target_, text_);
}

}  // namespace kf::wininput
