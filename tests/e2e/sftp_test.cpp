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

class Sftp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sshd_ = new test::Sshd();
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
        if (!local_.empty()) removeAll(local_);
        if (HasFailure() && sshd_) std::cerr << "sshd log:\n" << sshd_->log() << "\n";
    }

    // A local file with some bytes of every value.
    std::string file(const std::string& name, size_t size = 100000) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = char((i * 7919 + i / 251) & 0xff);
        const std::string p = local_ + "/" + name;
        EXPECT_TRUE(writeFile(p, data));
        return p;
    }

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
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    static test::Sshd* sshd_;
    static std::string why_;
    std::string local_;
};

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
    EXPECT_EQ(readFile(remote).value(), readFile(f).value());
}

TEST_F(Sftp, FolderWithABlankUsesTheSftpBatch) {
    const std::string folder = sshd_->home() + "/a folder";
    ASSERT_TRUE(mkdirAll(folder));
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
    const std::string batch = r.err.substr(at + 17, r.err.find(' ', at + 17) - at - 17);
    EXPECT_THAT(batch, ::testing::MatchesRegex(".*/keyferry-.*\\.sftp"));
    EXPECT_FALSE(std::filesystem::exists(batch));
}

TEST_F(Sftp, ThenRunsAndItsOutputIsShown) {
    auto args = withKey(base());
    args.insert(args.end(),
                {"-local", file("t.bin", 10), "-then", "echo first; echo second; id -un"});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("remote said : first\n              second\n              " +
                                 sshd_->user() + "\n"));
}

TEST_F(Sftp, JsonReportCarriesStepsAndMd5s) {
    auto args = withKey(base());
    args.insert(args.end(), {"-local", file("j.bin"), "-json"});
    const auto r = ferrycon(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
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
    EXPECT_EQ(s["steps"][1]["output"], "keyferry-placed:" + sshd_->home() + "\n" +
                                           s["localMD5"].get<std::string>() + "  j.bin");
    EXPECT_THAT(j["messages"][0].get<std::string>(), StartsWith("uploaded and verified: "));
}

// Every command line of every process while `body` runs.
std::set<std::string> watchCommandLines(const std::function<void()>& body) {
    std::set<std::string> seen;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
                 it.increment(ec)) {
                auto text = readFile(it->path().string() + "/cmdline");
                if (text && !text->empty()) {
                    std::replace(text->begin(), text->end(), '\0', ' ');
                    seen.insert(*text);
                }
            }
        }
    });
    body();
    done = true;
    watcher.join();
    return seen;
}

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
    EXPECT_TRUE(sawClient) << "the watcher never saw the client run";
}

TEST_F(Sftp, WrongPasswordIsExplained) {
    auto args = base();
    args.insert(args.end(),
                {"-local", file("w.bin", 10), "-password-env", "KF_TEST_SECRET", "-json"});
    const auto r = ferrycon(args, {"KF_TEST_SECRET=not-" + sshd_->password()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "sftp: the upload failed: the server did not accept the password\n");
    const auto j = json(r);
    const auto& d = j["sftp"]["diagnosis"];
    EXPECT_EQ(d["kind"], "auth");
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

TEST_F(Sftp, ALyingMd5sumIsAMismatch) {
    const std::string liar = sshd_->home() + "/liar";
    ASSERT_TRUE(mkdirAll(liar));
    ASSERT_TRUE(writeFile(liar + "/md5sum",
                          "#!/bin/sh\necho \"0123456789abcdef0123456789abcdef  $1\"\n", 0755));
    ASSERT_TRUE(mkdirAll(sshd_->home() + "/.ssh"));
    ASSERT_TRUE(
        writeFile(sshd_->home() + "/.ssh/environment", "PATH=" + liar + ":/usr/bin:/bin\n", 0644));
    ASSERT_EQ(sshd_->own(sshd_->home()), "");
    auto args = withKey(base());
    args.insert(args.end(), {"-local", file("m.bin"), "-json"});
    const auto r = ferrycon(args);
    removeAll(sshd_->home() + "/.ssh/environment");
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

}  // namespace
}  // namespace kf
