/*
 * Routes SIGINT, SIGTERM and SIGHUP to a handler that records the signal and cancels the guard's
 * token; the guard's destructor puts the earlier handlers back, and stopped() reads the recorded
 * number.
 */
#include <signal.h>

#include <atomic>

#include "transfer/interrupt.h"

namespace kf::transfer {
namespace {

// A signal handler reaches nothing else: the token's cancel is one atomic
// store, safe there.
const CancelToken* gToken = nullptr;
std::atomic<int> gSignal{0};
struct sigaction gOld[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStop(int sig) {
    gSignal.store(sig);
    if (gToken != nullptr) gToken->cancel();
}

}  // namespace

InterruptGuard::InterruptGuard(const CancelToken& token) {
    // Static, so gToken points at storage that outlives the constructor; it is set before the
    // handlers are installed.
    static CancelToken held;
    held = token;
    gToken = &held;
    gSignal.store(0);
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &gOld[i]);
}

InterruptGuard::~InterruptGuard() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gOld[i], nullptr);
    gToken = nullptr;
}

StopKind InterruptGuard::stopped() const {
    const int sig = gSignal.load();
    if (sig == 0) return StopKind::None;
    return sig == SIGINT ? StopKind::Interrupt : StopKind::Other;
}

}  // namespace kf::transfer
