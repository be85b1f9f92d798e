/*
 * Turns the typing page's fields and settings into a named payload with its keystroke plan, and
 * describes that plan in words. collect builds a job::UploadRequest, lets job::PrepareUpload
 * settle the route, then writes the names for that route into the caller's fields. The resulting
 * payload and items feed the info line, the log lines and the confirmation question. After a run
 * that ended early, slicesLeft produces the slice list that a later collect parses from the "only"
 * field. Nothing is stored here: what must last between calls lives in the caller's PageFields and
 * AutoNames.
 */
#include "typing.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "job/job.h"
#include "job/route.h"
#include "job/upload.h"
#include "layouts/layouts.h"
#include "texts.h"

namespace kf::keyferry {
namespace {

using std::chrono::milliseconds;

// The settings hold bare millisecond counts, the job wants typed durations; a new delay must be
// added here or it never reaches the plan.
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

// With "a.txt" and "a_2.txt" in use, "a.txt" gives "a_3.txt". Counting starts at 2, and the loop
// ends because the set is finite.
std::string unusedName(const std::string& name, const std::set<std::string>& used) {
    if (!used.contains(name)) return name;
    const size_t dot = name.rfind('.');
    // A dot in first place does not start a suffix: ".profile" becomes ".profile_2", not
    // "_2.profile".
    const bool suffixed = dot != std::string::npos && dot > 0;
    const std::string stem = suffixed ? name.substr(0, dot) : name;
    const std::string suffix = suffixed ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{}_{}{}", stem, n, suffix);
        if (!used.contains(candidate)) return candidate;
    }
}

namespace {

// The result includes the dot, "run.sh" gives ".sh", and is empty for a name without one.
std::string suffixOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// A field that still holds what the page put there is the page's to change.
void dropStaleSuggestions(PageFields& f, const AutoNames& a, const std::string& path,
                          const std::string& freshRemote) {
    const std::string remote(trimSpace(f.remote));
    // Slices typed again must land beside the first run's: same name.
    const bool again = !trimSpace(f.only).empty();
    // Only a name equal to the recorded suggestion can be cleared, and then for one of three
    // reasons: the file changed, the name was already used by an upload and this is not a repeat
    // of slices, or the route now calls for another suffix.
    if (!remote.empty() && remote == a.remote &&
        (path != a.file || (!again && a.typed.contains(remote)) ||
         suffixOf(remote) != suffixOf(freshRemote)))
        f.remote.clear();
    // The restored name is derived from the path alone, so only a change of file makes it stale.
    const std::string out(trimSpace(f.out));
    if (!out.empty() && out == a.out && path != a.file) f.out.clear();
}

}  // namespace

Expected<Collected> collect(PageFields& f, const Settings& s) {
    AutoNames none;
    // With an empty, throwaway AutoNames no name counts as a suggestion or as already typed, so
    // whatever the fields hold is kept.
    return collect(f, s, none);
}

namespace {

// The names a route gets, filled into the page's fields as they would be for
// that route; the suggestions are made once per collect, so the route
// counted and the route kept get the same ones.
Expected<job::RouteNames> nameFor(PageFields& f, AutoNames& names, const std::string& path,
                                  payload::Mode mode, const std::string& suggestion) {
    // This must run before names.file is overwritten, since it compares the new path with the file
    // the old suggestions were made for.
    dropStaleSuggestions(f, names, path, suggestion);
    names.file = path;
    std::string remote(trimSpace(f.remote));
    if (remote.empty()) {
        remote = suggestion;
        // Recorded in both places, so that the next call can tell this suggestion from a name the
        // user typed.
        f.remote = names.remote = remote;
    }
    std::string out(trimSpace(f.out));
    if (out.empty() && mode == payload::Mode::Base64) {
        // The restore command types this name: keep it to what a keyboard has.
        out = payload::TypeableName(baseName(path));
        f.out = names.out = out;
    }
    if (mode == payload::Mode::Base64) {
        // Checked for the user's own name as well as for the suggested one, because either ends up
        // in the typed command.
        auto typeable = payload::ValidateOutputName(out);
        if (typeable) {
            // Bytes 0x20 to 0x7E pass. An "é" in UTF-8 (0xC3 0xA9) is refused at its first byte.
            for (unsigned char c : out)
                if (c < 0x20 || c >= 0x7F) {
                    typeable = failf("it holds characters that a keyboard cannot type");
                    break;
                }
        }
        if (!typeable)
            return failf("the \"restores to\" name cannot be used: {}", typeable.error().message());
    }
    return job::RouteNames{remote, out};
}

// The words of the page for what the upload core refuses.
Error pageError(const Error& err, const std::string& path) {
    // Each kind of refusal is tied to the field where the user can cure it; any other error is
    // returned unchanged, so its kind stays recognizable.
    if (is(err, job::ErrSource)) return wrapf(err, "cannot read {}: {}", path, err);
    if (is(err, job::ErrPayload)) return wrapf(err, "the \"Remote file\" field: {}", err);
    if (is(err, job::ErrSlices)) return wrapf(err, "the \"Type again only slices\" field: {}", err);
    return err;
}

}  // namespace

Expected<Collected> collect(PageFields& f, const Settings& s, AutoNames& names,
                            std::function<bool()> stopped) {
    const std::string path(trimSpace(f.file));
    if (path.empty())
        return failf(
            "no file selected: use Browse..., drop a file onto the window, or type a path");
    std::error_code ec;
    // The error_code overload does not throw and answers false for a path it cannot examine, so a
    // missing file goes on to PrepareUpload and is reported from there.
    if (std::filesystem::is_directory(u8path(path), ec))
        return failf("{} is a folder, not a file", path);

    job::UploadRequest up;
    up.Path = path;
    up.Stopped = std::move(stopped);
    // A setting text that is not recognized falls back to automatic choice, here for the
    // compression and in the next line for the route.
    const auto compress = job::CompressionOf(s.Compress).value_or(payload::CompressAuto);
    up.Ask = {job::RouteOf(s.Route).value_or(job::Route::Auto), compress, false};
    up.Options.Compress = compress;
    // The user's own slice size wins over the one for watching; 0 is passed when neither slicing
    // nor watching is on.
    up.Options.SliceBytes = s.Slices ? s.SliceBytes : s.WatchScreen ? kWatchSliceBytes : 0;
    up.Options.SelfExtract = s.SelfExtract;
    const std::string suggestions[2] = {
        unusedName(payload::SuggestRemoteName(payload::Mode::Text, s.SelfExtract), names.typed),
        unusedName(payload::SuggestRemoteName(payload::Mode::Base64, s.SelfExtract), names.typed)};
    // This lambda and NamesFor capture locals by reference, so neither may be kept beyond this
    // call.
    const auto suggestionFor = [&](payload::Mode m) -> const std::string& {
        return suggestions[m == payload::Mode::Text ? 0 : 1];
    };
    // Each route is named on copies of the fields; the page gets the names
    // of the route taken.
    up.NamesFor = [&](payload::Mode m) {
        PageFields g = f;
        AutoNames a = names;
        return nameFor(g, a, path, m, suggestionFor(m));
    };
    // A reference into up, not a copy: what is set below reaches PrepareUpload through up.Plan.
    job::Request& req = up.Plan;
    req.X = int(f.x);
    req.Y = int(f.y);
    req.Ready = std::chrono::seconds(f.ready);
    req.SendCtrlC = s.SendCtrlC;
    req.VimPaste = s.VimPaste;
    req.Delays = delaysFrom(s);
    req.Watched = s.WatchScreen;
    // The same test as in dropStaleSuggestions. A repeat of slices keeps the first run's remote
    // name and gets no hint about the other route.
    const bool again = !trimSpace(f.only).empty();
    if (again) {
        auto only = job::ParseSliceList(f.only);
        if (!only) return failf("the \"Type again only slices\" field: {}", only.error().message());
        req.Only = std::move(*only);
    }

    auto made = job::PrepareUpload(up);
    // Up to here naming has touched only copies, so a failed preparation leaves f and names as
    // they were.
    if (!made) return fail(pageError(made.error(), path));
    const payload::Mode mode = made->Payload.Mode;
    // The same inputs and the same suggestion as in the callback give the same names, so the
    // fields match what the payload was built with.
    if (auto o = nameFor(f, names, path, mode, suggestionFor(mode)); !o) return fail(o.error());
    Collected c;
    c.result = std::move(made->Payload);
    c.items = std::move(made->Plan);
    c.crlfText = made->CrlfText;
    c.request = std::move(made->PlanRequest);
    // Slices typed again must come from the route of the first run.
    if (!again)
        c.hint = job::RouteHint(made->Taken, made->Other, "route \"fewest\" in Advanced...");
    return c;
}

std::string slicesLeft(const payload::Result& r, const std::vector<int64_t>& only, int64_t saved) {
    if (!r.Sliced) return {};
    std::vector<int64_t> typed = only;
    // An empty selection means the whole file, so it is spelled out as slices 1 to n.
    if (typed.empty())
        for (size_t i = 0; i < r.Files.size(); ++i) typed.push_back(int64_t(i) + 1);
    // saved counts slices from the front of the run, so the list must be ascending and free of
    // repeats: "7,3,7" stands for the two slices 3 and 7.
    std::ranges::sort(typed);
    const auto [first, last] = std::ranges::unique(typed);
    typed.erase(first, last);
    // Nothing is offered when all were written, nor when a whole run wrote none, since uploading
    // again then types everything anyway. A chosen selection with none written is given back in
    // full.
    if (saved >= int64_t(typed.size()) || (saved <= 0 && only.empty())) return {};
    // A negative count would put the iterator below before the start of the list.
    saved = std::max<int64_t>(saved, 0);
    // With five slices and saved at 2, slices 3, 4 and 5 remain.
    return job::SliceListText(std::vector<int64_t>(typed.begin() + saved, typed.end()));
}

Duration lineGapTotal(const payload::Result& r, const std::vector<keys::Item>& items,
                      int64_t lineGapMs) {
    const Duration pauses = r.LinePauses() * Duration(milliseconds(lineGapMs));
    const Duration total = keys::Estimate(items);
    // The estimate comes from the items alone while the gap is passed in separately, so the
    // product can exceed it: 10 pauses of 200 ms against an estimate of 1.5 s give 1.5 s.
    return total >= pauses ? pauses : total;
}

std::string infoText(const payload::Result& r, const std::vector<keys::Item>& items,
                     bool crlfText) {
    std::string route = "ASCII text, typed directly";
    if (r.Mode == payload::Mode::Base64) {
        // crlfText changes the wording on the base64 route only; the text route ignores it.
        route = (crlfText ? "text with CRLF line ends (kept), sent as "
                          : "binary or non-ASCII data, sent as ") +
                r.Codec;
        if (r.SelfExtract) route += ", wrapped in a self restoring script";
    }
    return fmt::format("{}  -  {} characters, {} keystrokes, about {}  -  md5 {}", route,
                       r.TypedChars(), keys::Keystrokes(items),
                       keys::DurationWords(keys::Estimate(items)), r.RemoteMD5.substr(0, 8));
}

std::vector<std::string> layoutChoices() {
    // Entry 0 is "auto" and entry n is the table at n - 1. layoutAt and layoutIndex count on this
    // offset, so the three must change together.
    std::vector<std::string> out{"auto - as the VNC window's layout"};
    // The result of Find is used without a null test, which relies on Find knowing each name that
    // Names lists.
    for (const auto& name : layouts::Names())
        out.push_back(fmt::format("{} - {} keys", name, layouts::Find(name)->Title()));
    return out;
}

std::string layoutAt(int index) {
    const auto names = layouts::Names();
    // Index 0, a negative index and one past the end all mean "auto"; index 1 is the first table.
    if (index <= 0 || size_t(index) > names.size()) return "auto";
    return names[size_t(index) - 1];
}

int layoutIndex(const std::string& setting) {
    const auto names = layouts::Names();
    const auto it = std::find(names.begin(), names.end(), setting);
    // A setting that matches no table exactly selects entry 0, the "auto" line.
    return it == names.end() ? 0 : int(it - names.begin()) + 1;
}

std::string layoutText(const std::string& setting) {
    // Find returning null covers "auto" and also a name it does not know, so both get the same
    // wording.
    const layouts::Layout* l = layouts::Find(setting);
    if (!l) return "auto (what the VNC window's keyboard layout needs)";
    return fmt::format("{} (key positions of a remote {} keyboard)", l->Name(), l->Title());
}

std::vector<std::string> planLines(const payload::Result& r, const std::vector<keys::Item>& items,
                                   int64_t lineGapMs, const std::string& layout,
                                   const std::string& hint) {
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
                              keys::DurationWords(keys::Estimate(items))));
    // The two factors are shown as they are, but the result comes from lineGapTotal and is smaller
    // than their product when the cap applies.
    out.push_back(fmt::format("line pause  : {} line starts x {} = {} of the total", r.LinePauses(),
                              durationText(milliseconds(lineGapMs)),
                              durationText(lineGapTotal(r, items, lineGapMs))));
    out.push_back("then type   : " + r.PostCommand);
    out.push_back("keys for    : " + layoutText(layout));
    for (const auto& n : r.Notes) out.push_back("note        : " + n);
    // The route hint comes after the payload's own notes and under the same label; without one no
    // line is added.
    if (!hint.empty()) out.push_back("note        : " + hint);
    return out;
}

