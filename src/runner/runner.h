#pragma once
// Performs a keystroke plan through a Sink: timing, the stop key, the window
// title gate, the focus watch, the clean exit from vim after a stop, and the
// progress figures. Knows nothing of any platform or terminal.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/text.h"
#include "keys/keys.h"
#include "layouts/layouts.h"
#include "watch/image.h"

namespace kf::runner {

inline const Error ErrStopped = Error::sentinel("stopped by the user");
inline const Error ErrWrongWindow =
    Error::sentinel("the window at these coordinates is not the VNC viewer");
inline const Error ErrFocusLost =
    Error::sentinel("the foreground window changed and did not come back");

// An opaque window identity: equal for the same window, 0 for none.
using Handle = std::uintptr_t;

struct Window {
    Handle handle = 0;
    std::string title;
};

// The keyboard, mouse and focus device the runner drives.
class Sink {
  public:
    virtual ~Sink() = default;
    // Asked once, when a run begins.
    virtual bool CapsLockOn() = 0;
    // The window that has the keyboard focus now.
    virtual Window Foreground() = 0;
    // Its handle only: asked before every key, so sinks may answer it faster.
    virtual Handle ForegroundHandle() { return Foreground().handle; }
    // One key transition. The key's Shift flag is not acted on: the runner
    // holds Shift itself with separate calls.
    virtual Status Key(const keys::Key& key, bool down) = 0;
    virtual Status MouseClick(int x, int y) = 0;
    // Brings the window the sink was told to type into to the front, for
    // a plan that does not click; sinks without such a window refuse.
    virtual Status FocusTarget() { return failf("no window was chosen to bring to the front"); }
    // No error means the request was accepted, not that it succeeded.
    virtual Status SetForeground(Handle window) = 0;
    // True while the user asks to stop; safe to call while another thread
    // sets the request.
    virtual bool StopKeyDown() = 0;
    // The layout of the window that receives the keys, when the sink knows
    // it; asked once, after the click. Null: the runner types US positions.
    virtual std::shared_ptr<const layouts::Layout> TargetLayout() { return nullptr; }
    // The pixels of the window typed into, for reading what the remote
    // screen shows; sinks that cannot see it refuse.
    virtual Expected<watch::Image> Capture() {
        return failf("this console cannot be read back: its screen is not visible here");
    }
};

struct Progress {
    int64_t Done = 0;       // keystrokes sent so far
    int64_t Total = 0;      // keystrokes of the whole plan
    Duration Elapsed{0};    // since the run began, pauses included
    Duration Remaining{0};  // estimate of the time still needed
    int64_t Typed = 0;      // characters typed by type steps
    double RateMs = 0;      // wall-clock ms per typed character, pauses excluded
    std::string Note;       // a step's note or a runner message; empty for keystrokes
    bool Paused = false;    // only in the report that announces a focus pause
    std::string Warning;    // only in warning reports (Note is then "warning")
};

struct RunOptions {
    std::string Title;      // the clicked window's title must contain it; empty: no check
    Duration FocusWait{0};  // how long a lost focus may stay lost; 30s when <= 0
    std::optional<std::vector<keys::Item>> Cleanup;  // absent: keys::AbortCleanup()
    // The layout whose key positions make each character (a console that
    // passes physical keys to a remote machine with this layout). Null: the
    // sink's TargetLayout, or US positions when it has none.
    const layouts::Layout* Layout = nullptr;
    std::function<void(const Progress&)> OnProgress;
};

// One run of one plan. All waits go through the clock, so a fake clock runs
// a whole plan without real waiting.
class Runner {
  public:
    Runner(Sink& sink, RunOptions options, Clock& clock);

    // Performs the plan; returns only when it is finished, has failed or was
    // stopped. Called on the caller's thread. A later call goes on in the
    // same window with the same layout: it is the next part of one job.
    Status Run(const std::vector<keys::Item>& items);
    // Leaves vim without saving as after a stop, when a step left it open.
    Status LeaveVim();
    // Keystrokes sent by every run so far.
    int64_t Sent() const { return sentBefore_ + done_; }
    // Wall time spent typing characters, and their count, over every run.
    Duration TypingWall() const;
    int64_t TypedChars() const { return typedBefore_ + typed_; }
    // The files vim wrote during the run, also when it ended early.
    int64_t Saved() const { return saved_; }

  private:
    using TimePoint = Clock::TimePoint;

    Status step(const keys::Item& item);
    Status click(int x, int y);
    Status focus();
    Status gate(std::string_view where);
    Status pressKey(const keys::Key& key, bool withShift);
    Status holdShift(bool down);
    Status chord(const std::vector<keys::Key>& pressed);
    Status typeText(std::string_view text, Duration gap);
    Status typeRunes(std::string_view text, Duration gap);
    void carryOver();
    Status typeChar(char32_t c);
    Status pressStrokes(const layouts::Strokes& strokes, char32_t c);
    Status chooseLayout(const std::vector<keys::Item>& items);
    keys::Key chordKey(const keys::Key& key) const;
    Status tick();
    Status guard();
    Status waitForFocus();
    Status pollFocus();
    Status sleep(Duration d);
    void onSchedule(Duration d);
    Duration paced(Duration gap);
    Status abort(const Error& err);
    Status cleanupStep(const keys::Item& item);
    void report(std::string_view note, bool paused);
    void warn(std::string_view message);
    Duration remaining(TimePoint now) const;
    Duration typingWall(TimePoint now) const;
    double ratePerCharacter(TimePoint now) const;
    void applyMark(std::string_view mark);
    bool shiftFor(const keys::Key& key) const;

    Sink* sink_;
    Clock* clock_;
    RunOptions options_;

    int64_t total_ = 0;
    int64_t done_ = 0;
    std::optional<TimePoint> started_;
    Handle target_ = 0;
    bool inVim_ = false;
    Duration plannedTyping_{0};
    Duration plannedWaits_{0};
    Duration waited_{0};
    Duration typedGap_{0};
    int64_t typed_ = 0;
    int64_t saved_ = 0;
    std::optional<TimePoint> typingStarted_;
    Duration paused_{0};
    bool capsLock_ = false;
    bool shiftHeld_ = false;  // Shift stays down across a run of shifted characters
    bool ranBefore_ = false;
    int64_t sentBefore_ = 0;
    int64_t typedBefore_ = 0;
    Duration typingWallBefore_{0};
    const layouts::Layout* layout_ = nullptr;  // null: US positions by keys::Char
    std::shared_ptr<const layouts::Layout> targetLayout_;
    const std::vector<keys::Item>* items_ = nullptr;
    std::optional<TimePoint> lastReport_;
    TimePoint schedule_{};  // where an ideal run of the plan would be now
};

// A Runner with the defaults of RunOptions applied.
Runner New(Sink& sink, RunOptions options, Clock& clock = SystemClock::instance());

}  // namespace kf::runner
