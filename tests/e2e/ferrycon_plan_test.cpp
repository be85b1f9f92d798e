// `ferrycon plan` as a user runs it: the human report and transcript, the JSON
// plan report, the switches, and the failures with their exit codes; for the
// native build and for the .exe under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/files.h"
#include "support/run.h"

namespace {

using kf::test::Program;
using kf::test::RunResult;
using nlohmann::json;

// Starts the program under test as a child process for every run and checks its exit code,
// standard output and standard error. A test first puts its input into a temporary directory with
// write(), then runs plan() there, or planJson() when it wants the parsed report. The directory is
// made before and removed after each test, so tests can reuse names such as t.txt, but runs within
// one test share it and see the files left by earlier steps. Many expected numbers are derived
// from one another, so a change to a default delay or to a typed command has to be carried through
// several tests.
class FerryconPlan : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override { dir_ = kf::makeTempDir("kf-plan-*").value(); }
    void TearDown() override { kf::removeAll(dir_); }

    // The program's command can be several words, so the subcommand and the arguments are appended
    // to a copy of it. Running in dir_ lets the tests pass bare file names.
    RunResult plan(std::vector<std::string> args) {
        std::vector<std::string> argv = GetParam().command;
        argv.push_back("plan");
        argv.insert(argv.end(), args.begin(), args.end());
        return kf::test::run({argv, "", dir_, {"LANG=C.UTF-8"}});
    }
    // Adds -json itself, so callers leave it out. Parsing does not throw: output that is not JSON
    // comes back as a discarded value, which a caller can test with is_discarded(). A wrong exit
    // code is recorded but does not stop the test.
    json planJson(std::vector<std::string> args) {
        args.push_back("-json");
        const RunResult r = plan(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    }
    // ASSERT_TRUE returns from this helper only. If the write fails, the test is marked as failed
    // but still runs on without the file.
    void write(const std::string& name, const std::string& data) {
        ASSERT_TRUE(kf::writeFile(dir_ + "/" + name, data));
    }
    std::string dir_;
};

// Every line ends in a newline, the last one too. Numbers below 10 give 7 characters a line and
// two-digit numbers 8, so lines(20) is 70 + 80 = 150 characters.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// The stamp of a wait is the time at which it ends, and that of a typing step the time at which it
// starts. So \"vim h.txt\" starts at 3.9s, takes 180ms, and Enter follows a further 400ms later at
// 4.48s, shown as 4.5s. That pause before Enter has no line of its own.
TEST_P(FerryconPlan, HumanReportAndTranscript) {
    write("hello.txt", "hello\nworld\n");
    const std::string md5 = kf::md5Hex("hello\nworld\n");
    const RunResult r = plan({"-file", "hello.txt", "-remote", "h.txt", "-x", "100", "-y", "200"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "source      : hello.txt (12 bytes, md5 " + md5 +
                  ")\n"
                  "route       : text (text)\n"
                  "remote file : h.txt\n"
                  "remote md5  : " +
                  md5 +
                  "\n"
                  "typed       : 12 characters in 2 lines, 77 keystrokes, about 8.8s\n"
                  "line pauses : 1 line starts x 15ms = 15ms\n"
                  "then type   : md5sum h.txt\n"
                  "\n"
                  "--- plan (nothing is typed by this command) ---\n"
                  "[   3.0s] wait     : 3.0s   # bring the VNC viewer to the front\n"
                  "[   3.0s] mouse    : move to 100,200 and left click   # the remote terminal\n"
                  "[   3.5s] wait     : 500ms   # give the click time to arrive\n"
                  "[   3.5s] chord    : ctrl+c   # clear the command line\n"
                  "[   3.9s] wait     : 400ms\n"
                  "[   3.9s] type 180ms : \"vim h.txt\"   # open h.txt in vim\n"
                  "[   4.5s] key      : enter   # and start it\n"
                  "[   5.4s] wait     : 900ms   # let vim come up\n"
                  "[   5.4s] type 440ms : \":%d|set ff=unix nobomb\"   # drop what the file held "
                  "before\n"
                  "[   6.2s] key      : enter\n"
                  "[   6.2s] type 200ms : \":set paste\"   # no re-indenting, no tab expansion\n"
                  "[   6.8s] key      : enter\n"
                  "[   6.8s] key      : esc   # leave any insert mode vim was left in\n"
                  "[   6.8s] type 20ms : \"i\"   # insert mode\n"
                  "[   6.8s] type 147ms : 2 lines, 11 characters   # payload of h.txt\n"
                  "[   7.0s] key      : esc   # leave insert mode\n"
                  "[   7.0s] type 60ms : \":wq\"   # write the file and quit vim\n"
                  "[   7.4s] key      : enter\n"
                  "[   8.1s] wait     : 700ms   # let vim write the file\n"
                  "[   8.1s] type 240ms : \"md5sum h.txt\"   # restore and check the file\n"
                  "[   8.8s] key      : enter\n");
}

TEST_P(FerryconPlan, Base64RouteReportsTheRestoredFile) {
    // The length is given because the data begins with a zero byte; built from the literal alone,
    // the string would be empty.
    write("b.bin", std::string("\x00\x01\x02\xff", 4));
    const RunResult r = plan({"-file", "b.bin", "-remote", "b.sh"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string md5 = kf::md5Hex(std::string("\x00\x01\x02\xff", 4));
    EXPECT_NE(
        r.out.find("route       : base64 (base64)\nremote file : b.sh\nrestores to : b.bin, md5 " +
                   md5 + "\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" && sh b.sh\nnote        : gzip does not help here"), std::string::npos);
    EXPECT_NE(r.out.find("note        : the restored file has to have md5 " + md5 + "\n\n---"),
              std::string::npos);
}

TEST_P(FerryconPlan, JsonReport) {
    write("t.txt", "hello\nworld\n");
    const json j = planJson({"-file", "t.txt", "-remote", "t.txt"});
    ASSERT_FALSE(j.is_discarded());
    const json& p = j["plan"];
    // The key has to be present with a null value: on a const json, operator[] must not be used
    // for a key that is absent.
    EXPECT_TRUE(p["notes"].is_null());
    EXPECT_EQ(j["messages"],
              json::array({"will be typed into vim and saved as t.txt (12 characters, md5 " +
                           kf::md5Hex("hello\nworld\n") + ")"}));
    EXPECT_EQ(p["mode"], "text");
    EXPECT_EQ(p["codec"], "text");
    EXPECT_EQ(p["remoteMD5"], p["sourceMD5"]);
    // The commands are 9 + 22 + 10 + 1 + 3 + 12 = 57 characters and the payload 11, as its final
    // newline is not typed. Five Enter and two Esc make 75, and ctrl+c counts as two. The
    // transcript test expects the same 77 with a mouse click in its plan, so a click adds nothing.
    EXPECT_EQ(p["keystrokes"], 77);
    // Looked up with find() because the key must be missing, which operator[] on a const json does
    // not allow.
    EXPECT_EQ(p.find("transcript"), p.end());
    // Every wait, 20ms per command character, 12ms per typed payload
    // character, 15ms before every payload line but the first.
    const double waits = 3 + 0.5 + 0.4 + 0.4 + 0.9 + 0.4 + 0.4 + 0.4 + 0.7 + 0.4;
    // The six command lengths are those of vim t.txt, the :%d line, :set paste, i, :wq and md5sum
    // t.txt. That is 1.14s, plus 0.132s for the payload and one line pause of 0.015s. With 7.5s of
    // waits the total is 8.787s, which the human report rounds to 8.8s. The waits include the half
    // second that follows a click, although no -x or -y is given here.
    const double typing = (9 + 22 + 10 + 1 + 3 + 12) * 0.020 + 11 * 0.012 + 0.015;
    EXPECT_NEAR(p["estimatedSeconds"].get<double>(), waits + typing, 1e-9);

    struct Case {
        int lines;
        std::vector<std::string> extra;
        std::string text;  // as written in the report
    };
    // Compared as text, because the way a number is written is part of what is checked. 31 lines
    // have 30 pauses of 15ms, and the last digits of 449.99999999999994 are floating-point
    // rounding, so even a reordered calculation can break this case. In the last case the waits
    // are 4.5s + 0.08s, the 57 command characters take 1.14s and the 6 payload characters 0.12s:
    // 5.84s.
    const Case cases[] = {
        {31, {}, "    \"linePauseMillis\": 449.99999999999994,\n"},
        {3, {"-line-gap", "15ms"}, "    \"linePauseMillis\": 30,\n"},
        {1, {}, "    \"linePauseMillis\": 0,\n"},
        {1, {"-ready", "80ms", "-char-gap", "20ms"}, "    \"estimatedSeconds\": 5.84,\n"},
    };
    for (const Case& c : cases) {
        write("n.txt", lines(c.lines));
        std::vector<std::string> args = {"-file", "n.txt", "-remote", "n.txt", "-json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = plan(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << r.out;
    }
    // Below 2 ms a character the estimate stops shrinking: no VNC viewer
    // passes more.
    write("e.txt", lines(20));
    const auto estimate = [this](const char* gap) {
        return planJson({"-file", "e.txt", "-remote", "e.txt", "-char-gap",
                         gap})["plan"]["estimatedSeconds"]
            .get<double>();
    };
    EXPECT_EQ(estimate("1ms"), estimate("2ms"));
    EXPECT_GT(estimate("3ms"), estimate("2ms"));
    // n.txt still holds the single line written by the last case above, so there is no pause to
    // report. Reordering the cases would break this check.
    const RunResult oneLine = plan({"-file", "n.txt", "-remote", "n.txt"});
    EXPECT_EQ(oneLine.out.find("line pauses"), std::string::npos);
}

TEST_P(FerryconPlan, SwitchesSlicesAndFullPreview) {
    const std::string longLine = std::string(100, 'x') + "\n";
    // 101 + 150 = 251 characters. The first slice takes the long line and two short ones, 101 + 7
    // + 7 = 115, since a third would make 122 and pass the limit of 120. The remaining 136 do not
    // fit into one slice, hence at least three files.
    write("s.txt", longLine + lines(20));
    const std::vector<std::string> base = {"-file", "s.txt", "-remote", "s.txt", "-slice", "120"};
    const json on = planJson(base);
    std::vector<std::string> offArgs = base;
    offArgs.insert(offArgs.end(), {"-paste=false", "-ctrl-c=false"});
    const json off = planJson(offArgs);
    const auto files = on["plan"]["files"];
    // Stops here if the list is too short, as back() on an empty array is undefined. The joined
    // names compared next match only when there are exactly three files.
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(on["plan"]["remoteFile"], "s.txt.p01,s.txt.p02," + files.back().get<std::string>());
    // ctrl+c is pressed once for the whole plan and counts as 2. \":set paste\" and its Enter are
    // 11 keystrokes and come once per file, so three files give 2 + 33 = 35.
    EXPECT_EQ(on["plan"]["keystrokes"].get<int64_t>() - off["plan"]["keystrokes"].get<int64_t>(),
              2 + 11 * int64_t(files.size()));

    const RunResult human = plan(offArgs);
    EXPECT_NE(human.out.find("remote file : s.txt.p01, s.txt.p02, "), std::string::npos);
    EXPECT_EQ(human.out.find("chord"), std::string::npos);
    EXPECT_EQ(human.out.find(":set paste"), std::string::npos);
    EXPECT_EQ(human.out.find("wait     : 400ms\n[   3.5s] type"), std::string::npos);
    // Without -full the payload is its size, not its text.
    EXPECT_NE(human.out.find(" : 3 lines, 114 characters   # payload of s.txt.p01\n"),
              std::string::npos)
        << human.out;
    EXPECT_EQ(human.out.find(std::string(64, 'x')), std::string::npos);

    std::vector<std::string> fullArgs = offArgs;
    fullArgs.push_back("-full");
    const RunResult full = plan(fullArgs);
    // The payload is quoted line by line, with the newline shown as a backslash and an n.
    EXPECT_NE(full.out.find(": \"" + std::string(100, 'x') + "\\n\""), std::string::npos);
}

// Without -full the typed text is never held; what the plan says must be what
// the held plan of -full says, up to the transcript's payload lines.
TEST_P(FerryconPlan, SummaryIsTheSameWhetherTheTextIsHeldOrNot) {
    std::string mixed = lines(3000);
    // The values spread over the whole byte range, so the file is not text and has to take the
    // base64 route. The formula is fixed, so every run sees the same bytes.
    for (int i = 0; i < 30000; ++i) mixed.push_back(char((i * 7919 + i / 5) % 256));
    write("m.bin", mixed);
    write("t.txt", lines(5000) + "\n\n");
    const std::vector<std::vector<std::string>> runs = {
        {"-file", "m.bin", "-remote", "m.sh"},
        {"-file", "m.bin", "-remote", "m.sh", "-slice", "8192", "-compress", "never"},
        {"-file", "m.bin", "-remote", "m.b64", "-plain", "-slice", "5000", "-line-width", "61"},
        {"-file", "t.txt", "-remote", "t.txt", "-slice", "9000"},
        {"-file", "t.txt", "-remote", "t.txt", "-layout", "de"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1] + " " + args.back());
        std::vector<std::string> full = args;
        full.push_back("-full");
        json a = planJson(args), b = planJson(full);
        // The one field in which two otherwise equal runs may differ; everything else in the
        // reports has to match.
        a.erase("durationMs");
        b.erase("durationMs");
        EXPECT_EQ(a, b);
        const RunResult x = plan(args), y = plan(full);
        ASSERT_EQ(x.code, 0) << x.err;
        const std::string marker = "--- plan (nothing is typed by this command) ---";
        ASSERT_NE(x.out.find(marker), std::string::npos);
        EXPECT_EQ(x.out.substr(0, x.out.find(marker)), y.out.substr(0, y.out.find(marker)));
        // The last line of the transcript (the restore command) starts at the
        // same time in both.
        const auto lastLine = [](const std::string& s) {
            // The search starts before the final newline, which would otherwise be found first.
            // For \"a\\nb\\n\" it starts at index 2, finds the newline at 1 and returns \"b\\n\".
            // With a single line rfind gives npos, and npos + 1 wraps to 0, which returns the
            // whole string.
            return s.substr(s.rfind('\n', s.size() - 2) + 1);
        };
        EXPECT_EQ(lastLine(x.out), lastLine(y.out));
    }
}

// A text that gzip shrinks to less than half: plan names the saving, and
// -route fewest takes it, counting the whole plan of each route.
TEST_P(FerryconPlan, RouteFewestTakesGzipBase64ForACompressibleText) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Permission is hereby granted to use, copy and modify this file, line " +
                std::to_string(i) + "\n";
    write("l.txt", text);
    const RunResult human = plan({"-file", "l.txt", "-remote", "l.txt"});
    ASSERT_EQ(human.code, 0) << human.err;
    // Without -route the text route is kept even though the other one is shorter; the saving is
    // only mentioned in a note.
    EXPECT_NE(human.out.find("route       : text (text)\n"), std::string::npos) << human.out;
    EXPECT_TRUE(std::regex_search(
        human.out,
        std::regex("\nnote        : gzip \\+ base64 would take \\d+ keystrokes instead of \\d+ "
                   "\\(\\d\\d% fewer, about \\S+ instead of \\S+\\): -route "
                   "fewest\n\n--- plan")))
        << human.out;

    const json autoRun = planJson({"-file", "l.txt", "-remote", "l.txt"});
    const json& a = autoRun["plan"];
    EXPECT_EQ(a["route"], "auto");
    // The route taken comes first and the alternative second, so the two entries change places in
    // the -route fewest run below.
    ASSERT_EQ(a["routes"].size(), 2u) << a.dump();
    EXPECT_EQ(a["routes"][0]["mode"], "text");
    EXPECT_EQ(a["routes"][0]["keystrokes"], a["keystrokes"]);
    EXPECT_EQ(a["routes"][0]["estimatedSeconds"], a["estimatedSeconds"]);
    EXPECT_EQ(a["routes"][1]["codec"], "base64+gzip");
    // At least a fifth fewer keystrokes, written as a product to stay in whole numbers: 800
    // against 1000 would just pass, as 4000 <= 4000.
    EXPECT_LE(a["routes"][1]["keystrokes"].get<int64_t>() * 5, a["keystrokes"].get<int64_t>() * 4);
    EXPECT_THAT(autoRun["messages"].back().get<std::string>(),
                ::testing::StartsWith("gzip + base64 would take "));

    const json fewest = planJson({"-file", "l.txt", "-remote", "l.txt", "-route", "fewest"});
    const json& f = fewest["plan"];
    EXPECT_EQ(f["route"], "fewest");
    EXPECT_EQ(f["mode"], "base64");
    EXPECT_EQ(f["codec"], "base64+gzip");
    EXPECT_EQ(f["keystrokes"], a["routes"][1]["keystrokes"]);
    EXPECT_EQ(f["routes"][1]["keystrokes"], a["keystrokes"]);
    EXPECT_THAT(f["notes"][0].get<std::string>(),
                ::testing::StartsWith("route \"fewest\": gzip + base64 takes "));
    // Nothing left to save: no hint.
    for (const auto& m : fewest["messages"])
        EXPECT_THAT(m.get<std::string>(),
                    ::testing::Not(::testing::HasSubstr("keystrokes instead of")));

    // A binary file has one route only.
    write("b.bin", std::string("\x00\x01\x02\xff", 4));
    const json bin = planJson({"-file", "b.bin", "-remote", "b.sh", "-route", "fewest"});
    EXPECT_EQ(bin["plan"]["routes"].size(), 1u);
}

TEST_P(FerryconPlan, Failures) {
    write("t.txt", "text\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string errEnd;  // the last line of standard error
    };
    // A delay that is too short and an unknown switch exit with 2, the other cases with 3. The
    // unknown switch comes before -json, so the report has to appear even when the arguments are
    // rejected ahead of it. That case expects only a closing newline, leaving the wording of its
    // message open.
    const Case cases[] = {
        {{"-file", "t.txt", "-char-gap", "500us", "-json"},
         2,
         "plan: the delay between characters is 500\xc2\xb5s; anything below 1ms is not reliable "
         "over VNC\n"},
        {{"-file", "t.txt", "-remote", "caf\xc3\xa9.txt", "-json"},
         3,
         "use letters, digits, dot, dash and underscore (found: a character outside ASCII, "
         "which the keyboard cannot type)\n"},
        {{"-file", "t.txt", "-remote", "a b"},
         3,
         "use letters, digits, dot, dash and underscore (found: a blank)\n"},
        {{"-json"}, 3, "plan: missing -file\n"},
        {{"-file", "t.txt", "-compress", "maybe"},
         3,
         "plan: unknown -compress value \"maybe\" (auto, always or never)\n"},
        {{"-file", "t.txt", "-route", "shortest"},
         3,
         "plan: unknown -route value \"shortest\" (auto, text, base64 or fewest)\n"},
        {{"-file", "t.txt", "-nope", "-json"}, 2, "\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = plan(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << r.err;
        // Only the end is compared, so other text may come before the message.
        EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
        if (std::ranges::find(c.args, "-json") == c.args.end()) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        // Asked for, the report comes on every failure too.
        const json j = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << r.out;
        EXPECT_EQ(j["exitCode"], c.code);
        ASSERT_EQ(j["problems"].size(), 1u) << r.out;
    }
}

// The label becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Builds, FerryconPlan,
    ::testing::ValuesIn(kf::test::consolePrograms(KF_BUILD_DIR, KF_WINDOWS_BUILD_DIR, KF_SOURCE_DIR,
                                                  "apps/ferrycon/ferrycon")),
    [](const auto& info) { return info.param.label; });

}  // namespace
