// ferrycon sftp against a real sshd on 127.0.0.1 with the machine's own
// OpenSSH client programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "base/bytes.h"
#include "base/files.h"
#include "support/run.h"
#include "support/sshd.h"

namespace kf {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The tests share one sshd, so files they upload stay in its login folder and one test can see
// what another left there; most use names of their own for that reason. Client and server are on
// the same machine, which lets a test read an uploaded file straight from the disk under home().
class Sftp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sshd_ = new test::Sshd();
        // start() returns an empty string or the reason why it failed. The reason is kept, and
        // SetUp then skips the tests one by one instead of failing them on a machine without a
        // usable sshd.
        why_ = sshd_->start();
    }
    static void TearDownTestSuite() {
        sshd_->stop();
        delete sshd_;
        sshd_ = nullptr;
    }
    void SetUp() override {
        if (!why_.empty()) GTEST_SKIP() << "no sshd: " << why_;
        local_ = makeTempDir("kf-sftp-local-*").value();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, and local_ is then still empty.
        if (!local_.empty()) removeAll(local_);
        if (HasFailure() && sshd_) std::cerr << "sshd log:\n" << sshd_->log() << "\n";
    }

    // A local file with some bytes of every value.
    std::string file(const std::string& name, size_t size = 100000) {
        std::string data(size, '\0');
        // Since 7919 is odd, i * 7919 runs through all 256 byte values, and i / 251 shifts the
        // pattern so that blocks do not repeat exactly. For i = 0, 1 and 251 this gives 0, 239 and
        // 86. Zero bytes and line feeds occur in it, so a copy that treats the data as text is
        // noticed. A size of 10 gives ten values only.
        for (size_t i = 0; i < size; ++i) data[i] = char((i * 7919 + i / 251) & 0xff);
        const std::string p = local_ + "/" + name;
        EXPECT_TRUE(writeFile(p, data));
        return p;
    }

    // Port 0 means the shared server; other ports are for the tests that need a closed port or a
    // second server. The order of the list matters: ServerWithoutSftpGetsTheOldScpProtocol
    // replaces the user at index 7.
    std::vector<std::string> base(int port = 0) const {
        return {KF_BUILD_DIR "/apps/ferrycon/ferrycon",
                "sftp",
                "-host",
                "127.0.0.1",
                "-port",
                std::to_string(port ? port : sshd_->port()),
                "-user",
                sshd_->user(),
                "-known-hosts",
                sshd_->knownHosts(),
                "-timeout",
                "60s"};
    }
    // Kept apart from base() so that the password tests and the cases that bring their own -key
    // can leave it out.
    std::vector<std::string> withKey(std::vector<std::string> args) const {
        args.push_back("-key");
        args.push_back(sshd_->key());
        return args;
    }
    static test::RunResult ferrycon(std::vector<std::string> argv,
                                    std::vector<std::string> env = {}) {
        return test::run({std::move(argv), "", "", std::move(env)});
    }
    static nlohmann::json json(const test::RunResult& r) {
        // With exceptions switched off, output that is not JSON gives a discarded value instead of
        // ending the test with an exception.
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    static test::Sshd* sshd_;
    static std::string why_;
    std::string local_;
};

// Static members need a definition outside the class; why_ starts empty, which means that nothing
// went wrong so far.
test::Sshd* Sftp::sshd_ = nullptr;
std::string Sftp::why_;

TEST_F(Sftp, KeyLoginUploadsWithScpAndVerifies) {
    const std::string f = file("data.bin");
    const std::string md5 = md5Hex(readFile(f).value());
    auto args = withKey(base());
    args.insert(args.end(), {"-local", f});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string remote = sshd_->home() + "/data.bin";
    EXPECT_THAT(r.out, HasSubstr("remote file : " + remote + "\n"));
    EXPECT_THAT(r.out, HasSubstr("remote md5  : " + md5 + "\n"));
    EXPECT_THAT(r.out, HasSubstr("result      : uploaded and verified: " + remote +
                                 " (100000 bytes, md5 " + md5 + ")\n"));
    EXPECT_THAT(r.err, HasSubstr("running: /usr/bin/scp "));
    EXPECT_THAT(r.err, HasSubstr("running: /usr/bin/ssh "));
    // Compares the bytes on the disk as well, so the test does not depend on the md5 that the
    // program itself reports.
    EXPECT_EQ(readFile(remote).value(), readFile(f).value());
}

