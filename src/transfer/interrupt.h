#pragma once
// Turns Ctrl+C, a termination request and (on Windows) a closed console or a
// log-off into a cancelled token, so the running client is ended and every
// temporary thing is removed before the program exits.
#include "base/process.h"

namespace kf::transfer {

enum class StopKind { None, Interrupt, Other };

class InterruptGuard {
  public:
    // Cancels token on a stop while the guard lives; one guard at a time.
    explicit InterruptGuard(const CancelToken& token);
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    ~InterruptGuard();

    // What stopped the run, if anything.
    StopKind stopped() const;
};

}  // namespace kf::transfer
