/*
 * Real time comes from the steady clock; virtual time is a fixed start plus an offset that
 * sleeping moves.
 */
#include "base/clock.h"

#include <thread>

namespace kf {

Clock::TimePoint SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleepFor(Duration d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

Clock::TimePoint FakeClock::now() {
    std::lock_guard lock(mu_);
    return start_ + offset_;
}

void FakeClock::sleepFor(Duration d) {
    // mu_ is left to advance: it is not recursive, so locking it here too would deadlock.
    if (d.count() > 0) advance(d);
}

void FakeClock::advance(Duration d) {
    std::lock_guard lock(mu_);
    offset_ += d;
}

Duration FakeClock::elapsed() {
    std::lock_guard lock(mu_);
    return offset_;
}

}  // namespace kf
