#include "loop/loop.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "payload/payload.h"
#include "rehearse/sim.h"

namespace kf::loop {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct Job {
    payload::Result payload;
    Options options;
};

// A payload of n lines of text, in slices of sliceBytes (0: one file).
Job textJob(int lines, int64_t sliceBytes) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the file\n";
    payload::Options po;
    po.RemoteName = "notes.txt";
    po.SliceBytes = sliceBytes;
    Job j;
    j.payload = payload::Prepare(text, po).value();
    j.options.Request.Payload = &j.payload;
    j.options.Request.Watched = true;
    j.options.Request.Delays.CharGap = 2ms;
    j.options.Run.Title = "vnc";
    j.options.VerdictWait = 3s;
    return j;
}

// The simulated shell joins the slices as the restore command (a plain
// cat in watch mode) does, here and under Wine alike.
void runRestoreIn(rehearse::Sim& sim, const std::string& dir, const Job& j) {
    const std::string command = RestoreCommand(j.options.Request);
    ASSERT_EQ(command, "cat notes.txt.p* > notes.txt");
    std::vector<std::string> slices;
    for (const payload::File& f : j.payload.Files) slices.push_back(f.Name);
    sim.Shell = [dir, command, slices](const std::string& line) {
        if (line != command) return;
        std::string joined;
        for (const std::string& name : slices) {
            auto part = readFile(dir + "/" + name);
            if (!part) return;
            joined += *part;
        }
        (void)writeFile(dir + "/notes.txt", joined);
    };
}

// A simulated console in a folder of its own whose restore command joins the
// slices there; the folder goes when the test ends, passed or not.
class LoopInFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("kf-loop-*").value();
        sim_ = rehearse::New(dir_, clock_);
        sim_->ClickTitle = "VNC Viewer";
    }
    void TearDown() override { removeAll(dir_); }
    Report run(const Job& j) {
        runRestoreIn(*sim_, dir_, j);
        return loop::Run(*sim_, j.options, clock_);
    }
    std::string dir_;
    FakeClock clock_;
    std::unique_ptr<rehearse::Sim> sim_;
};

TEST(Loop, CleanConsoleIsVerifiedWithOneTryPerFile) {
    Job j = textJob(40, 0);
    FakeClock clock;
    auto sim = rehearse::New("", clock);
    sim->ClickTitle = "VNC Viewer";
    const Report r = loop::Run(*sim, j.options, clock);
    ASSERT_TRUE(r.Outcome) << r.Outcome.error().message();
    EXPECT_TRUE(r.Verified);
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_EQ(r.Files[0].Tries.size(), 1u);
    EXPECT_EQ(sim->File("notes.txt"), j.payload.Files[0].Text);
}

// Every 1777th key is lost: slices and the restore arrive whole in the end,
// and every verdict the report holds was read from the painted screen.
TEST_F(LoopInFolder, LostKeysAreTypedAgainUntilTheScreenSaysOk) {
    Job j = textJob(120, 1024);
    ASSERT_GT(j.payload.Files.size(), 2u);
    sim_->LoseEvery = 1777;
    std::string verdicts;
    j.options.OnVerdict = [&verdicts](const std::string& line) { verdicts += line + "\n"; };
    const Report r = run(j);
    ASSERT_TRUE(r.Outcome) << r.Outcome.error().message() << "\n" << verdicts;
    EXPECT_TRUE(r.Verified);
    int retried = 0;
    for (const FileReport& f : r.Files) {
        EXPECT_TRUE(f.Confirmed) << f.Name;
        retried += f.Tries.size() > 1;
        EXPECT_EQ(f.Tries.back().Verdict, watch::Verdict::Ok);
    }
    EXPECT_GT(retried, 0);
    EXPECT_GT(r.LostPer10k, 0);
    EXPECT_EQ(payload::MD5Hex(readFile(dir_ + "/notes.txt").value()), j.payload.RemoteMD5);
}

