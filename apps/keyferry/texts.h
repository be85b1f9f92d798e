#pragma once
// Texts the desktop program shows, built from plain values so that they can
// be checked without a window: sizes, the version, the start decision, and
// the progress lines of the status bar and the progress window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "runner/runner.h"

namespace kf::keyferry {

// The version, or the version, "+" and the stamped source revision.
std::string versionText(std::string_view revision);
// "keyferry " and the version text of this build.
std::string identification();

// "%d bytes" below 1 KiB, "%.1f KB" below 1 MiB, "%.1f MB" from there on.
std::string humanBytes(int64_t n);

// What the command line asks for.
enum class Launch { Start, Askpass, Help, Version, Unknown };

struct LaunchDecision {
    Launch what = Launch::Start;
    std::string file;    // Start: the file to open, or empty
    std::string prompt;  // Askpass: the second argument, or empty
    std::string arg;     // Unknown: the argument as typed
};

// The decision for the arguments after the program name. isAskpass is asked
// only when there is at least one argument; isFile tells an existing file
// that is not a folder.
LaunchDecision decideLaunch(const std::vector<std::string>& args,
                            const std::function<bool(const std::vector<std::string>&)>& isAskpass,
                            const std::function<bool(const std::string&)>& isFile);
std::string unknownArgumentText(std::string_view arg);

// One runner report as the main window shows it: either a line for the log
// (a warning) or a new status text.
struct StatusUpdate {
    bool toLog = false;
    std::string text;
};
StatusUpdate progressStatus(const runner::Progress& p);

// The progress window's detail line for a report; nothing when the line
// keeps its previous text.
std::optional<std::string> overlayDetail(const runner::Progress& p);
// The title the progress window is shown with.
std::string overlayTitle(std::string_view fileName, std::string_view stopText);

inline constexpr int kOverlayClip = 46;
inline constexpr int kLabelWrap = 64;

}  // namespace kf::keyferry
