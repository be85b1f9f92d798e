#include "runner/runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kf::runner {

namespace {

using namespace std::chrono_literals;

constexpr Duration kSlice = 25ms;         // longest wait between two looks at the stop key
constexpr Duration kReportEvery = 200ms;  // keystroke reports are throttled to this
constexpr Duration kFocusPoll = 120ms;
constexpr Duration kSettle = 200ms;     // for a window brought to the front
constexpr Duration kMaxBehind = 100ms;  // lateness the typing gaps may make up
constexpr Duration kDefaultFocusWait = 30s;

constexpr std::string_view kPausedNote =
    "typing paused: waiting for the VNC window to come back (click it, or press the stop key)";
constexpr std::string_view kResumedNote = "typing again";

}  // namespace

Runner New(Sink& sink, RunOptions options, Clock& clock) {
    if (options.FocusWait <= Duration::zero()) options.FocusWait = kDefaultFocusWait;
    if (!options.Cleanup) options.Cleanup = keys::AbortCleanup();
    return Runner(sink, std::move(options), clock);
}

Runner::Runner(Sink& sink, RunOptions options, Clock& clock)
    : sink_(&sink), clock_(&clock), options_(std::move(options)) {}

Status Runner::Run(const std::vector<keys::Item>& items) {
    if (ranBefore_) carryOver();
    ranBefore_ = true;
    total_ = keys::Keystrokes(items);
    for (const auto& item : items) plannedTyping_ += keys::TypingTime(item);
    plannedWaits_ = keys::Timeline(items) - plannedTyping_;
    started_ = clock_->now();
    schedule_ = *started_;

    // A counted payload step stands for text the plan did not keep: typing
    // the plan would save an empty file where the payload belongs.
    for (const auto& item : items)
        if (item.Is<keys::step::Payload>())
            return failf(
                "the plan only counts the {} and does not hold it, so it cannot be "
                "typed; nothing was typed",
                item.Note.empty() ? std::string("payload") : item.Note);

    // A layout that cannot make every character is refused before anything
    // is typed.
    // A later run keeps the layout the window chose in the first.
    layout_ = options_.Layout ? options_.Layout : targetLayout_.get();
    items_ = &items;
    if (layout_) {
        if (auto st = layouts::CheckPlan(*layout_, items); !st) return st;
    }

    const bool capsLock = sink_->CapsLockOn();
    if (capsLock && !capsLock_)
        warn("CapsLock is on: the shift state of the letters is inverted while typing");
    capsLock_ = capsLock;

    for (const auto& item : items) {
        onSchedule(item.Delay);
        if (auto st = sleep(item.Delay); !st) return abort(st.error());
        waited_ += item.Delay;
        if (!item.Note.empty()) report(item.Note, false);
        if (auto st = step(item); !st) return st;
        applyMark(item.Mark);
    }
    report("done", false);
    return {};
}

// The figures of the runs before go into the job's totals; the next run's
// own figures start from nothing.
void Runner::carryOver() {
    const auto now = clock_->now();
    sentBefore_ += done_;
    typedBefore_ += typed_;
    typingWallBefore_ += typingWall(now);
    done_ = 0;
    typed_ = 0;
    typedGap_ = Duration::zero();
    plannedTyping_ = Duration::zero();
    plannedWaits_ = Duration::zero();
    waited_ = Duration::zero();
    paused_ = Duration::zero();
    typingStarted_.reset();
    lastReport_.reset();
}

Duration Runner::TypingWall() const {
    return typingWallBefore_ + typingWall(clock_->now());
}

Status Runner::LeaveVim() {
    if (!inVim_) return {};
    return abort(Error("leaving vim"));
}

// Performs one step; failures that need the clean exit from vim already went
// through abort.
Status Runner::step(const keys::Item& item) {
    using namespace keys::step;
    if (const auto* t = item.As<Type>()) {
        if (auto st = typeText(t->Text, t->Gap); !st) return abort(st.error());
    } else if (const auto* p = item.As<Press>()) {
        if (auto st = guard(); !st) return abort(st.error());
        if (auto st = pressKey(p->Pressed, false); !st) return abort(st.error());
        done_ += 1;
    } else if (const auto* c = item.As<Chord>()) {
        if (auto st = guard(); !st) return abort(st.error());
        if (auto st = chord(c->Keys); !st) return abort(st.error());
    } else if (const auto* k = item.As<Click>()) {
        return click(k->X, k->Y);
    } else if (item.Is<Focus>()) {
        return focus();
    }
    return {};
}

// Shift is pressed before the first of a run of shifted keys and released
// before the first unshifted one: a console that drops key events past a
// rate takes fewer of them, and a lost release can strand fewer keys.
Status Runner::pressKey(const keys::Key& key, bool withShift) {
    if (auto st = holdShift(withShift); !st) return st;
    Status st = sink_->Key(key, true);
    if (st) st = sink_->Key(key, false);
    return st;
}

