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