// A blank in the remote folder makes the program use sftp with a batch file instead of scp. The
// blank in the file name is a different matter: it is replaced, so "b c.bin" arrives as b_c.bin.
TEST_F(Sftp, FolderWithABlankUsesTheSftpBatch) {
    const std::string folder = sshd_->home() + "/a folder";
    ASSERT_TRUE(mkdirAll(folder));
    // own() returns an empty string on success, so a failure shows its reason in the test output.
    ASSERT_EQ(sshd_->own(folder), "");
    const std::string f = file("batch.bin", 5000);
    auto args = withKey(base());
    args.insert(args.end(), {"-local", f, "-remote-dir", folder, "-remote-name", "b c.bin"});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("running: /usr/bin/sftp -b "));
    EXPECT_THAT(r.err, HasSubstr("the name on the remote side: b_c.bin"));
    EXPECT_THAT(r.out, HasSubstr("result      : uploaded and verified: " + folder + "/b_c.bin"));
    EXPECT_EQ(readFile(folder + "/b_c.bin").value(), readFile(f).value());
    // The batch file is gone again.
    const size_t at = r.err.find("/usr/bin/sftp -b ");
    ASSERT_NE(at, std::string::npos);
    // "/usr/bin/sftp -b " is 17 characters long, so the path of the batch file begins at at + 17
    // and ends at the next blank. The path of the temporary folder must therefore not contain a
    // blank.
    const std::string batch = r.err.substr(at + 17, r.err.find(' ', at + 17) - at - 17);
    EXPECT_THAT(batch, ::testing::MatchesRegex(".*/keyferry-.*\\.sftp"));
    EXPECT_FALSE(std::filesystem::exists(batch));

    // The batch reaches a folder below a login folder named with a tilde.
    args = withKey(base());
    args.insert(args.end(), {"-local", f, "-remote-dir", "~" + sshd_->user() + "/a folder",
                             "-remote-name", "d.bin"});
    const auto t = ferrycon(args);
    ASSERT_EQ(t.code, 0) << t.out << t.err;
    EXPECT_THAT(t.err, HasSubstr("running: /usr/bin/sftp -b "));
    EXPECT_THAT(t.out, HasSubstr("result      : uploaded and verified: " + folder + "/d.bin"));
    EXPECT_EQ(readFile(folder + "/d.bin").value(), readFile(f).value());
}

TEST_F(Sftp, ThenRunsAndItsOutputIsShown) {
    auto args = withKey(base());
    args.insert(args.end(),
                {"-local", file("t.bin", 10), "-then", "echo first; echo second; id -un"});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The label "remote said : " is 14 characters wide and the following lines are indented by as
    // much. The last line comes from id -un and shows that the command ran under the login name.
    EXPECT_THAT(r.out, HasSubstr("remote said : first\n              second\n              " +
                                 sshd_->user() + "\n"));
}

TEST_F(Sftp, JsonReportCarriesStepsAndMd5s) {
    auto args = withKey(base());
    args.insert(args.end(), {"-local", file("j.bin"), "-json"});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // With -json the progress lines are not printed, so standard error stays empty after a good
    // run.
    EXPECT_EQ(r.err, "");
    const auto j = json(r);
    ASSERT_TRUE(j.is_object()) << r.out;
    const auto& s = j["sftp"];
    EXPECT_EQ(s["verified"], true);
    EXPECT_EQ(s["localMD5"], s["remoteMD5"]);
    EXPECT_EQ(s["bytes"], 100000);
    EXPECT_EQ(s["modern"], true);
    ASSERT_EQ(s["steps"].size(), 2u);
    EXPECT_EQ(s["steps"][0]["name"], "upload");
    EXPECT_EQ(s["steps"][1]["name"], "remote md5");
    // Without -remote-dir the file goes to the real login folder, which the
    // run that gives the copy its name reports.
    EXPECT_EQ(s["remotePath"], sshd_->home() + "/j.bin");
    // The first line comes from the command that gives the copy its name and carries the absolute
    // login folder. The md5 line names just "j.bin", because that command works relative to the
    // login folder; the full remotePath is put together from the two.
    EXPECT_EQ(s["steps"][1]["output"], "keyferry-placed:" + sshd_->home() + "\n" +
                                           s["localMD5"].get<std::string>() + "  j.bin");
    EXPECT_THAT(j["messages"][0].get<std::string>(), StartsWith("uploaded and verified: "));
}

