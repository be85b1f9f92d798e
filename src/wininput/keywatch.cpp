// The desktop-wide key watch: a low-level keyboard hook on a thread of its
// own counts every key-down, so a tap shorter than any poll interval still
// counts. The hook thread only counts; it must answer within the system's
// hook time-out.
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "wininput/wininput.h"

namespace kf::wininput {
namespace {

std::array<std::atomic<uint32_t>, 256> gPresses{};
std::atomic<bool> gHooked{false};

LRESULT CALLBACK hookProc(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION && (wp == WM_KEYDOWN || wp == WM_SYSKEYDOWN)) {
        const auto* kb = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
        // Our own typing is injected; only the user's keys count.
        if (!(kb->flags & LLKHF_INJECTED)) gPresses[kb->vkCode & 0xFF].fetch_add(1);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

void hookThread(std::promise<bool> ready) {
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, hookProc, GetModuleHandleW(nullptr), 0);
    ready.set_value(hook != nullptr);
    if (!hook) return;
    // The hook is called through this thread's message queue.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(hook);
}

}  // namespace

bool WatchKeys() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::promise<bool> ready;
        auto hooked = ready.get_future();
        std::thread(hookThread, std::move(ready)).detach();
        gHooked = hooked.get();
    });
    return gHooked;
}

uint32_t KeyPresses(uint16_t vk) {
    return gPresses[vk & 0xFF].load();
}

}  // namespace kf::wininput
