#include "loop/loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/sys.h"
#include "payload/payload.h"

namespace kf::loop {
namespace {

using namespace std::chrono_literals;
using keys::Item;
using watch::Verdict;

constexpr Duration kGapStep = 1ms;      // the least a damaged file widens the gap by
constexpr Duration kZeroBelow = 250us;  // a narrowed gap below this is no gap at all
// The waits around commands start at this share of the user's, narrow with
// the gap after clean files down to the least share, and double after each
// missing verdict and each second damaged file in a row, up to twice theirs. Keys reach the shell
// and vim in order, so a wait guards only vim's coming up and quitting; one too short shows as a
// missing verdict, and a narrowed share that missed one sets the floor.
constexpr double kFirstWaitScale = 0.4;
constexpr double kLeastWaitScale = 0.1;
constexpr double kMaxWaitScale = 2;
constexpr double kMaxCmdScale = 16;

std::string verdictText(Verdict v) {
    switch (v) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Damaged:
            return "damaged";
        default:
            return "no verdict";
    }
}

std::string gapText(Duration gap) {
    return fmt::format("{:.1f} ms a key", double(gap.count()) / 1e6);
}

// A command without its line feed: the command steps press Enter after a
// pause of their own.
std::string line(std::string command) {
    while (command.ends_with('\n')) command.pop_back();
    return command;
}

// Captures that differ in under 0.1 % of their pixels (a blinking cursor
// at most) show a console that took none of the keys typed between them.
bool still(const watch::Image& a, const watch::Image& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Pixels.empty()) return false;
    size_t differ = 0;
    for (size_t i = 0; i < a.Pixels.size(); ++i) differ += a.Pixels[i] != b.Pixels[i];
    return differ * 1000 < a.Pixels.size();
}

void append(std::vector<Item>& to, std::vector<Item> from) {
    for (Item& it : from) to.push_back(std::move(it));
}

class Loop {
  public:
    Loop(runner::Sink& sink, Options o, Clock& clock)
        : sink_(&sink),
          clock_(&clock),
          o_(std::move(o)),
          runner_(runner::New(sink, progressOptions(), clock)),
          base_(o_.Request.Delays) {
        pace();
    }

    Report run();

  private:
    runner::RunOptions progressOptions();
    Status start();
    Status typeFile(const payload::File& f, FileReport& fr);
    Status finish();
    Expected<Verdict> check(std::vector<Item> steps, std::string_view md5, std::string_view name);
    Expected<Verdict> await(int64_t seq);
    Status recover(Verdict v);
    void adapt(Verdict v);
    void pace();
    Duration interruptPause() const;
    void tell(const std::string& line);
    Status perform(const std::vector<Item>& steps);
    void figures();
    void dump(int64_t seq, Verdict v);

    runner::Sink* sink_;
    Clock* clock_;
    Options o_;
    runner::Runner runner_;
    Report rep_;
    int64_t seq_ = 0;
    int clean_ = 0;
    int damagedInRow_ = 0;
    int stillInRow_ = 0;       // checks in a row that found the screen unchanged
    watch::Image lastShown_;   // the last capture await read
    int64_t failedTries_ = 0;  // tries without an ok verdict
    int64_t planned_ = 0;      // keystrokes the job needs without a retry
    int64_t extra_ = 0;        // keystrokes of retries and recoveries
    int64_t sentBefore_ = 0;
    Clock::TimePoint began_{};
    const job::Delays base_;  // the user's delays, which the pace scales
    double waitScale_ = kFirstWaitScale;
    double waitFloor_ = kLeastWaitScale;  // raised above a share that missed a verdict
    double cmdScale_ = 1;
    Duration settle_{0};  // for vim to quit before the recovery's Ctrl+C
    // KF_WATCH_DUMP: a folder that gets the capture each check ended on, to
    // tell a console that painted no picture from one the reader missed.
    std::optional<std::string> dumpDir_ = getEnv("KF_WATCH_DUMP");
};

// The runner's figures are those of one part; the display wants the job's.
runner::RunOptions Loop::progressOptions() {
    runner::RunOptions ro = o_.Run;
    auto inner = o_.Run.OnProgress;
    if (!inner) return ro;
    ro.OnProgress = [this, inner](const runner::Progress& part) {
        runner::Progress p = part;
        p.Done = sentBefore_ + part.Done;
        p.Total = std::max(planned_ + extra_, p.Done);
        p.Elapsed = clock_->now() - began_;
        if (p.Done > 0 && p.Total > p.Done)
            p.Remaining = Duration(
                int64_t(double(p.Elapsed.count()) / double(p.Done) * double(p.Total - p.Done)));
        else
            p.Remaining = Duration::zero();
        const double wall = double(runner_.TypingWall().count()) / 1e9;
        const int64_t typed = runner_.TypedChars();
        p.RateMs = typed > 0 ? wall * 1e3 / double(typed) : 0;
        if (p.Note == "done") return;  // a part is done, not the job
        inner(p);
    };
    return ro;
}

