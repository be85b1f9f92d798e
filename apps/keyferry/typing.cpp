#include "typing.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "job/job.h"
#include "texts.h"

namespace kf::keyferry {
namespace {

using std::chrono::milliseconds;

payload::Compression compression(const std::string& setting) {
    if (setting == "always") return payload::CompressAlways;
    if (setting == "never") return payload::CompressNever;
    return payload::CompressAuto;
}

Expected<std::string> readSource(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(u8path(path), ec);
    if (ec) return failf("cannot read {}: {}", path, ec.message());
    if (!std::filesystem::exists(st))
        return failf("cannot read {}: no such file or directory", path);
    if (std::filesystem::is_directory(st)) return failf("{} is a folder, not a file", path);
    auto data = readFile(path);
    if (!data) return fail(wrapf(data.error(), "cannot read {}: {}", path, data.error().message()));
    return data;
}

job::Delays delaysFrom(const Settings& s) {
    job::Delays d;
    d.AfterClick = milliseconds(s.AfterClickMs);
    d.AfterCommand = milliseconds(s.AfterCmdMs);
    d.VimStart = milliseconds(s.VimStartMs);
    d.AfterWrite = milliseconds(s.AfterWriteMs);
    d.CharGap = milliseconds(s.CharGapMs);
    d.LineGap = milliseconds(s.LineGapMs);
    d.CmdGap = milliseconds(s.CmdGapMs);
    return d;
}

}  // namespace

Expected<Collected> collect(PageFields& f, const Settings& s) {
    const std::string path(trimSpace(f.file));
    if (path.empty())
        return failf(
            "no file selected: use Browse..., drop a file onto the window, or type a path");
    auto data = readSource(path);
    if (!data) return fail(data.error());

    const payload::Mode mode = payload::Classify(*data);
    std::string remote(trimSpace(f.remote));
    if (remote.empty()) {
        remote = payload::SuggestRemoteName(mode, s.SelfExtract);
        f.remote = remote;
    }
    std::string out(trimSpace(f.out));
    if (out.empty() && mode == payload::Mode::Base64) {
        out = baseName(path);
        f.out = out;
    }

    payload::Options o;
    o.RemoteName = remote;
    o.OutputName = out;
    o.Compress = compression(s.Compress);
    o.LineWidth = 0;
    o.SliceBytes = s.Slices ? s.SliceBytes : 0;
    o.SelfExtract = s.SelfExtract;
    auto res = payload::Prepare(*data, o);
    if (!res) return fail(res.error());
    res->SourcePath = path;
    res->SourceName = baseName(path);

    Collected c{std::move(*res), {}};
    job::Request req;
    req.X = int(f.x);
    req.Y = int(f.y);
    req.Ready = std::chrono::seconds(f.ready);
    req.Payload = &c.result;
    req.SendCtrlC = s.SendCtrlC;
    req.VimPaste = s.VimPaste;
    req.Delays = delaysFrom(s);
    auto items = job::Build(req);
    if (!items) return fail(items.error());
    if (auto ok = job::ItemsValid(*items); !ok) return fail(ok.error());
    c.items = std::move(*items);
    return c;
}

Duration lineGapTotal(const payload::Result& r, const std::vector<keys::Item>& items,
                      int64_t lineGapMs) {
    const Duration pauses = r.LinePauses() * Duration(milliseconds(lineGapMs));
    const Duration total = keys::Duration(items);
    return total >= pauses ? pauses : total;
}

std::string infoText(const payload::Result& r, const std::vector<keys::Item>& items) {
    std::string route = "ASCII text, typed directly";
    if (r.Mode == payload::Mode::Base64) {
        route = "binary or non-ASCII data, sent as " + r.Codec;
        if (r.SelfExtract) route += ", wrapped in a self restoring script";
    }
    return fmt::format("{}  -  {} characters, {} keystrokes, about {}  -  md5 {}", route,
                       r.TypedChars(), keys::Keystrokes(items),
                       keys::DurationWords(keys::Duration(items)), r.RemoteMD5.substr(0, 8));
}

std::vector<std::string> planLines(const payload::Result& r, const std::vector<keys::Item>& items,
                                   int64_t lineGapMs) {
    std::vector<std::string> out;
    out.push_back("--- upload ---");
    out.push_back(fmt::format("source      : {} ({}, md5 {})", r.SourcePath,
                              humanBytes(r.SourceBytes), r.SourceMD5));
    std::string route = "text (typed directly)";
    if (r.Mode == payload::Mode::Base64)
        route = r.Codec + (r.SelfExtract ? " (self extracting)" : "");
    out.push_back("route       : " + route);
    std::vector<std::string> names;
    for (const auto& f : r.Files) names.push_back(f.Name);
    out.push_back("remote file : " + join(names, ", "));
    if (r.Mode == payload::Mode::Base64) out.push_back("restores to : " + r.OutputName);
    out.push_back(fmt::format("typing      : {} characters in {} lines, {} keystrokes, about {}",
                              r.TypedChars(), r.TypedLines(), keys::Keystrokes(items),
                              keys::DurationWords(keys::Duration(items))));
    out.push_back(fmt::format("line pause  : {} line starts x {} = {} of the total", r.LinePauses(),
                              durationText(milliseconds(lineGapMs)),
                              durationText(lineGapTotal(r, items, lineGapMs))));
    out.push_back("then type   : " + r.PostCommand);
    for (const auto& n : r.Notes) out.push_back("note        : " + n);
    return out;
}

std::vector<std::string> finishedLines(const payload::Result& r,
                                       const std::vector<keys::Item>& items) {
    std::vector<std::string> out;
    out.push_back(fmt::format("All keystrokes were sent. {} characters, {}.",
                              keys::Keystrokes(items), keys::DurationWords(keys::Duration(items))));
    out.push_back("Now check the result in the VNC terminal: " + r.PostCommand);
    if (r.Mode == payload::Mode::Base64) {
        out.push_back(fmt::format("The restored file must have md5 {}.", r.RemoteMD5));
    } else {
        out.push_back(fmt::format("The remote file must have md5 {}.", r.RemoteMD5));
        if (!equalFold(r.SourceMD5, r.RemoteMD5))
            out.push_back(fmt::format(
                "(the source md5 is {}: vim adds a final newline and drops carriage returns)",
                r.SourceMD5));
    }
    return out;
}

std::string confirmText(const payload::Result& r, const std::vector<keys::Item>& items) {
    return fmt::format(
        "This file is {} ({} bytes).\n\nTyping it takes about {} and {} keystrokes.\n\nStart "
        "anyway?",
        humanBytes(r.SourceBytes), r.SourceBytes, keys::DurationWords(keys::Duration(items)),
        keys::Keystrokes(items));
}

}  // namespace kf::keyferry
