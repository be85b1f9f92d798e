// The askpass hand-over: recognising the start, the answer, the environment
// and the choice of the program path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "askpass/askpass.h"
#include "base/files.h"
#include "base/sys.h"
#include "support/env_guard.h"

namespace kf::askpass {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::EnvGuard;

// The mask keeps the nine read, write and execute bits, so the result compares directly with a
// value such as 0600u.
unsigned permissions(const std::string& path) {
    return unsigned(std::filesystem::status(u8path(path)).permissions()) & 0777u;
}

// The flag counts in either case and with "--", "-" or "/" in front, at the first place or a later
// one, but not with "=1" attached. A secret in the environment is enough by itself, even with no
// arguments, while an empty one counts as none.
TEST(IsAskpassRun, FlagOrSecret) {
    struct Case {
        const char* secret;
        std::vector<std::string> args;
        bool want;
    } cases[] = {
        {nullptr, {"--ASKPASS"}, true},
        {nullptr, {"sftp", "/askpass"}, true},
        {nullptr, {"-AskPass", "prompt"}, true},
        {nullptr, {"--askpass=1"}, false},
        {nullptr, {}, false},
        {"", {"plan"}, false},
        {"s3cret", {}, true},
        {"s3cret", {"Password: "}, true},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        // A null secret stands for an unset variable, as opposed to the empty one in the sixth
        // row.
        env.set("KEYFERRY_ASKPASS_SECRET", c.secret);
        EXPECT_EQ(IsAskpassRun(c.args), c.want)
            << (c.secret ? c.secret : "(unset)") << " " << (c.args.empty() ? "" : c.args[0]);
    }
}

// The exit code and the two texts of one call to answer, kept apart so that a test can tell which
// stream the password went to.
struct Answered {
    int code;
    std::string out, err;
};

// Runs answer with two collecting callbacks in place of the real streams. With outOK false the
// password callback reports failure, as a closed standard output would, though the text is still
// collected.
Answered answerWith(const std::string& prompt, const std::string& secret, const std::string& marker,
                    bool outOK = true) {
    Answered a{0, "", ""};
    a.code = answer(
        prompt, secret, marker,
        [&](std::string_view s) {
            a.out += s;
            return outOK;
        },
        [&](std::string_view s) { a.err += s; });
    return a;
}

// The prompt is echoed to the error stream with the blanks and the tab around it removed and its
// quotes escaped. The password keeps its inner space and gains one line feed.
TEST(Answer, WritesThePasswordOnlyOnStandardOutput) {
    const std::string dir = makeTempDir("kf-askpass-*").value();
    const std::string marker = dir + "/m.marker";
    const Answered a = answerWith("  \"user\"@host's password: \t", "p4 ss", marker);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out, "p4 ss\n");
    EXPECT_EQ(a.err, "keyferry askpass: answering \"\\\"user\\\"@host's password:\"\n");
    EXPECT_EQ(readFile(marker).value(), "used\n");
    if (!onWindows()) {
        // The marker must be readable and writable by its owner alone.
        EXPECT_EQ(permissions(marker), 0600u);
    }
    removeAll(dir);
}

// A missing password and a failed write of it both end with code 1, whereas a marker that cannot
// be written is only reported and the code stays 0.
TEST(Answer, Failures) {
    const Answered none = answerWith("p", "", "");
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "keyferry askpass: no password was handed over\n");

    // A marker that cannot be written: said so, and the password still goes.
    const Answered noMarker = answerWith("", "pw", "/nonexistent/dir/m");
    EXPECT_EQ(noMarker.code, 0);
    EXPECT_EQ(noMarker.out, "pw\n");
    EXPECT_THAT(noMarker.err, HasSubstr("keyferry askpass: cannot write /nonexistent/dir/m: "));
    // Neither the path nor the word "password" contains "pw", so a match here could only come from
    // the secret itself.
    EXPECT_THAT(noMarker.err, ::testing::Not(HasSubstr("pw")));

    // The marker argument is empty here, so the failing callback is the only source of trouble.
    const Answered closed = answerWith("", "pw", "", false);
    EXPECT_EQ(closed.code, 1);
    EXPECT_THAT(closed.err, HasSubstr("keyferry askpass: cannot write the password: "));
}

