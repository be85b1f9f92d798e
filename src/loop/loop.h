#pragma once
// The closed loop: types one file at a time, has the remote shell paint that
// file's md5 verdict, reads the verdict from the captured screen, and types a
// damaged file again. The pace follows what the chain takes. Knows nothing of
// any platform: the screen comes from the Sink.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "job/job.h"
#include "runner/runner.h"
#include "watch/watch.h"

namespace kf::loop {

inline const Error ErrNotConfirmed =
    Error::sentinel("the remote screen did not confirm every file");
// Two checks in a row found the screen as it was before their keys: the
// console takes no keys (frozen, locked or cut off), and typing on is futile.
inline const Error ErrScreenStill = Error::sentinel(
    "the remote screen did not change while two files were typed: the console takes no keys");

// Files of at most this many typed bytes when the user chose no slices:
// most arrive whole over a link that loses one key in 20,000, and a damaged
// one costs little to type again (measured: 2 KB took 0.7 of the time of
// 4 KB, whose retyped slices kept the pace wider longer).
inline constexpr int64_t kSliceBytes = 2048;

struct Options {
    job::Request Request;    // the payload and the user's choices; Only picks slices
    runner::RunOptions Run;  // title, layout, progress
    int MaxTries = 5;        // per file, and for the whole file's check
    // How long a verdict may take to appear after its check was typed.
    Duration VerdictWait = std::chrono::seconds(20);
    Duration Poll = std::chrono::milliseconds(40);
    Duration MaxGap = std::chrono::milliseconds(60);  // the widest pace it widens to
    int NarrowAfter = 2;  // clean files in a row before the pace narrows
    // Told each verdict as it is read, for logs.
    std::function<void(const std::string&)> OnVerdict;
};

struct Try {
    watch::Verdict Verdict = watch::Verdict::None;  // None: no verdict appeared
    Duration Gap{0};                                // the character gap it was typed at
    bool Typed = true;  // false: the check alone ran again, the file was not typed
};

struct FileReport {
    std::string Name;
    int64_t Number = 0;  // the slice number, from 1
    std::vector<Try> Tries;
    bool Confirmed = false;
};

struct Report {
    std::vector<FileReport> Files;
    std::vector<Try> Final;            // the whole file's checks
    bool Verified = false;             // the whole file's verdict was read as ok
    std::vector<int64_t> Unconfirmed;  // slice numbers of files not confirmed
    Duration Gap{0};                   // the pace reached
    int64_t Keystrokes = 0;
    int64_t Characters = 0;
    double CharsPerSecond = 0;
    // Tries without an ok verdict (damaged or none) per 10,000 characters
    // typed: each lost at least one key.
    double LostPer10k = 0;
    double Seconds = 0;
    // Why the run ended early (stopped, window lost, not confirmed); ok when verified.
    Status Outcome;
};

// The command typed after the last file: the request's own, else for slices
// a plain join and restore (each slice was confirmed on the screen already,
// and the whole file's check follows), else the payload's.
std::string RestoreCommand(const job::Request& req);

// Performs the job through the sink; never reports a verdict it did not read.
Report Run(runner::Sink& sink, Options o, Clock& clock = SystemClock::instance());

// One line for the progress display and the report: the pace, characters a
// second and the keys lost per 10,000.
std::string PaceLine(const Report& r);

}  // namespace kf::loop
