#pragma once
// The watched upload without its windows: the closed loop run through a sink
// with the page's settings, and what the page says when it ends. Nothing
// here claims a verdict that the loop did not read from the screen.
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "job/job.h"
#include "loop/loop.h"
#include "payload/payload.h"
#include "runner/runner.h"
#include "settings.h"

namespace kf::keyferry {

// Types the request (its Payload set) through the loop; onVerdict hears each
// verdict as it is read.
loop::Report runWatched(runner::Sink& sink, const job::Request& request, runner::RunOptions ro,
                        const Settings& s, std::function<void(const std::string&)> onVerdict,
                        Clock& clock = SystemClock::instance());

// How a watched upload ended, as the page shows it.
struct WatchedEnd {
    enum class Kind { Verified, NotVerified, Stopped, Failed };
    Kind kind = Kind::Failed;
    std::vector<std::string> lines;  // for the log
    std::string status;              // for the status bar
    // The slices still to type, as "Type again only slices" takes them;
    // empty when none are left or typing all of them again is the same.
    std::string rest;
};

WatchedEnd watchedEnd(const payload::Result& r, const loop::Report& report,
                      const std::vector<int64_t>& only);

// The plan summary's line about watching.
std::string watchPlanLine(const payload::Result& r, const Settings& s);

}  // namespace kf::keyferry