// Every step other than typed characters starts with Shift up: a Shift left
// down would turn a chord, the cleanup's keys or a key in another window into
// something else.
Status Runner::holdShift(bool down) {
    if (shiftHeld_ == down) return {};
    shiftHeld_ = down;
    return sink_->Key(keys::Shift, down);
}

bool Runner::shiftFor(const keys::Key& key) const {
    return key.Shift != (capsLock_ && key.IsLetter());
}

// One character: the US key, or the strokes of the layout in use.
Status Runner::typeChar(char32_t c) {
    if (layout_) {
        auto strokes = layout_->For(c);
        if (!strokes) return fail(strokes.error());
        return pressStrokes(*strokes, c);
    }
    if (c >= 0x80)
        return failf("character {} cannot be typed with US key positions", quote(layouts::Utf8(c)));
    auto key = keys::Char(char(c));
    if (!key) return fail(key.error());
    return pressKey(*key, shiftFor(*key));
}

namespace {

// Letters that Caps Lock turns to the other case: ASCII, Latin-1 and Latin
// Extended-A ones that have two cases.
bool casedLetter(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c >= 0xC0 && c <= 0xFE) return c != 0xD7 && c != 0xF7 && c != 0xDF;
    return c >= 0x100 && c < 0x17F && c != 0x138 && c != 0x149;
}

}  // namespace

// AltGr, then Shift, around each key; under Caps Lock the Shift of the key
// that makes a letter (after a dead key, too) is inverted.
Status Runner::pressStrokes(const layouts::Strokes& strokes, char32_t c) {
    const bool letter = casedLetter(c);
    for (size_t i = 0; i < strokes.size(); ++i) {
        const layouts::Stroke& s = strokes[i];
        const bool last = i + 1 == strokes.size();
        const bool shift = s.key.Shift != (capsLock_ && letter && !s.AltGr && last);
        if (!s.AltGr) {
            if (auto st = pressKey(s.key, shift); !st) return st;
            continue;
        }
        const keys::Key altGr = layouts::AltGrKey();
        if (auto st = holdShift(shift); !st) return st;
        if (auto st = sink_->Key(altGr, true); !st) return st;
        auto st = pressKey(s.key, shift);
        auto up = sink_->Key(altGr, false);
        if (!st) return st;
        if (!up) return up;
    }
    return {};
}

Status Runner::typeText(std::string_view text, Duration gap) {
    Status st = typeRunes(text, gap);
    auto up = holdShift(false);
    if (!st) return st;
    return up;
}

Status Runner::typeRunes(std::string_view text, Duration gap) {
    for (size_t i = 0; i < text.size();) {
        const auto [r, n] = decodeRune(text, i);
        i += n;
        if (r < 0) return failf("the text to type is not valid UTF-8");
        if (auto st = guard(); !st) return st;
        if (auto st = typeChar(char32_t(r)); !st) return st;
        if (!typingStarted_) typingStarted_ = clock_->now();
        typed_ += 1;
        typedGap_ += gap;
        done_ += 1;
        report("", false);
        if (auto st = tick(); !st) return st;
        if (gap > Duration::zero()) {
            if (auto st = sleep(paced(gap)); !st) return st;
        }
    }
    return {};
}

Status Runner::chord(const std::vector<keys::Key>& pressed) {
    std::vector<keys::Key> held;
    // Modifiers already down are released when the chord fails half-way, so
    // that the cleanup after it types what it means to.
    auto failHolding = [&](Error err) -> Status {
        for (auto it = held.rbegin(); it != held.rend(); ++it) (void)sink_->Key(*it, false);
        return fail(std::move(err));
    };
    for (size_t i = 0; i + 1 < pressed.size(); ++i) {
        if (auto st = sink_->Key(pressed[i], true); !st) return failHolding(st.error());
        held.push_back(pressed[i]);
    }
    const keys::Key lastKey = chordKey(pressed.back());
    if (auto st = sink_->Key(lastKey, true); !st) return failHolding(st.error());
    if (auto st = sink_->Key(lastKey, false); !st) return failHolding(st.error());
    while (!held.empty()) {
        auto st = sink_->Key(held.back(), false);
        held.pop_back();
        if (!st) return failHolding(st.error());
    }
    done_ += static_cast<int64_t>(pressed.size());
    report("", false);
    return {};
}

// The key of a chord's letter where the layout in use has it (Ctrl+C is the
// key that makes c, wherever the layout puts it).
keys::Key Runner::chordKey(const keys::Key& key) const {
    const std::string name = keys::NameOf(key);
    if (!layout_ || name.size() != 1) return key;
    auto strokes = layout_->For(name[0]);
    if (!strokes || strokes->size() != 1 || (*strokes)[0].AltGr) return key;
    keys::Key k = (*strokes)[0].key;
    k.Shift = key.Shift;
    return k;
}

