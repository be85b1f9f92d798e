#pragma once
// Every wait goes through a Clock, so tests and fast rehearsals can run on
// virtual time.
#include <chrono>
#include <mutex>

#include "base/text.h"

namespace kf {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleepFor(Duration d) = 0;
};

class SystemClock final : public Clock {
  public:
    TimePoint now() override;
    void sleepFor(Duration d) override;
    static SystemClock& instance();
};

// Virtual time: sleeps advance the clock at once. Thread-safe.
class FakeClock final : public Clock {
  public:
    TimePoint now() override;
    void sleepFor(Duration d) override;
    void advance(Duration d);
    Duration elapsed();  // virtual time since construction

  private:
    std::mutex mu_;
    TimePoint start_{};
    Duration offset_{0};
};

}  // namespace kf
