// The step runner's texts and the choices of the upload that need no
// client program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/sys.h"
#include "transfer/internal.h"
#include "transfer/transfer.h"

namespace kf::transfer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The result is text for people to read, not a line to paste into a shell. The program path stays
// bare although it holds a blank, and only arguments with a blank or tab get quotes. The empty
// last argument shows up as nothing but the trailing separator.
TEST(Texts, CommandLineQuotesBlanks) {
    EXPECT_EQ(CommandLine("C:\\Program Files\\scp.exe", {"-o", "A=1", "C:\\a b.txt", "x\ty", ""}),
              "C:\\Program Files\\scp.exe -o A=1 \"C:\\a b.txt\" \"x\ty\" ");
}

TEST(Texts, InterestingLinesKeepTwelve) {
    std::string out = "\n\n";
    // Each round adds one real line and one of blanks only. Of the 30 real lines the first 12 are
    // kept and a closing note is added, which makes 13; blank lines do not use up the limit.
    for (int i = 1; i <= 30; ++i) out += "line " + std::to_string(i) + "\r\n   \n";
    const auto lines = interestingLines(out);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "line 1");
    EXPECT_EQ(lines[11], "line 12");
    EXPECT_EQ(lines[12], "... (the full output is in the report)");
    EXPECT_THAT(interestingLines("  a \r\n\r\n b"), ElementsAre("a", "b"));
}

TEST(Texts, StartErrors) {
    EXPECT_EQ(
        describeStartError(Error("C:\\x\\ssh.exe: The system cannot find the file specified.")),
        "the program could not be started: C:\\x\\ssh.exe: The system cannot find the file "
        "specified.");
    // The hint about a missing DLL depends on the message text, and the capital letters here show
    // that case does not matter.
    EXPECT_EQ(describeStartError(Error("x: libcrypto.DLL was not found")),
              "the program could not be started (a DLL it needs is probably missing next to it): "
              "x: libcrypto.DLL was not found");
    // No "dll" appears in this text, so the status number alone has to lead to the same hint.
    EXPECT_THAT(describeStartError(Error("exit status 0xC0000135")), HasSubstr("a DLL it needs"));
}

TEST(Texts, RemotePath) {
    struct Case {
        const char* dir;
        const char* want;
    } cases[] = {{".", "f.txt"},
                 {"   ", "f.txt"},
                 {"", "f.txt"},
                 {"C:\\tmp\\", "C:/tmp/f.txt"},
                 {"/home//ann/./x/..", "/home/ann/f.txt"},
                 {" /tmp ", "/tmp/f.txt"}};
    // Blank directories and "." give the bare name, which the remote side resolves against the
    // login directory. In "/home//ann/./x/.." the empty part and "." drop out and ".." takes "x"
    // away, leaving "/home/ann".
    for (const auto& c : cases) EXPECT_EQ(RemotePath(c.dir, "f.txt"), c.want) << c.dir;
}

TEST(Texts, PathIsSimple) {
    EXPECT_TRUE(PathIsSimple("/home/ann/a-b_c+d,e.f~g:h=i"));
    EXPECT_FALSE(PathIsSimple(""));
    EXPECT_FALSE(PathIsSimple("/tmp/a b"));
    EXPECT_FALSE(PathIsSimple("/tmp/$x"));
    // These two bytes are one accented letter in UTF-8; letters outside ASCII do not count as
    // simple.
    EXPECT_FALSE(PathIsSimple("/tmp/\xc3\xa9"));
}

// The steps share one Result and build on each other, so their order matters: each sets one more
// field and expects it to outrank those set before.
TEST(Texts, SummaryForms) {
    Result r;
    r.RemotePath = "/tmp/f";
    r.LocalBytes = 12;
    r.LocalMD5 = "aa";
    // A failed copy leaves no note: the summary must not say "uploaded".
    EXPECT_EQ(r.Summary(), "not uploaded to /tmp/f (12 bytes, md5 aa)");
    r.VerifyNote = "the check is turned off";
    EXPECT_EQ(r.Summary(),
              "uploaded to /tmp/f (12 bytes, md5 aa), not checked: the check is turned off");
    r.RemoteMD5 = "bb";
    EXPECT_EQ(r.Summary(), "uploaded, but the md5 differs: local aa, remote bb");
    // The two sums still differ here, so this shows that Summary goes by the Verified flag and
    // does not compare them itself.
    r.Verified = true;
    EXPECT_EQ(r.Summary(), "uploaded and verified: /tmp/f (12 bytes, md5 aa)");
}

