#pragma once
// Watch mode, shared by type and rehearse.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "ferrycon.h"
#include "loop/loop.h"
#include "runner/runner.h"

namespace kf::ferrycon {

// Files of at most this many typed bytes when the user gave no -slice: most
// of them arrive whole over a link that loses one key in 20,000, and a
// damaged one costs little to type again.
inline constexpr int64_t kWatchSliceBytes = 4096;

struct WatchCall {
    std::string Command;            // "type" or "rehearse"
    std::vector<std::string> Args;  // the command's own arguments, for the command that goes on
    const Prepared* Job = nullptr;
};

struct WatchResult {
    loop::Report Report;
    std::vector<std::string> Lines;  // the report for people
    Json Record;                     // the report for -json
};

WatchResult runWatched(const WatchCall& call, runner::Sink& sink, runner::RunOptions ro,
                       Clock& clock);

}  // namespace kf::ferrycon
