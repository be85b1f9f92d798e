// The plan options, the plan request, the plan command and the plan report.
#include <cstdint>

#include <fmt/format.h>

#include "ferrycon.h"
#include "keys/keys.h"

namespace kf::ferrycon {

using namespace std::chrono_literals;

// Each option is bound to a field of o by address, so o must outlive the parse. The rehearse
// command builds its own set on top of this one, so a new option or a changed default here shows
// up there as well.
void addPlanFlags(FlagSet& fs, options& o) {
    addPayloadFlags(fs, o);
    fs.intVar(&o.x, "x", 0, "x coordinate of the remote terminal");
    fs.intVar(&o.y, "y", 0, "y coordinate of the remote terminal");
    fs.durationVar(&o.ready, "ready", job::kDefaultReady, "countdown before the first click");
    fs.durationVar(&o.charGap, "char-gap", job::kDefaultDelays.CharGap,
                   "delay between two typed characters (the time estimate counts at least 2ms "
                   "for each: a VNC viewer passes no more)");
    fs.durationVar(&o.lineGap, "line-gap", job::kDefaultDelays.LineGap,
                   "extra delay at the end of every payload line");
    fs.boolVar(&o.paste, "paste", true,
               "type :set paste before the content (keeps vim from re-indenting and expanding "
               "tabs)");
    fs.boolVar(&o.ctrlC, "ctrl-c", true,
               "send Ctrl+C before the first command, to get a clean prompt");
    fs.boolVar(&o.full, "full", false,
               "print the whole payload in the transcript, not just the first characters");
    fs.boolVar(&o.json, "json", false, "print one JSON report on stdout");
    fs.stringVar(&o.only, "only", "",
                 "type only these slices again (7,12 or 3-5), with the -remote of the first run");
    fs.stringVar(&o.layout, "layout", "auto",
                 "keyboard layout whose key positions are typed: auto (the local one, right for "
                 "VNC viewers) or a layout name for a console that passes physical keys");
    // Screen coordinates are 32-bit, and no wait runs backwards.
    for (const char* xy : {"x", "y"}) fs.limit(xy, INT32_MIN, INT32_MAX);
    for (const char* d : {"ready", "char-gap", "line-gap"}) fs.limit(d, 0, INT64_MAX);
}

// Turns parsed options into the request that plans are made from. It checks nothing itself: values
// are taken as they stand, so range limits and the test of -only belong to the caller, before this
// runs.
job::Request makeRequest(const options& o, const payload::Result& result) {
    job::Request req;
    req.X = int(o.x);
    req.Y = int(o.y);
    req.Ready = o.ready;
    // The request borrows the payload and does not own it. The result must stay alive, at the same
    // address, for as long as the request is used.
    req.Payload = &result;
    req.SendCtrlC = o.ctrlC;
    req.VimPaste = o.paste;
    // The full set of default delays goes in first and the two options overwrite their own fields
    // after it. In the other order -char-gap and -line-gap would be lost.
    req.Delays = job::DefaultDelays();
    req.Delays.CharGap = o.charGap;
    req.Delays.LineGap = o.lineGap;
    // A list that does not parse leaves req.Only as it was constructed and reports nothing here.
    if (auto only = job::ParseSliceList(o.only); only) req.Only = std::move(*only);
    req.Watched = o.watched;
    return req;
}

// Gives these five options the values that addPlanFlags registers as their defaults, for an
// options object that has not been through those flags. The two places must agree, so change a
// default in both.
void planDefaults(options& o) {
    o.ready = job::kDefaultReady;
    o.charGap = job::kDefaultDelays.CharGap;
    o.lineGap = job::kDefaultDelays.LineGap;
    o.paste = true;
    o.ctrlC = true;
}

// The keys are the report's outward names and differ from the field names in places, such as
// Seconds, which becomes estimatedSeconds. Renaming a key changes what readers of the JSON see.
Json planReport::toJson() const {
    Json j;
    j["mode"] = Mode;
    j["codec"] = Codec;
    j["remoteFile"] = RemoteFile;
    j["outputName"] = OutputName;
    j["sourceBytes"] = SourceBytes;
    j["sourceMD5"] = SourceMD5;
    j["remoteMD5"] = RemoteMD5;
    j["files"] = stringList(Files);
    j["fileMD5s"] = stringList(FileMD5s);
    j["typedChars"] = TypedChars;
    j["typedLines"] = TypedLines;
    j["linePauseMillis"] = LinePauseMs;
    j["keystrokes"] = Keystrokes;
    j["estimatedSeconds"] = Seconds;
    j["postCommand"] = PostCommand;
    // No notes gives null and not an empty array, so a reader must accept both null and a list.
    j["notes"] = Notes.empty() ? Json(nullptr) : stringList(Notes);
    // The transcript key is left out altogether when there is no text; buildPlanReport below does
    // not set one.
    if (!Transcript.empty()) j["transcript"] = Transcript;
    return j;
}

// Figures come from two sources: characters, lines and line pauses from the payload, keystrokes
// and time from the plan. Both must belong to the same request, or the report contradicts itself.
Json buildPlanReport(const payload::Result& result, const job::Request& req,
                     const std::vector<keys::Item>& plan) {
    planReport r;
    r.Mode = payload::String(result.Mode);
    r.Codec = result.Codec;
    // The two lists grow together, so the md5 at an index belongs to the file name at the same
    // index.
    for (const payload::File& f : result.Files) {
        r.Files.push_back(f.Name);
        r.FileMD5s.push_back(f.MD5);
    }
    r.RemoteFile = join(r.Files, ",");
    r.OutputName = result.OutputName;
    r.SourceBytes = result.SourceBytes;
    r.SourceMD5 = result.SourceMD5;
    r.RemoteMD5 = result.RemoteMD5;
    r.TypedChars = result.TypedChars();
    r.TypedLines = result.TypedLines();
    // In this order, so the figure is the one other tools print (449.99999999999994).
    r.LinePauseMs = keys::seconds(req.Delays.LineGap) * double(result.LinePauses()) * 1000;
    r.Keystrokes = keys::Keystrokes(plan);
    r.Seconds = keys::seconds(keys::Estimate(plan));
    r.PostCommand = result.PostCommand;
    r.Notes = result.Notes;
    return r.toJson();
}

// Extends the basic report with the route taken and a comparison of the routes, so the basic keys
// stay the same in both overloads.
Json buildPlanReport(const Prepared& p, const std::vector<keys::Item>& plan) {
    Json j = buildPlanReport(*p.payload, p.request, plan);
    j["route"] = job::RouteName(p.route);
    // The route taken first; counted at the plan's pace (encode: the
    // default one), so the two can be compared.
    Json routes = Json::array();
    // Either candidate can be missing. An empty one is skipped, so the array may hold two entries,
    // one or none, and its length must not be assumed.
    for (const auto* c : {&p.taken, &p.other}) {
        if (!*c) continue;
        Json r;
        r["mode"] = payload::String((*c)->Mode);
        r["codec"] = (*c)->Codec;
        r["keystrokes"] = (*c)->Keystrokes;
        r["estimatedSeconds"] = keys::seconds((*c)->Time);
        routes.push_back(std::move(r));
    }
    j["routes"] = std::move(routes);
    return j;
}

namespace {

// A job this long is rarely typed through without a slip.
constexpr auto kLongJob = std::chrono::hours(2);

// Only words the note. Whether a job is long enough to deserve it is decided by the callers, which
// compare the estimate with kLongJob first.
std::string longJobNote(kf::Duration estimate, bool sliced) {
    return fmt::format(
        "typing takes about {}, more than two hours: {}or upload it with ferrycon sftp if the "
        "machine can be reached over SSH",
        keys::DurationWords(estimate),
        sliced ? "" : "cut it into slices (-slice 8192) so a broken slice can be typed again, ");
}

void printPlan(std::ostream& out, const payload::Result& res, const job::Request& req,
               const std::vector<keys::Item>& plan, bool full, const std::string& hint) {
    std::vector<std::string> names;
    for (const payload::File& f : res.Files) names.push_back(f.Name);
    out << fmt::format("source      : {} ({} bytes, md5 {})\n", res.SourcePath, res.SourceBytes,
                       res.SourceMD5);
    out << fmt::format("route       : {} ({})\n", payload::String(res.Mode), res.Codec);
    out << fmt::format("remote file : {}\n", join(names, ", "));
    // On the base64 route the typed file is not the final one, so the md5 is printed beside the
    // name of the restored file that it belongs to.
    if (res.Mode == payload::Mode::Base64)
        out << fmt::format("restores to : {}, md5 {}\n", res.OutputName, res.RemoteMD5);
    else
        out << fmt::format("remote md5  : {}\n", res.RemoteMD5);
    out << fmt::format("typed       : {} characters in {} lines, {} keystrokes, about {}\n",
                       res.TypedChars(), res.TypedLines(), keys::Keystrokes(plan),
                       keys::DurationShort(keys::Estimate(plan)));
    // The line is dropped when no line start pauses. With 4 pauses and a line gap of 50ms the
    // product shown is 200ms.
    if (const int64_t pauses = res.LinePauses(); pauses > 0)
        out << fmt::format("line pauses : {} line starts x {} = {}\n", pauses,
                           durationText(req.Delays.LineGap),
                           durationText(req.Delays.LineGap * pauses));
    out << fmt::format("then type   : {}\n", res.PostCommand);
    for (const std::string& n : res.Notes) out << fmt::format("note        : {}\n", n);
    // The comparison is strict, so a job of exactly two hours gets no note. cmdPlan applies the
    // same test to the messages; keep both alike so the text and the report agree.
    if (const auto d = keys::Estimate(plan); d > kLongJob)
        out << fmt::format("note        : {}\n", longJobNote(d, res.Sliced));
    if (!hint.empty()) out << fmt::format("note        : {}\n", hint);
    out << "\n--- plan (nothing is typed by this command) ---\n";
    out << keys::Transcript(plan, full);
}

}  // namespace

// Errors in the options are reported before the payload is prepared, and the report is built only
// once the plan has passed the layout check. Nothing is sent to a window or a terminal on this
// path.
CommandResult cmdPlan(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("plan", io.err);
    options o;
    addPlanFlags(fs, o);
    fs.refuseArguments();
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    if (auto st = checkOnly(o); !st) return failed(ExitUsage, st.error());
    // Only -full shows the typed text; otherwise the file is never held and
    // each typed file's payload stands as one counted step.
    auto prepared = prepare(o, fs, {.hold = o.full});
    if (!prepared) return failed(prepareExit(prepared.error()), prepared.error());
    // These three are references into prepared, which has to stay in scope and unmoved until the
    // end of the function.
    const payload::Result& res = *prepared->payload;
    const job::Request& req = prepared->request;
    const std::vector<keys::Item>& plan = prepared->plan;
    auto layout = layoutOption(o.layout);
    if (!layout) return failed(ExitUsage, layout.error());
    // Without a named layout there is nothing to check the plan against. The option itself was
    // accepted above, so a plan that the layout cannot type ends with ExitTool and not with
    // ExitUsage.
    if (*layout) {
        if (auto st = layouts::CheckPlan(**layout, plan); !st) return failed(ExitTool, st.error());
    }
    // The envelope is first touched here, so an early return above leaves it as the caller passed
    // it.
    env.JSON = o.json;
    env.Plan = buildPlanReport(*prepared, plan);
    for (const std::string& n : res.Notes) env.Messages.push_back(n);
    for (const payload::File& f : res.Files)
        env.Messages.push_back(
            fmt::format("will be typed into vim and saved as {} ({} characters, md5 {})", f.Name,
                        f.Bytes, f.MD5));
    if (const auto d = keys::Estimate(plan); d > kLongJob)
        env.Messages.push_back(longJobNote(d, res.Sliced));
    const std::string hint = prepared->routeHint();
    if (!hint.empty()) env.Messages.push_back(hint);
    // With -json the readable plan is withheld, because stdout is to carry one JSON report and
    // nothing else.
    if (!o.json) printPlan(io.out, res, req, plan, o.full, hint);
    return ok();
}

}  // namespace kf::ferrycon
