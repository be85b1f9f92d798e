#pragma once
// A simulated terminal: a Sink that stands for a VNC viewer showing a Linux
// shell. Key events become characters (US layout), which feed a small model
// of a shell and of vim; what vim saves is kept and written into a folder.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/text.h"
#include "layouts/layouts.h"
#include "payload/payload.h"
#include "rehearse/terminal.h"
#include "runner/runner.h"
#include "watch/watch.h"

namespace kf::rehearse {

// One event of the simulated terminal. Kinds: "click", "shell",
// "shell-output", "vim", "error".
struct Log {
    std::string Kind;
    std::string Text;
};

class Sim final : public Terminal {
  public:
    explicit Sim(std::string dir, Clock& clock = SystemClock::instance());

    // Knobs and window state. Set them before a run; during a run they are
    // read and changed only under the lock.
    std::string Dir;  // where saved files go; empty: memory only
    std::string Title = "VNC Viewer - remote";
    runner::Handle ForegroundHandle = 1001;
    runner::Handle ClickHandle = 1001;
    std::string ClickTitle = "VNC Viewer - remote";
    bool CapsLock = false;
    int64_t StopAfter = 0;         // > 0: the stop key counts as held after this many keys
    int64_t FocusDriftAt = 0;      // > 0: the focus goes elsewhere after this many keys
    int64_t FocusReturnAfter = 0;  // it comes back at this focus query of the drift; 0: never
    Duration KeyDelay{0};          // wait before each key that produces a character
    std::string DamageFile;        // this file loses a character when vim saves it
    // The receiving machine's layout, as a console that passes physical keys
    // meets it: key positions, AltGr and dead keys decide. Null: the US
    // layout read from the virtual-key codes.
    const layouts::Layout* RemoteLayout = nullptr;
    int64_t LoseEvery = 0;  // > 0: every Nth key press is lost, with its release
    int64_t DeafAfter = 0;  // > 0: every key press after this many is lost (a frozen console)
    // How long vim takes to write and quit; keys typed meanwhile are read by
    // vim and lost with it.
    Duration QuitTakes{0};
    // How long the shell takes to act on Ctrl+C; a line begun meanwhile is
    // thrown away with the interrupted one, as a busy bash does.
    Duration InterruptTakes{0};
    // Runs a shell line the simulated shell has no model of (called without
    // the lock held by nothing else); empty: such lines only log.
    std::function<void(const std::string&)> Shell;

    // Keys pressed while another window had the focus: lost to the terminal.
    int64_t Strays() const;

    static constexpr runner::Handle kOtherHandle = 7007;
    static constexpr std::string_view kOtherTitle = "some other window";

    // Sink
    bool CapsLockOn() override;
    runner::Window Foreground() override;
    Status Key(const keys::Key& key, bool down) override;
    Status MouseClick(int x, int y) override;
    Status SetForeground(runner::Handle window) override;
    bool StopKeyDown() override;
    // The screen: the last verdict a check painted, or what vim shows.
    Expected<watch::Image> Capture() override;

    // Read-out
    int64_t Clicks() override;
    std::vector<std::string> Errors() override;
    std::vector<std::string> Files() override;
    std::optional<std::string> File(const std::string& name) override;
    std::vector<rehearse::Log> Logs();

  private:
    void log(std::string kind, std::string text);
    std::optional<std::string> remoteText(const keys::Key& key);
    void feed(char c);
    void feedShell(char c);
    void runShellLine(const std::string& line);
    bool runCheck(const std::string& line);
    void feedVim(char c);
    void feedVimNormal(char c);
    void runVimCommand(const std::string& command);
    void writeFile();
    std::vector<std::string> oldLines(const std::string& name);

    mutable std::mutex mu_;
    Clock* clock_;
    std::vector<rehearse::Log> logs_;
    int64_t sent_ = 0;
    int64_t driftPolls_ = 0;
    int64_t strays_ = 0;
    bool driftOver_ = false;
    bool shift_ = false;
    bool ctrl_ = false;
    bool altGr_ = false;
    uint32_t dead_ = 0;  // the accent of a dead key waiting for the next key
    std::string shell_;
    bool inVim_ = false;
    bool insert_ = false;
    bool paste_ = false;
    std::string line_;
    std::vector<std::string> lines_;
    std::vector<std::string> old_;  // the lines the file held before vim opened it
    bool touched_ = false;          // anything typed into the buffer since it was empty
    std::string fileName_;
    std::string pending_;
    std::map<std::string, std::string> files_;
    int64_t presses_ = 0;
    int64_t arrived_ = 0;              // key presses that reached the terminal
    Clock::TimePoint quitting_{};      // vim reads keys until then, after :wq
    Clock::TimePoint interrupting_{};  // the shell acts on Ctrl+C then
    bool discardLine_ = false;         // the line was begun before it did
    bool checkDefined_ = false;
    std::optional<watch::Image> screen_;  // the last verdict picture painted
    std::optional<watch::Image> plain_;   // a screen of text, no picture
};

// A Sim::Shell that does what command (the restore of payload p) does, once
// the simulated shell has met all its lines in order, as typed: when every
// file of p lies in dir as it was meant, the restored file (content, named as
// payload::RestoredName says) appears in dir; a damaged or missing one makes
// nothing, as the command's own checks would. No shell runs, so it works the
// same on every platform; the real commands are proven on real terminals.
std::function<void(const std::string&)> RestoreInFolder(std::string dir, std::string command,
                                                        const payload::Result& p,
                                                        std::string content);

// A simulated terminal that writes into dir (empty: memory only).
std::unique_ptr<Sim> New(std::string dir, Clock& clock = SystemClock::instance());

// The leading blanks and tabs of a line.
std::string leadingWhitespace(std::string_view line);

}  // namespace kf::rehearse
