#include "runner/runner.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job/job.h"
#include "rehearse/sim.h"

namespace kf::runner {
namespace {

using namespace std::chrono_literals;
using keys::Item;
using ::testing::HasSubstr;

Item wait(Duration delay, std::string note = {}) {
    Item i = keys::WaitStep(delay);
    i.Note = std::move(note);
    return i;
}
Item type(std::string text, Duration gap = 10ms, std::string mark = {}, Duration delay = 0ms) {
    Item i = keys::TypeStep(std::move(text), gap).value();
    i.Delay = delay;
    i.Mark = std::move(mark);
    return i;
}
Item key(std::string_view name, std::string mark = {}) {
    Item i = keys::PressStep(name).value();
    i.Mark = std::move(mark);
    return i;
}
Item click(int x = 5, int y = 6) {
    return keys::ClickStep(x, y);
}

// Click, open vim on f.txt, type body in insert mode, save.
std::vector<Item> vimPlan(const std::string& body, Duration ready = 3s) {
    return {wait(ready, "bring the VNC viewer to the front"),
            click(),
            type("vim f.txt", 20ms, "vim-open"),
            key("enter"),
            key("esc"),
            type("i"),
            type(body, 10ms),
            key("esc"),
            type(":wq", 20ms, "vim-saved"),
            key("enter"),
            wait(700ms, "let vim write the file")};
}

payload::Options remoteNamed(std::string name) {
    payload::Options o;
    o.RemoteName = std::move(name);
    return o;
}
RunOptions titled(std::string title) {
    RunOptions o;
    o.Title = std::move(title);
    return o;
}
RunOptions focusWaiting(Duration d) {
    RunOptions o;
    o.FocusWait = d;
    return o;
}

// A simulated terminal with failure and timing probes around it.
struct Probe final : Sink {
    Probe(FakeClock& c) : clock(c), sim("", c) {}
    FakeClock& clock;
    rehearse::Sim sim;
    std::optional<Clock::TimePoint> stopAt;
    int failKeyFrom = 0;  // > 0: this key call and all later ones fail
    bool failClick = false, failSetForeground = false;
    // The simulated terminal's drift outlives SetForeground; with this the
    // window asked for does come to the front.
    bool setForegroundWorks = false;
    std::optional<Handle> broughtBack;
    Duration extraPerKey{0};  // a slow machine: time that passes with each key press
    int keyCalls = 0, foregroundCalls = 0;
    std::vector<std::pair<uint16_t, bool>> keys;
    std::vector<Clock::TimePoint> stopPolls;