Status Runner::click(int x, int y) {
    if (auto st = sink_->MouseClick(x, y); !st) return st;
    return gate(fmt::format("at {},{}", x, y));
}

Status Runner::focus() {
    if (auto st = sink_->FocusTarget(); !st) return st;
    return gate("in front");
}

// The window that has the focus now must be the one to type into: its title
// is checked and it becomes the window the focus watch keeps.
Status Runner::gate(std::string_view where) {
    const Window w = sink_->Foreground();
    const auto& expected = options_.Title;
    if (!expected.empty() &&
        toLowerAscii(w.title).find(toLowerAscii(expected)) == std::string::npos) {
        return fail(wrapf(ErrWrongWindow,
                          "{}: the window {} is {}, which does not contain {}.\nNothing was "
                          "typed. Either move the VNC viewer to the front before the countdown "
                          "ends, or correct the coordinates / the expected title in the advanced "
                          "settings.",
                          ErrWrongWindow.message(), where, quote(w.title), quote(expected)));
    }
    target_ = w.handle;
    if (!w.title.empty()) report(fmt::format("typing into {}", quote(w.title)), false);
    if (items_) return chooseLayout(*items_);
    return {};
}

// Without a layout of the options, the window that took the click decides;
// its layout (US positions when it has none) must make every character of
// the plan before one is typed.
Status Runner::chooseLayout(const std::vector<keys::Item>& items) {
    if (options_.Layout) return {};
    targetLayout_ = sink_->TargetLayout();
    if (!targetLayout_) return layouts::CheckPlan(layouts::Us(), items);
    if (auto st = layouts::CheckPlan(*targetLayout_, items); !st) return st;
    std::vector<keys::Item> cleanup(options_.Cleanup->begin(), options_.Cleanup->end());
    if (auto st = layouts::CheckPlan(*targetLayout_, cleanup); !st) return st;
    layout_ = targetLayout_.get();
    return {};
}

Status Runner::tick() {
    if (sink_->StopKeyDown()) return fail(ErrStopped);
    return {};
}

// Asked before every key once the target is known: a key sent while another
// window has the focus would land there and be missing here. The key that
// finds the focus gone is the first one typed after the pause.
Status Runner::guard() {
    if (target_ == 0) return {};
    if (sink_->ForegroundHandle() != target_) return waitForFocus();
    return {};
}

Status Runner::waitForFocus() {
    (void)holdShift(false);
    const auto start = clock_->now();
    report(kPausedNote, true);
    auto st = pollFocus();
    paused_ += clock_->now() - start;
    schedule_ = clock_->now();  // the pause is not the typing's to make up
    if (st) report(kResumedNote, false);
    return st;
}

Status Runner::pollFocus() {
    const auto deadline = clock_->now() + options_.FocusWait;
    for (;;) {
        if (sink_->StopKeyDown()) return fail(ErrStopped);
        if (sink_->ForegroundHandle() == target_) return {};
        if (clock_->now() > deadline) {
            if (sink_->SetForeground(target_)) {
                if (auto st = sleep(kSettle); !st) return st;
                if (sink_->Foreground().handle == target_) return {};
            }
            return fail(wrapf(ErrFocusLost, "{} (waited {} with {} of {} keystrokes sent)",
                              ErrFocusLost.message(), durationText(options_.FocusWait), done_,
                              total_));
        }
        if (auto st = sleep(kFocusPoll); !st) return st;
    }
}

// Waits d in slices of at most 25 ms, looking at the stop key before each.
// Each slice is measured against the deadline, so oversleeping one slice
// shortens the next instead of piling up.
Status Runner::sleep(Duration d) {
    if (d <= Duration::zero()) return {};
    const auto deadline = clock_->now() + d;
    for (Duration left = d; left > Duration::zero(); left = deadline - clock_->now()) {
        if (sink_->StopKeyDown()) return fail(ErrStopped);
        clock_->sleepFor(std::min(left, kSlice));
    }
    return {};
}

// Keeps the ideal timeline of the plan: a step's delay is always waited in
// full, and the time since the timeline (oversleeping, the keys themselves)
// is made up from the gaps between typed characters, which shrink to no less
// than half their length. So a run takes the plan's time on a busy machine
// too. Only a little lateness is carried, so a stall never turns into a burst.
void Runner::onSchedule(Duration d) {
    const auto now = clock_->now();
    schedule_ = std::clamp(schedule_, now - kMaxBehind, now);
    if (d > Duration::zero()) schedule_ += d;
}