TEST(Texts, PasswordNotesAndFixes) {
    openssh::Target t;
    EXPECT_EQ(passwordOutcome("/nonexistent", t), "");
    t.Password = "pw";
    // The marker file is the only evidence that the password was used. With a password set and no
    // file at that path, the client is taken never to have asked.
    EXPECT_EQ(passwordOutcome("/nonexistent", t),
              "the client never asked for a password, so it does not know the askpass program");
    const std::string dir = makeTempDir("kf-transfer-*").value();
    ASSERT_TRUE(writeFile(dir + "/m", "used\n"));
    EXPECT_EQ(passwordOutcome(dir + "/m", t),
              "the client asked for a password and it was handed over");
    removeAll(dir);

    // The second argument says whether the client asked for the password, and it selects a
    // different list of advice. Lines are checked by index, so adding one to either list means
    // changing the counts and indexes here.
    const auto asked = passwordFixes("C:\\kf\\ferrycon.exe", true);
    ASSERT_EQ(asked.size(), 8u);
    EXPECT_EQ(
        asked[0],
        "The password was handed over through the askpass program (C:\\kf\\ferrycon.exe), not "
        "on a command line.");
    EXPECT_EQ(asked[7], "and reload sshd. Many current installations only allow keys.");
    const auto never = passwordFixes("x", false);
    ASSERT_EQ(never.size(), 11u);
    EXPECT_EQ(never[8],
              "    ANSI string (readpass.c: CreateProcessA), so a folder like C:\\...\\测试\\");
}

TEST(Texts, ExtractMD5) {
    EXPECT_EQ(extractMD5("MD5(f)= D41D8CD98F00B204E9800998ECF8427E\n"),
              "d41d8cd98f00b204e9800998ecf8427e");
    // One digit short: 31 hex digits are not taken for a sum, and the answer is empty rather than
    // an error.
    EXPECT_EQ(extractMD5("d41d8cd98f00b204e9800998ecf8427"), "");
}

// An empty path stands for a program the installation lacks. The paths need not exist, because the
// tests only build commands and never run them.
openssh::Client clientWith(const std::string& scp, const std::string& sftp) {
    openssh::Client c;
    c.Dir = "/kf";
    c.SCP = scp;
    c.SFTP = sftp;
    c.Major = 9;
    c.Minor = 5;
    return c;
}