// A vim slower to quit than the wait after ":wq" takes the check's line as
// its own keys: the file is saved whole, but no verdict shows. The check
// alone runs again and finds the file ok, so it is typed only once.
TEST(Loop, FileSavedWholeWithoutAVerdictIsCheckedAgainNotTypedAgain) {
    Job j = textJob(40, 0);
    FakeClock clock;
    auto sim = rehearse::New("", clock);
    sim->ClickTitle = "VNC Viewer";
    sim->QuitTakes = 2s;
    const Report r = loop::Run(*sim, j.options, clock);
    ASSERT_TRUE(r.Outcome) << r.Outcome.error().message();
    EXPECT_TRUE(r.Verified);
    ASSERT_EQ(r.Files.size(), 1u);
    const std::vector<Try>& tries = r.Files[0].Tries;
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[0].Verdict, watch::Verdict::None);
    EXPECT_TRUE(tries[0].Typed);
    EXPECT_EQ(tries[1].Verdict, watch::Verdict::Ok);
    EXPECT_FALSE(tries[1].Typed);
    int saves = 0;
    for (const rehearse::Log& l : sim->Logs()) saves += l.Kind == "vim" && l.Text == ":wq\n";
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(sim->File("notes.txt"), j.payload.Files[0].Text);
}

// A console that stops taking keys half-way: its screen stays still, so the
// run stops after two checks, claims nothing, and names the slices the
// screen never confirmed.
TEST(Loop, FrozenConsoleEndsUnverifiedNamingTheRest) {
    Job j = textJob(120, 1024);
    const size_t n = j.payload.Files.size();
    FakeClock clock;
    auto sim = rehearse::New("", clock);
    sim->ClickTitle = "VNC Viewer";
    sim->DeafAfter = 1500;
    const Report r = loop::Run(*sim, j.options, clock);
    ASSERT_FALSE(r.Outcome);
    EXPECT_TRUE(is(r.Outcome.error(), ErrScreenStill)) << r.Outcome.error().message();
    EXPECT_FALSE(r.Verified);
    EXPECT_TRUE(r.Final.empty());
    ASSERT_FALSE(r.Unconfirmed.empty());
    EXPECT_EQ(r.Unconfirmed.back(), int64_t(n));
    EXPECT_TRUE(r.Files.front().Confirmed);
    for (const FileReport& f : r.Files) {
        if (!f.Confirmed && !f.Tries.empty()) {
            EXPECT_EQ(f.Tries.back().Verdict, watch::Verdict::None);
            // the try that went deaf half-way, then two on a still screen
            EXPECT_LE(f.Tries.size(), 3u) << f.Name;
        }
    }
    EXPECT_LT(clock.elapsed(), 2min);
}

// A busy shell acts on Ctrl+C late and throws away a line begun before it
// did: the check defined right after the Ctrl+C (at the start, and again in
// each recovery) must wait for it, or no verdict ever appears.
TEST_F(LoopInFolder, CheckIsDefinedAfterTheShellTookTheInterrupt) {
    Job j = textJob(400, 1024);
    sim_->InterruptTakes = 300ms;
    sim_->QuitTakes = 150ms;  // a missed verdict, so a recovery's Ctrl+C too
    j.options.Request.SendCtrlC = true;
    const Report r = run(j);
    ASSERT_TRUE(r.Outcome) << r.Outcome.error().message();
    EXPECT_TRUE(r.Verified);
    EXPECT_EQ(r.Files.front().Tries.front().Verdict, watch::Verdict::Ok);
}

// The pace narrows after clean files, below 1 ms and down to no gap at all.
TEST_F(LoopInFolder, PaceNarrowsOnACleanChain) {
    const Report r = run(textJob(400, 1024));
    ASSERT_TRUE(r.Outcome) << r.Outcome.error().message();
    EXPECT_LT(r.Gap, 1ms);
}

// The waits around vim narrow with the pace; a vim that takes longer to
// quit than the narrowed wait swallows the check (no verdict), and the wait
// it failed at becomes the floor: the run ends verified, without failing on
// every file after.
TEST_F(LoopInFolder, WaitsNarrowUntilVimMissesAVerdictThenHold) {
    // Above the narrowest wait after :wq (a tenth of the default 700 ms),
    // below the first (0.4 of it).
    sim_->QuitTakes = 150ms;
    const Report r = run(textJob(1600, 1024));
    ASSERT_TRUE(r.Outcome) << r.Outcome.error().message();
    EXPECT_TRUE(r.Verified);
    int missed = 0;
    for (const FileReport& f : r.Files)
        for (const Try& t : f.Tries) missed += t.Verdict == watch::Verdict::None;
    EXPECT_GE(missed, 1);
    EXPECT_LE(missed, 2);
    // Keys lost to a missing verdict count as lost, or a console that eats
    // ":wq" would report no losses while the pace widens.
    EXPECT_GT(r.LostPer10k, 0);
}

}  // namespace
}  // namespace kf::loop
