/*
 * Turns key events into characters and runs them through a small state machine of a shell line and
 * a vim buffer. A press enters through Key, which applies the configured losses and focus drift,
 * finds its character and hands it to feed; that passes it to the shell or to vim, where a line
 * feed runs the collected line or command. Buffers vim saves go to files_ and, with Dir set, to
 * disk, where later check lines and reopened files find them. The public methods other than
 * CapsLockOn take mu_, and the private ones count on it being held, so a private one must not call
 * a public one that locks.
 */
#include "rehearse/sim.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "base/files.h"
#include "payload/payload.h"

namespace kf::rehearse {

namespace {

constexpr uint16_t kShift = 16, kCtrl = 17, kAlt = 18;
// The simulated screen: 80 x 24 cells of 8 x 16 pixels.
constexpr int kCols = 80, kRows = 24, kCellW = 8, kCellH = 16;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits at runs of blanks and gives no empty words: "a  b " gives "a" and "b".
std::vector<std::string> fields(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !isBlank(s[j])) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::string leadingWhitespace(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return std::string(line.substr(0, n));
}

// Only the address of the clock is kept, so the clock must outlive the Sim.
Sim::Sim(std::string dir, Clock& clock) : Dir(std::move(dir)), clock_(&clock) {}

std::unique_ptr<Sim> New(std::string dir, Clock& clock) {
    return std::make_unique<Sim>(std::move(dir), clock);
}

bool Sim::CapsLockOn() {
    return CapsLock;
}

int64_t Sim::Strays() const {
    std::lock_guard lock(mu_);
    return strays_;
}

runner::Window Sim::Foreground() {
    std::lock_guard lock(mu_);
    // Lost presses count in sent_ too, so the drift begins after a fixed number of presses sent,
    // not of characters received.
    const bool drifting = FocusDriftAt > 0 && sent_ >= FocusDriftAt && !driftOver_;
    if (drifting) {
        const runner::Window other{kOtherHandle, std::string(kOtherTitle)};
        if (FocusReturnAfter == 0) return other;
        // Each query made during the drift counts: with FocusReturnAfter at 3, two queries see the
        // other window and the third sees the terminal again. driftOver_ is never reset, so a Sim
        // drifts once at most, and neither a click nor SetForeground ends the drift.
        ++driftPolls_;
        if (driftPolls_ < FocusReturnAfter) return other;
        driftOver_ = true;
    }
    return {ForegroundHandle, Title};
}

Status Sim::Key(const keys::Key& key, bool down) {
    std::lock_guard lock(mu_);
    // Modifiers only change state and return before the counters, so they count neither for
    // StopAfter nor for the loss and drift settings.
    switch (key.VK) {
        case kShift:
            shift_ = down;
            return {};
        case kCtrl:
            ctrl_ = down;
            return {};
        case kAlt:
            return {};
        default:
            break;
    }
    if (layouts::IsAltGr(key)) {
        altGr_ = down;
        return {};
    }
    // Characters come from the press alone, so a lost press needs no handling of its release.
    if (!down) return {};
    ++presses_;
    // presses_ already includes this key: LoseEvery at 3 loses presses 3, 6 and 9, and DeafAfter
    // at 5 loses the sixth and all later ones. A lost press still raises sent_ but not arrived_,
    // so the picture from Capture does not change for it.
    if ((LoseEvery > 0 && presses_ % LoseEvery == 0) || (DeafAfter > 0 && presses_ > DeafAfter) ||
        clock_->now() < quitting_) {
        ++sent_;
        return {};
    }
    // Once the focus has drifted, a key reaches the other window until the
    // focus is seen to come back.
    if (FocusDriftAt > 0 && sent_ >= FocusDriftAt && !driftOver_) {
        ++sent_;
        ++strays_;
        return {};
    }
    ++sent_;
    ++arrived_;
    if (RemoteLayout) {
        const auto text = remoteText(key);
        if (!text) return {};
        // A dead key gives empty text and so causes no wait; the wait falls on the key that
        // completes it.
        if (KeyDelay > Duration::zero() && !text->empty()) clock_->sleepFor(KeyDelay);
        for (char c : *text) feed(c);
        return {};
    }
    // The inequality acts as an exclusive or: Caps Lock reverses Shift for letters, so both
    // together give a lower-case letter, while digits and signs follow Shift alone.
    const bool shifted = shift_ != (CapsLock && key.IsLetter());
    const auto c = keys::CharOf(key.VK, shifted);
    if (!c) {
        log("error", fmt::format("key 0x{:02x} cannot be produced on a US keyboard", key.VK));
        return {};
    }
    if (KeyDelay > Duration::zero()) clock_->sleepFor(KeyDelay);
    feed(*c);
    return {};
}

namespace {

// What a dead key's accent and a letter make, for the accents and letters
// the common layouts combine; 0 when they do not combine.
uint32_t compose(uint32_t accent, uint32_t c) {
    struct Row {
        // A letter's position in letters is the index of its result in firsts, so both must keep
        // the same order and letters must not grow past seven.
        uint32_t accent;
        std::string_view letters;
        uint32_t firsts[7];
    };
    static constexpr Row kRows[] = {
        {0x60, "aeiou", {0xE0, 0xE8, 0xEC, 0xF2, 0xF9}},
        {0xB4, "aeiouy", {0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD}},
        {0x5E, "aeiou", {0xE2, 0xEA, 0xEE, 0xF4, 0xFB}},
        {0x7E, "ano", {0xE3, 0xF1, 0xF5}},
        {0xA8, "aeiou", {0xE4, 0xEB, 0xEF, 0xF6, 0xFC}},
    };
    const bool upper = c >= 'A' && c <= 'Z';
    const char lower = char(upper ? c + 32 : c);
    for (const Row& r : kRows) {
        if (r.accent != accent) continue;
        const size_t i = r.letters.find(lower);
        if (i == std::string_view::npos) return 0;
        // Results are stored in lower case, and the capital lies 0x20 below: accent 0xB4 with 'E'
        // finds index 1, takes 0xE9 and gives 0xC9. A new entry must fit this rule; 0xFF would
        // not, as its capital is U+0178.
        return upper ? r.firsts[i] - 0x20 : r.firsts[i];
    }
    return 0;
}

}  // namespace

// The text a key press makes on the remote layout: the named keys by their
// codes, the others by position and level; a dead key waits for the next.
std::optional<std::string> Sim::remoteText(const keys::Key& key) {
    // These four keys skip the layout. An accent still waiting comes out first, then the key's own
    // character, which CharOf must be able to give because the result is used unchecked.
    if (key.VK == 8 || key.VK == 9 || key.VK == 13 || key.VK == 27) {
        std::string out = dead_ ? layouts::Utf8(dead_) : "";
        dead_ = 0;
        return out + *keys::CharOf(key.VK, false);
    }
    const layouts::data::Level plain = RemoteLayout->At(key.Scan, 0);
    // Whether Caps Lock applies is judged by the key's plain symbol, and only ASCII letters
    // qualify. The range test must come first, since isalpha is undefined for values beyond a
    // byte.
    const bool letter = plain.cp < 0x80 && std::isalpha(int(plain.cp)) != 0;
    const bool shifted = shift_ != (CapsLock && letter && !altGr_);
    // The level is two bits: 0 plain, 1 Shift, 2 AltGr, 3 both.
    const layouts::data::Level v = RemoteLayout->At(key.Scan, (shifted ? 1 : 0) + (altGr_ ? 2 : 0));
    // This returns before dead_ is touched, so a waiting accent survives a key that makes nothing.
    if (v.cp == 0) {
        log("error", fmt::format("key 0x{:02x} (scan code 0x{:02x}) makes nothing on the {} layout",
                                 key.VK, key.Scan, RemoteLayout->Name()));
        return std::nullopt;
    }
    // Only the first dead key waits. A second one goes on as an ordinary character, so 0x5E twice
    // finds no combination and comes out as two carets.
    if (v.dead && dead_ == 0) {
        dead_ = v.cp;
        return std::string();
    }
    const uint32_t accent = dead_;
    dead_ = 0;
    if (accent == 0) return layouts::Utf8(v.cp);
    if (v.cp == ' ') return layouts::Utf8(accent);
    if (const uint32_t both = compose(accent, v.cp)) return layouts::Utf8(both);
    return layouts::Utf8(accent) + layouts::Utf8(v.cp);
}

Status Sim::MouseClick(int x, int y) {
    std::lock_guard lock(mu_);
    log("click", fmt::format("{},{}", x, y));
    ForegroundHandle = ClickHandle;
    Title = ClickTitle;
    return {};
}

Status Sim::SetForeground(runner::Handle window) {
    std::lock_guard lock(mu_);
    ForegroundHandle = window;
    return {};
}

bool Sim::StopKeyDown() {
    std::lock_guard lock(mu_);
    // sent_ only grows, so once the stop key counts as held it stays held.
    return StopAfter > 0 && sent_ >= StopAfter;
}

int64_t Sim::Clicks() {
    std::lock_guard lock(mu_);
    return std::count_if(logs_.begin(), logs_.end(),
                         [](const auto& l) { return l.Kind == "click"; });
}

std::vector<std::string> Sim::Errors() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : logs_) {
        if (l.Kind == "error") out.push_back(l.Text);
    }
    return out;
}