Status Loop::perform(const std::vector<Item>& steps) {
    sentBefore_ = runner_.Sent();
    auto st = runner_.Run(steps);
    sentBefore_ = runner_.Sent();
    return st;
}

void Loop::tell(const std::string& line) {
    if (o_.OnVerdict) o_.OnVerdict(line);
    if (o_.Run.OnProgress) {
        runner::Progress p;
        p.Done = runner_.Sent();
        p.Total = std::max(planned_ + extra_, p.Done);
        p.Elapsed = clock_->now() - began_;
        p.Note = line;
        o_.Run.OnProgress(p);
    }
}

// The click, and the check function defined once for every later check.
Status Loop::start() {
    job::Request first = o_.Request;
    first.Delays.AfterCommand = interruptPause();
    std::vector<Item> steps = job::StartSteps(first);
    auto define = job::CommandSteps(line(watch::CheckFunction()), o_.Request.Delays,
                                    "define the check that paints each verdict");
    if (!define) return fail(define.error());
    append(steps, std::move(*define));
    return perform(steps);
}

// Runs the steps, then the check of one file, and reads its verdict.
Expected<Verdict> Loop::check(std::vector<Item> steps, std::string_view md5,
                              std::string_view name) {
    auto before = sink_->Capture();
    if (!before) return fail(before.error());
    const int64_t seq = ++seq_;
    auto call = job::CommandSteps(line(watch::CheckCall(seq, md5, payload::shellArg(name))),
                                  o_.Request.Delays, {});
    if (!call) return fail(call.error());
    append(steps, std::move(*call));
    if (auto st = perform(steps); !st) return fail(st.error());
    auto verdict = await(seq);
    if (verdict && *verdict == Verdict::None && still(*before, lastShown_))
        ++stillInRow_;
    else
        stillInRow_ = 0;
    return verdict;
}

// A verdict counts once two captures in a row show it with this check's
// phase: a picture still being drawn, or one of an earlier check, does not.
Expected<Verdict> Loop::await(int64_t seq) {
    const auto deadline = clock_->now() + o_.VerdictWait;
    std::optional<Verdict> seen;
    for (;;) {
        if (sink_->StopKeyDown()) return fail(runner::ErrStopped);
        auto image = sink_->Capture();
        if (!image) return fail(image.error());
        const watch::Reading r = watch::Read(*image);
        lastShown_ = std::move(*image);
        if (r.Kind != Verdict::None && r.Phase == watch::PhaseOf(seq)) {
            if (seen == r.Kind) {
                dump(seq, r.Kind);
                return r.Kind;
            }
            seen = r.Kind;
        } else {
            seen.reset();
        }
        if (clock_->now() >= deadline) {
            dump(seq, Verdict::None);
            return Verdict::None;
        }
        clock_->sleepFor(o_.Poll);
    }
}

// The capture a check's verdict was read from (or, without one, the last).
void Loop::dump(int64_t seq, Verdict v) {
    if (!dumpDir_ || dumpDir_->empty()) return;
    std::string what = verdictText(v);
    std::replace(what.begin(), what.end(), ' ', '-');
    const std::string path = joinPath(
        *dumpDir_, fmt::format("check-{}-phase-{}-{}.ppm", seq, watch::PhaseOf(seq), what));
    if (auto st = writeFile(path, watch::Ppm(lastShown_)); !st)
        tell(fmt::format("could not keep the screen in {}: {}", path, st.error().message()));
}

// No verdict: a key of the commands may be lost (":wq" never arrived, the
// check went into vim's buffer). Leave vim without saving, clear the command
// line and define the check again; the file is then checked again or typed
// afresh (see typeFile). A screen that stayed still through two checks takes
// no keys at all: stop.
Status Loop::recover(Verdict v) {
    if (v != Verdict::None) return {};
    if (stillInRow_ >= 2) return fail(ErrScreenStill);
    std::vector<Item> steps = keys::AbortCleanup();
    append(steps,
           job::InterruptSteps(settle_, interruptPause(), "let the shell take the interrupt"));
    auto define = job::CommandSteps(line(watch::CheckFunction()), o_.Request.Delays,
                                    "define the check again");
    if (!define) return fail(define.error());
    append(steps, std::move(*define));
    extra_ += keys::Keystrokes(steps);
    if (auto st = perform(steps); !st) return st;
    // The shell's screen shows the last picture any check painted, maybe one
    // that was never read; the next check takes a phase other than its own.
    auto image = sink_->Capture();
    if (!image) return fail(image.error());
    const watch::Reading shown = watch::Read(*image);
    if (shown.Kind != Verdict::None && shown.Phase == watch::PhaseOf(seq_ + 1)) ++seq_;
    return {};
}