// Every command line of every process while `body` runs.
std::set<std::string> watchCommandLines(const std::function<void()>& body) {
    // Filled by the watcher thread alone until it is joined, so the set needs no lock; `done` is
    // the one object both threads use at the same time.
    std::set<std::string> seen;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        // Scans again without a pause, because a client may live for a very short time. A process
        // that starts and ends between two scans is still missed, so a caller has to check that it
        // saw the process it is interested in.
        while (!done) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
                 it.increment(ec)) {
                // A process can end between the listing and this read, and /proc has entries that
                // are not processes. Both give no text and are passed over.
                auto text = readFile(it->path().string() + "/cmdline");
                if (text && !text->empty()) {
                    // The kernel separates the arguments with zero bytes. With blanks instead, a
                    // search for "/usr/bin/scp " works on the whole line.
                    std::replace(text->begin(), text->end(), '\0', ' ');
                    seen.insert(*text);
                }
            }
        }
    });
    body();
    // The watcher finishes its current scan and then stops; the join has to come before the
    // return, as the thread still writes to `seen` until then.
    done = true;
    watcher.join();
    return seen;
}

// Runs the same upload twice, with the plain output and with the report, while the command lines
// of the machine are being watched. The password may show up in neither output and on no command
// line that was seen.
TEST_F(Sftp, PasswordGoesThroughTheAskpassHandOver) {
    const std::string pw = sshd_->password();
    auto args = base();
    args.insert(args.end(), {"-local", file("pw.bin"), "-password-env", "KF_TEST_SECRET"});
    test::RunResult human, report;
    const auto seen = watchCommandLines([&] {
        human = ferrycon(args, {"KF_TEST_SECRET=" + pw});
        args.push_back("-json");
        report = ferrycon(args, {"KF_TEST_SECRET=" + pw});
    });
    ASSERT_EQ(human.code, 0) << human.out << human.err;
    ASSERT_EQ(report.code, 0) << report.out << report.err;
    EXPECT_THAT(human.err,
                HasSubstr("password: the client asked for a password and it was handed over"));
    // In the report the note about the password is one of the messages, since standard error has
    // no log lines there.
    EXPECT_THAT(json(report)["messages"],
                Contains("the client asked for a password and it was handed over"));
    EXPECT_EQ(json(report)["sftp"]["verified"], true);
    for (const auto& text : {human.out, human.err, report.out, report.err})
        EXPECT_THAT(text, Not(HasSubstr(pw)));
    bool sawClient = false;
    for (const auto& line : seen) {
        EXPECT_THAT(line, Not(HasSubstr(pw)));
        sawClient = sawClient || line.find("/usr/bin/scp ") != std::string::npos;
    }
    // Without this check the loop above would also pass if the watcher had been too slow to see
    // any client at all.
    EXPECT_TRUE(sawClient) << "the watcher never saw the client run";
}

