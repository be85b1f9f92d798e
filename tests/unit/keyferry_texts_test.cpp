/*
 * Checks the texts keyferry shows and the decision it takes from its command line. Tables of
 * inputs go through functions that return a value, so no window, file or upload is needed: the
 * file test and the askpass test are passed in as lambdas, and progress reports are built by
 * report(). The status line and the overlay start from the same kind of report but shorten it
 * differently.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "texts.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
namespace {

using namespace std::chrono_literals;

TEST(Texts, HumanBytes) {
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and 1023.999 is shown as 1024.0.
    const struct {
        int64_t n;
        const char* want;
    } cases[] = {
        {0, "0 bytes"},         {1023, "1023 bytes"}, {1024, "1.0 KB"},    {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},  {5242880, "5.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

TEST(Texts, VersionAndIdentification) {
    const std::string v = kVersion;
    EXPECT_EQ(versionText(""), v);
    EXPECT_EQ(versionText("abc1234"), v + "+abc1234");
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(identification().rfind("keyferry " + v, 0), 0u);
}

struct LaunchCase {
    std::vector<std::string> args;
    Launch what;
    std::string file;
    std::string prompt;
};

TEST(Texts, CommandLineDecisions) {
    const std::set<std::string> files = {"a.txt", "b.txt", "/h"};
    const auto isFile = [&](const std::string& p) { return files.count(p) > 0; };
    // Reads a[0] without a check, so it must not be called with an empty list. The end of this
    // test makes sure that decideLaunch keeps to that.
    const auto askpass = [](const std::vector<std::string>& a) {
        return a[0] == "--askpass" || a[0] == "Password:";
    };
    // Case is ignored in -V and --HELP, but /v and -help are not accepted. An argument that names
    // a file starts the program with it, and of two files the first is taken. The prompt after
    // --askpass keeps its blanks.
    const LaunchCase cases[] = {
        {{}, Launch::Start, "", ""},
        {{"-V"}, Launch::Version, "", ""},
        {{"/Version"}, Launch::Version, "", ""},
        {{"--HELP"}, Launch::Help, "", ""},
        {{"-?"}, Launch::Help, "", ""},
        {{"/?", "a.txt"}, Launch::Help, "", ""},
        {{"/v"}, Launch::Unknown, "", ""},
        {{"-help"}, Launch::Unknown, "", ""},
        {{"/h"}, Launch::Start, "/h", ""},  // a file of that name
        {{"a.txt", "b.txt"}, Launch::Start, "a.txt", ""},
        {{"folder"}, Launch::Unknown, "", ""},
        {{"Password:"}, Launch::Askpass, "", ""},
        {{"--askpass", " Password: "}, Launch::Askpass, "", " Password: "},
    };
    for (const auto& c : cases) {
        const LaunchDecision d = decideLaunch(c.args, askpass, isFile);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(d.what, c.what) << what;
        EXPECT_EQ(d.file, c.file) << what;
        EXPECT_EQ(d.prompt, c.prompt) << what;
        if (c.what == Launch::Unknown) {
            EXPECT_EQ(d.arg, c.args[0]);
        }
    }
    // Without arguments the askpass test is not made at all.
    bool asked = false;
    decideLaunch(
        {}, [&](const std::vector<std::string>&) { return asked = true; }, isFile);
    EXPECT_FALSE(asked);
    EXPECT_EQ(unknownArgumentText("/v"),
              "Unknown argument: /v\n\nUse -v for the version or drop a file onto the window.");
}

// The defaults describe a run that is not paused and has no warning, no measured rate and no time
// left, so a case names only what it is about.
runner::Progress report(int64_t done, int64_t total, std::string note = "", bool paused = false,
                        std::string warning = "", double rate = 0, Duration left = 0s) {
    runner::Progress p;
    p.Done = done;
    p.Total = total;
    p.Note = std::move(note);
    p.Paused = paused;
    p.Warning = std::move(warning);
    p.RateMs = rate;
    p.Remaining = left;
    return p;
}

TEST(Texts, StatusFromProgress) {
    // A warning replaces the whole line and is the one case sent to the log. A pause shows its
    // note, without a leading "typing paused: " that would say it twice. Long times lose their
    // small units: 228 hours and 42 seconds become 9 days 12 hours. A total of 0 must give 0% and
    // not a division by zero.
    const struct {
        runner::Progress p;
        bool toLog;
        const char* want;
    } cases[] = {
        {report(5, 10, "warning", false, "Caps Lock is on"), true, "Caps Lock is on"},
        {report(5, 10, "the VNC window lost the focus", true), false,
         "Paused: the VNC window lost the focus"},
        {report(5, 10,
                "typing paused: waiting for the VNC window to come back (click it, or press the "
                "stop key)",
                true),
         false,
         "Paused: waiting for the VNC window to come back (click it, or press the stop key)"},
        {report(3, 9000000, "", false, "", 0, std::chrono::hours(228) + 42s), false,
         "3/9000000 keystrokes (0%), about 9 days 12 hours left"},
        {report(0, 120, "waiting 3s"), false, "0/120 keystrokes - waiting 3s"},
        {report(30, 120, "", false, "", 12.345, 90s), false,
         "30/120 keystrokes (25%), about 1m30s left, 12.3 ms per character"},
        {report(1, 3, "", false, "", 0, 2500ms), false, "1/3 keystrokes (33%), about 2.5s left"},
        {report(0, 0), false, "0/0 keystrokes (0%), about 0ms left"},
    };
    for (const auto& c : cases) {
        const StatusUpdate u = progressStatus(c.p);
        EXPECT_EQ(u.toLog, c.toLog) << c.want;
        EXPECT_EQ(u.text, c.want);
    }
}

TEST(Texts, OverlayDetailFromProgress) {
    const std::string longWarning =
        "the window title changed to something that does not contain the pattern";
    // Before the first keystroke the note is shown, and without a note there is no detail at all.
    // A pause has a fixed text whatever the note says. The rate 12.25 lies exactly between two
    // tenths and is shown as 12.2, and a rate of 0 is left out.
    const struct {
        runner::Progress p;
        std::optional<std::string> want;
    } cases[] = {
        {report(0, 100, "waiting 3s"), "waiting 3s"},
        {report(0, 100), std::nullopt},
        {report(0, 100, "x", true), "Paused: focus lost - click the VNC window"},
        {report(50, 100, "x", true, "", 12.25, 65s), "Paused: focus lost - click the VNC window"},
        {report(50, 100, "", false, "", 12.25, 65s), "50% - about 1m05s left - 12.2 ms/char"},
        {report(1, 3, "", false, "", 0, 999ms), "33% - about 999ms left"},
        {report(9, 10, "warning", false, longWarning), uitext::Clip(longWarning, 46)},
    };
    for (const auto& c : cases) EXPECT_EQ(overlayDetail(c.p), c.want);
}

TEST(Texts, OverlayTitleIsClippedToOneLine) {
    // The whole title would have 56 characters. The cut removes the stop key, and the blank before
    // the dots goes too, which leaves 45 of the 46 allowed.
    EXPECT_EQ(uitext::Clip(overlayTitle("report_2024_final_version.tar.gz", "F9"), 46),
              "Uploading report_2024_final_version.tar.gz...");
    EXPECT_EQ(uitext::Clip(overlayTitle("a.txt", "F9"), 46), "Uploading a.txt - stop key F9");
}

}  // namespace
}  // namespace kf::keyferry