// Wider after a loss, narrower after a run of clean files, down to no gap:
// the loop catches what a too fast pace loses. No verdict at all means a
// command lost a key too, so the commands and the waits around them widen.
void Loop::adapt(Verdict v) {
    job::Delays& d = o_.Request.Delays;
    if (v == Verdict::Ok) {
        damagedInRow_ = 0;
        if (++clean_ < o_.NarrowAfter) return;
        clean_ = 0;
        d.CharGap = d.CharGap * 3 / 4;
        if (d.CharGap < kZeroBelow) d.CharGap = Duration::zero();
        waitScale_ = std::max(waitFloor_, waitScale_ * 3 / 4);
        pace();
        return;
    }
    clean_ = 0;
    // One damaged file among clean ones is the link's bad luck, typed again
    // at the same pace; a second in a row says the pace is too fast.
    if (v == Verdict::Damaged && ++damagedInRow_ < 2) return;
    damagedInRow_ = 0;
    d.CharGap = std::min(o_.MaxGap, std::max(d.CharGap * 2, d.CharGap + kGapStep));
    if (v == Verdict::None) {
        // A share narrowed below the first one is the likely cause; at the
        // first, a key lost in the commands is as likely.
        if (waitScale_ < kFirstWaitScale)
            waitFloor_ = std::min(kMaxWaitScale, std::max(waitFloor_, waitScale_ * 3 / 2));
        cmdScale_ = std::min(kMaxCmdScale, cmdScale_ * 2);
    }
    // The waits double too, after a second damaged file in a row as well:
    // keys typed while a busy vim is still starting can be misread by it,
    // whatever the pace.
    waitScale_ = std::min(kMaxWaitScale, waitScale_ * 2);
    pace();
}

// After Ctrl+C the shell must act on the signal before the next line: a
// busy bash that has not yet done so throws the next line away with the
// interrupted one, and the check defined there never exists. Unlike the
// other pauses this one is never narrowed, and it grows with the waits.
Duration Loop::interruptPause() const {
    return Duration(int64_t(double(base_.AfterCommand.count()) * std::max(1.0, waitScale_)));
}

// The line gap keeps its share of the character gap; commands go a little
// slower than the payload; the waits for the shell and vim are a share of
// the user's, since a wait too short shows as a missing verdict.
void Loop::pace() {
    job::Delays& d = o_.Request.Delays;
    const auto scaled = [](Duration x, double f) {
        return Duration(int64_t(double(x.count()) * f));
    };
    if (base_.CharGap > Duration::zero())
        d.LineGap =
            scaled(base_.LineGap, double(d.CharGap.count()) / double(base_.CharGap.count()));
    d.CmdGap = std::min(base_.CmdGap * 4, scaled(d.CharGap + kGapStep, cmdScale_));
    // Keys reach the shell and vim in order, so a pause before a command's
    // Enter guards nothing here; only vim's coming up and quitting need time.
    d.AfterCommand = Duration::zero();
    settle_ = scaled(base_.AfterCommand, waitScale_);
    d.VimStart = std::max(job::kMinVimStart, scaled(base_.VimStart, waitScale_));
    d.AfterWrite = scaled(base_.AfterWrite, waitScale_);
}

Status Loop::typeFile(const payload::File& f, FileReport& fr) {
    const size_t count = o_.Request.Payload->Files.size();
    bool type = true;
    for (int attempt = 1; attempt <= o_.MaxTries; ++attempt) {
        std::vector<Item> steps;
        if (type) {
            auto file = job::FileSteps(f, o_.Request);
            if (!file) return fail(file.error());
            steps = std::move(*file);
            if (attempt > 1) extra_ += keys::Keystrokes(steps) + 60;
        }
        const Duration gap = o_.Request.Delays.CharGap;
        auto verdict = check(std::move(steps), f.MD5, f.Name);
        if (!verdict) return fail(verdict.error());
        fr.Tries.push_back({*verdict, gap, type});
        const std::string what =
            count > 1 ? fmt::format("slice {} of {}", fr.Number, count) : fmt::format("{}", f.Name);
        // A missing verdict lost keys as surely as a damaged file: the
        // commands' (":wq" or the check) or the ones a too short wait let
        // go astray.
        if (*verdict != Verdict::Ok) ++failedTries_;
        figures();
        tell(fmt::format("{}: {} (try {}, {}{}); {}", what, verdictText(*verdict), attempt,
                         type ? "" : "checked again, ", gapText(gap), PaceLine(rep_)));
        adapt(*verdict);
        if (*verdict == Verdict::Ok) {
            fr.Confirmed = true;
            return {};
        }
        if (auto st = recover(*verdict); !st) return st;
        // A file typed whole can still miss its verdict: the check's own
        // definition or line lost keys (a burst lost in its 300 characters
        // paints a broken picture or none). The check alone runs first, and
        // the file is typed again only if the screen then finds it damaged
        // or still shows nothing.
        type = !(type && *verdict == Verdict::None);
    }
    return {};
}

