#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "rehearse/sim.h"
#include "typing.h"
#include "watching.h"

namespace kf::keyferry {
namespace {

using namespace std::chrono_literals;

// The typing page's path of a watched upload, from the page's fields to the
// end it shows, through the simulated terminal that paints the verdicts.
class Watched : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = *makeTempDir("keyferry-watch-*");
        out_ = joinPath(dir_, "remote");
        ASSERT_TRUE(mkdirAll(out_, 0755));
        s_.WatchScreen = true;
        s_.CharGapMs = 2;
        s_.ReadySeconds = 0;
        // Each poll reads a whole picture: a short wait keeps the frozen
        // cases quick on the fake clock.
        s_.VerdictWaitSeconds = 2;
    }
    void TearDown() override { removeAll(dir_); }

    // n lines of text in a file, collected as the page does.
    Collected collectLines(int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + " of the notes\n";
        const std::string path = joinPath(dir_, "notes.txt");
        EXPECT_TRUE(writeFile(path, text));
        PageFields f{path, "notes.txt", "", 10, 20, 0, only_};
        auto c = collect(f, s_);
        EXPECT_TRUE(c) << c.error().message();
        return std::move(*c);
    }

    // The terminal does what the restore command (the slices' join) does,
    // in the folder its vim writes to.
    std::unique_ptr<rehearse::Sim> terminal(const Collected& c) {
        auto sim = rehearse::New(out_, clock_);
        sim->ClickTitle = "VNC Viewer";
        job::Request req = c.request;
        req.Payload = &c.result;
        std::string joined;
        for (const payload::File& f : c.result.Files) joined += f.Text;
        sim->Shell =
            rehearse::RestoreInFolder(out_, loop::RestoreCommand(req), c.result, std::move(joined));
        return sim;
    }

    WatchedEnd run(Collected& c, runner::Sink& sim) {
        c.request.Payload = &c.result;
        runner::RunOptions ro;
        ro.Title = "vnc";
        report_ = runWatched(
            sim, c.request, ro, s_, [this](const std::string& line) { heard_.push_back(line); },
            clock_);
        const auto only = job::ParseSliceList(only_);
        return watchedEnd(c.result, report_, only ? *only : std::vector<int64_t>());
    }

    std::string dir_, out_, only_;
    Settings s_ = defaultSettings();
    FakeClock clock_;
    loop::Report report_;
    std::vector<std::string> heard_;
};

TEST_F(Watched, SlicesByItselfUnlessTheUserChoseSlices) {
    const struct {
        bool watch;
        bool slices;
        int64_t want;  // bytes of the largest file at most
        bool sliced;
    } cases[] = {
        {true, false, kWatchSliceBytes, true},
        {true, true, 2048, true},
        {false, false, 1 << 30, false},
    };
    for (const auto& c : cases) {
        s_.WatchScreen = c.watch;
        s_.Slices = c.slices;
        s_.SliceBytes = 2048;
        Collected got = collectLines(600);  // about 13 KB
        EXPECT_EQ(got.request.Watched, c.watch);
        EXPECT_EQ(got.result.Sliced, c.sliced);
        for (const payload::File& f : got.result.Files) EXPECT_LE(f.Bytes, c.want) << f.Name;
    }
}

// Keys lost now and then: damaged slices are typed again, the end says
// verified with the pace, and the restored file is the source.
TEST_F(Watched, LossyConsoleEndsVerified) {
    Collected c = collectLines(600);
    ASSERT_GT(c.result.Files.size(), 2u);
    auto sim = terminal(c);
    sim->LoseEvery = 12000;
    const WatchedEnd end = run(c, *sim);
    ASSERT_EQ(end.kind, WatchedEnd::Kind::Verified) << end.status << "\n" << join(heard_, "\n");
    const std::string verified =
        "Verified on the remote screen: notes.txt has md5 " + c.result.RemoteMD5 + ".";
    EXPECT_EQ(end.status, verified);
    EXPECT_EQ(end.lines.front(), verified);
    EXPECT_EQ(end.lines.back(), loop::PaceLine(report_));
    EXPECT_EQ(end.rest, "");
    bool damaged = false;
    for (const std::string& line : heard_) damaged |= line.find(": damaged (try 1") != line.npos;
    EXPECT_TRUE(damaged) << "no damaged slice was heard of";
    EXPECT_EQ(heard_.back(), "the whole file: ok (try 1)");
    EXPECT_EQ(payload::MD5Hex(readFile(joinPath(out_, "notes.txt")).value()), c.result.RemoteMD5);
}