// ElementsAre checks the order as well as the content. Without a marker path its entry is left out
// altogether and not passed as an empty value. DISPLAY is there because ssh may ignore SSH_ASKPASS
// without it, and "force" makes ssh use the program even when it has a terminal.
TEST(Env, EntriesInOrder) {
    EXPECT_THAT(Env("/p/ferrycon", "pw", "/tmp/m"),
                ElementsAre("SSH_ASKPASS=/p/ferrycon", "KEYFERRY_ASKPASS_PROGRAM=/p/ferrycon",
                            "KEYFERRY_ASKPASS_SECRET=pw", "KEYFERRY_ASKPASS_MARKER=/tmp/m",
                            "DISPLAY=:0", "SSH_ASKPASS_REQUIRE=force"));
    EXPECT_THAT(Env("a", "b", ""), ElementsAre("SSH_ASKPASS=a", "KEYFERRY_ASKPASS_PROGRAM=a",
                                               "KEYFERRY_ASKPASS_SECRET=b", "DISPLAY=:0",
                                               "SSH_ASKPASS_REQUIRE=force"));
}

// Four outcomes in order of preference: a plain ASCII path stays as it is, then an 8.3 name is
// used, then a copy in a plain folder, and failing all that the original path is kept with a
// warning in the note.
TEST(Plan, PicksThePathTheClientCanStart) {
    const std::string bad = "C:\\Users\\\xe6\xb5\x8b\xe8\xaf\x95\\ferrycon.exe";
    auto shortOK = [](const std::string&) {
        return ShortName{"C:\\Users\\8D0B~1\\ferrycon.exe", true};
    };
    // Reports success but hands back the same path, as Windows does where a file has no 8.3 name.
    // Success is therefore not enough: the returned name must itself be ASCII, or the plan has to
    // move on to copying.
    auto shortSame = [&](const std::string& p) { return ShortName{p, true}; };
    auto shortNone = [](const std::string&) { return ShortName{}; };
    // Built with joinPath so that the expected separator matches the platform the test runs on.
    const std::string copyPath = joinPath("/win/Temp", "keyferry-askpass.exe");
    const std::string prefix =
        "the program folder has characters the OpenSSH client cannot put on a command line";
    // The dirs are tried from the front. In the third row the empty entry and the non-ASCII one
    // are passed over, so "/win/Temp" is taken and "/win" is never needed. The copyTo field is
    // filled only when a copy is called for, and then equals path.
    struct Case {
        std::string program;
        ShortNameFn shortName;
        std::vector<std::string> dirs;
        std::string path, copyTo, note;
    } cases[] = {
        {"C:\\kf\\ferrycon.exe", shortNone, {}, "C:\\kf\\ferrycon.exe", "", ""},
        {bad,
         shortOK,
         {"C:\\Windows\\Temp"},
         "C:\\Users\\8D0B~1\\ferrycon.exe",
         "",
         prefix + ", so its 8.3 name is used instead: C:\\Users\\8D0B~1\\ferrycon.exe"},
        {bad,
         shortSame,
         {"", "C:\\\xc3\xa9", "/win/Temp", "/win"},
         copyPath,
         copyPath,
         prefix + ", so the program is copied to " + copyPath +
             " for the password "
             "prompt (a folder without such characters avoids the copy)"},
        {bad,
         shortNone,
         {"C:\\\xc3\xa9"},
         bad,
         "",
         prefix + " and no plain folder was found to copy the program to; if the password is "
                  "refused, move the program to a folder without such characters"},
    };
    for (const auto& c : cases) {
        const Planned p = Plan(c.program, c.shortName, c.dirs);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.copyTo, c.copyTo);
        // Notes are compared whole, so a change of wording in Plan has to be made here too.
        EXPECT_EQ(p.note, c.note);
    }
}

