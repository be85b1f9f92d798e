// Watch mode for type and rehearse: the closed loop run through a sink, its
// report written for people and as JSON, and the command that goes on when
// the remote screen did not confirm every file.
#include <fmt/format.h>

#include "ferrycon.h"
#include "loop/loop.h"
#include "payload/payload.h"
#include "watch_mode.h"

namespace kf::ferrycon {
namespace {

// Runs one transfer under the closed loop and turns its report into two forms, text lines for
// people and a Json record. runWatched takes the request from the prepared job, lets loop::Run do
// the whole transfer, then walks the file reports once to collect their tries and the confirmed
// numbers. When the report is not verified, it also builds a command line from the caller's own
// arguments, narrowed to the slices still open. The helpers only format and hold no state;
// everything goes back in the WatchResult, and nothing is printed here.
std::string verdictWord(watch::Verdict v) {
    switch (v) {
        case watch::Verdict::Ok:
            return "ok";
        case watch::Verdict::Damaged:
            return "damaged";
        default:
            return "none";
    }
}

Json triesJson(const std::vector<loop::Try>& tries) {
    Json list = Json::array();
    for (const loop::Try& t : tries) {
        Json one;
        one["verdict"] = verdictWord(t.Verdict);
        // Dividing by a double keeps the fraction: a count of 12500000 gives 12.5, where integer
        // division would cut it to 12.
        one["gapMs"] = double(t.Gap.count()) / 1e6;
        // false: the check alone ran again after a verdict that did not show.
        one["typed"] = t.Typed;
        list.push_back(std::move(one));
    }
    return list;
}

// The options of the run again without -only and -remote, then the remote
// name and the files still to type.
std::string goOnCommand(const WatchCall& call, const std::string& remote,
                        const std::vector<int64_t>& unconfirmed, bool sliced) {
    std::vector<std::string> words{"ferrycon", call.Command};
    for (size_t i = 0; i < call.Args.size(); ++i) {
        std::string_view a = call.Args[i];
        std::string_view name = a;
        while (name.starts_with('-')) name.remove_prefix(1);
        // Without an equals sign eq is npos, and substr then takes the whole rest, so -only,
        // --only and -only=3 all give the bare name "only".
        const size_t eq = name.find('=');
        const std::string_view bare = name.substr(0, eq);
        // Both are dropped because they are added again below with current values; kept, they
        // would stand twice. -only=3 is one word, while for -only 3 the extra step also skips the
        // 3. If the option is the last word, that step passes the end and the loop stops.
        if (bare == "only" || bare == "remote") {
            if (eq == std::string_view::npos) ++i;  // its value is the next word
            continue;
        }
        words.push_back(payload::shellName(a));
    }
    words.push_back("-remote");
    words.push_back(payload::shellName(remote));
    if (sliced) {
        words.push_back("-only");
        words.push_back(job::SliceListText(unconfirmed));
    }
    return join(words, " ");
}

}  // namespace

WatchResult runWatched(const WatchCall& call, runner::Sink& sink, runner::RunOptions ro,
                       Clock& clock) {
    // call.Job and its payload must be set and must live until the return, since both are used by
    // reference.
    const Prepared& prepared = *call.Job;
    const payload::Result& res = *prepared.payload;
    loop::Options lo;
    lo.Request = prepared.request;
    lo.Run = std::move(ro);
    const loop::Report r = loop::Run(sink, std::move(lo), clock);

    WatchResult out;
    out.Report = r;
    Json files = Json::array();
    std::vector<std::string> confirmed;
    for (const loop::FileReport& f : r.Files) {
        Json one;
        one["name"] = f.Name;
        one["slice"] = f.Number;
        one["tries"] = triesJson(f.Tries);
        one["verdict"] = f.Confirmed ? "ok" : "not confirmed";
        files.push_back(std::move(one));
        if (f.Confirmed) confirmed.push_back(fmt::format("{}", f.Number));
    }
    Json rec;
    rec["files"] = std::move(files);
    rec["final"] = triesJson(r.Final);
    rec["verified"] = r.Verified;
    rec["paceMs"] = double(r.Gap.count()) / 1e6;
    rec["charactersPerSecond"] = r.CharsPerSecond;
    rec["lostPer10000"] = r.LostPer10k;
    rec["keystrokes"] = r.Keystrokes;
    rec["seconds"] = r.Seconds;

    std::vector<std::string> lines;
    if (r.Verified) {
        lines.push_back(
            fmt::format("verified on the remote screen: {} has md5 {}",
                        res.Mode == payload::Mode::Base64 ? res.OutputName : res.Files.front().Name,
                        res.RemoteMD5));
    } else {
        std::vector<int64_t> missing = r.Unconfirmed;
        if (missing.empty())
            for (const loop::FileReport& f : r.Files) missing.push_back(f.Number);
        const bool sliced = res.Sliced;
        if (!r.Unconfirmed.empty() && sliced)
            lines.push_back(fmt::format(
                "not verified: the remote screen did not confirm slices {} (confirmed: {})",
                job::SliceListText(r.Unconfirmed),
                confirmed.empty() ? "none" : join(confirmed, " ")));
        else if (!r.Unconfirmed.empty())
            lines.push_back("not verified: the remote screen did not confirm the file");
        else
            lines.push_back(
                "not verified: every file was confirmed, but the whole file's check did not read "
                "as ok on the remote screen");
        // With slices 2 and 5 unconfirmed, the command asks for just those two. When nothing is
        // unconfirmed and only the final check failed, no -only is added, so the whole transfer is
        // named again.
        const std::string goOn =
            goOnCommand(call, prepared.opts.RemoteName,
                        r.Unconfirmed.empty() ? std::vector<int64_t>{} : r.Unconfirmed,
                        sliced && !r.Unconfirmed.empty());
        lines.push_back("go on with: " + goOn);
        // These two keys exist only in a record whose verified is false.
        rec["unconfirmed"] = r.Unconfirmed;
        rec["goOn"] = goOn;
    }
    lines.push_back(loop::PaceLine(r));
    out.Lines = std::move(lines);
    out.Record = std::move(rec);
    return out;
}

}  // namespace kf::ferrycon