// A try that only ran the check again is not told as a typing.
TEST(WatchedEndLines, ChecksRunAgainAreNotCountedAsTypings) {
    payload::Result r;
    r.Mode = payload::Mode::Base64;
    r.OutputName = "a";
    r.Sliced = true;
    r.Files.resize(3);
    loop::Report rep;
    rep.Verified = true;
    using loop::Try;
    using watch::Verdict;
    rep.Files = {
        {"a.p01", 1, {Try{Verdict::None, 12ms, true}, Try{Verdict::Ok, 24ms, false}}, true},
        {"a.p02", 2, {Try{Verdict::Damaged, 12ms, true}, Try{Verdict::Ok, 24ms, true}}, true},
        {"a.p03", 3, {Try{Verdict::Ok, 12ms, true}}, true},
    };
    const WatchedEnd end = watchedEnd(r, rep, {});
    const auto has = [&](const std::string& line) {
        return std::find(end.lines.begin(), end.lines.end(), line) != end.lines.end();
    };
    EXPECT_TRUE(has("Typed again after a damaged or unread verdict: slice 2 (2 tries)."))
        << join(end.lines, "\n");
    EXPECT_TRUE(has("Checked again, not typed again, after a verdict that did not show: slice 1."))
        << join(end.lines, "\n");
}

// A console that stops taking keys: never verified, the slices the screen
// did not confirm are named and offered, also for a run of some slices only.
TEST_F(Watched, FrozenConsoleNamesAndOffersTheUnconfirmedSlices) {
    const struct {
        const char* only;
        int64_t deafAfter;
        const char* rest;
    } cases[] = {
        {"", 5000, "3-4"},
        {"2,4", 2750, "4"},
        {"", 100, ""},  // nothing confirmed: a whole upload again is the same
    };
    for (const auto& k : cases) {
        only_ = k.only;
        Collected c = collectLines(350);
        ASSERT_EQ(c.result.Files.size(), 4u);
        auto sim = terminal(c);
        sim->DeafAfter = k.deafAfter;
        const WatchedEnd end = run(c, *sim);
        EXPECT_EQ(end.kind, WatchedEnd::Kind::NotVerified) << k.only;
        EXPECT_EQ(end.rest, k.rest) << k.only;
        for (const std::string& line : end.lines) EXPECT_EQ(line.find("Verified"), line.npos);
        const std::string unconfirmed = job::SliceListText(report_.Unconfirmed);
        EXPECT_NE(end.lines.front().find("did not confirm slices " + unconfirmed),
                  std::string::npos)
            << end.lines.front();
        EXPECT_NE(end.status.find("slices " + unconfirmed + " were not confirmed"),
                  std::string::npos)
            << end.status;
        // The screen stood still while the files were typed: the run says so
        // after a try or two instead of five.
        EXPECT_NE(end.lines[1].find("the screen did not change while it was typed"),
                  std::string::npos)
            << end.lines[1];
    }
}

TEST_F(Watched, StopKeepsTheConfirmedSlices) {
    Collected c = collectLines(700);
    auto sim = terminal(c);
    sim->StopAfter = 7000;
    const WatchedEnd end = run(c, *sim);
    ASSERT_EQ(end.kind, WatchedEnd::Kind::Stopped);
    ASSERT_FALSE(report_.Unconfirmed.empty());
    const std::string rest = job::SliceListText(report_.Unconfirmed);
    EXPECT_EQ(end.rest, rest);
    EXPECT_EQ(end.status, "Stopped. Slices still to type: " + rest + " (press Upload to go on).");
}

// An unsliced file that never reads as ok offers no slices, and says why.
TEST_F(Watched, UnslicedFileNeverConfirmed) {
    Collected c = collectLines(20);
    ASSERT_FALSE(c.result.Sliced);
    auto sim = terminal(c);
    sim->LoseEvery = 50;
    const WatchedEnd end = run(c, *sim);
    EXPECT_EQ(end.kind, WatchedEnd::Kind::NotVerified);
    EXPECT_EQ(end.rest, "");
    EXPECT_EQ(end.status, "Not verified - the file was not confirmed (see the log).");
    EXPECT_EQ(end.lines.front(), "NOT VERIFIED: the remote screen did not confirm notes.txt.");
}

// A sink that cannot read its screen back fails at once, claiming nothing.
TEST_F(Watched, UnreadableScreenFails) {
    class Blind final : public runner::Sink {
      public:
        explicit Blind(rehearse::Sim& sim) : sim_(sim) {}
        bool CapsLockOn() override { return false; }
        runner::Window Foreground() override { return sim_.Foreground(); }
        Status Key(const keys::Key& k, bool down) override { return sim_.Key(k, down); }
        Status MouseClick(int x, int y) override { return sim_.MouseClick(x, y); }
        Status SetForeground(runner::Handle h) override { return sim_.SetForeground(h); }
        bool StopKeyDown() override { return false; }

      private:
        rehearse::Sim& sim_;
    };
    Collected c = collectLines(20);
    auto sim = terminal(c);
    Blind blind(*sim);
    const WatchedEnd end = run(c, blind);
    EXPECT_EQ(end.kind, WatchedEnd::Kind::Failed);
    EXPECT_EQ(end.status, "Failed - see the log.");
    EXPECT_EQ(end.lines.front(),
              "FAILED: this console cannot be read back: its screen is not visible here");
}

}  // namespace
}  // namespace kf::keyferry
