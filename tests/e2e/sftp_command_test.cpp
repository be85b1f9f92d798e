// ferrycon sftp's command line, reports and exit codes where no server is
// needed: the client search, option errors, and a small fake client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "support/run.h"

namespace kf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// KF_BUILD_DIR is a string literal that the compiler joins to the path, so the tests run the
// program of this build tree, not one found through PATH.
const std::string kFerrycon = KF_BUILD_DIR "/apps/ferrycon/ferrycon";

// An ssh that reports 6.6 and records its arguments; scp and sftp record
// theirs and succeed.
constexpr const char* kOldClient = R"(#!/bin/sh
[ "$1" = "-V" ] && { echo "OpenSSH_6.6p1 Ubuntu-2ubuntu1, OpenSSL 1.0.1f" >&2; exit 0; }
echo "${0##*/} $*" >> "${0%/*}/calls"
echo keyferry-ok
)";

// Runs the real program as a child process in a fresh temporary folder. A test first places fakes
// with client(), then passes that folder as -openssh-dir to ferrycon() and compares the output,
// the exit code and the calls file the fakes leave behind.
class SftpCommand : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = makeTempDir("kf-sftp-cmd-*").value(); }
    void TearDown() override { removeAll(dir_); }

    // Writes the same script under each name; a fake knows what it is from $0 and appends to a
    // calls file in its own folder, so the folder returned here is also where a test reads the
    // calls.
    std::string client(std::initializer_list<const char*> names) {
        EXPECT_TRUE(mkdirAll(dir_ + "/client"));
        for (const char* n : names) EXPECT_TRUE(writeFile(dir_ + "/client/" + n, kOldClient, 0755));
        return dir_ + "/client";
    }
    test::RunResult ferrycon(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {kFerrycon, "sftp"});
        // Neither p1 nor p2 is created, so a client installed on the machine is not picked up
        // through PATH. NoClientAnywhere counts on there being exactly two entries.
        env.push_back("PATH=" + dir_ + "/p1:" + dir_ + "/p2");
        return test::run({std::move(args), "", "", std::move(env)});
    }
    std::string dir_;
};

TEST_F(SftpCommand, FindReportsTheClientAndThePlacesTried) {
    const std::string c = client({"ssh", "scp", "sftp"});
    const auto human = ferrycon({"-find", "-openssh-dir", c});
    EXPECT_EQ(human.code, 0);
    // The found line at the end must repeat the description of the first line. The label "OpenSSH
    // : " is 14 characters wide, so substr(14, ...) takes what follows it up to the line feed; the
    // literal at the top already fixes how that text begins.
    EXPECT_EQ(human.out,
              "OpenSSH     : OpenSSH_6.6p1 (" + c +
                  "), from next to the program - this client is from before 2014 and cannot talk "
                  "to a current sshd unless the server re-enables its algorithms\n"
                  "warning     : OpenSSH_6.6p1 is older than the option names, so an old server's "
                  "algorithms cannot be enabled from this side; the server has to offer them, or "
                  "use a newer client\n"
                  "  not here  " +
                  c +
                  "/OpenSSH/bin: no ssh.exe, sftp.exe or scp.exe here\n"
                  "  not here  " +
                  c +
                  "/openssh/bin: no ssh.exe, sftp.exe or scp.exe here\n"
                  "  not here  " +
                  c +
                  "/OpenSSH: no ssh.exe, sftp.exe or scp.exe here\n"
                  "  not here  " +
                  c +
                  "/ssh: no ssh.exe, sftp.exe or scp.exe here\n"
                  "  not here  " +
                  c +
                  "/bin: no ssh.exe, sftp.exe or scp.exe here\n"
                  "  found     " +
                  c + ": " + human.out.substr(14, human.out.find('\n') - 14) + "\n");

    const auto report = ferrycon({"-find", "-json", "-openssh-dir", c});
    EXPECT_EQ(report.code, 0);
    // ordered_json keeps the keys in the order they were written. The plain json type sorts them,
    // and ElementsAre would then no longer test the order of the report.
    const auto j = nlohmann::ordered_json::parse(report.out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j["sftp"].items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("openSSH", "openSSHDir", "version", "modern", "verified"));
    EXPECT_EQ(j["sftp"]["version"], "OpenSSH_6.6p1");
    EXPECT_THAT(j["messages"][0].get<std::string>(), StartsWith("OpenSSH_6.6p1 is older"));
}