std::vector<std::string> finishedLines(const payload::Result& r,
                                       const std::vector<keys::Item>& items) {
    std::vector<std::string> out;
    out.push_back(fmt::format("All keystrokes were sent. {} characters, {}.",
                              keys::Keystrokes(items), keys::DurationWords(keys::Estimate(items))));
    out.push_back("Now check the result in the VNC terminal: " + r.PostCommand);
    if (r.Mode == payload::Mode::Base64) {
        out.push_back(fmt::format("The restored file must have md5 {}.", r.RemoteMD5));
    } else {
        out.push_back(fmt::format("The remote file must have md5 {}.", r.RemoteMD5));
        // Compared without regard to case, so hex digits written differently do not count as a
        // difference. The explanation appears only when the typed file really differs from the
        // source.
        if (!equalFold(r.SourceMD5, r.RemoteMD5))
            out.push_back(fmt::format(
                "(the source md5 is {}: vim adds a final newline and drops carriage returns)",
                r.SourceMD5));
    }
    return out;
}

std::string confirmText(const payload::Result& r, const std::vector<keys::Item>& items) {
    // The size appears both rounded and exact: 153600 bytes read as "150.0 KB (153600 bytes)".
    return fmt::format(
        "This file is {} ({} bytes).\n\nTyping it takes about {} and {} keystrokes.\n\nStart "
        "anyway?",
        humanBytes(r.SourceBytes), r.SourceBytes, keys::DurationWords(keys::Estimate(items)),
        keys::Keystrokes(items));
}

}  // namespace kf::keyferry
