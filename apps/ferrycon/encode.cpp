// The payload options shared by plan, encode and rehearse, the preparation
// step, and the encode command.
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
    fs.intVar(&o.sliceBytes, "slice", 0,
              "split the typed text into files of at most this many bytes (0 = one file)");
    fs.boolVar(&o.selfExtract, "self-extract", true,
               "wrap the base64 payload in a shell script that restores and checks itself");
    fs.boolVar(&o.plain, "plain", false,
               "the opposite of -self-extract: a bare .b64 file plus a decode command");
    fs.intVar(&o.lineWidth, "line-width", kDefaultLineWidth, "base64 characters per line");
}

namespace {

std::optional<payload::Compression> compressionOf(const std::string& word) {
    const std::string w = toLowerAscii(word);
    if (w.empty() || w == "auto") return payload::CompressAuto;
    if (w == "always" || w == "yes" || w == "on") return payload::CompressAlways;
    if (w == "never" || w == "no" || w == "off") return payload::CompressNever;
    return std::nullopt;
}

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

Expected<Prepared> prepare(const options& o, FlagSet& fs) {
    if (trimSpace(o.file).empty()) {
        fs.printDefaults();
        return failf("missing -file");
    }
    if (auto st = requireRegularFile(o.file); !st)
        return fail(wrapf(st.error(), "cannot use {}: {}", o.file, st.error()));
    auto content = readFile(o.file);
    if (!content) return fail(wrapf(content.error(), "cannot use {}: {}", o.file, content.error()));
    const auto compression = compressionOf(o.compress);
    if (!compression) {
        fs.printDefaults();
        return failf("unknown -compress value {} (auto, always or never)", quote(o.compress));
    }
    const bool selfExtract = o.selfExtract && !o.plain;
    std::string remote(trimSpace(o.remote));
    // One pass over the file decides the route for the name and the checks.
    const payload::Mode route = payload::Classify(*content);
    if (remote.empty()) remote = payload::SuggestRemoteName(route, selfExtract);
    std::string output(trimSpace(o.output));
    // The default must be typeable: a local name in another script would
    // make the restore command untypeable.
    std::string renamed;
    if (output.empty()) {
        output = payload::TypeableName(baseName(o.file));
        if (output != baseName(o.file)) renamed = output;
    }
    payload::Options popts;
    popts.RemoteName = remote;
    popts.OutputName = output;
    popts.Compress = *compression;
    popts.LineWidth = o.lineWidth;
    popts.SliceBytes = o.sliceBytes;
    popts.SelfExtract = selfExtract;
    if (route == payload::Mode::Base64) {
        if (auto st = payload::ValidateOutputName(output); !st) return fail(st.error());
    }
    auto result = payload::Prepare(*content, popts);
    if (!result) return fail(result.error());
    if (route == payload::Mode::Text) {
        // The typed file is the remote file: no output name comes into play.
        result->OutputName = remote;
        if (!trimSpace(o.output).empty())
            result->Notes.push_back(fmt::format(
                "-out has no effect on the text route: the file is saved as {}", remote));
    }
    result->SourcePath = o.file;
    result->SourceName = baseName(o.file);
    if (!renamed.empty() && result->Mode == payload::Mode::Base64)
        result->Notes.insert(
            result->Notes.begin(),
            fmt::format("the name {} cannot be typed on the remote keyboard, so the file is "
                        "restored as {} (-out chooses another name)",
                        quote(baseName(o.file)), renamed));
    Prepared p;
    p.payload = std::make_shared<const payload::Result>(std::move(*result));
    p.request = makeRequest(o, *p.payload);
    return p;
}

Outcome cmdEncode(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("encode", io.err);
    options o;
    addPayloadFlags(fs, o);
    fs.stringVar(&o.dir, "dir", ".", "where to write the payload file(s)");
    fs.boolVar(&o.json, "json", false, "print one JSON report on stdout");
    fs.refuseArguments();
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    auto prepared = prepare(o, fs);
    if (!prepared) return failed(ExitTool, prepared.error());
    if (auto st = mkdirAll(o.dir, 0755); !st) return failed(ExitTool, st.error());
    // A name of our own choosing never replaces an earlier run's files: two
    // runs within the same second take the next free name.
    if (trimSpace(o.remote).empty()) {
        const std::string first = prepared->payload->Files.front().Name;
        for (int n = 2; n < 1000 && anyExists(o.dir, *prepared->payload); ++n) {
            const size_t dot = first.find('.');
            o.remote = first.substr(0, dot) + fmt::format("_{}", n) +
                       (dot == std::string::npos ? "" : first.substr(dot));
            prepared = prepare(o, fs);
            if (!prepared) return failed(ExitTool, prepared.error());
        }
    }
    const payload::Result& res = *prepared->payload;
    // A remote name such as /etc/x or ../x is the remote side's business:
    // here the file stays in -dir, under its last element.
    std::vector<std::string> paths;
    for (const auto& f : res.Files) {
        paths.push_back(pathInside(o.dir, f.Name));
        if (sameFile(paths.back(), o.file))
            return failed(ExitTool, Error("the payload would overwrite its own source"));
    }
    for (size_t i = 0; i < res.Files.size(); ++i) {
        const payload::File& f = res.Files[i];
        if (auto st = writeFileAtomic(paths[i], f.Text, 0644); !st) {
            // Slices without the rest would look like a payload: none stay.
            for (size_t j = 0; j < i; ++j) removeAll(paths[j]);
            return failed(ExitTool, st.error());
        }
        env.Artifacts.push_back({absolutePath(paths[i]), int64_t(f.Text.size()), f.MD5});
    }
    env.JSON = o.json;
    for (const auto& n : res.Notes) env.Messages.push_back(n);
    env.Messages.push_back("on the remote side, run: " + res.PostCommand);
    job::Request payloadOnly;
    payloadOnly.Payload = prepared->payload.get();
    payloadOnly.Delays = {};  // nothing is typed: no line pauses either
    env.Plan = buildPlanReport(res, payloadOnly, {});
    if (!o.json) {
        for (const auto& a : env.Artifacts)
            io.out << fmt::format("wrote {} ({} bytes, md5 {})\n", a.Path, a.Bytes, a.MD5);
        io.out << fmt::format("route      : {} ({})\n", payload::String(res.Mode), res.Codec);
        io.out << fmt::format("source md5 : {}\n", res.SourceMD5);
        io.out << fmt::format("remote md5 : {}\n", res.RemoteMD5);
        io.out << fmt::format("then type  : {}\n", res.PostCommand);
        for (const auto& n : res.Notes) io.out << fmt::format("note       : {}\n", n);
    }
    return ok();
}

}  // namespace kf::ferrycon