TEST_F(Sftp, WrongPasswordIsExplained) {
    auto args = base();
    args.insert(args.end(),
                {"-local", file("w.bin", 10), "-password-env", "KF_TEST_SECRET", "-json"});
    // The wrong password is the right one with "not-" in front. The last check searches the report
    // for the right one and so finds either of them.
    const auto r = ferrycon(args, {"KF_TEST_SECRET=not-" + sshd_->password()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "sftp: the upload failed: the server did not accept the password\n");
    const auto j = json(r);
    const auto& d = j["sftp"]["diagnosis"];
    EXPECT_EQ(d["kind"], "auth");
    // The size is asserted first because reading index 7 of a shorter constant array is undefined
    // behaviour in the JSON library.
    ASSERT_GE(d["fix"].size(), 8u);
    EXPECT_THAT(d["fix"][0].get<std::string>(),
                StartsWith("The password was handed over through the askpass program (" KF_BUILD_DIR
                           "/apps/ferrycon/ferrycon)"));
    EXPECT_EQ(d["fix"][1],
              "The client did ask, so the server rejected the password. Check the login name");
    EXPECT_EQ(d["fix"][7], "and reload sshd. Many current installations only allow keys.");
    EXPECT_THAT(j["messages"], Contains("the client asked for a password and it was handed over"));
    EXPECT_THAT(r.out, Not(HasSubstr(sshd_->password())));
}

TEST_F(Sftp, TestShowsTheNegotiation) {
    // Runs once as usual and once with -legacy, to show that the additional options do not break a
    // connection to a current server.
    struct Case {
        std::vector<std::string> extra;
    } cases[] = {{{}}, {{"-legacy"}}};
    for (const auto& c : cases) {
        auto args = withKey(base());
        args.push_back("-test");
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = ferrycon(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("negotiated  : kex: algorithm: "));
        EXPECT_THAT(r.out, HasSubstr("negotiated  : kex: host key algorithm: ssh-ed25519\n"));
        EXPECT_THAT(r.out, HasSubstr("\nthe connection works.\n"));
        // ssh refuses to start when it does not know an option and prints this phrase. The text is
        // put in lower case first, so the spelling of the phrase does not matter.
        EXPECT_THAT(toLowerAscii(r.out + r.err), Not(HasSubstr("bad configuration option")));
    }
    auto args = withKey(base());
    args.insert(args.end(), {"-test", "-json"});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const auto j = json(r);
    ASSERT_FALSE(j["sftp"]["negotiation"].empty());
    for (const auto& line : j["sftp"]["negotiation"])
        EXPECT_THAT(line.get<std::string>(), StartsWith("kex: "));
}

// Nothing listens on the port, so the client itself fails with a refused connection. That is told
// as a network problem and gives exit code 3, like the other cases in which nothing was uploaded
// because the client failed.
TEST_F(Sftp, ClosedPortIsANetworkProblem) {
    auto args = withKey(base(test::freePort()));
    args.insert(args.end(), {"-test", "-json"});
    const auto r = ferrycon(args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "sftp: the upload failed: nothing is listening on that port\n");
    const auto j = json(r);
    const auto& d = j["sftp"]["diagnosis"];
    EXPECT_EQ(d["kind"], "network");
    EXPECT_EQ(d["summary"], "nothing is listening on that port");
}

// The copy itself succeeds, but the server's md5sum always answers with the same wrong digest. The
// login gets the false tool first in its PATH through ~/.ssh/environment, a file sshd reads only
// where PermitUserEnvironment allows it.
TEST_F(Sftp, ALyingMd5sumIsAMismatch) {
    const std::string liar = sshd_->home() + "/liar";
    ASSERT_TRUE(mkdirAll(liar));
    ASSERT_TRUE(writeFile(liar + "/md5sum",
                          "#!/bin/sh\necho \"0123456789abcdef0123456789abcdef  $1\"\n", 0755));
    ASSERT_TRUE(mkdirAll(sshd_->home() + "/.ssh"));
    ASSERT_TRUE(
        writeFile(sshd_->home() + "/.ssh/environment", "PATH=" + liar + ":/usr/bin:/bin\n", 0644));
    // The test has just created these files, so they are handed over once they are all in place;
    // sshd is strict about who owns the login folder and .ssh.
    ASSERT_EQ(sshd_->own(sshd_->home()), "");
    auto args = withKey(base());
    args.insert(args.end(), {"-local", file("m.bin"), "-json"});
    const auto r = ferrycon(args);
    // The server is shared, so the file has to go before the first check that could end the test
    // early. Otherwise later tests would get the false md5sum too.
    removeAll(sshd_->home() + "/.ssh/environment");
    // Exit code 1 tells that the file was sent but something was wrong afterwards; a login or a
    // copy that fails gives 3. The mismatch stands in the report as a problem, and standard error
    // stays empty.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto j = json(r);
    EXPECT_EQ(j["sftp"]["verified"], false);
    EXPECT_EQ(j["sftp"]["remoteMD5"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(j["sftp"]["localMD5"], md5Hex(readFile(local_ + "/m.bin").value()));
    ASSERT_EQ(j["problems"].size(), 1u);
    EXPECT_THAT(j["problems"][0]["message"].get<std::string>(),
                StartsWith("the uploaded file does not have the expected md5: local "));
}

TEST_F(Sftp, NamesAndPlacesLandWhereTheReportSays) {
    const std::string home = sshd_->home();
    for (const char* sub : {"sub", "q\"uote", "back\\slash"}) {
        ASSERT_TRUE(mkdirAll(home + "/" + sub));
    }
    ASSERT_EQ(sshd_->own(home), "");
    // The report must name the absolute path in each case, however the folder was given. A quote
    // in a folder is kept, since it names an existing place, while a quote in the file name is
    // replaced: n"ame becomes n_ame.
    struct Case {
        std::vector<std::string> flags;
        std::string written;  // below the login folder
    } cases[] = {
        {{}, "plain.bin"},
        {{"-remote-dir", "~"}, "plain.bin"},
        {{"-remote-dir", "~/sub"}, "sub/plain.bin"},
        // Another account's login folder (here the same account's, by name).
        {{"-remote-dir", "~" + sshd_->user() + "/sub"}, "sub/plain.bin"},
        {{"-remote-dir", home + "/q\"uote"}, "q\"uote/plain.bin"},
        {{"-remote-dir", home + "/back\\slash", "-remote-name", "n\"ame"}, "back/slash/n_ame"},
    };
    // A backslash in the folder is a separator, as typed on Windows.
    ASSERT_TRUE(mkdirAll(home + "/back/slash"));
    // The new folders belong to the user who runs the test until they are handed over, so this has
    // to be repeated after the second mkdirAll.
    ASSERT_EQ(sshd_->own(home), "");
    const std::string f = file("plain.bin", 3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        auto args = withKey(base());
        args.insert(args.end(), {"-local", f, "-json"});
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto r = ferrycon(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const auto j = json(r);
        EXPECT_EQ(j["sftp"]["remotePath"], home + "/" + c.written);
        EXPECT_EQ(j["sftp"]["verified"], true);
        // A file that is not there reads as an empty string and fails the comparison with a clear
        // message instead of an exception.
        EXPECT_EQ(readFile(home + "/" + c.written).value_or(""), readFile(f).value());
        // The copy travels under the .keyferry-part name; once it has its own name, no file may be
        // left under the other one.
        EXPECT_FALSE(std::filesystem::exists(home + "/" + c.written + ".keyferry-part"));
    }
}

// Wrong values of flags give 2, and a local file that cannot be sent gives 3. Ports are tried just
// outside the valid range of 1 to 65535.
TEST_F(Sftp, RefusedBeforeConnecting) {
    struct Case {
        std::vector<std::string> flags;
        int code;
        std::string err;
    } cases[] = {
        {{"-remote-dir", "/tmp/a\nb"}, 2, "holds a line feed"},
        {{"-remote-dir", "/tmp/a\rb"}, 2, "holds a carriage return"},
        {{"-remote-name", "."}, 2, "-remote-name \".\" is not a file name"},
        {{"-remote-name", ".."}, 2, "-remote-name \"..\" is not a file name"},
        {{"-port", "0"}, 2, "-port 0 is not a port"},
        {{"-port", "65536"}, 2, "-port 65536 is not a port"},
        {{"-timeout", "-1s"}, 2, "-timeout -1s is negative"},
        {{"-local", "/dev/zero"}, 3, "/dev/zero is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        auto args = withKey(base());
        args.insert(args.end(), {"-local", file("r.bin", 10)});
        // These flags follow the ones from base() and the usual -local. Where a flag is given
        // twice the last one counts, so -port 0 and -local /dev/zero take the place of the good
        // values.
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto r = ferrycon(args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
        // A line with "running:" is logged for a client that is started, so its absence shows that
        // the refusal came first.
        EXPECT_THAT(r.err, Not(HasSubstr("running:")));
    }
}

TEST_F(Sftp, FolderOfThatNameIsLeftAloneAndAFileIsReplaced) {
    const std::string home = sshd_->home();
    ASSERT_TRUE(mkdirAll(home + "/taken"));
    ASSERT_EQ(sshd_->own(home), "");
    auto args = withKey(base());
    // Moving or copying a file onto the name of an existing folder would normally put it inside
    // that folder. The test expects a refusal instead, with the folder still empty and no partial
    // copy beside it.
    args.insert(args.end(), {"-local", file("d.bin", 100), "-remote-name", "taken"});
    const auto r = ferrycon(args);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_THAT(r.out,
                HasSubstr(home + "/taken is a folder on the remote side; nothing was uploaded"));
    EXPECT_THAT(r.out, Not(HasSubstr("uploaded and verified")));
    EXPECT_TRUE(std::filesystem::is_empty(home + "/taken"));
    EXPECT_FALSE(std::filesystem::exists(home + "/taken.keyferry-part"));

    auto again = withKey(base());
    // Sends the same file twice: an existing file, unlike a folder, is replaced, and the result
    // line has to say so.
    again.insert(again.end(), {"-local", file("twice.bin", 100)});
    ASSERT_EQ(ferrycon(again).code, 0);
    const auto second = ferrycon(again);
    ASSERT_EQ(second.code, 0) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr(", replaced the file that was there\n"));
}

TEST_F(Sftp, AFailingThenCommandFailsTheRunAndIsShownOnce) {
    auto args = withKey(base());
    args.insert(args.end(), {"-local", file("p.bin", 10), "-then", "echo only-once; exit 4"});
    const auto r = ferrycon(args);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const size_t at = r.out.find("only-once");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The command line of -then contains the same word as its output. Standard output may
    // therefore show the output once and must not repeat the command either.
    EXPECT_EQ(r.out.find("only-once", at + 1), std::string::npos) << r.out;
    args.push_back("-json");
    const auto j = json(ferrycon(args));
    ASSERT_EQ(j["problems"].size(), 1u);
    EXPECT_EQ(j["problems"][0]["message"], "the command after the upload failed (exit code 4)");
    // The report carries the exit code as well, so a reader that has just the JSON sees that the
    // run failed although the file was uploaded.
    EXPECT_EQ(j["exitCode"], 1);
}

TEST_F(Sftp, CausesAreTold) {
    // A known_hosts line with another key for this server.
    const std::string changed = local_ + "/changed_hosts";
    ASSERT_EQ(test::runTool("/usr/bin/ssh-keygen",
                            {"-q", "-t", "ed25519", "-N", "", "-f", local_ + "/other"}),
              "");
    const std::string otherKey = readFile(local_ + "/other.pub").value();
    // A known_hosts line is host, key type and key, and a port other than 22 needs the form
    // [host]:port. The .pub file has a comment behind the key, which is cut off at its last blank.
    ASSERT_TRUE(writeFile(changed, "[127.0.0.1]:" + std::to_string(sshd_->port()) + " " +
                                       otherKey.substr(0, otherKey.rfind(' ')) + "\n"));
    const std::string readOnly = sshd_->home() + "/ro";
    ASSERT_TRUE(mkdirAll(readOnly));
    // Mode 0555 lets the login enter the folder but not create a file there, so the copy is
    // refused by the file system and not by the login.
    std::filesystem::permissions(readOnly, std::filesystem::perms(0555));
    struct Case {
        std::vector<std::string> flags;
        // An empty fixHas or fixHasNot means that nothing is asked of the advice in that
        // direction.
        std::string kind, summary, fixHas, fixHasNot;
    } cases[] = {
        {{"-key", sshd_->key(), "-known-hosts", changed, "-test"},
         "hostkey-changed",
         "the host key of the server has CHANGED since it was recorded - this can mean an attack",
         "SHA256:",
         "untick"},
        {{"-key", sshd_->key(), "-known-hosts", changed, "-strict-hostkey"},
         "hostkey-changed",
         "the host key of the server has CHANGED since it was recorded - this can mean an attack",
         "ssh-keygen -f",
         "untick"},
        {{"-key", local_ + "/no-such-key", "-test"},
         "key-file",
         "key file not found: " + local_ + "/no-such-key",
         "",
         ""},
        {{"-key", sshd_->key(), "-remote-dir", readOnly},
         "remote-path",
         "the login may not write there: the remote file system denied it",
         "",
         "authorized_keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto args = base();
        args.insert(args.end(), {"-local", file("c.bin", 10), "-json"});
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto r = ferrycon(args);
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        // A copy and not a reference, because the value returned by json(r) is gone at the end of
        // this line.
        const auto d = json(r)["sftp"]["diagnosis"];
        EXPECT_EQ(d["kind"], c.kind) << r.out;
        EXPECT_EQ(d["summary"], c.summary);
        // The list is turned into one string, so a word is found in whichever line of the advice
        // it stands. Not every diagnosis has a list, hence the test for the key.
        const std::string fix = d.contains("fix") ? d["fix"].dump() : "";
        if (!c.fixHas.empty()) {
            EXPECT_THAT(fix, HasSubstr(c.fixHas));
        }
        if (!c.fixHasNot.empty()) {
            EXPECT_THAT(fix, Not(HasSubstr(c.fixHasNot)));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

TEST_F(Sftp, ServerWithoutSftpGetsTheOldScpProtocol) {
    // Needs a server of its own, since the shared one does offer SFTP. Current versions of scp use
    // SFTP by default, so the first attempt fails here and the file is sent again with -O, which
    // selects the old protocol.
    test::Sshd plain;
    plain.sftp = false;
    const std::string why = plain.start();
    if (!why.empty()) {
        plain.stop();
        GTEST_SKIP() << why;
    }
    const std::string f = file("old.bin", 5000);
    auto args = base(plain.port());
    // Index 7 is the value of -user in the list from base(), which otherwise names the user of the
    // shared server.
    args[7] = plain.user();
    args.insert(args.end(), {"-key", plain.key(), "-local", f});
    const auto r = ferrycon(args);
    // Read before the server is stopped, and the server is stopped before the first ASSERT: a
    // failing ASSERT leaves the function at once and would leave the server running.
    const std::string written = readFile(plain.home() + "/old.bin").value_or("");
    plain.stop();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("running: /usr/bin/scp -O "));
    EXPECT_THAT(r.err, HasSubstr("the server has no SFTP subsystem, so the file was sent again "
                                 "with the old scp protocol (scp -O)"));
    EXPECT_EQ(written, readFile(f).value());
}

// Starts ferrycon without waiting; its output goes to files.
pid_t spawnFerrycon(const std::vector<std::string>& argv, const std::string& out,
                    const std::vector<std::string>& env) {
    // test::run gives back a finished result, but the interrupt test needs the process id while
    // the program is still running. The caller has to wait for the process with waitpid.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output and standard error go to separate files that can be read during the run.
    // O_TRUNC matters because the cases use the same names: old text would look like a copy that
    // has already started.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> a, e;
    // The arrays hold pointers into argv and envs, so neither may change until posix_spawn has
    // returned. That is why envs is complete before the first pointer is taken; both arrays must
    // end with a null pointer.
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Stops the program in the middle of a copy, once with each signal, and looks for what could
// remain: client processes, temporary files and the remote file. A password login is used so that
// the files of the askpass hand-over are part of it.
TEST_F(Sftp, InterruptEndsTheClientAndLeavesNothingBehind) {
    const std::string tmp = makeTempDir("kf-sftp-tmp-*").value();
    // 64u << 20 is 67108864 bytes, or 64 MiB, large enough that the copy should still be running
    // when the signal arrives.
    const std::string f = file("big.bin", 64u << 20);
    struct Case {
        int signal;
        int code;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        auto args = base();
        // Each signal gets its own remote name, big2.bin and big15.bin, so the check at the end
        // cannot be misled by the other case.
        args.insert(args.end(), {"-local", f, "-password-env", "KF_TEST_SECRET", "-remote-name",
                                 "big" + std::to_string(c.signal) + ".bin"});
        const std::string out = local_ + "/run.out";
        // TMPDIR points to a folder used by this test alone, so it can be expected to be
        // completely empty after the run.
        const pid_t pid =
            spawnFerrycon(args, out, {"KF_TEST_SECRET=" + sshd_->password(), "TMPDIR=" + tmp});
        ASSERT_GT(pid, 0);
        // Wait until the copy runs, then stop it.
        for (int i = 0; i < 600; ++i) {
            // Looks for up to 600 times 50 ms, which is 30 seconds, for the log line that tells
            // that scp was started. A signal sent earlier would hit the program before there is a
            // client to stop.
            if (readFile(out + ".err").value_or("").find("running: /usr/bin/scp") !=
                std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The log line appears as the client starts; this pause gives it time to log in and begin
        // sending.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The program has to end by itself with an exit code. If the signal had killed it, it
        // could not have stopped its client or removed its files.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code)
            << readFile(out).value_or("") << readFile(out + ".err").value_or("");
        EXPECT_THAT(readFile(out).value_or(""),
                    HasSubstr("stopped     : the upload was interrupted"));
        // No client of that run is left, and no temporary folder.
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
             it.increment(ec)) {
            // The path of the local file lies in a temporary folder of this test, so a process
            // with it on its command line can only belong to this run.
            const auto cmd = readFile(it->path().string() + "/cmdline").value_or("");
            EXPECT_EQ(cmd.find(f), std::string::npos) << it->path();
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        // The final name is given after a complete copy, so an interrupted one must not show up
        // under it.
        EXPECT_FALSE(
            std::filesystem::exists(sshd_->home() + "/big" + std::to_string(c.signal) + ".bin"));
    }
    removeAll(tmp);
}

}  // namespace
}  // namespace kf