    bool CapsLockOn() override { return sim.CapsLockOn(); }
    Window Foreground() override {
        ++foregroundCalls;
        if (broughtBack) return {*broughtBack, sim.Title};
        return sim.Foreground();
    }
    Status Key(const keys::Key& k, bool down) override {
        if (failKeyFrom > 0 && ++keyCalls >= failKeyFrom) return failf("the keyboard is gone");
        keys.emplace_back(k.VK, down);
        if (down && k.VK != 16) clock.advance(extraPerKey);
        return sim.Key(k, down);
    }
    Status MouseClick(int x, int y) override {
        if (failClick) return failf("no mouse");
        return sim.MouseClick(x, y);
    }
    Status SetForeground(Handle h) override {
        if (failSetForeground) return failf("refused");
        if (setForegroundWorks) broughtBack = h;
        return sim.SetForeground(h);
    }
    bool StopKeyDown() override {
        stopPolls.push_back(clock.now());
        return (stopAt && clock.now() >= *stopAt) || sim.StopKeyDown();
    }
    bool logged(std::string_view kind, std::string_view text) {
        const auto logs = sim.Logs();
        return std::any_of(logs.begin(), logs.end(),
                           [&](const auto& l) { return l.Kind == kind && l.Text == text; });
    }
};

struct Outcome {
    Status status;
    std::vector<Progress> reports;
    bool noted(std::string_view note) const {
        return std::any_of(reports.begin(), reports.end(),
                           [&](const Progress& p) { return p.Note == note; });
    }
};

Outcome perform(Probe& probe, const std::vector<Item>& plan, RunOptions opts = {}) {
    Outcome r;
    opts.OnProgress = [&](const Progress& p) { r.reports.push_back(p); };
    r.status = New(probe, std::move(opts), probe.clock).Run(plan);
    return r;
}

TEST(Runner, PerformsAGeneratedPlanInItsPlannedTime) {
    auto prepared = payload::Prepare("first line\n\tsecond\n  third\n", remoteNamed("t.txt"));
    ASSERT_TRUE(prepared);
    job::Request req;
    req.Ready = 3s;
    req.Payload = &*prepared;
    req.SendCtrlC = req.VimPaste = true;
    auto plan = job::Build(req);
    ASSERT_TRUE(plan);

    FakeClock clock;
    Probe probe(clock);
    auto r = perform(probe, *plan, titled("vnc"));
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(clock.elapsed(), keys::Timeline(*plan));
    EXPECT_EQ(probe.sim.File("t.txt"), prepared->Files[0].Text);
    EXPECT_EQ(probe.sim.Clicks(), 1);
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports.back().Note, "done");
    EXPECT_EQ(r.reports.back().Done, keys::Keystrokes(*plan));
    EXPECT_EQ(r.reports.back().Total, keys::Keystrokes(*plan));
    EXPECT_TRUE(r.noted("typing into \"VNC Viewer - remote\""));
}

TEST(Runner, LooksAtTheStopKeyAtLeastEvery25ms) {
    FakeClock clock;
    Probe probe(clock);
    auto r = perform(probe, {wait(1s), type("abc", 60ms)});
    ASSERT_TRUE(r.status);
    ASSERT_GE(probe.stopPolls.size(), 2u);
    for (size_t i = 1; i < probe.stopPolls.size(); ++i)
        EXPECT_LE(probe.stopPolls[i] - probe.stopPolls[i - 1], 25ms) << "poll " << i;
    EXPECT_EQ(clock.elapsed(), 1s + 180ms);
}

// Every row of the failure table: what is returned, and whether vim is left
// with Esc, :q! and Enter.
struct Failure {
    const char* name;
    std::vector<Item> plan;
    std::function<void(Probe&, RunOptions&)> arrange;
    const Error* sentinel;  // the error must wrap it; null: check the text only
    const char* text;       // a part of the error text
    bool cleanupStarted;    // "aborting: leaving vim without saving" was reported
    bool vimLeft;           // vim received :q!
    bool saved;             // vim saved the file before the failure
    bool anythingTyped;
};

class RunnerFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(RunnerFailure, ReturnsTheErrorAndCleansUpOnlyInsideVim) {
    const Failure& f = GetParam();
    FakeClock clock;
    Probe probe(clock);
    RunOptions opts;
    f.arrange(probe, opts);
    auto r = perform(probe, f.plan, opts);
    ASSERT_FALSE(r.status);
    const Error& err = r.status.error();
    if (f.sentinel) {
        EXPECT_TRUE(is(err, *f.sentinel)) << err.message();
    }
    EXPECT_THAT(err.message(), HasSubstr(f.text));
    EXPECT_EQ(r.noted("aborting: leaving vim without saving"), f.cleanupStarted);
    EXPECT_EQ(probe.logged("vim", ":q! (file discarded)\n"), f.vimLeft);
    EXPECT_EQ(probe.sim.Files().size(), f.saved ? 1u : 0u);
    EXPECT_EQ(!probe.keys.empty(), f.anythingTyped);
    EXPECT_NE(r.reports.empty() ? "" : r.reports.back().Note, "done");
}

const std::string kBody(200, 'x');
// Keys of vimPlan up to and including the Enter of :wq.
constexpr int kKeysToSave = 9 + 1 + 1 + 1 + 200 + 1 + 3 + 1;

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerFailure,
    ::testing::Values(
        Failure{"StopDuringCountdown", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.stopAt = p.clock.now() + 1500ms; }, &ErrStopped,
                "stopped by the user", false, false, false, false},
        Failure{"StopInsideVim", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.sim.StopAfter = 60; }, &ErrStopped,
                "stopped by the user", true, true, false, true},
        Failure{"StopAfterSaving", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.sim.StopAfter = kKeysToSave; }, &ErrStopped,
                "stopped by the user", false, false, true, true},
        Failure{"WrongWindowTitle", vimPlan(kBody),
                [](Probe& p, RunOptions& o) {
                    p.sim.ClickTitle = "PuTTY";
                    o.Title = "vnc";
                },
                &ErrWrongWindow,
                "the window at these coordinates is not the VNC viewer: the window at 5,6 is "
                "\"PuTTY\", which does not contain \"vnc\".\nNothing was typed. Either move the "
                "VNC viewer to the front before the countdown ends, or correct the coordinates "
                "/ the expected title in the advanced settings.",
                false, false, false, false},
        Failure{"MouseClickFails", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.failClick = true; }, nullptr, "no mouse", false,
                false, false, false},
        Failure{"FocusNeverReturns", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.sim.FocusDriftAt = 40; }, &ErrFocusLost,
                "the foreground window changed and did not come back (waited 30s with ", false,
                false, false, true},
        Failure{"FailureWhileOpeningVim", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.failKeyFrom = 5; }, nullptr, "the keyboard is gone",
                false, false, false, true},
        Failure{"KeyFailsInsideVimAndDuringCleanup", vimPlan(kBody),
                [](Probe& p, RunOptions&) { p.failKeyFrom = 100; }, nullptr, "the keyboard is gone",
                true, false, false, true},
        Failure{"CleanupCannotBringTheWindowBack", vimPlan(kBody),
                [](Probe& p, RunOptions&) {
                    p.sim.StopAfter = 60;
                    p.failSetForeground = true;
                },
                &ErrStopped, "stopped by the user", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Runner, CleanupFailuresBecomeWarnings) {
    struct Case {
        std::function<void(Probe&)> arrange;
        const char* warning;
    } cases[] = {
        {[](Probe& p) { p.failKeyFrom = 100; }, "cleanup interrupted: the keyboard is gone"},
        {[](Probe& p) {
             p.sim.StopAfter = 60;
             p.failSetForeground = true;
         },
         "could not bring the VNC window back for the cleanup: refused"},
        {[](Probe& p) { p.sim.FocusDriftAt = 40; },
         "the VNC window did not come back to the front (\"some other window\" has the focus), "
         "so vim was not left: type Esc, :q! and Enter there yourself"},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Probe probe(clock);
        c.arrange(probe);
        auto r = perform(probe, vimPlan(kBody));
        ASSERT_FALSE(r.status);
        auto w = std::find_if(r.reports.begin(), r.reports.end(),
                              [](const Progress& p) { return !p.Warning.empty(); });
        ASSERT_NE(w, r.reports.end());
        EXPECT_EQ(w->Warning, c.warning);
        EXPECT_EQ(w->Note, "warning");
    }
}