// With a client that takes any path, the non-ASCII one comes back unchanged and without a note.
// The cleanup must still be callable, so that callers need not check whether a copy was made.
TEST(Prep, KeepsThePathWhereTheClientStartsAnyPath) {
    if (clientNeedsAsciiPath()) GTEST_SKIP() << "this client needs a plain path";
    const Prepared p = Prep("/opt/\xe6\xb5\x8b/ferrycon");
    EXPECT_EQ(p.path, "/opt/\xe6\xb5\x8b/ferrycon");
    EXPECT_EQ(p.note, "");
    ASSERT_TRUE(p.cleanup);
    p.cleanup();
}

// prepWith takes the name lookup and the folders as arguments, so the copying can be tried on
// every platform. The test counts on the temporary folder having a plain ASCII path itself;
// otherwise no candidate would qualify.
TEST(Prep, CopiesIntoAPlainFolderAndRemovesTheCopy) {
    const std::string dir = makeTempDir("kf-askpass-*").value();
    const std::string program = dir + "/\xe6\xb5\x8b";
    ASSERT_TRUE(writeFile(program, "program bytes", 0755));
    auto noShort = [](const std::string&) { return ShortName{}; };

    // The first folder does not exist, but its name is not ASCII, so it is passed over before
    // anything is written there.
    const Prepared copied = prepWith(program, noShort, {dir + "/\xc3\xa9", dir});
    EXPECT_EQ(copied.path, joinPath(dir, "keyferry-askpass.exe"));
    EXPECT_EQ(readFile(copied.path).value(), "program bytes");
    EXPECT_THAT(copied.note, HasSubstr("so the program is copied to " + copied.path));
    // Removing the copy is left to the caller, and the file must be gone right after this call.
    copied.cleanup();
    EXPECT_FALSE(readFile(copied.path).has_value());

    // Only the first plain folder is tried; a failed copy keeps the given path.
    const Prepared failed = prepWith(program, noShort, {dir + "/missing", dir});
    EXPECT_EQ(failed.path, program);
    EXPECT_THAT(failed.note,
                HasSubstr(", and copying the program to " +
                          joinPath(dir + "/missing", "keyferry-askpass.exe") + " did not work ("));
    EXPECT_THAT(failed.note, HasSubstr("); the password may therefore be refused - a folder "
                                       "without such characters fixes it"));
    removeAll(dir);
}

// Each folder is preceded by its own Temp subfolder: "/w" gives "/w/Temp" and then "/w".
// ProgramData is empty and TEMP is unset, and both are skipped without leaving a gap or a relative
// "Temp" in the list.
TEST(CandidateDirs, TempBeforeEachFolder) {
    EnvGuard env;
    env.set("SystemRoot", "/w");
    env.set("ProgramData", "");
    env.set("TEMP", nullptr);
    env.set("TMP", "/t");
    EXPECT_THAT(candidateDirs(),
                ElementsAre(joinPath("/w", "Temp"), "/w", joinPath("/t", "Temp"), "/t"));
}

// The source has mode 0600 and the copy must have 0755: the mode is set for running the program,
// not taken over from the source. A missing source is reported as a failure.
TEST(CopyFile, CopiesAnExecutable) {
    const std::string dir = makeTempDir("kf-askpass-*").value();
    ASSERT_TRUE(writeFile(dir + "/a", "program bytes", 0600));
    ASSERT_TRUE(copyFile(dir + "/a", dir + "/b"));
    EXPECT_EQ(readFile(dir + "/b").value(), "program bytes");
    if (!onWindows()) {
        EXPECT_EQ(permissions(dir + "/b"), 0755u);
    }
    EXPECT_FALSE(copyFile(dir + "/missing", dir + "/c"));
    removeAll(dir);
}

TEST(EncodeForClient, UTF8WithALineFeed) {
    if (onWindows()) GTEST_SKIP() << "the answer is in the ANSI code page there";
    // The bytes pass through unchanged and only the line feed is added.
    EXPECT_EQ(encodeForClient("caf\xc3\xa9"), "caf\xc3\xa9\n");
    // Blanks, colons and backslashes are fine in a plain path; only bytes above 0x7F disqualify
    // it.
    EXPECT_TRUE(IsASCII("C:\\kf\\a b.exe"));
    EXPECT_FALSE(IsASCII("caf\xc3\xa9"));
}

}  // namespace
}  // namespace kf::askpass
