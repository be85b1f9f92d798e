#include <windows.h>

#include <atomic>

#include "transfer/interrupt.h"

namespace kf::transfer {
namespace {

const CancelToken* gToken = nullptr;
std::atomic<int> gKind{0};  // a StopKind
HANDLE gDone = nullptr;

BOOL WINAPI onControl(DWORD type) {
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    gKind.store(int(interrupt ? StopKind::Interrupt : StopKind::Other));
    if (gToken != nullptr) gToken->cancel();
    // A closed console or a log-off ends the process when this returns:
    // give the clean-up the few seconds Windows allows.
    if (!interrupt && gDone != nullptr) WaitForSingleObject(gDone, 4000);
    return TRUE;
}

}  // namespace

InterruptGuard::InterruptGuard(const CancelToken& token) {
    static CancelToken held;
    held = token;
    gToken = &held;
    gKind.store(int(StopKind::None));
    gDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
    if (gDone != nullptr) SetEvent(gDone);
    SetConsoleCtrlHandler(onControl, FALSE);
    gToken = nullptr;
}

StopKind InterruptGuard::stopped() const {
    return StopKind(gKind.load());
}

}  // namespace kf::transfer