// The keys that reach the terminal after a stop inside vim, with Caps Lock on:
// Esc, then ":q!" with the letter's shift inverted (so all three under one
// held Shift), then Enter.
TEST(Runner, StopInsideVimLeavesVimWithCapsLockCompensation) {
    FakeClock clock;
    Probe probe(clock);
    probe.sim.CapsLock = true;
    probe.sim.StopAfter = 60;
    auto r = perform(probe, vimPlan(kBody));
    ASSERT_TRUE(is(r.status.error(), ErrStopped));
    const std::vector<std::pair<uint16_t, bool>> cleanup{
        {0x1B, true}, {0x1B, false},                 // esc
        {0x10, true}, {0xBA, true},  {0xBA, false},  // ':' with Shift
        {0x51, true}, {0x51, false},                 // 'q' under Caps Lock
        {0x31, true}, {0x31, false}, {0x10, false},  // '!'
        {0x0D, true}, {0x0D, false}};                // enter
    ASSERT_GE(probe.keys.size(), cleanup.size());
    EXPECT_EQ(std::vector(probe.keys.end() - cleanup.size(), probe.keys.end()), cleanup);
    EXPECT_TRUE(probe.logged("vim", ":q! (file discarded)\n"));
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports.front().Warning,
              "CapsLock is on: the shift state of the letters is inverted while typing");
}

