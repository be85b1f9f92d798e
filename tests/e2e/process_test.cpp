// The process layer against real programs: sh, cat, sleep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/process.h"

namespace kf {
namespace {

using ::testing::HasSubstr;

// Runs small shell scripts through runProcess and checks the exit code, both output streams and,
// for a run cut short, the reason in stopped. runSh sets the shell and script and keeps the
// caller's other spec fields; a run that cannot start fails the test and yields an empty result.
// Tests that leave a sleep behind have the script write its pid to a file, which readPid polls and
// gone then checks, so the folder must outlive both calls.
ProcessResult runSh(const std::string& script, ProcessSpec spec = {}) {
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    auto r = runProcess(spec);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : ProcessResult{};
}

// A process that is gone, or a zombie nobody has reaped yet. A killed
// process closes its files before it turns into a zombie, so give it a moment.
bool gone(pid_t pid) {
    // Polls for up to 3 seconds, 300 times 10 ms. The third word is the state only while the
    // program name has no space, as in "(sleep)".
    for (int i = 0; i < 300; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        if (!(stat >> pidText >> name >> state)) return true;
        if (state == "Z" || state == "X") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t readPid(const std::string& file) {
    for (int i = 0; i < 200; ++i) {
        auto text = readFile(file);
        // The shell creates the file before echo fills it, so an empty file is read again; stol
        // would throw on it.
        if (text && !trimSpace(*text).empty()) return pid_t(std::stol(*text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST(Process, StreamsInputAndEnvironment) {
    // A later entry in env wins: KF_A=1 followed by KF_A=3 prints 3. HOME is not in the list, so
    // "home" shows that the entries add to the inherited environment.
    struct Case {
        const char* script;
        std::string input;
        std::vector<std::string> env;
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        {"echo out; echo err >&2; exit 7", "", {}, 7, "out\n", "err\n"},
        {"cat; echo done", "fed\ntext", {}, 0, "fed\ntextdone\n", ""},
        {"cat; echo \"[$?]\"", "", {}, 0, "[0]\n", ""},  // the null device: empty at once
        {"echo \"$KF_A $KF_B ${HOME:+home}\"",
         "",
         {"KF_A=1", "KF_B=2", "KF_A=3"},
         0,
         "3 2 home\n",
         ""},
        {"(exec </dev/tty) 2>/dev/null && echo tty || echo none", "", {}, 0, "none\n", ""},
    };
    for (const auto& c : cases) {
        ProcessSpec spec;
        spec.input = c.input;
        spec.env = c.env;
        const ProcessResult r = runSh(c.script, spec);
        EXPECT_EQ(r.exitCode, c.code) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        EXPECT_FALSE(r.stopped.has_value());
    }
}

TEST(Process, LargeOutputOnBothStreamsAndLargeInput) {
    ProcessSpec spec;
    // 3 << 20 is 3145728 bytes. The script fills stderr before it reads input, so writing all
    // input first would leave both sides blocked on full pipes.
    spec.input = std::string(3 << 20, 'i');
    const ProcessResult r =
        runSh("head -c 2000000 /dev/zero >&2; wc -c; head -c 3000000 /dev/zero", spec);
    EXPECT_EQ(r.err.size(), 2000000u);
    // wc prints seven digits and a line feed, 8 bytes, ahead of the 3000000 zeros.
    EXPECT_EQ(r.out.size(), 3000000u + 8u);
    EXPECT_THAT(r.out.substr(0, 8), HasSubstr("3145728"));
}

TEST(Process, CancelKillsTheChildAndItsChildren) {
    const std::string dir = makeTempDir("kf-proc-*").value();
    const std::string pidFile = dir + "/pid";
    ProcessSpec spec;
    const CancelToken token;
    spec.cancel = token;
    std::thread canceller([&] {
        // Cancelling only after the pid is on file makes sure there is a grandchild to kill.
        readPid(pidFile);
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = runSh("sleep 60 & echo $! > " + pidFile + "; echo started; wait", spec);
    // Joined before the first ASSERT, which may return early; destroying a joinable thread ends
    // the whole program.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_TRUE(r.stopped.has_value());
    EXPECT_TRUE(is(*r.stopped, ErrCancelled));
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_TRUE(gone(readPid(pidFile)));
    removeAll(dir);
}

TEST(Process, DeadlineEndsTheRun) {
    ProcessSpec spec;
    spec.cancel = CancelToken().withTimeout(std::chrono::milliseconds(200));
    const ProcessResult r = runSh("sleep 60", spec);
    ASSERT_TRUE(r.stopped.has_value());
    EXPECT_TRUE(is(*r.stopped, ErrDeadline));
}

TEST(Process, ADescendantHoldingTheOutputDoesNotHoldTheRun) {
    const std::string dir = makeTempDir("kf-proc-*").value();
    // The shell exits at once, but the sleep inherits its output pipes, so waiting for end of file
    // would take 60 seconds.
    const ProcessResult r = runSh("sleep 60 & echo $! > " + dir + "/pid; exit 0");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.stopped.has_value());
    EXPECT_TRUE(gone(readPid(dir + "/pid")));
    removeAll(dir);
}

TEST(Process, AProgramThatCannotStartIsAnError) {
    const std::string dir = makeTempDir("kf-proc-*").value();
    // Mode 0644 has no execute bit, hence "permission denied".
    ASSERT_TRUE(writeFile(dir + "/plain", "not a program", 0644));
    struct Case {
        std::string program;
        const char* text;
    } cases[] = {{dir + "/missing", "no such file or directory"},
                 {dir + "/plain", "permission denied"},
                 {"", "no program was named"}};
    for (const auto& c : cases) {
        ProcessSpec spec;
        spec.program = c.program;
        const auto r = runProcess(spec);
        ASSERT_FALSE(r.has_value()) << c.program;
        EXPECT_TRUE(is(r.error(), ErrCannotStart));
        EXPECT_THAT(toLowerAscii(r.error().message()), HasSubstr(c.text));
    }
    removeAll(dir);
}

}  // namespace
}  // namespace kf
