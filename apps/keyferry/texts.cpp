/*
 * Turns plain values into the wording the program shows, and sorts the command line into one start
 * decision. The functions keep no state, so they can be called in any order. One runner::Progress
 * is worded twice: progressStatus writes for the log or the status bar, overlayDetail for the
 * narrower progress window. Both look at the warning first and the pause second, but after that
 * they rank counts and notes differently.
 */
#include "texts.h"

#include <fmt/format.h>

#include "base/text.h"
#include "keys/keys.h"
#include "uitext/uitext.h"

#ifndef KF_REVISION
#define KF_REVISION ""
#endif

namespace kf::keyferry {
namespace {

constexpr std::string_view kRunnerPausePrefix = "typing paused: ";

double percent(const runner::Progress& p) {
    // A report without a total yet gives 0 instead of a division by zero.
    return p.Total > 0 ? 100.0 * double(p.Done) / double(p.Total) : 0.0;
}

}  // namespace

std::string versionText(std::string_view revision) {
    if (revision.empty()) return std::string(kVersion);
    return fmt::format("{}+{}", kVersion, revision);
}

std::string identification() {
    return "keyferry " + versionText(KF_REVISION);
}

std::string humanBytes(int64_t n) {
    if (n < 1024) return fmt::format("{} bytes", n);
    // The unit is chosen before rounding, so 1536 gives "1.5 KB" but 1048575 still gives "1024.0
    // KB".
    if (n >= 1048576) return fmt::format("{:.1f} MB", double(n) / 1048576.0);
    return fmt::format("{:.1f} KB", double(n) / 1024.0);
}

LaunchDecision decideLaunch(const std::vector<std::string>& args,
                            const std::function<bool(const std::vector<std::string>&)>& isAskpass,
                            const std::function<bool(const std::string&)>& isFile) {
    LaunchDecision d;
    if (args.empty()) return d;
    // Asked before any option or file test and with the whole list, so a password prompt that
    // looks like an option or a path is still taken as a prompt.
    if (isAskpass(args)) {
        d.what = Launch::Askpass;
        if (args.size() >= 2) d.prompt = args[1];
        return d;
    }
    // Only the first argument counts from here on; later ones are ignored.
    const std::string& arg = args[0];
    // Lower case serves the comparisons alone: "-V" works like "-v", while file and arg keep the
    // case as typed.
    const std::string lower = toLowerAscii(arg);
    if (lower == "-h" || lower == "-?" || lower == "/?" || lower == "--help") {
        d.what = Launch::Help;
    } else if (lower == "-v" || lower == "/version" || lower == "--version") {
        d.what = Launch::Version;
    } else if (isFile(arg)) {
        d.file = arg;
    } else {
        d.what = Launch::Unknown;
        d.arg = arg;
    }
    return d;
}

std::string unknownArgumentText(std::string_view arg) {
    return fmt::format(
        "Unknown argument: {}\n\nUse -v for the version or drop a file onto the window.", arg);
}

StatusUpdate progressStatus(const runner::Progress& p) {
    if (!p.Warning.empty()) return {true, p.Warning};
    if (p.Paused) {
        // The runner's note begins with what the prefix already says.
        std::string_view why = p.Note;
        // A note "typing paused: focus lost" becomes "Paused: focus lost"; a note without the
        // prefix is shown whole.
        if (why.starts_with(kRunnerPausePrefix)) why.remove_prefix(kRunnerPausePrefix.size());
        return {false, "Paused: " + std::string(why)};
    }
    // A note takes the place of the percentage, the time left and the rate.
    if (!p.Note.empty())
        return {false, fmt::format("{}/{} keystrokes - {}", p.Done, p.Total, p.Note)};
    std::string rate;
    if (p.RateMs > 0) rate = fmt::format(", {:.1f} ms per character", p.RateMs);
    return {false, fmt::format("{}/{} keystrokes ({:.0f}%), about {} left{}", p.Done, p.Total,
                               percent(p), keys::DurationWords(p.Remaining), rate)};
}

std::optional<std::string> overlayDetail(const runner::Progress& p) {
    if (!p.Warning.empty()) return uitext::Clip(p.Warning, kOverlayClip);
    // Stays until typing goes on: the percentage would look like a hang.
    if (p.Paused) return std::string("Paused: focus lost - click the VNC window");
    // Here counts win over a note, the reverse of progressStatus: once one keystroke is done, the
    // note no longer shows.
    if (p.Done >= 1 && p.Total >= 1) {
        std::string rate;
        if (p.RateMs > 0) rate = fmt::format("  -  {:.1f} ms/char", p.RateMs);
        return uitext::Clip(fmt::format("{:.0f}%  -  about {} left{}", percent(p),
                                        keys::DurationWords(p.Remaining), rate),
                            kOverlayClip);
    }
    if (!p.Note.empty()) return uitext::Clip(p.Note, kOverlayClip);
    return std::nullopt;
}

std::string overlayTitle(std::string_view fileName, std::string_view stopText) {
    return fmt::format("Uploading {}  -  stop key {}", fileName, stopText);
}

}  // namespace kf::keyferry