// With -json a failed search still writes a report to standard output, while the message with the
// places goes to standard error.
TEST_F(SftpCommand, NoClientAnywhere) {
    const auto r = ferrycon({"-find", "-json", "-openssh-dir", dir_ + "/none"});
    EXPECT_EQ(r.code, 3);
    // Two of the 9 places are p1 and p2 from PATH. They get one shared entry at the end instead of
    // a line each, which the next check looks for.
    EXPECT_THAT(r.err,
                StartsWith("sftp: no OpenSSH was found in any of the 9 places that were "
                           "tried. Places that were tried: not here  " +
                           dir_ + "/none/OpenSSH/bin: no ssh.exe, sftp.exe or scp.exe here; "));
    EXPECT_THAT(r.err, HasSubstr("; not here 2 folders of PATH were searched too\n"));
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_FALSE(j.contains("sftp"));
    EXPECT_EQ(j["problems"].size(), 1u);
}

TEST_F(SftpCommand, CommandLineErrors) {
    const std::string c = client({"ssh", "scp"});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        // Empty where the wording of the message is left open, as for a port that is not a number;
        // the exit code and the flag list are still checked.
        std::string lastLine;
    } cases[] = {
        {{"-openssh-dir", c}, {}, "sftp: missing -host\n"},
        {{"-openssh-dir", c, "-host", "h", "-password", "x", "-password-env", "KF_EMPTY"},
         {"KF_EMPTY="},
         "sftp: the environment variable KF_EMPTY is empty\n"},
        {{"-openssh-dir", c, "-host", "h", "-json"}, {}, "sftp: missing -local\n"},
        {{"-h"}, {}, "sftp: flag: help requested\n"},
        {{"-port", "x"}, {}, ""},
    };
    for (const auto& k : cases) {
        const auto r = ferrycon(k.args, k.env);
        EXPECT_EQ(r.code, 2) << k.args.back();
        EXPECT_THAT(r.err, HasSubstr("-password-env"));  // the flag list
        if (!k.lastLine.empty()) {
            EXPECT_THAT(r.err, testing::EndsWith(k.lastLine));
        }
    }
}

// A 6.6 client does not know the newer option names, so -legacy may add nothing to the call and
// only the warning tells the user.
TEST_F(SftpCommand, OldClientGetsNoNewOptionsEvenWithLegacy) {
    const std::string c = client({"ssh", "scp"});
    const auto r = ferrycon({"-openssh-dir", c, "-host", "h", "-port", "2222", "-legacy", "-test"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("warning     : OpenSSH_6.6p1 is older"));
    EXPECT_THAT(r.out, testing::EndsWith("the connection works.\n"));
    const std::string calls = readFile(c + "/calls").value();
    // The whole file is compared, so a second ssh run would fail the test. The version probe
    // leaves no line because the script answers -V and exits before it records anything.
    EXPECT_EQ(calls,
              "ssh -v -o BatchMode=yes -o StrictHostKeyChecking=no -o Port=2222 h echo "
              "keyferry-ok\n");
}

// A password needs scp, and this client has just ssh and sftp. The refusal comes after the local
// file was read, so the report already has the size (5 bytes for "data\n") and the md5, but no
// steps.
TEST_F(SftpCommand, UploadRefusedBeforeAnyRun) {
    const std::string c = client({"ssh", "sftp"});
    ASSERT_TRUE(writeFile(dir_ + "/f.txt", "data\n"));
    const auto r = ferrycon({"-openssh-dir", c, "-host", "h", "-local", dir_ + "/f.txt",
                             "-remote-dir", "/tmp/a b", "-password-env", "KF_PW", "-json"},
                            {"KF_PW=secret"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err,
              "sftp: a password login needs scp, but this installation has only sftp in " + c +
                  " (an sftp batch cannot answer a password prompt); log in with a key, or use an "
                  "OpenSSH that has scp\n");
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["sftp"]["remotePath"], "/tmp/a b/f.txt");
    EXPECT_EQ(j["sftp"]["bytes"], 5);
    EXPECT_EQ(j["sftp"]["localMD5"].get<std::string>().size(), 32u);
    EXPECT_FALSE(j["sftp"].contains("steps"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace kf