TEST(Runner, CapsLockInvertsOnlyLetters) {
    FakeClock clock;
    Probe probe(clock);
    probe.sim.CapsLock = true;
    const std::string body = "aA1!;:zZ-_";
    auto r = perform(probe, vimPlan(body));
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(probe.sim.File("f.txt"), body + "\n");
    // 'a' goes with Shift, 'A' without it, digits and punctuation as usual.
    // The body starts after Esc and the "i" of insert mode (Shift + I under Caps Lock).
    auto at =
        std::find(probe.keys.begin(), probe.keys.end(), std::pair<uint16_t, bool>{0x1B, true});
    ASSERT_GE(probe.keys.end() - at, 6 + 14);
    std::vector<std::pair<uint16_t, bool>> head(at + 6, at + 6 + 14);
    const std::vector<std::pair<uint16_t, bool>> want{
        {0x10, true}, {'A', true},  {'A', false}, {0x10, false},  // a
        {'A', true},  {'A', false},                               // A
        {'1', true},  {'1', false},                               // 1
        {0x10, true}, {'1', true},  {'1', false}, {0x10, false},  // !
        {0xBA, true}, {0xBA, false}};                             // ;
    EXPECT_EQ(head, want);
}

// Shift goes down once for a run of shifted characters and up before the
// next unshifted one: fewer key events for consoles that drop them past a rate.
TEST(Runner, ShiftIsHeldAcrossARunOfShiftedCharacters) {
    FakeClock clock;
    Probe probe(clock);
    const std::string body = "aBC:d";
    auto r = perform(probe, vimPlan(body));
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(probe.sim.File("f.txt"), body + "\n");
    auto at =
        std::find(probe.keys.begin(), probe.keys.end(), std::pair<uint16_t, bool>{0x1B, true});
    ASSERT_GE(probe.keys.end() - at, 4 + 14);
    std::vector<std::pair<uint16_t, bool>> head(at + 4, at + 4 + 14);
    const std::vector<std::pair<uint16_t, bool>> want{
        {'A', true},  {'A', false},                  // a
        {0x10, true}, {'B', true},   {'B', false},   // B
        {'C', true},  {'C', false},                  // C
        {0xBA, true}, {0xBA, false}, {0x10, false},  // :
        {'D', true},  {'D', false},                  // d
        {0x1B, true}, {0x1B, false}};                // esc of the save
    EXPECT_EQ(head, want);
}

TEST(Runner, FocusDriftPausesAndResumes) {
    FakeClock clock;
    Probe probe(clock);
    probe.sim.FocusDriftAt = 50;
    probe.sim.FocusReturnAfter = 3;
    auto r = perform(probe, vimPlan(kBody));
    ASSERT_TRUE(r.status) << r.status.error().message();
    auto pause = std::find_if(r.reports.begin(), r.reports.end(),
                              [](const Progress& p) { return p.Paused; });
    ASSERT_NE(pause, r.reports.end());
    EXPECT_EQ(pause->Note,
              "typing paused: waiting for the VNC window to come back (click it, or press the "
              "stop key)");
    ASSERT_NE(pause + 1, r.reports.end());
    EXPECT_EQ((pause + 1)->Note, "typing again");
    EXPECT_FALSE((pause + 1)->Paused);
    EXPECT_EQ((pause + 1)->Elapsed - pause->Elapsed, 120ms);  // the third query is back
    EXPECT_EQ(probe.sim.File("f.txt"), kBody + "\n");
    EXPECT_EQ(probe.sim.Strays(), 0);
    EXPECT_EQ(clock.elapsed(), keys::Timeline(vimPlan(kBody)) + 120ms);
}

TEST(Runner, FocusLostNamesTheWaitAndTheCountsAtTheStop) {
    for (Duration focusWait : {Duration(0), Duration(5s)}) {
        FakeClock clock;
        Probe probe(clock);
        probe.sim.FocusDriftAt = 40;
        auto r = perform(probe, vimPlan(kBody), focusWaiting(focusWait));
        ASSERT_FALSE(r.status);
        auto pause = std::find_if(r.reports.begin(), r.reports.end(),
                                  [](const Progress& p) { return p.Paused; });
        ASSERT_NE(pause, r.reports.end());
        const std::string waited = focusWait == Duration(0) ? "30s" : "5s";
        EXPECT_EQ(r.status.error().message(),
                  fmt::format("the foreground window changed and did not come back (waited {} "
                              "with {} of {} keystrokes sent)",
                              waited, pause->Done, pause->Total));
        // Asked before every key: the 41st finds the focus gone and is not sent.
        EXPECT_EQ(pause->Done, 40);
        EXPECT_EQ(probe.sim.Strays(), 0);
    }
}