TEST(UploadCommand, ScpWhenItCanCarryThePath) {
    struct Case {
        std::string scp, sftp, remote;
        bool password;
        std::string program;  // or the error
    } cases[] = {
        {"/kf/scp", "/kf/sftp", "/tmp/f", false, "/kf/scp"},
        {"/kf/scp", "/kf/sftp", "/tmp/f", true, "/kf/scp"},
        {"/kf/scp", "/kf/sftp", "/tmp/a b/f", false, "/kf/sftp"},
        {"/kf/scp", "/kf/sftp", "/tmp/a b/f", true,
         "the path on the remote side (/tmp/a b/f) has characters that scp cannot carry, and a "
         "password login leaves no choice but scp"},
        {"/kf/scp", "", "/tmp/a b/f", false,
         "the path on the remote side (/tmp/a b/f) has characters that scp cannot carry, and this "
         "installation has no sftp to fall back on"},
        {"", "/kf/sftp", "/tmp/f", true,
         "a password login needs scp, but this installation has only sftp in /kf (an sftp batch "
         "cannot answer a password prompt); log in with a key, or use an OpenSSH that has scp"},
        {"", "", "/tmp/f", false, "this OpenSSH has neither scp nor sftp in /kf"},
    };
    // A simple path goes to scp. A blank in it moves the upload to sftp, unless a password is set,
    // since an sftp batch cannot answer the prompt.
    for (const auto& c : cases) {
        Request req;
        req.Client = clientWith(c.scp, c.sftp);
        req.Target.Host = "h";
        req.Target.Password = c.password ? "pw" : "";
        req.Local = "C:\\data\\f";
        auto cmd = req.uploadCommand(c.remote);
        // For a refused upload the program column holds the expected message. A case that should
        // have succeeded fails here too, as its message cannot equal a program path.
        if (!cmd) {
            EXPECT_EQ(cmd.error().message(), c.program);
            continue;
        }
        EXPECT_EQ(cmd->program, c.program);
        if (c.program == "/kf/sftp") {
            ASSERT_EQ(cmd->args[0], "-b");
            const std::string batch = cmd->args[1];
            EXPECT_THAT(baseName(batch), ::testing::MatchesRegex("keyferry-.*\\.sftp"));
            // Only a Windows path has backslashes for separators.
            const std::string local = onWindows() ? "C:/data/f" : "C:\\\\data\\\\f";
            // The batch file is already written when uploadCommand returns, so it can be read
            // without starting sftp. Both paths are quoted because of blanks, and inside quotes
            // sftp treats a backslash as an escape, hence the doubling off Windows.
            EXPECT_EQ(readFile(batch).value(),
                      "# written by keyferry; sftp reads this file with -b\nput \"" + local +
                          "\" \"/tmp/a b/f\"\n");
            // Cleanup deletes the batch file, so it has to wait until sftp has finished reading
            // it.
            cmd->cleanup();
            EXPECT_FALSE(std::filesystem::exists(batch));
        } else {
            EXPECT_EQ(cmd->args.back(), "h:" + c.remote);
        }
    }
}

TEST(AskpassEnv, MarkerAndCleanup) {
    std::vector<std::string> log;
    // A password of blanks counts as none: the call succeeds with nothing to set and, as the last
    // check shows, logs nothing.
    auto none = askpassEnv("/kf/ferrycon", "  ", [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->env.empty());
    EXPECT_EQ(none->marker, "");

    auto missing = askpassEnv(" ", "pw", nullptr);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "a password was given, but there is no askpass program to hand it over with");

    auto set = askpassEnv("/kf/ferrycon", "pw", nullptr);
    ASSERT_TRUE(set.has_value());
    EXPECT_THAT(baseName(set->marker), ::testing::MatchesRegex("keyferry-askpass-.*\\.marker"));
    // Only the name is reserved at this point. The file must not exist yet, because its later
    // presence is what passwordOutcome reads as proof of use.
    EXPECT_FALSE(fileExists(set->marker));
    // "force" makes ssh use the askpass program even when it has a terminal; clients that do not
    // know that setting want DISPLAY to be set.
    EXPECT_THAT(set->env,
                ElementsAre("SSH_ASKPASS=/kf/ferrycon", "KEYFERRY_ASKPASS_PROGRAM=/kf/ferrycon",
                            "KEYFERRY_ASKPASS_SECRET=pw", "KEYFERRY_ASKPASS_MARKER=" + set->marker,
                            "DISPLAY=:0", "SSH_ASKPASS_REQUIRE=force"));
    // The test plays the askpass program's part here, so that cleanup has a marker to remove.
    ASSERT_TRUE(writeFile(set->marker, "used\n", 0600));
    set->cleanup();
    EXPECT_FALSE(fileExists(set->marker));
    EXPECT_TRUE(log.empty());
}

TEST(Request, Defaults) {
    Request req;
    EXPECT_EQ(req.timeout(), std::chrono::minutes(5));
    // A negative timeout falls back to the same five minutes as an unset one.
    req.Timeout = std::chrono::seconds(-1);
    EXPECT_EQ(req.timeout(), std::chrono::minutes(5));
    req.Local = "/data/f.txt";
    EXPECT_EQ(req.remoteName(), "f.txt");
    // A given name wins over the one taken from Local; its outer blanks are cut and the inner one
    // stays.
    req.RemoteName = "  g h  ";
    EXPECT_EQ(req.remoteName(), "g h");
}

}  // namespace
}  // namespace kf::transfer
