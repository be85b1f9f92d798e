// The payload options shared by plan, encode and rehearse, the preparation
// step, and the encode command.
#include <array>
#include <filesystem>

#include "base/files.h"
#include "ferrycon.h"

namespace kf::ferrycon {

void addPayloadFlags(FlagSet& fs, options& o) {
    fs.stringVar(&o.file, "file", "", "the local file to upload (required)");
    fs.stringVar(&o.remote, "remote", "",
                 "name of the file created in the terminal (default: tmp_kf_<timestamp><suffix>)");
    fs.stringVar(&o.output, "out", "",
                 "name the restored file gets on the remote side (base64 route)");
    fs.stringVar(&o.compress, "compress", "auto",
                 "auto, always or never: gzip the payload before base64 encoding it");
    fs.stringVar(&o.route, "route", "auto",
                 "auto, text, base64 or fewest: how a text file is typed (fewest: the route with "
                 "fewer keystrokes)");
    fs.intVar(&o.sliceBytes, "slice", 0,
              "split the typed text into files of at most this many bytes (0 = one file)");
    fs.boolVar(&o.selfExtract, "self-extract", true,
               "wrap the base64 payload in a shell script that restores and checks itself");
    fs.boolVar(&o.plain, "plain", false,
               "the opposite of -self-extract: a bare .b64 file plus a decode command");
    fs.intVar(&o.lineWidth, "line-width", kDefaultLineWidth, "base64 characters per line");
}

namespace {

// Whether any file of the payload is already in the folder.
bool anyExists(const std::string& dir, const payload::Result& res) {
    std::error_code ec;
    for (const auto& f : res.Files)
        if (std::filesystem::exists(u8path(pathInside(dir, f.Name)), ec)) return true;
    return false;
}

}  // namespace

Status checkOnly(const options& o) {
    if (trimSpace(o.only).empty()) return {};
    if (auto list = job::ParseSliceList(o.only); !list) return fail(list.error());
    // Retyped slices must get the names (and so the content) of the first
    // run; a name of our own choosing changes every second.
    if (trimSpace(o.remote).empty())
        return failf(
            "-only needs -remote: the slices typed again must have the names of the first run, so "
            "give the -remote name (and the payload options) of that run");
    return {};
}

int prepareExit(const Error& err) {
    // Delays out of bounds and slices not in the payload are matters of the
    // command line.
    return is(err, job::ErrPlan) || is(err, job::ErrSlices) ? ExitUsage : ExitTool;
}

namespace {

// The upload request of the payload and plan options; a word it does not
// know is a usage error, printed with the option listing.
Expected<job::UploadRequest> uploadRequest(const options& o, FlagSet& fs, const PrepareHow& how) {
    if (trimSpace(o.file).empty()) {
        fs.printDefaults();
        return failf("missing -file");
    }
    const auto compression = job::CompressionOf(o.compress);
    if (!compression) {
        fs.printDefaults();
        return failf("unknown -compress value {} (auto, always or never)", quote(o.compress));
    }
    const auto route = job::RouteOf(o.route);
    if (!route) {
        fs.printDefaults();
        return failf("unknown -route value {} (auto, text, base64 or fewest)", quote(o.route));
    }
    const bool selfExtract = o.selfExtract && !o.plain;
    job::UploadRequest up;
    up.Path = o.file;
    up.Hold = how.hold;
    up.SinkFor = how.sinkFor;
    up.Typed = how.plan;
    // An -plain or -self-extract=false on the command line asks for a bare
    // base64 file; the default does not.
    up.Ask = {*route, *compression, fs.isSet("plain") || fs.isSet("self-extract")};
    up.Ask.Plain = up.Ask.Plain && !selfExtract;
    up.Options.Compress = *compression;
    up.Options.LineWidth = o.lineWidth;
    up.Options.SliceBytes = o.sliceBytes;
    up.Options.SelfExtract = selfExtract;
    // Each route's name is chosen once, so a route counted and then kept
    // has the name it was counted with.
    const std::string given(trimSpace(o.remote));
    const std::array<std::string, 2> names = {
        given.empty() ? payload::SuggestRemoteName(payload::Mode::Text, selfExtract) : given,
        given.empty() ? payload::SuggestRemoteName(payload::Mode::Base64, selfExtract) : given};
    up.NamesFor = [names, output = std::string(trimSpace(o.output))](
                      payload::Mode m) -> Expected<job::RouteNames> {
        return job::RouteNames{names[m == payload::Mode::Text ? 0 : 1], output};
    };
    const payload::Result none;
    up.Plan = makeRequest(o, none);
    up.Plan.Payload = nullptr;
    return up;
}

// The notes about -out, which only this program has.
void addOutNotes(job::Upload& made, const options& o) {
    payload::Result& result = made.Payload;
    if (result.Mode == payload::Mode::Text && !trimSpace(o.output).empty())
        result.Notes.push_back(fmt::format(
            "-out has no effect on the text route: the file is saved as {}", result.OutputName));
    if (!made.Renamed.empty())
        result.Notes.insert(
            result.Notes.begin(),
            fmt::format("the name {} cannot be typed on the remote keyboard, so the file is "
                        "restored as {} (-out chooses another name)",
                        quote(result.SourceName), made.Renamed));
}

}  // namespace

Expected<Prepared> prepare(const options& o, FlagSet& fs, const PrepareHow& how) {
    auto up = uploadRequest(o, fs, how);
    if (!up) return fail(up.error());
    auto made = job::PrepareUpload(*up);
    if (!made) {
        const Error& err = made.error();
        if (is(err, job::ErrSource)) return fail(wrapf(err, "cannot use {}: {}", o.file, err));
        return fail(err);
    }
    addOutNotes(*made, o);
    Prepared p;
    p.payload = std::make_shared<const payload::Result>(std::move(made->Payload));
    p.request = std::move(made->PlanRequest);
    p.request.Payload = p.payload.get();
    p.plan = std::move(made->Plan);
    p.opts = std::move(made->Options);
    p.route = up->Ask.Route;
    p.taken = made->Taken;
    p.other = made->Other;
    return p;
}

std::string Prepared::routeHint() const {
    // Slices typed again must come from the route of the first run.
    if (!request.Only.empty()) return {};
    return job::RouteHint(taken, other, "-route fewest");
}

namespace {

// Writes the typed files into a folder under temporary names as they are
// made; they get their names once the payload is complete.
class FolderSink final : public payload::TypedSink {
  public:
    explicit FolderSink(std::string dir) : dir_(std::move(dir)) {}
    Status begin() override {
        if (files_.empty())
            if (auto st = mkdirAll(dir_, 0755); !st) return st;
        files_.push_back(std::make_unique<PendingFile>(pathInside(dir_, "payload")));
        return {};
    }
    Status write(std::string_view text) override { return files_.back()->write(text); }
    Status end() override { return files_.back()->close(); }
    void restart() override { files_.clear(); }
    std::vector<std::unique_ptr<PendingFile>>& files() { return files_; }

