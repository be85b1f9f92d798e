#pragma once
// What the desktop program remembers between runs: one record, stored as
// settings.json beside the program (or per user when that folder is
// read-only). Platform-neutral; the platform part is only where files go.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "job/job.h"

namespace kf::keyferry {

// Whole milliseconds of a delay, as the settings store them.
constexpr int64_t msOf(kf::Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
// The upper bounds of the typing gaps and the short waits, and of the long
// waits (vim's start, the write), in the settings and the Advanced dialog.
inline constexpr int64_t kMaxGapMs = 5000;
inline constexpr int64_t kMaxLongWaitMs = 20000;
// The bounds of the wait for a verdict on the remote screen.
inline constexpr int64_t kDefaultVerdictWaitSeconds = 20;
inline constexpr int64_t kMaxVerdictWaitSeconds = 600;

struct Settings {
    int64_t X = 0;
    int64_t Y = 0;
    int64_t ReadySeconds =
        std::chrono::duration_cast<std::chrono::seconds>(job::kDefaultReady).count();
    int64_t CharGapMs = msOf(job::kDefaultDelays.CharGap);
    int64_t LineGapMs = msOf(job::kDefaultDelays.LineGap);
    int64_t AfterClickMs = msOf(job::kDefaultDelays.AfterClick);
    int64_t AfterCmdMs = msOf(job::kDefaultDelays.AfterCommand);
    int64_t VimStartMs = msOf(job::kDefaultDelays.VimStart);
    int64_t AfterWriteMs = msOf(job::kDefaultDelays.AfterWrite);
    int64_t CmdGapMs = msOf(job::kDefaultDelays.CmdGap);
    bool SendCtrlC = true;
    bool VimPaste = true;
    bool TitleCheck = true;
    std::string TitlePattern = "vnc";
    std::string StopKey = "f9";
    std::string Compress = "auto";
    // How a text file goes: "auto", "text", "base64" or "fewest".
    std::string Route = "auto";
    // "auto": the layout of the window typed into (VNC viewers); a layout
    // name: that remote keyboard's key positions (consoles that pass keys).
    std::string Layout = "auto";
    bool SelfExtract = true;
    bool Slices = false;
    int64_t SliceBytes = 8192;
    // Reads each file's md5 verdict from the VNC window and types a damaged
    // file again; the upload then ends verified or names what is missing.
    bool WatchScreen = false;
    // How long a verdict may take to appear on the remote screen.
    int64_t VerdictWaitSeconds = kDefaultVerdictWaitSeconds;
    bool ShowOverlay = true;
    bool MinimizeMain = false;
    // Types the clipboard into the window in front; empty: no hotkey.
    std::string ClipboardHotkey = "ctrl+alt+v";
    std::string LastFile;
    std::string LastDir;
    std::string RemoteFile;
    std::string OutputName;
    int64_t LastTab = 0;
    std::string OpenSSHDir;
    std::string SFTPHost;
    int64_t SFTPPort = 22;
    std::string SFTPUser;
    std::string SFTPKey;
    std::string SFTPRemoteDir;
    std::string SFTPRemoteName;
    bool SFTPVerifyHostKey = false;
    bool SFTPLegacy = false;
    std::string SFTPExtra;
    std::string SFTPFile;
    int64_t OverlayX = -1;
    int64_t OverlayY = -1;
    int64_t WindowWidth = 880;
    int64_t WindowHeight = 560;

    // Puts every out-of-bounds value back to its default, in place.
    void clamp();
    // Writes the record to settingsFilePath(), replacing the file atomically.
    Status Save() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

Settings defaultSettings();
// The settings of this run: the file's values over the defaults, bounded; the
// defaults alone when the file is missing, unreadable or broken.
Settings LoadSettings();

// The file form: one JSON object, every member in declared order, two-space
// indent, no line break after the closing brace.
std::string encodeSettings(const Settings& s);
// Decodes text over the defaults: keys matched without letter case, unknown
// keys ignored, null keeps the default. Any error fails the whole decoding.
Expected<Settings> decodeSettings(std::string_view text);
// LoadSettings for a given file.
Settings loadSettingsFrom(const std::string& path);
Status saveSettingsTo(const std::string& path, const Settings& s);

// Where the settings file lives; decided once per process.
std::string settingsFilePath();
// The rule behind settingsFilePath: beside the program when its folder is
// writable, else in "keyferry" under the per-user configuration folder, else
// the relative "settings.json". Empty inputs mean "not available".
std::string chooseSettingsPath(const std::string& exePath, const std::string& configDir,
                               const std::function<bool(const std::string&)>& writable);
// Whether a new file can be created in dir (tried with a throwaway file).
bool dirIsWritable(const std::string& dir);
// The folder of the running program, or "." when its path is unknown.
std::string programDir();
// The per-user configuration folder (%AppData% on Windows), empty if unknown.
std::string userConfigDir();

}  // namespace kf::keyferry