// The restore command, then the whole file's check the same way.
Status Loop::finish() {
    const payload::Result& p = *o_.Request.Payload;
    const std::string target = payload::RestoredName(p);
    for (int attempt = 1; attempt <= o_.MaxTries; ++attempt) {
        auto steps = job::CommandSteps(RestoreCommand(o_.Request), o_.Request.Delays,
                                       "restore and check the file");
        if (!steps) return fail(steps.error());
        auto verdict = check(std::move(*steps), p.RemoteMD5, target);
        if (!verdict) return fail(verdict.error());
        rep_.Final.push_back({*verdict, o_.Request.Delays.CharGap});
        if (*verdict != Verdict::Ok) ++failedTries_;
        tell(fmt::format("the whole file: {} (try {})", verdictText(*verdict), attempt));
        if (*verdict == Verdict::Ok) {
            rep_.Verified = true;
            return {};
        }
        // Every slice was confirmed, so a damaged whole comes from the
        // restore command: it lost a key, or a slice of an earlier run that
        // -only left out is missing. Typing it again mends the first.
        adapt(*verdict);
        if (auto st = recover(*verdict); !st) return st;
    }
    return {};
}

void Loop::figures() {
    rep_.Gap = o_.Request.Delays.CharGap;
    rep_.Keystrokes = runner_.Sent();
    rep_.Characters = runner_.TypedChars();
    rep_.Seconds = double((clock_->now() - began_).count()) / 1e9;
    const double wall = double(runner_.TypingWall().count()) / 1e9;
    rep_.CharsPerSecond = wall > 0 ? double(rep_.Characters) / wall : 0;
    rep_.LostPer10k =
        rep_.Characters > 0 ? double(failedTries_) * 10000.0 / double(rep_.Characters) : 0;
}

Report Loop::run() {
    began_ = clock_->now();
    auto files = job::FilesToType(o_.Request);
    if (!files) {
        rep_.Outcome = fail(files.error());
        return rep_;
    }
    const payload::Result& p = *o_.Request.Payload;
    for (const payload::File* f : *files) {
        FileReport fr;
        fr.Name = f->Name;
        fr.Number = (f - p.Files.data()) + 1;
        rep_.Files.push_back(std::move(fr));
        if (auto steps = job::FileSteps(*f, o_.Request)) planned_ += keys::Keystrokes(*steps) + 60;
    }
    Status st = start();
    for (size_t i = 0; st && i < files->size(); ++i) {
        FileReport& fr = rep_.Files[i];
        st = typeFile(*(*files)[i], fr);
        if (st && !fr.Confirmed) break;
    }
    for (const FileReport& fr : rep_.Files)
        if (!fr.Confirmed) rep_.Unconfirmed.push_back(fr.Number);
    if (st && rep_.Unconfirmed.empty()) st = finish();
    if (st && !rep_.Verified) st = fail(ErrNotConfirmed);
    rep_.Outcome = st;
    figures();
    return rep_;
}

}  // namespace

std::string RestoreCommand(const job::Request& req) {
    const payload::Result& p = *req.Payload;
    if (!trimSpace(req.Command).empty() || !p.Sliced) return job::FinishCommand(req);
    const std::string& first = p.Files.front().Name;
    const std::string remote = first.substr(0, first.rfind(".p"));
    if (p.Mode == payload::Mode::Text) {
        const std::string r = payload::shellArg(remote);
        return fmt::format("cat {}.p* > {}", r, r);
    }
    return payload::restoreCommand(remote, p.OutputName, payload::CompressAuto, 0, 0, p.SelfExtract,
                                   true, p.Codec == "base64+gzip");
}

Report Run(runner::Sink& sink, Options o, Clock& clock) {
    Loop loop(sink, std::move(o), clock);
    return loop.run();
}

std::string PaceLine(const Report& r) {
    return fmt::format("pace {}, {:.0f} characters a second, {:.1f} keys lost per 10,000",
                       gapText(r.Gap), r.CharsPerSecond, r.LostPer10k);
}

}  // namespace kf::loop
