/*
 * Runs an interactive shell in a pseudo-terminal and types into it the keys a caller sends, one by
 * one. StartReal forks the shell and waits for its first prompt; from then on a reader thread
 * collects the output and counts prompts, while Key turns a key into bytes, waits for its turn,
 * writes them and lets track follow what the shell or vim will do next. That expectation, and the
 * prompt counts noted before the write, are what the next key or Settle waits on. Destroying the
 * terminal hangs up and reaps the shell.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/files.h"
#include "rehearse/real.h"

namespace kf::rehearse {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The prompts hold bytes no key can type, so the echo of typed text never
// looks like the shell asking for the next command (PS1) or for the rest of
// an unfinished one (PS2).
constexpr std::string_view kMarker = "\x01kf\x02";
constexpr std::string_view kPrompt = "\x01kf\x02$ ";
constexpr std::string_view kContinuation = "\x01kf\x02> ";
// readLoop cuts both prompts out with kPrompt.size(), so they must be equally long.
static_assert(kPrompt.size() == kContinuation.size());
// Only this much of the end of the output is kept, so a long session does not grow in memory.
constexpr size_t kKeepOutput = 64 * 1024;

// Finds a program as a shell would: a name with a slash is taken as a path, and an empty entry in
// PATH means the current folder. Folders are passed over, since they can have the execute bit too.
// Empty when nothing fits.
std::string findInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    for (const auto& dir : split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

// Expects the command with its leading colon. Only an exact match counts, so ":w" or ":wq name" is
// taken as staying in vim.
bool quitsVim(std::string_view command) {
    static const std::set<std::string_view> quit{":q",   ":q!", ":qa", ":qa!", ":wq",
                                                 ":wq!", ":x",  ":x!", ":xa",  ":wqa"};
    return quit.contains(trimSpace(command));
}

// Drops escape sequences and control bytes, keeping line feeds.
std::string plainText(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = raw[i];
        if (c == 0x1b && i + 1 < raw.size()) {
            const char kind = raw[++i];
            if (kind == '[') {
                while (i + 1 < raw.size() && !(raw[i + 1] >= 0x40 && raw[i + 1] <= 0x7e)) ++i;
                // Steps onto the final byte of the sequence, so "\x1b[31mred" leaves "red".
                ++i;
            } else if (kind == ']') {
                while (i + 1 < raw.size() && raw[i + 1] != '\a' && raw[i + 1] != 0x1b) ++i;
            }
            // After a title sequence the loop goes on at its terminator: a BEL falls out below as
            // a control byte, and an ESC starts the next sequence.
            continue;
        }
        if (c == '\n' || c == '\t' || c >= 0x20) out.push_back(char(c));
    }
    return out;
}

// Shared between the caller's threads and its own reader thread. The reader never takes mu_, so it
// keeps draining the terminal while a key waits with mu_ held.
class PosixTerminal final : public RealTerminal {
  public:
    PosixTerminal(RealOptions options, int master, pid_t shell)
        : options_(std::move(options)), master_(master), shell_(shell) {
        // Started in the body because readLoop uses members declared after reader_, which are not
        // yet built when reader_ itself is.
        reader_ = std::thread([this] { readLoop(); });
    }
    ~PosixTerminal() override { shutdown(); }

    // Waits against counts of zero, so a prompt that was read before this call still ends the
    // wait.
    Status waitFirstPrompt() {
        std::lock_guard lock(mu_);
        expect(Expect::Prompt, {});
        return awaitTurn();
    }

    bool CapsLockOn() override { return false; }
    runner::Window Foreground() override {
        std::lock_guard lock(mu_);
        return {1001, title_};
    }
    // Position does not matter: a click just brings the window with the configured title to the
    // front, as Foreground then reports.
    Status MouseClick(int, int) override {
        std::lock_guard lock(mu_);
        ++clicks_;
        title_ = options_.ClickTitle;
        return {};
    }
    Status SetForeground(runner::Handle) override { return {}; }
    bool StopKeyDown() override { return false; }
    Status Key(const keys::Key& key, bool down) override;

    int64_t Clicks() override {
        std::lock_guard lock(mu_);
        return clicks_;
    }
    std::vector<std::string> Errors() override {
        std::lock_guard lock(mu_);
        return errors_;
    }
    std::vector<std::string> Files() override;
    std::optional<std::string> File(const std::string& name) override;
    // Returns at once when nothing is expected, for instance when the last key did not end a
    // command.
    Status Settle() override {
        std::lock_guard lock(mu_);
        return awaitTurn();
    }
    std::string Screen() override;

  private:
    // What the typed keys should have led to, as track follows it; the programs themselves are not
    // asked.
    enum class Mode { Shell, VimNormal, VimInsert, VimCommand };
    enum class Expect { None, VimFront, Prompt };
    // How many prompts of each kind the shell had shown.
    struct Shown {
        uint64_t prompts = 0, continuations = 0;
    };

    void readLoop();
    Status awaitTurn();
    Status vimStillInFront();
    Status writeAll(std::string_view bytes);
    void track(char c, bool ctrl, Shown mark);
    void expect(Expect e, Shown mark) {
        expect_ = e;
        mark_ = mark;
    }
    Shown shown() const { return {prompts_, continuations_}; }
    std::string lastLines();
    void shutdown();
    // The result is remembered because a process can be reaped only once; a second waitpid would
    // fail and the shell would seem to be alive.
    bool shellEnded() {
        if (!reaped_ && waitpid(shell_, nullptr, WNOHANG) == shell_) reaped_ = true;
        return reaped_;
    }

    RealOptions options_;
    int master_;
    pid_t shell_;
    bool reaped_ = false;
    std::thread reader_;
    // Atomic because the reader thread and the callers share these without a lock.
    std::atomic<bool> stopReading_{false};
    std::atomic<bool> eof_{false};
    std::atomic<uint64_t> prompts_{0};
    std::atomic<uint64_t> continuations_{0};
    // Guards output_ alone. It is apart from mu_ so that lastLines can read the screen while its
    // caller holds mu_.
    std::mutex outMu_;
    std::string output_;  // the end of what the terminal showed

    // Guards the typing state below. It is not recursive, so the private helpers that need it
    // expect it to be held already.
    std::mutex mu_;
    std::string title_ = "VNC Viewer - remote";
    int64_t clicks_ = 0;
    std::vector<std::string> errors_;
    std::set<std::string> opened_;
    std::string current_;  // the file vim was last opened on
    // Set when the quit command is typed, and acted on in awaitTurn once the prompt shows that vim
    // is gone.
    bool damagePending_ = false;
    bool shift_ = false, ctrl_ = false;
    Mode mode_ = Mode::Shell;
    std::string line_;
    Expect expect_ = Expect::None;
    Shown mark_;
};

void PosixTerminal::readLoop() {
    std::string carry;  // a prompt may arrive cut in two
    char buf[16384];
    while (!stopReading_) {
        pollfd p{master_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopReading_ even when the terminal is silent.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::string chunk = carry + std::string(buf, size_t(n));
        size_t end = 0;
        for (size_t at = chunk.find(kMarker);
             at != std::string::npos && at + kPrompt.size() <= chunk.size();
             at = chunk.find(kMarker, end)) {
            const std::string_view seen = std::string_view(chunk).substr(at, kPrompt.size());
            if (seen == kPrompt) ++prompts_;
            if (seen == kContinuation) ++continuations_;
            // Skips a whole prompt, or just the marker when other bytes follow it, so the search
            // always moves forward.
            end = at + (seen == kPrompt || seen == kContinuation ? kPrompt.size() : kMarker.size());
        }
        // Keeps at most 5 bytes, one less than a prompt, and none from before end. A prompt cut
        // after "\x01kf" is completed by the next read, and one already counted cannot be counted
        // again.
        carry =
            chunk.substr(std::max(end, chunk.size() - std::min(chunk.size(), kPrompt.size() - 1)));
        std::lock_guard lock(outMu_);
        output_.append(buf, size_t(n));
        if (output_.size() > kKeepOutput) output_.erase(0, output_.size() - kKeepOutput);
    }
    eof_ = true;
}

// Modifiers only change state, and other keys act on press alone. A key with no character is noted
// in errors_ and still returns success, so typing goes on.
Status PosixTerminal::Key(const keys::Key& key, bool down) {
    std::lock_guard lock(mu_);
    switch (key.VK) {
        case 16:
            shift_ = down;
            return {};
        case 17:
            ctrl_ = down;
            return {};
        case 18:
            return {};
        default:
            break;
    }
    if (!down) return {};
    const auto c = keys::CharOf(key.VK, shift_);
    if (!c) {
        errors_.push_back(fmt::format("key 0x{:02x} cannot be produced on a US keyboard", key.VK));
        return {};
    }
    std::string bytes;
    if (ctrl_) {
        // Ctrl keeps the low five bits: 'c' is 0x63 and becomes 0x03. Ctrl with anything but a
        // letter leaves bytes empty, so nothing is sent or tracked.
        if (*c >= 'a' && *c <= 'z') bytes = std::string(1, char(*c & 0x1f));
        if (*c >= 'A' && *c <= 'Z') bytes = std::string(1, char(*c & 0x1f));
    } else if (*c == '\n') {
        bytes = "\r";  // what a terminal sends for Enter
    } else if (*c == '\b') {
        // Backspace goes out as DEL, the usual erase character of a Linux terminal.
        bytes = "\x7f";
    } else {
        bytes = std::string(1, *c);
    }
    if (bytes.empty()) return {};
    if (auto st = awaitTurn(); !st) return st;
    if (auto st = vimStillInFront(); !st) return st;
    // Taken before the write: the shell may answer at once, and a prompt already included in the
    // mark would never count as new.
    const Shown mark = shown();
    if (auto st = writeAll(bytes); !st) return st;
    track(*c, ctrl_, mark);
    return {};
}

// Follows the shell and vim just far enough to know when the next key has to
// wait for vim to come up or for the shell to come back.
void PosixTerminal::track(char c, bool ctrl, Shown mark) {
    // Ctrl+C at the shell throws the typed line away and brings a new prompt, which the next key
    // has to wait for. Other Ctrl keys, and Ctrl+C in vim, leave the state as it is.
    if (ctrl) {
        if ((c == 'c' || c == 'C') && mode_ == Mode::Shell) {
            line_.clear();
            expect(Expect::Prompt, mark);
        }
        return;
    }
    switch (mode_) {
        case Mode::Shell:
            if (c == '\b') {
                if (!line_.empty()) line_.pop_back();
            } else if (c == '\n') {
                // An empty name means the line does not start vim. The exchange also empties line_
                // for the next command.
                if (std::string name = vimFileOf(std::exchange(line_, {})); !name.empty()) {
                    current_ = name;
                    opened_.insert(std::move(name));
                    mode_ = Mode::VimNormal;
                    expect(Expect::VimFront, mark);
                } else {
                    expect(Expect::Prompt, mark);
                }
            } else if (c != '\x1b') {
                line_.push_back(c);
            }
            return;
        case Mode::VimNormal:
            if (c == ':') {
                mode_ = Mode::VimCommand;
                // line_ keeps the colon, so it is never empty in VimCommand and the pop_back on
                // backspace has something to remove. Deleting the colon itself leaves command
                // mode, as in vim.
                line_ = ":";
            } else if (std::string_view("iaIAoO").find(c) != std::string_view::npos) {
                mode_ = Mode::VimInsert;
            }
            return;
        case Mode::VimInsert:
            if (c == '\x1b') mode_ = Mode::VimNormal;
            return;
        case Mode::VimCommand:
            if (c == '\b') {
                line_.pop_back();
                if (line_.empty()) mode_ = Mode::VimNormal;
            } else if (c == '\x1b') {
                line_.clear();
                mode_ = Mode::VimNormal;
            } else if (c == '\n') {
                const bool quit = quitsVim(std::exchange(line_, {}));
                // The mode changes before vim has really gone; the expected prompt holds back the
                // next key until it has. A command such as ":w" needs no wait.
                mode_ = quit ? Mode::Shell : Mode::VimNormal;
                if (quit) expect(Expect::Prompt, mark);
                if (quit && !current_.empty() && current_ == options_.DamageFile)
                    damagePending_ = true;
            } else {
                line_.push_back(c);
            }
            return;
    }
}

// Holds the next key until the program it is meant for is in front: vim in
// raw mode after "vim NAME", the shell at a fresh prompt after a command.
// When the other program comes instead, it stops at once: a key meant for
// vim must never reach the shell, which would run the file's lines as
// commands on this machine.
Status PosixTerminal::awaitTurn() {
    if (expect_ == Expect::None) return {};
    const auto deadline = SteadyClock::now() + options_.Timeout;
    for (;;) {
        const pid_t front = tcgetpgrp(master_);
        termios mode{};
        const bool canonical = tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON);
        // The shell leads its own process group, so its pid equals the foreground group while it
        // is in front. Without that test, a program printing the prompt's bytes could end the
        // wait.
        const bool prompted = prompts_ > mark_.prompts && front == shell_;
        const bool continued = continuations_ > mark_.continuations && front == shell_;
        // Another group in front is not enough: until vim has left line mode, the terminal would
        // still handle keys such as Enter itself.
        if (expect_ == Expect::VimFront && front > 0 && front != shell_ && !canonical) break;
        // A continuation prompt means an unclosed quote or the like. No fresh prompt would follow
        // by itself, so this fails at once and does not run into the timeout.
        if (continued)
            return failf("the shell waits for the rest of a command; the terminal shows: {}",
                         lastLines());
        if (prompted && expect_ == Expect::VimFront)
            return failf("vim did not start; the terminal shows: {}", lastLines());
        if (prompted) {
            mode_ = Mode::Shell;
            if (damagePending_) {
                // vim has written the file: now it loses a character.
                damagePending_ = false;
                // Done after the prompt is back, because vim would otherwise write over the
                // damaged copy.
                const std::string path = joinPath(options_.Dir, current_);
                if (auto content = readFile(path)) (void)writeFile(path, damaged(*content));
            }
            break;
        }
        if (eof_ || shellEnded()) return failf("the shell in the pseudo-terminal ended");
        if (SteadyClock::now() > deadline) {
            return failf("{} did not come to the front within {}; the terminal shows: {}",
                         expect_ == Expect::VimFront ? "vim" : "the shell",
                         durationText(options_.Timeout), lastLines());
        }
        // mu_ stays held during the sleep, so other calls that need it wait as well.
        std::this_thread::sleep_for(2ms);
    }
    // Reached only by the two breaks. A failure keeps the expectation, so a later key has to pass
    // the same wait again and is not simply typed.
    expect_ = Expect::None;
    return {};
}

// A key for vim goes only to vim: one that has left (or was stopped) has
// handed the terminal back to the shell.
Status PosixTerminal::vimStillInFront() {
    // Needed besides awaitTurn, which returns at once between commands and would not see vim
    // leaving while text is being typed.
    if (mode_ == Mode::Shell || tcgetpgrp(master_) != shell_) return {};
    return failf("vim left before all its keys were typed; the terminal shows: {}", lastLines());
}

// A write may take only part of the bytes, so the rest is sent again; interruptions and a full
// terminal buffer are retried.
Status PosixTerminal::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return failf("cannot type into the pseudo-terminal: {}", errnoText(errno));
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

// Lists names vim was opened on, sorted by the set, and leaves out those that were never saved as
// a file.
std::vector<std::string> PosixTerminal::Files() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& name : opened_) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(u8path(joinPath(options_.Dir, name)), ec))
            out.push_back(name);
    }
    return out;
}

// Needs no lock: options_ does not change after construction and the content comes from disk.
std::optional<std::string> PosixTerminal::File(const std::string& name) {
    auto content = readFile(joinPath(options_.Dir, name));
    if (!content) return std::nullopt;
    return *content;
}

// The last lines the terminal showed, for a message that says what went
// wrong there.
std::string PosixTerminal::lastLines() {
    std::vector<std::string> lines;
    for (const auto& line : split(Screen(), '\n'))
        if (!trimSpace(line).empty()) lines.emplace_back(trimSpace(line));
    // The min keeps the subtraction from wrapping: 10 lines start at 7, but 2 lines start at 0.
    const size_t from = lines.size() - std::min<size_t>(lines.size(), 3);
    return quote(join(std::vector(lines.begin() + ptrdiff_t(from), lines.end()), "\n"));
}

std::string PosixTerminal::Screen() {
    std::string raw;
    {
        // Only the copy is made under the lock, so the reader is not held up while the text is
        // stripped.
        std::lock_guard lock(outMu_);
        raw = output_;
    }
    std::string text = plainText(raw);
    size_t from = text.size(), lines = 0;
    // Walks back to the 40th line feed from the end, or to the start of a shorter text.
    while (from > 0 && lines < 40) {
        if (text[--from] == '\n') ++lines;
    }
    return text.substr(from);
}

// The order matters: the reader is joined before its descriptor is closed, and the foreground
// group is asked for while the descriptor is still open.
void PosixTerminal::shutdown() {
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    const pid_t front = tcgetpgrp(master_);
    close(master_);  // hangs up the terminal: the shell and vim get SIGHUP
    const auto deadline = SteadyClock::now() + 2s;
    while (!shellEnded()) {
        if (SteadyClock::now() > deadline) {
            kill(shell_, SIGKILL);
            // SIGKILL cannot be ignored, so this wait ends, and the shell does not stay behind as
            // a zombie.
            waitpid(shell_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The negative number addresses the whole group, for a vim or other command that outlived the
    // hangup.
    if (front > 0 && front != shell_) kill(-front, SIGKILL);
}

}  // namespace

// Tries the real thing by opening a pseudo-terminal and closing it again. The first reason found
// is the one returned.
std::string RealUnavailable(const std::string& shell) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return "no pseudo-terminal can be opened here: " + errnoText(errno);
    close(fd);
    if (findInPath("vim").empty()) return "vim was not found in PATH";
    if (findInPath(shell).empty()) return shell + " was not found in PATH";
    return "";
}

Expected<std::unique_ptr<RealTerminal>> StartReal(const RealOptions& options) {
    if (auto why = RealUnavailable(options.Shell); !why.empty()) return failf("{}", why);
    // execve does not search PATH, so the child needs the full path.
    const std::string shell = findInPath(options.Shell);
    const char* path = std::getenv("PATH");
    // Everything the child needs is made before fork: after it only chdir
    // and execve run.
    std::vector<std::string> env{
        std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"),
        "TERM=xterm",
        "HOME=" + options.Home,
        "PS1=" + std::string(kPrompt),
        "PS2=" + std::string(kContinuation),
        "LANG=C.UTF-8",
        "SHELL=" + shell,
    };
    // These pointers lead into the strings of env, so env must not change before the fork. The
    // child gets this list as its whole environment and inherits no other variable.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // "-i" makes the shell interactive, without which it might show no prompts to count.
    std::string arg0 = options.Shell, interactive = "-i";
    char* argv[] = {arg0.data(), interactive.data(), nullptr};
    const std::string dir = options.Dir;

    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return failf("cannot start a pseudo-terminal: {}", errnoText(errno));
    if (pid == 0) {
        // Started from a script as a background job, this process ignores
        // interrupts; the shell must not inherit that (it would never take
        // Ctrl+C and never come back to its prompt), nor a blocked signal.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGHUP, SIGTERM})
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // _exit leaves without running the parent's exit handlers or flushing its copied buffers.
        // The parent sees either failure as a shell that ended before its first prompt.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(shell.c_str(), argv, envp.data());
        _exit(127);
    }
    // Keeps programs started later from inheriting the master; an extra copy of it would stop the
    // close in shutdown from hanging up the terminal.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // From here term owns the descriptor and the process, so the failing return below also closes
    // the terminal and reaps the shell.
    auto term = std::make_unique<PosixTerminal>(options, master, pid);
    if (auto st = term->waitFirstPrompt(); !st)
        return failf("the shell {} did not show its prompt: {}", shell, st.error().message());
    return std::unique_ptr<RealTerminal>(std::move(term));
}

}  // namespace kf::rehearse
