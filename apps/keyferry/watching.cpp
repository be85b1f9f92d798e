/*
 * Runs a watched upload through the loop and turns its report into log lines, a status text and
 * the slices to type again. runWatched packs the page's settings into the loop's options and
 * returns the report; watchedEnd then reads that report, together with the payload and the slices
 * chosen for the run, and settles on one of four endings. The helpers above them word the details
 * from the tries kept for each file.
 */
#include "watching.h"

#include <algorithm>

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "typing.h"

namespace kf::keyferry {
namespace {

std::string numbers(const std::vector<int64_t>& list) {
    return list.empty() ? std::string("none") : job::SliceListText(list);
}

// Why a file stayed unconfirmed, from its last try; still: the run stopped
// because the screen did not change while keys were typed.
std::string whyUnconfirmed(const loop::FileReport& f, bool still) {
    // back() on an empty vector is undefined, so a file without tries must leave here.
    if (f.Tries.empty()) return "not typed: the run ended before it";
    const size_t n = f.Tries.size();
    // A damaged verdict on the last try wins over a still screen: it was read, so advice about a
    // console that takes no keys would mislead. Earlier damaged tries do not lead here, though n
    // counts them.
    if (f.Tries.back().Verdict == watch::Verdict::Damaged)
        return fmt::format("damaged after {} tr{}", n, n == 1 ? "y" : "ies");
    if (still)
        return fmt::format(
            "no verdict appeared after {} tr{}, and the screen did not change while it was "
            "typed: the console takes no keys (frozen, locked or disconnected?)",
            n, n == 1 ? "y" : "ies");
    return fmt::format(
        "no verdict appeared after {} tr{} (a frozen console, a locked screen or a lost "
        "connection?)",
        n, n == 1 ? "y" : "ies");
}

// The files typed more than once, for the log: "slice 3 (2 tries)"; a try
// that only ran the check again is not a typing.
std::string retyped(const loop::Report& rep, bool sliced) {
    std::vector<std::string> out;
    for (const loop::FileReport& f : rep.Files) {
        // The member Typed serves as the predicate. Tries of typed, check alone, typed give 2 and
        // the file is listed; typed, check alone give 1 and it is not.
        const auto typed = std::ranges::count_if(f.Tries, &loop::Try::Typed);
        if (typed > 1)
            out.push_back(fmt::format("{} ({} tries)",
                                      sliced ? fmt::format("slice {}", f.Number) : f.Name, typed));
    }
    return join(out, ", ");
}

// The files whose check alone ran again after a verdict that did not show.
std::string checkedAgain(const loop::Report& rep, bool sliced) {
    std::vector<std::string> out;
    for (const loop::FileReport& f : rep.Files)
        if (std::ranges::any_of(f.Tries, [](const loop::Try& t) { return !t.Typed; }))
            out.push_back(sliced ? fmt::format("slice {}", f.Number) : f.Name);
    return join(out, ", ");
}

// The slices the page offers to type again: like a stopped run's, nothing
// when none was confirmed in a run of all of them.
std::string restOf(const payload::Result& r, const loop::Report& rep,
                   const std::vector<int64_t>& only) {
    if (!r.Sliced || rep.Unconfirmed.empty()) return {};
    // With no slices chosen, 5 unconfirmed of 5 gives an empty text, since an empty choice already
    // means all. With slices 2 and 3 chosen and both unconfirmed the text is kept, or the next run
    // would widen to the whole file.
    if (only.empty() && rep.Unconfirmed.size() >= r.Files.size()) return {};
    return job::SliceListText(rep.Unconfirmed);
}

// Fills kind, lines and status for a run that ended without confirmation. e.rest is left alone:
// watchedEnd has set it before and, when it is not empty, replaces the status set here.
void notVerified(WatchedEnd& e, const payload::Result& r, const loop::Report& rep) {
    e.kind = WatchedEnd::Kind::NotVerified;
    std::vector<int64_t> confirmed;
    for (const loop::FileReport& f : rep.Files)
        if (f.Confirmed) confirmed.push_back(f.Number);
    // No file is open, so the whole file's check is what failed to show. restOf gives nothing in
    // this case either, so this status stands.
    if (rep.Unconfirmed.empty()) {
        e.lines.push_back(fmt::format(
            "NOT VERIFIED: every file was confirmed, but the whole file's check of {} did not "
            "read as ok on the remote screen. Run {} there and look.",
            payload::RestoredName(r), r.PostCommand));
        e.status = "Not verified - the whole file's check did not read as ok (see the log).";
        return;
    }
    if (r.Sliced) {
        e.lines.push_back(fmt::format(
            "NOT VERIFIED: the remote screen did not confirm slices {} (confirmed: {}).",
            job::SliceListText(rep.Unconfirmed), numbers(confirmed)));
    } else {
        e.lines.push_back(fmt::format("NOT VERIFIED: the remote screen did not confirm {}.",
                                      payload::RestoredName(r)));
    }
    // error() may be read only while Outcome holds an error, so that test comes first.
    const bool still = !rep.Outcome && is(rep.Outcome.error(), loop::ErrScreenStill);
    for (const loop::FileReport& f : rep.Files)
        if (!f.Confirmed && !f.Tries.empty())
            e.lines.push_back(fmt::format("  {}: {}", f.Name, whyUnconfirmed(f, still)));
    e.status = r.Sliced ? fmt::format("Not verified - slices {} were not confirmed (see the log).",
                                      job::SliceListText(rep.Unconfirmed))
                        : std::string("Not verified - the file was not confirmed (see the log).");
}

}  // namespace

loop::Report runWatched(runner::Sink& sink, const job::Request& request, runner::RunOptions ro,
                        const Settings& s, std::function<void(const std::string&)> onVerdict,
                        Clock& clock) {
    loop::Options o;
    o.Request = request;
    o.Run = std::move(ro);
    o.VerdictWait = std::chrono::seconds(s.VerdictWaitSeconds);
    o.OnVerdict = std::move(onVerdict);
    return loop::Run(sink, std::move(o), clock);
}

// The order of the cases decides: Verified wins whatever Outcome holds, then a stop by the user,
// then other errors. What remains goes to notVerified: a run that ended without an error but
// unverified, or with ErrNotConfirmed or ErrScreenStill.
WatchedEnd watchedEnd(const payload::Result& r, const loop::Report& rep,
                      const std::vector<int64_t>& only) {
    WatchedEnd e;
    e.rest = restOf(r, rep, only);
    const bool stopped = !rep.Outcome && is(rep.Outcome.error(), runner::ErrStopped);
    // A screen that stayed still ends the run unconfirmed, not failed: the
    // slices it names are to be typed again once the console takes keys.
    const bool failed = !rep.Outcome && !stopped &&
                        !is(rep.Outcome.error(), loop::ErrNotConfirmed) &&
                        !is(rep.Outcome.error(), loop::ErrScreenStill);
    if (rep.Verified) {
        e.kind = WatchedEnd::Kind::Verified;
        // The block near the end looks just at whether rest is empty, so this keeps a verified
        // upload from asking for another one.
        e.rest.clear();
        e.lines.push_back(fmt::format("Verified on the remote screen: {} has md5 {}.",
                                      payload::RestoredName(r), r.RemoteMD5));
        if (const std::string again = retyped(rep, r.Sliced); !again.empty())
            e.lines.push_back("Typed again after a damaged or unread verdict: " + again + ".");
        if (const std::string checked = checkedAgain(rep, r.Sliced); !checked.empty())
            e.lines.push_back(
                "Checked again, not typed again, after a verdict that did not show: " + checked +
                ".");
        e.status = fmt::format("Verified on the remote screen: {} has md5 {}.",
                               payload::RestoredName(r), r.RemoteMD5);
    } else if (stopped) {
        e.kind = WatchedEnd::Kind::Stopped;
        e.lines.push_back(
            "Stopped by the user. If vim was open, it was left with :q! so no broken file stays "
            "behind.");
        e.status = "Stopped.";
    } else if (failed) {
        e.kind = WatchedEnd::Kind::Failed;
        e.lines.push_back("FAILED: " + rep.Outcome.error().message());
        e.status = "Failed - see the log.";
    } else {
        notVerified(e, r, rep);
    }
    if (e.kind != WatchedEnd::Kind::Verified && r.Sliced) {
        std::vector<int64_t> confirmed;
        for (const loop::FileReport& f : rep.Files)
            if (f.Confirmed) confirmed.push_back(f.Number);
        // notVerified has already named the confirmed slices in its own line, so they are added
        // here just for Stopped and Failed.
        if (e.kind != WatchedEnd::Kind::NotVerified && !confirmed.empty())
            e.lines.push_back(
                fmt::format("Confirmed on the remote screen: slices {}.", numbers(confirmed)));
    }
    if (!e.rest.empty()) {
        e.lines.push_back(
            fmt::format("\"Type again only slices\" now holds {}: press Upload to go on (same "
                        "file, same remote name).",
                        e.rest));
        // Replaces the status set above with one that names the slices. A stopped run with slice 4
        // open, for example, goes from "Stopped." to a text with slice 4 and the Upload button in
        // it.
        if (e.kind == WatchedEnd::Kind::Stopped)
            e.status = "Stopped. Slices still to type: " + e.rest + " (press Upload to go on).";
        else if (e.kind == WatchedEnd::Kind::Failed)
            e.status = "Failed - see the log. Slices still to type: " + e.rest + ".";
        else if (e.kind == WatchedEnd::Kind::NotVerified)
            e.status = "Not verified - slices " + e.rest +
                       " were not confirmed (press Upload to type them again).";
    }
    // Added after the branches, so the pace closes the log for each of the four endings.
    e.lines.push_back(loop::PaceLine(rep));
    return e;
}

std::string watchPlanLine(const payload::Result& r, const Settings& s) {
    std::string files = r.Sliced ? fmt::format("{} slices", r.Files.size()) : "one file";
    // The byte limit is named just when s.Slices is unset or zero; otherwise the count of slices
    // stands alone.
    if (r.Sliced && !s.Slices) files += fmt::format(" of at most {} bytes", kWatchSliceBytes);
    return fmt::format(
        "watch       : {}, each one's md5 verdict read from the VNC window and a damaged one "
        "typed again; a verdict may take {} s",
        files, s.VerdictWaitSeconds);
}

}  // namespace kf::keyferry