TEST(Runner, StopWhilePausedKeepsThePauseOutOfTheRate) {
    FakeClock clock;
    Probe probe(clock);
    probe.sim.FocusDriftAt = 40;
    probe.setForegroundWorks = true;
    auto r = [&] {
        Outcome out;
        RunOptions opts;
        opts.OnProgress = [&](const Progress& p) {
            out.reports.push_back(p);
            if (p.Paused) probe.stopAt = clock.now() + 10s;
        };
        out.status = New(probe, opts, clock).Run(vimPlan(kBody));
        return out;
    }();
    ASSERT_TRUE(is(r.status.error(), ErrStopped));
    auto abort = std::find_if(r.reports.begin(), r.reports.end(), [](const Progress& p) {
        return p.Note == "aborting: leaving vim without saving";
    });
    ASSERT_NE(abort, r.reports.end());
    // Typing runs at one character per 10 or 20 ms; the 10 s pause is not in the rate.
    EXPECT_GT(abort->RateMs, 5);
    EXPECT_LT(abort->RateMs, 25);
    EXPECT_GE(abort->Elapsed, 13s);
}

// A stop reports how many files vim had written, so that a run can go on
// with the rest.
TEST(Runner, ReportsTheFilesSavedBeforeAStop) {
    FakeClock clock;
    Probe probe(clock);
    std::vector<Item> plan = vimPlan("one");
    const auto second = vimPlan(std::string(200, 'z'));
    plan.insert(plan.end(), second.begin() + 1, second.end());
    probe.sim.StopAfter = 60;  // inside the second body
    Runner run = New(probe, {}, clock);
    ASSERT_TRUE(is(run.Run(plan).error(), ErrStopped));
    EXPECT_EQ(run.Saved(), 1);
    EXPECT_EQ(probe.sim.Files().size(), 1u);
}

TEST(Runner, RefusesAPlanThatOnlyCountsItsPayload) {
    FakeClock clock;
    Probe probe(clock);
    std::vector<Item> plan = vimPlan("abc");
    Item counted = keys::PayloadStep({.Head = "abc", .Charset = "abc", .Chars = 3}).value();
    counted.Note = "payload of f.txt";
    plan.insert(plan.begin() + 5, counted);
    auto r = perform(probe, plan);
    ASSERT_FALSE(r.status);
    EXPECT_THAT(r.status.error().message(), HasSubstr("cannot be typed; nothing was typed"));
    EXPECT_TRUE(probe.keys.empty());
    EXPECT_EQ(probe.sim.Clicks(), 0);
}

TEST(Runner, NoClickMeansNoFocusCheck) {
    FakeClock clock;
    Probe probe(clock);
    probe.sim.FocusDriftAt = 1;
    auto r =
        perform(probe, {type("vim f.txt", 20ms, "vim-open"), key("enter"), type("i"), type(kBody),
                        key("esc"), type(":wq", 20ms, "vim-saved"), key("enter")});
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(probe.foregroundCalls, 0);
}

TEST(Runner, TitleCheckIgnoresCaseAndAnEmptyTitleAcceptsAnyWindow) {
    struct Case {
        std::string expected, window;
        bool ok;
    } cases[] = {
        {"vnc", "VNC Viewer - remote", true}, {"", "", true},          {"", "anything", true},
        {"VIEWER", "vnc viewer", true},       {"vnc", "PuTTY", false}, {"vnc", "", false}};
    for (const auto& c : cases) {
        FakeClock clock;
        Probe probe(clock);
        probe.sim.ClickTitle = c.window;
        auto r = perform(probe, vimPlan("a"), titled(c.expected));
        EXPECT_EQ(bool(r.status), c.ok) << c.expected << " / " << c.window;
        EXPECT_EQ(r.noted("typing into " + quote(c.window)), c.ok && !c.window.empty());
    }
}