std::vector<std::string> Sim::Files() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, content] : files_) out.push_back(name);
    return out;  // std::map keeps byte order
}

std::optional<std::string> Sim::File(const std::string& name) {
    std::lock_guard lock(mu_);
    // Only files saved by vim in this Sim are found here; a file that merely lies in Dir gives
    // nullopt.
    auto it = files_.find(plainFileName(name));
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

std::vector<rehearse::Log> Sim::Logs() {
    std::lock_guard lock(mu_);
    return logs_;
}

void Sim::log(std::string kind, std::string text) {
    logs_.push_back({std::move(kind), std::move(text)});
}

void Sim::feed(char c) {
    if (ctrl_) {
        // While Ctrl is down, C is the only key that does anything.
        if (c != 'c' && c != 'C') return;
        shell_.clear();
        // Leaves vim without saving. Typed text may remain in line_ and lines_; opening the next
        // file clears it.
        if (inVim_) {
            inVim_ = false;
            insert_ = false;
            pending_.clear();
        }
        log("shell", "^C\n");
        discardLine_ = false;
        if (InterruptTakes > Duration::zero()) interrupting_ = clock_->now() + InterruptTakes;
        return;
    }
    if (inVim_) {
        feedVim(c);
    } else {
        feedShell(c);
    }
}

void Sim::feedShell(char c) {
    // One character read before the interrupt is done marks the whole line, even if its line feed
    // comes much later. The mark is cleared by that line feed or by another Ctrl+C.
    if (clock_->now() < interrupting_) discardLine_ = true;
    switch (c) {
        case '\b':
            if (!shell_.empty()) shell_.pop_back();
            return;
        case '\x1b':
            return;
        case '\n': {
            const std::string line = std::exchange(shell_, {});
            if (std::exchange(discardLine_, false)) {
                log("shell", line + " (thrown away with the interrupt)\n");
                return;
            }
            log("shell", line + "\n");
            runShellLine(line);
            return;
        }
        default:
            shell_.push_back(c);
    }
}

// The check function's definition, and its calls, as a shell that runs
// them would paint the verdict; a garbled definition or call paints nothing.
bool Sim::runCheck(const std::string& line) {
    // feedShell hands over a line without its line feed, so the definition must lose its own to
    // compare equal.
    std::string definition = watch::CheckFunction();
    while (definition.ends_with('\n')) definition.pop_back();
    if (line == definition) {
        checkDefined_ = true;
        return true;
    }
    const auto words = shellWords(line);
    if (words.size() != 4 || words[0] != watch::kCheckName) return false;
    int64_t seq = 0;
    for (const char c : words[1]) {
        // The bound is tested before the next digit is added, so seq never exceeds 10000009 and
        // cannot overflow.
        if (c < '0' || c > '9' || seq > 1000000) return true;
        seq = seq * 10 + (c - '0');
    }
    // The digit loop accepts an empty word as 0, so it is refused here, together with a call made
    // before the definition arrived.
    if (!checkDefined_ || words[1].empty()) return true;
    std::optional<std::string> content;
    const std::string name = plainFileName(words[3]);
    // A copy saved by vim wins over the disk. A file found in neither place leaves content unset,
    // which paints the same verdict as a wrong digest.
    if (auto it = files_.find(name); it != files_.end()) content = it->second;
    if (!content && !Dir.empty()) {
        if (auto disk = kf::readFile(pathInside(Dir, name))) content = std::move(*disk);
    }
    const bool ok = content && payload::MD5Hex(*content) == words[2];
    screen_ = watch::Paint(ok ? watch::Verdict::Ok : watch::Verdict::Damaged, seq,
                           watch::KnownThemes()[0], kCols, kRows, kCellW, kCellH);
    return true;
}

void Sim::runShellLine(const std::string& line) {
    const auto words = fields(line);
    if (words.empty()) return;
    if (runCheck(line)) return;
    if (std::string name = vimFileOf(line); !name.empty()) {
        // Opening a file resets the whole buffer state, including paste mode, so every new vim
        // needs its own :set paste.
        inVim_ = true;
        insert_ = false;
        paste_ = false;
        touched_ = false;
        fileName_ = std::move(name);
        line_.clear();
        lines_.clear();
        pending_.clear();
        old_ = oldLines(fileName_);
        return;
    }
    if (Shell) {
        // mu_ is held during this call and std::mutex does not nest, so Shell must not call a Sim
        // method that locks.
        Shell(line);
        return;
    }
    log("shell-output", "(the simulated shell does not run " + words[0] + ")");
}

std::function<void(const std::string&)> RestoreInFolder(std::string dir, std::string command,
                                                        const payload::Result& p,
                                                        std::string content) {
    struct Want {
        std::string name, md5;
    };
    std::vector<Want> files;
    // Names and digests are copied because the returned function may outlive p.
    for (const payload::File& f : p.Files) files.push_back({f.Name, f.MD5});
    // The text met so far sits behind a shared pointer, so copies of the returned function share
    // one progress.
    auto typed = std::make_shared<std::string>();
    return [dir = std::move(dir), command = std::move(command), files = std::move(files),
            restored = payload::RestoredName(p), content = std::move(content),
            typed](const std::string& line) {
        // No command (a whole text file needs none): no shell line is one.
        if (command.empty()) return;
        *typed += line;
        // The lines must arrive in order: for a command "a\nb", the line "a" is a prefix and gains
        // a line feed, then "b" completes it. Any other line clears the progress. runShellLine
        // drops blank lines before they get here, so command must contain none.
        if (!command.starts_with(*typed)) {
            typed->clear();
            return;
        }
        if (*typed != command) {
            *typed += '\n';
            return;
        }
        typed->clear();
        for (const Want& w : files) {
            auto got = kf::readFile(pathInside(dir, w.name));
            // The first unreadable or differing file ends the attempt with nothing written; the
            // case of the hex digits does not matter.
            if (!got || !equalFold(payload::MD5Hex(*got), w.md5)) return;
        }
        (void)kf::writeFile(pathInside(dir, restored), content);
    };
}

Expected<watch::Image> Sim::Capture() {
    std::lock_guard lock(mu_);
    // vim fills the screen; leaving it shows the shell's screen again.
    if (inVim_ || !screen_) {
        // This picture never changes, so it is painted once and kept.
        if (!plain_)
            plain_ = watch::Paint(watch::Verdict::None, 0, watch::KnownThemes()[0], kCols, kRows,
                                  kCellW, kCellH);
    }
    // A copy is needed, because the count drawn below would otherwise pile up in the stored
    // picture.
    watch::Image shown = inVim_ || !screen_ ? *plain_ : *screen_;
    // Keys that arrive change what a terminal shows: the last row carries
    // the count of them, 8 bits of 4 cells each, so a console that takes no
    // keys shows a still screen as a real one does.
    constexpr int kBitCols = 4;
    const uint32_t lit = watch::KnownThemes()[0].Foreground;
    for (int bit = 0; bit < 8; ++bit) {
        // With arrived_ at 5, bits 0 and 2 light pixel columns 0 to 31 and 64 to 95. Only the low
        // 8 bits show, so two captures exactly 256 arrived keys apart look alike.
        if (!((arrived_ >> bit) & 1)) continue;
        for (int y = (kRows - 1) * kCellH; y < kRows * kCellH; ++y)
            for (int x = bit * kBitCols * kCellW; x < (bit + 1) * kBitCols * kCellW; ++x)
                shown.Pixels[size_t(y) * size_t(shown.Width) + size_t(x)] = lit;
    }
    return shown;
}

// What vim finds in a file that exists already: its lines, which stay below
// the typed text unless a command deletes them.
std::vector<std::string> Sim::oldLines(const std::string& name) {
    std::optional<std::string> content;
    if (auto it = files_.find(name); it != files_.end()) {
        content = it->second;
    } else if (!Dir.empty()) {
        if (auto disk = kf::readFile(pathInside(Dir, name))) content = std::move(*disk);
    }
    std::vector<std::string> lines;
    if (!content) return lines;
    // A line feed ends a line and does not begin another: "a\nb\n" and "a\nb" both give two lines,
    // and an empty file gives none.
    for (std::string_view rest = *content; !rest.empty();) {
        const size_t nl = rest.find('\n');
        lines.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return lines;
}

void Sim::feedVim(char c) {
    if (!insert_) {
        feedVimNormal(c);
        return;
    }
    // Even a backspace counts as typing; only Escape does not.
    if (c != '\x1b') touched_ = true;
    switch (c) {
        case '\b':
            // A backspace stops at the start of the line and does not join it to the one before.
            if (!line_.empty()) line_.pop_back();
            return;
        case '\t':
            line_ += paste_ ? "\t" : "        ";
            return;
        case '\n':
            if (paste_) {
                lines_.push_back(std::exchange(line_, {}));
            } else {
                // Without paste mode the new line takes the indent of the last
                // finished line, as vim's auto-indent would.
                std::string indent =
                    lines_.empty() ? std::string() : leadingWhitespace(lines_.back());
                lines_.push_back(std::exchange(line_, std::move(indent)));
            }
            return;
        case '\x1b':
            insert_ = false;
            return;
        default:
            line_.push_back(c);
    }
}

void Sim::feedVimNormal(char c) {
    // pending_ holds the command line with its colon, so empty means none is open. Keys other than
    // ':', 'a' and 'i' are ignored here.
    if (pending_.empty()) {
        if (c == ':') pending_ = ":";
        if (c == 'a' || c == 'i') insert_ = true;
        return;
    }
    switch (c) {
        case '\b':
            // Deleting the colon itself empties pending_ and so leaves the command line.
            pending_.pop_back();
            return;
        case '\x1b':
            pending_.clear();
            return;
        case '\n':
            runVimCommand(std::string(trimSpace(std::exchange(pending_, {}))));
            return;
        default:
            pending_.push_back(c);
    }
}

void Sim::runVimCommand(const std::string& command) {
    if (command.find('|') != std::string::npos) {
        // A command line of several commands, as vim runs it: one by one.
        for (const auto& part : split(command.substr(1), '|'))
            runVimCommand(":" + std::string(trimSpace(part)));
        return;
    }
    if (command.starts_with(":set ")) {
        // Options apply from left to right, so the last of paste and nopaste wins.
        for (const auto& option : fields(command.substr(5))) {
            if (option == "paste") paste_ = true;
            if (option == "nopaste") paste_ = false;
        }
        if (command == ":set paste") log("vim", ":set paste\n");
    } else if (command == ":%d") {
        // Deleting every line leaves vim's untouched empty buffer.
        log("vim", ":%d\n");
        lines_.clear();
        line_.clear();
        old_.clear();
        touched_ = false;
    } else if (command == ":wq" || command == ":w" || command == ":x") {
        log("vim", ":wq\n");
        writeFile();
        // The model is back in the shell at once, but Key drops every press until this time has
        // passed.
        if (QuitTakes > Duration::zero()) quitting_ = clock_->now() + QuitTakes;
        inVim_ = false;
        insert_ = false;
    } else if (command == ":q!") {
        // files_ and the disk keep whatever an earlier save put there.
        log("vim", ":q! (file discarded)\n");
        inVim_ = false;
        insert_ = false;
        line_.clear();
        lines_.clear();
        old_.clear();
    } else {
        // An unknown command is logged and leaves the buffer and the mode as they were.
        log("vim", command + "\n");
    }
}

// Saves what vim would: the typed lines, then what the file held before (the
// insert began at its top, so its first line continues the last typed one),
// each line followed by a line feed. A buffer that nothing was typed into and
// that holds no old line gives an empty file; one that was typed into and
// emptied again is one empty line.
void Sim::writeFile() {
    std::string content;
    if (touched_ || !old_.empty()) {
        for (const auto& l : lines_) content += l + "\n";
        // With "a" finished, "b" on the current line and old lines "x" and "y", the file becomes
        // "a\nbx\ny\n".
        content += line_ + (old_.empty() ? "" : old_.front()) + "\n";
        for (size_t i = 1; i < old_.size(); ++i) content += old_[i] + "\n";
    }
    // The damage happens before both copies are stored, so a later check sees it in memory and on
    // disk alike.
    if (!DamageFile.empty() && fileName_ == DamageFile) content = damaged(std::move(content));
    files_[fileName_] = content;
    line_.clear();
    lines_.clear();
    old_.clear();
    if (Dir.empty()) return;
    // A failed write is only logged; the content stays in files_, and checks go on using it.
    if (auto st = kf::writeFile(pathInside(Dir, fileName_), content, 0644); !st) {
        log("error", "cannot write " + fileName_ + ": " + st.error().message());
    }
}

}  // namespace kf::rehearse