Duration Runner::paced(Duration gap) {
    const auto now = clock_->now();
    schedule_ = std::clamp(schedule_, now - kMaxBehind, now);
    const Duration behind = now - schedule_;
    schedule_ += gap;
    return std::max(gap / 2, gap - behind);
}

Status Runner::abort(const Error& err) {
    (void)holdShift(false);
    if (!inVim_) return fail(err);
    if (auto st = sink_->SetForeground(target_); !st) {
        warn(fmt::format("could not bring the VNC window back for the cleanup: {}", st.error()));
        return fail(err);
    }
    clock_->sleepFor(kSettle);
    // The cleanup's keys would land in whatever window has the focus.
    if (const Window w = sink_->Foreground(); w.handle != target_) {
        warn(fmt::format(
            "the VNC window did not come back to the front ({} has the focus), so vim was not "
            "left: type Esc, :q! and Enter there yourself",
            w.title.empty() ? std::string("another window") : quote(w.title)));
        return fail(err);
    }
    report("aborting: leaving vim without saving", false);
    (void)holdShift(false);
    for (const auto& item : *options_.Cleanup) {
        if (auto st = cleanupStep(item); !st) {
            (void)holdShift(false);
            warn(fmt::format("cleanup interrupted: {}", st.error()));
            return fail(err);
        }
    }
    (void)holdShift(false);
    inVim_ = false;
    return fail(err);
}

// One cleanup step: plain waits (the user has already stopped), keys that
// cannot be produced are skipped.
Status Runner::cleanupStep(const keys::Item& item) {
    if (item.Delay > Duration::zero()) clock_->sleepFor(item.Delay);
    if (const auto* t = item.As<keys::step::Type>()) {
        for (char c : t->Text) {
            if (layout_) {
                auto strokes = layout_->For(c);
                if (!strokes) continue;
                if (auto st = pressStrokes(*strokes, c); !st) return st;
                continue;
            }
            auto key = keys::Char(c);
            if (!key) continue;
            if (auto st = pressKey(*key, shiftFor(*key)); !st) return st;
        }
    } else if (const auto* p = item.As<keys::step::Press>()) {
        return pressKey(p->Pressed, false);
    }
    return {};
}

void Runner::applyMark(std::string_view mark) {
    if (mark == keys::MarkVimOpen) inVim_ = true;
    if (mark == keys::MarkVimQuit || mark == keys::MarkVimSaved) inVim_ = false;
    if (mark == keys::MarkVimSaved) ++saved_;
}

void Runner::report(std::string_view note, bool paused) {
    if (!options_.OnProgress) return;
    const auto now = clock_->now();
    if (note.empty() && !paused && lastReport_ && now - *lastReport_ < kReportEvery &&
        done_ < total_) {
        return;
    }
    lastReport_ = now;
    Progress p;
    p.Done = done_;
    p.Total = total_;
    p.Elapsed = started_ ? now - *started_ : Duration::zero();
    p.Remaining = remaining(now);
    p.Typed = typed_;
    p.RateMs = ratePerCharacter(now);
    p.Note = std::string(note);
    p.Paused = paused;
    options_.OnProgress(p);
}

void Runner::warn(std::string_view message) {
    if (!options_.OnProgress) return;
    Progress p;
    p.Done = done_;
    p.Total = total_;
    p.Elapsed = started_ ? clock_->now() - *started_ : Duration::zero();
    p.Note = "warning";
    p.Warning = std::string(message);
    options_.OnProgress(p);
}

Duration Runner::typingWall(TimePoint now) const {
    if (!typingStarted_) return Duration::zero();
    return std::max(Duration::zero(), now - *typingStarted_ - paused_);
}

double Runner::ratePerCharacter(TimePoint now) const {
    if (typed_ == 0) return 0;
    return static_cast<double>(typingWall(now).count()) / 1e6 / static_cast<double>(typed_);
}

// The planned rest, with the typing part scaled by how much slower the typing
// so far has been than its gaps (never faster than planned, at most ten times).
Duration Runner::remaining(TimePoint now) const {
    const Duration waitsLeft = std::max(Duration::zero(), plannedWaits_ - waited_);
    const Duration typingLeft = std::max(Duration::zero(), plannedTyping_ - typedGap_);
    double factor = 1;
    const Duration wall = typingWall(now);
    if (typed_ >= 200 && wall >= std::chrono::milliseconds(1500) && wall > Duration::zero() &&
        typedGap_ > Duration::zero()) {
        factor = static_cast<double>(wall.count()) / static_cast<double>(typedGap_.count());
        factor = std::clamp(factor, 1.0, 10.0);
    }
    return waitsLeft +
           Duration(static_cast<int64_t>(static_cast<double>(typingLeft.count()) * factor));
}

}  // namespace kf::runner