TEST(Runner, KeystrokeReportsAreThrottled) {
    FakeClock clock;
    Probe probe(clock);
    auto r = perform(probe, {click(), type(std::string(500, 'k'), 7ms), key("enter")});
    ASSERT_TRUE(r.status);
    std::optional<Duration> last;
    int keystrokeReports = 0;
    for (const auto& p : r.reports) {
        if (!p.Note.empty()) continue;
        ++keystrokeReports;
        if (last && p.Done < p.Total) {
            EXPECT_GE(p.Elapsed - *last, 200ms);
        }
        last = p.Elapsed;
    }
    EXPECT_GE(keystrokeReports, 15);
    EXPECT_LE(keystrokeReports, 19);
    EXPECT_EQ(r.reports.back().Done, 501);
}

TEST(Runner, RemainingScalesWithTheMeasuredPaceUpToTenTimes) {
    struct Case {
        Duration extraPerKey;
        double factor;
    } cases[] = {{0ms, 1}, {15ms, 2}, {500ms, 10}};
    for (const auto& c : cases) {
        FakeClock clock;
        Probe probe(clock);
        probe.extraPerKey = c.extraPerKey;
        auto r = perform(probe, {wait(2s), type(std::string(600, 'r'), 10ms)});
        ASSERT_TRUE(r.status);
        for (const auto& p : r.reports) {
            if (!p.Note.empty() || p.Typed == 0 || p.Typed == 600) continue;
            const Duration planned = (600 - p.Typed) * 10ms;
            if (p.Typed < 200) {
                EXPECT_EQ(p.Remaining, planned) << p.Typed;  // exactly the planned rest
            } else {
                const double got = double(p.Remaining.count()) / double(planned.count());
                EXPECT_NEAR(got, c.factor, c.factor * 0.01) << p.Typed;
                EXPECT_LE(got, 10);
            }
        }
    }
}

// A slow machine (time passing with every key) is made up from the gaps
// between characters, never below half a gap, and never from a step's delay.
TEST(Runner, TypingGapsMakeUpLateness) {
    struct Case {
        Duration extraPerKey;
        Duration elapsed;
    } cases[] = {
        {0ms, 100 * 10ms + 1s},
        {3ms, 100 * 10ms + 1s},           // on time: each gap shrinks to 7 ms
        {50ms, 100 * (50ms + 5ms) + 1s},  // never below half a gap
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Probe probe(clock);
        probe.extraPerKey = c.extraPerKey;
        auto r = perform(probe, {type(std::string(100, 'g'), 10ms), wait(1s, "after")});
        ASSERT_TRUE(r.status);
        EXPECT_EQ(clock.elapsed(), c.elapsed) << c.extraPerKey.count();
    }
}

TEST(Runner, EmptyTypeStepSendsAndReportsNothing) {
    FakeClock clock;
    Probe probe(clock);
    auto r = perform(probe, {type("", 50ms), type("ab", 0ms)});
    ASSERT_TRUE(r.status);
    EXPECT_EQ(clock.elapsed(), 0ms);
    EXPECT_EQ(probe.keys.size(), 4u);
    // The first keystroke, the one that reaches the total, and "done".
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(r.reports[0].Done, 1);
    EXPECT_EQ(r.reports[1].Done, 2);
    EXPECT_EQ(r.reports[2].Note, "done");
}

}  // namespace
}  // namespace kf::runner

namespace kf::runner {
namespace {

// A layout that cannot make a character of the plan is refused before the
// countdown ends: nothing clicked, nothing typed, the error names the
// characters and the layout.
TEST(RunnerLayouts, RefusesAPlanTheLayoutCannotType) {
    layouts::Layout partial("xx", "");
    for (char c : std::string("vim f")) partial.Set(c, *layouts::Us().For(c));
    const std::vector<keys::Item> plan = {click(), type("vim f\n"), type("~")};
    FakeClock clock;
    auto sim = rehearse::New("", clock);
    RunOptions ro;
    ro.Layout = &partial;
    auto st = New(*sim, ro, clock).Run(plan);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "the keyboard layout xx cannot type \"~\"; nothing was typed (choose another "
              "layout, or send the file base64 encoded)");
    EXPECT_TRUE(sim->Logs().empty());
}

// A window that only records: what was brought to the front and typed.
struct Window1 final : Sink {
    std::string title = "remote - TigerVNC";
    bool canFocus = true;
    int focused = 0;
    std::shared_ptr<const layouts::Layout> layout;
    std::vector<std::pair<uint16_t, bool>> keys;

    bool capsLock = false;