  private:
    std::string dir_;
    std::vector<std::unique_ptr<PendingFile>> files_;
};

}  // namespace

namespace {

// A name of our own choosing never replaces an earlier run's files: two
// runs within the same second take the next free name.
std::shared_ptr<payload::Result> freeNames(const options& o, const Prepared& prepared) {
    auto named = std::make_shared<payload::Result>(*prepared.payload);
    if (!trimSpace(o.remote).empty()) return named;
    const std::string first = prepared.opts.RemoteName;
    payload::Options popts = prepared.opts;
    for (int n = 2; n < 1000 && anyExists(o.dir, *named); ++n) {
        const size_t dot = first.find('.');
        popts.RemoteName = first.substr(0, dot) + fmt::format("_{}", n) +
                           (dot == std::string::npos ? "" : first.substr(dot));
        payload::Rename(*named, popts);
    }
    return named;
}

// Moves the typed files from the sink into -dir. A remote name such as
// /etc/x or ../x is the remote side's business: here the file stays in
// -dir, under its last element.
Status writeFiles(envelope& env, const options& o, const payload::Result& res, FolderSink& sink) {
    std::vector<std::string> paths;
    for (const auto& f : res.Files) {
        paths.push_back(pathInside(o.dir, f.Name));
        if (sameFile(paths.back(), o.file))
            return fail(Error("the payload would overwrite its own source"));
    }
    for (size_t i = 0; i < res.Files.size(); ++i) {
        if (auto st = sink.files()[i]->commit(paths[i]); !st) {
            // Slices without the rest would look like a payload: none stay.
            for (size_t j = 0; j < i; ++j) removeAll(paths[j]);
            return st;
        }
        const payload::File& f = res.Files[i];
        env.Artifacts.push_back({absolutePath(paths[i]), f.Bytes, f.MD5});
    }
    return {};
}

void printEncoded(const envelope& env, const payload::Result& res, const std::string& hint, Io io) {
    for (const auto& a : env.Artifacts)
        io.out << fmt::format("wrote {} ({} bytes, md5 {})\n", a.Path, a.Bytes, a.MD5);
    io.out << fmt::format("route      : {} ({})\n", payload::String(res.Mode), res.Codec);
    io.out << fmt::format("source md5 : {}\n", res.SourceMD5);
    io.out << fmt::format("remote md5 : {}\n", res.RemoteMD5);
    io.out << fmt::format("then type  : {}\n", res.PostCommand);
    for (const auto& n : res.Notes) io.out << fmt::format("note       : {}\n", n);
    if (!hint.empty()) io.out << fmt::format("note       : {}\n", hint);
}

}  // namespace

CommandResult cmdEncode(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("encode", io.err);
    options o;
    addPayloadFlags(fs, o);
    fs.stringVar(&o.dir, "dir", ".", "where to write the payload file(s)");
    fs.boolVar(&o.json, "json", false, "print one JSON report on stdout");
    fs.refuseArguments();
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    // Nothing is typed here; the two routes are compared at the plan's pace.
    planDefaults(o);
    // The file is never held: scanned once, then read once more for each
    // route made, whose typed files stream into the folder, each route's
    // apart until one is chosen.
    FolderSink sinks[2] = {FolderSink(o.dir), FolderSink(o.dir)};
    const auto sinkOf = [&sinks](payload::Mode m) -> FolderSink& {
        return sinks[m == payload::Mode::Text ? 0 : 1];
    };
    PrepareHow how{.hold = false, .plan = false};
    how.sinkFor = [&sinkOf](payload::Mode m) -> payload::TypedSink* { return &sinkOf(m); };
    auto prepared = prepare(o, fs, how);
    if (!prepared) return failed(prepareExit(prepared.error()), prepared.error());
    if (auto st = mkdirAll(o.dir, 0755); !st) return failed(ExitTool, st.error());
    const auto named = freeNames(o, *prepared);
    const payload::Result& res = *named;
    if (auto st = writeFiles(env, o, res, sinkOf(res.Mode)); !st)
        return failed(ExitTool, st.error());
    env.JSON = o.json;
    for (const auto& n : res.Notes) env.Messages.push_back(n);
    env.Messages.push_back("on the remote side, run: " + res.PostCommand);
    const std::string hint = prepared->routeHint();
    if (!hint.empty()) env.Messages.push_back(hint);
    Prepared payloadOnly = *prepared;
    payloadOnly.payload = named;
    payloadOnly.request = {};
    payloadOnly.request.Payload = &res;
    payloadOnly.request.Delays = {};  // nothing is typed: no line pauses either
    env.Plan = buildPlanReport(payloadOnly, {});
    if (!o.json) printEncoded(env, res, hint, io);
    return ok();
}

}  // namespace kf::ferrycon