    bool CapsLockOn() override { return capsLock; }
    Window Foreground() override { return focused ? Window{7, title} : Window{1, "elsewhere"}; }
    Status Key(const keys::Key& k, bool down) override {
        keys.emplace_back(k.Scan, down);
        return {};
    }
    Status MouseClick(int, int) override { return failf("no click expected"); }
    Status FocusTarget() override {
        if (!canFocus) return Sink::FocusTarget();
        ++focused;
        return {};
    }
    Status SetForeground(Handle) override { return {}; }
    bool StopKeyDown() override { return false; }
    std::shared_ptr<const layouts::Layout> TargetLayout() override { return layout; }
    // The scan codes pressed, in order.
    std::vector<uint16_t> presses() const {
        std::vector<uint16_t> out;
        for (const auto& [scan, down] : keys)
            if (down) out.push_back(scan);
        return out;
    }
};

std::vector<Item> rawPlan(std::string text) {
    auto plan = job::BuildRaw(text, {1s, 2ms, 3ms});
    EXPECT_TRUE(plan);
    return plan.value_or(std::vector<Item>{});
}

// Without a click the window is brought to the front and its title checked;
// a character beyond ASCII takes the keys of the layout (here a dead key).
TEST(RunnerFocus, BringsTheWindowForwardThenTypesByTheLayout) {
    FakeClock clock;
    Window1 w;
    w.layout = std::make_shared<layouts::Layout>(*layouts::Find("de"));
    std::vector<Progress> reports;
    RunOptions ro = titled("tigervnc");
    ro.OnProgress = [&](const Progress& p) { reports.push_back(p); };
    ASSERT_TRUE(New(w, ro, clock).Run(rawPlan("\xC3\xA9\xC3\xA4\n")));
    EXPECT_EQ(w.focused, 1);
    // dead acute, e, ä, Enter
    EXPECT_EQ(w.presses(), (std::vector<uint16_t>{0x0D, 0x12, 0x28, 0x1C}));
    EXPECT_EQ(reports.back().Done, 3);
    EXPECT_EQ(reports.back().Total, 3);
}

TEST(RunnerFocus, RefusesAWindowThatIsNotTheOneNamed) {
    struct Case {
        bool canFocus;
        std::string title;
        const char* error;
    } cases[] = {
        {true, "xterm",
         "the window at these coordinates is not the VNC viewer: the window in front is "
         "\"xterm\", which does not contain \"tigervnc\"."},
        {false, "remote - TigerVNC", "no window was chosen to bring to the front"},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Window1 w;
        w.canFocus = c.canFocus;
        w.title = c.title;
        auto st = New(w, titled("tigervnc"), clock).Run(rawPlan("ls\n"));
        ASSERT_FALSE(st);
        EXPECT_THAT(st.error().message(), HasSubstr(c.error));
        EXPECT_TRUE(w.keys.empty());
    }
}

// Caps Lock turns a letter's case, after a dead key too, but not that of
// other characters.
TEST(RunnerFocus, CapsLockInvertsTheShiftOfLettersBeyondAscii) {
    FakeClock clock;
    Window1 w;
    w.capsLock = true;
    w.layout = std::make_shared<layouts::Layout>(*layouts::Find("de"));
    ASSERT_TRUE(New(w, titled("tigervnc"), clock).Run(rawPlan("\xC3\xA4\xC3\x89\xC3\x9F")));
    const uint16_t shift = 0x2A;
    // ä: Shift+ä key; É: dead acute, then e without Shift; ß: as it is
    EXPECT_EQ(w.presses(), (std::vector<uint16_t>{shift, 0x28, 0x0D, 0x12, 0x0C}));
}

// Without a layout the US keys are typed, which have no key for é.
// A window without a layout of its own takes US positions: a character
// beyond them is refused before anything is typed.
TEST(RunnerFocus, UsPositionsRefuseCharactersBeyondAscii) {
    FakeClock clock;
    Window1 w;
    auto st = New(w, titled("tigervnc"), clock).Run(rawPlan("a\xC3\xA9"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "the keyboard layout us (English (US)) cannot type \"\xC3\xA9\"; nothing was typed "
              "(choose another layout, or send the file base64 encoded)");
    EXPECT_TRUE(w.presses().empty()) << "refused before the first key";
}

}  // namespace
}  // namespace kf::runner
