// Upload and connection test with small shell scripts standing in for the
// client programs, for what a real client cannot be made to do on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/files.h"
#include "support/env_guard.h"
#include "transfer/internal.h"
#include "transfer/transfer.h"

namespace kf::transfer {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every call is recorded in $FAKE_DIR/calls; ssh runs $FAKE_SSH, scp and sftp
// run $FAKE_COPY ($last is the last argument). The command that gives the
// copy its name is answered as a remote shell does, and $last is then what
// follows it.
constexpr const char* kClient = R"(#!/bin/sh
me=$(basename "$0")
{ printf '%s' "$me"; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> "$FAKE_DIR/calls"
for a in "$@"; do last=$a; done
case $me in
ssh)
  case $last in *keyferry-placed*)
    echo "keyferry-placed:/home/ann"; last=${last##*&& } ;;
  esac
  eval "${FAKE_SSH:-exit 0}" ;;
*) eval "${FAKE_COPY:-exit 0}" ;;
esac
)";

// Stands in for the askpass mode: marks, then answers with the secret.
constexpr const char* kAskpass = R"(#!/bin/sh
echo used > "$KEYFERRY_ASKPASS_MARKER"
printf '%s\n' "$KEYFERRY_ASKPASS_SECRET"
)";

// Calls Upload, TestConnection and RunStepWith directly instead of through the program. The tests
// steer the scripts with the FAKE_ variables, which the child processes inherit, and then look at
// three things: the returned outcome, the recorded calls and the lines collected in log_.
class Fake : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("kf-fake-*").value();
        for (const char* p : {"ssh", "scp", "sftp"})
            ASSERT_TRUE(writeFile(dir_ + "/" + p, kClient, 0755));
        ASSERT_TRUE(writeFile(dir_ + "/askpass", kAskpass, 0755));
        ASSERT_TRUE(writeFile(dir_ + "/data.txt", "hello\n"));
        md5_ = md5Hex("hello\n");
        env_.set("FAKE_DIR", dir_);
        env_.set("FAKE_MD5", md5_);
        // The scripts run `exit 0` when their variable is unset or empty, so a test that sets
        // nothing has client programs that succeed without output.
        env_.set("FAKE_SSH", nullptr);
        env_.set("FAKE_COPY", nullptr);
        env_.set("FAKE_WANT", nullptr);
    }
    void TearDown() override { removeAll(dir_); }

    // An empty path stands for a program the installation lacks. The version is simply stated, not
    // probed, so the scripts need no answer to -V, and a test picks the old or new behaviour by
    // its numbers alone.
    openssh::Client client(bool ssh, bool scp, bool sftp, int64_t major = 9, int64_t minor = 5) {
        openssh::Client c;
        c.Dir = dir_;
        c.SSH = ssh ? dir_ + "/ssh" : "";
        c.SCP = scp ? dir_ + "/scp" : "";
        c.SFTP = sftp ? dir_ + "/sftp" : "";
        c.Major = major;
        c.Minor = minor;
        return c;
    }
    // A complete upload request that a test then changes in single fields. The Log function holds
    // `this`, so a request must not be used after its fixture is gone.
    Request request(const openssh::Client& c) {
        Request r;
        r.Client = c;
        r.Target.Host = "127.0.0.1";
        r.Target.User = "ann";
        r.Target.IdentityOnly = true;
        r.Local = dir_ + "/data.txt";
        r.RemoteDir = "/tmp";
        r.Verify = true;
        r.AskpassExe = dir_ + "/askpass";
        r.Log = [this](const std::string& l) { log_.push_back(l); };
        return r;
    }
    // One element for each run of a fake program, in order, since a script writes its name and
    // arguments as one line. If no program ran there is no file, and the list is empty.
    std::vector<std::string> calls() {
        auto text = readFile(dir_ + "/calls");
        return text ? split(trimSpace(*text), '\n') : std::vector<std::string>{};
    }
    // Puts names and failures into one list, so that a single ElementsAre checks the order, the
    // number and the outcome of the steps.
    std::vector<std::string> stepNames(const std::vector<Step>& steps) {
        std::vector<std::string> names;
        for (const auto& s : steps) names.push_back(s.Name + (s.Failed ? " failed" : ""));
        return names;
    }

    std::string dir_, md5_;
    std::vector<std::string> log_;
    test::EnvGuard env_;
};

TEST_F(Fake, OldClientGetsNoOptionNamesAndVerifies) {
    // Answers in the form md5sum prints, the digest and then the path, so the digest has to be
    // picked out of the line.
    env_.set("FAKE_SSH", "echo \"$FAKE_MD5  /tmp/data.txt\"");
    auto out = Upload(CancelToken(), request(client(true, true, true, 6, 6)));
    ASSERT_TRUE(out.status) << out.status.error().message();
    EXPECT_TRUE(out.result->Verified);
    EXPECT_EQ(out.result->RemoteMD5, md5_);
    EXPECT_THAT(stepNames(out.result->Steps), ElementsAre("upload", "remote md5"));
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    // The copy travels under another name and gets its own in the md5 run.
    EXPECT_EQ(c[0], "scp [-o] [BatchMode=yes] [-o] [StrictHostKeyChecking=no] [" + dir_ +
                        "/data.txt] [ann@127.0.0.1:/tmp/data.txt.keyferry-part]");
    // The rename and the check share one ssh run. They are joined with &&, so md5sum does not run
    // if giving the copy its name failed, and a digest in the answer belongs to the file under its
    // final name.
    EXPECT_EQ(c[1], "ssh [-o] [BatchMode=yes] [-o] [StrictHostKeyChecking=no] [ann@127.0.0.1] [" +
                        FinishCommand("/tmp/data.txt") + " && md5sum '/tmp/data.txt']");
    EXPECT_TRUE(out.result->Placed);
    EXPECT_EQ(out.result->RemotePath, "/tmp/data.txt");
}

TEST_F(Fake, RemoteMD5FallsBackInOrder) {
    // The first two tools answer 127, the shell's code for a command that was not found. The third
    // answers in the openssl form with the digest in capitals, so the test passes only if the
    // digest is found behind "MD5(x)= " and turned to lower case.
    env_.set("FAKE_SSH",
             "case \"$last\" in md5sum*|'md5 '*) echo \"sh: not found\" >&2; exit 127;; "
             "*) echo \"MD5(x)= $(echo $FAKE_MD5 | tr a-f A-F)\";; esac");
    auto out = Upload(CancelToken(), request(client(true, true, false)));
    ASSERT_TRUE(out.status) << out.status.error().message();
    // The upload is not repeated for the second and third tool; a tool that is not there costs one
    // failed step, and the run still ends as verified.
    EXPECT_THAT(stepNames(out.result->Steps),
                ElementsAre("upload", "remote md5 failed", "remote md5 failed", "remote md5"));
    EXPECT_EQ(out.result->RemoteMD5, md5_);
    EXPECT_TRUE(out.result->Verified);
}

// Four ways for a finished upload to end without being verified: another digest, an answer that is
// no digest, no tool on the remote side, and no ssh at all. The messages name "openssl" because it
// is the last tool tried.
TEST_F(Fake, VerificationOutcomes) {
    struct Case {
        const char* ssh;
        bool withSSH;
        std::string error;
        std::string remoteMD5;
    } cases[] = {
        {"echo 0123456789ABCDEF0123456789abcdef", true,
         "the uploaded file does not have the expected md5: local " + md5_ +
             ", remote 0123456789abcdef0123456789abcdef",
         "0123456789abcdef0123456789abcdef"},
        {"echo banner; echo nope >&2", true,
         "the file was uploaded but not checked: \"openssl\" printed something that is not an md5: "
         "bannernope",
         ""},
        {"exit 127", true,
         "the file was uploaded but not checked: \"openssl\" is not available on the remote side",
         ""},
        {"", false,
         "the file was uploaded but not checked: ssh was not found next to sftp, so the md5 could "
         "not be checked",
         ""},
    };
    for (const auto& c : cases) {
        env_.set("FAKE_SSH", c.ssh);
        auto out = Upload(CancelToken(), request(client(c.withSSH, true, true)));
        ASSERT_FALSE(out.status);
        EXPECT_EQ(out.status.error().message(), c.error);
        // Only a digest that was really read and differs counts as ErrMismatch. Where the check
        // could not be made, RemoteMD5 is empty and the error is another one, so a caller can tell
        // a damaged copy from an unchecked one.
        EXPECT_EQ(is(out.status.error(), ErrMismatch), !c.remoteMD5.empty());
        // The status is an error, yet the result is there, because the file did reach the other
        // side and the report has to say so.
        ASSERT_TRUE(out.result.has_value());
        EXPECT_EQ(out.result->RemoteMD5, c.remoteMD5);
        EXPECT_FALSE(out.result->Verified);
    }
}

// These errors come back without a result, unlike those after a copy has started. The calls file
// at the end shows that none of the cases ran a program.
TEST_F(Fake, ErrorsBeforeAnyRun) {
    struct Case {
        openssh::Client c;
        std::string local;
        std::string error;
    } cases[] = {
        {client(true, false, false), dir_ + "/data.txt",
         "this OpenSSH installation has neither scp nor sftp in " + dir_},
        {client(true, true, false), dir_, dir_ + " is a folder, not a file"},
        {client(true, true, false), dir_ + "/none", "cannot read " + dir_ + "/none: "},
    };
    for (const auto& c : cases) {
        Request r = request(c.c);
        r.Local = c.local;
        auto out = Upload(CancelToken(), r);
        ASSERT_FALSE(out.status);
        // Compares the beginning only, since the message for a file that cannot be read goes on
        // with the reason given by the system.
        EXPECT_THAT(out.status.error().message(), StartsWith(c.error));
        EXPECT_FALSE(out.result.has_value());
    }
    EXPECT_EQ(Upload(CancelToken(), Request{}).status.error().message(), "no OpenSSH was found");
    EXPECT_TRUE(calls().empty());
}

TEST_F(Fake, PasswordHandOver) {
    // Behaves like a client that asks: it runs $SSH_ASKPASS with the prompt and compares the
    // answer with $FAKE_WANT. A match falls through to a normal end, which is a successful copy;
    // anything else prints the refusal and exits 1.
    const std::string copyDenied =
        "ans=$(\"$SSH_ASKPASS\" \"ann@127.0.0.1's password: \"); [ \"$ans\" = \"$FAKE_WANT\" ] || "
        "{ echo \"ann@127.0.0.1: Permission denied (password).\" >&2; exit 1; }";
    // The three cases differ in whether the askpass program ran and whether its answer was
    // accepted. The same "Permission denied" text leads to different advice: the first client
    // never runs askpass, so its marker is not written, while the second does run it and is
    // refused.
    struct Case {
        const char* copy;
        const char* want;
        bool ok;
        std::string note;
        std::string fix1;
        std::string summary;
    } cases[] = {
        {"echo \"ann@127.0.0.1: Permission denied (password).\" >&2; exit 1", "", false,
         "the client never asked for a password, so it does not know the askpass program",
         "This client never asked for a password, so the askpass program was never run.",
         "the login was refused before the password could be given"},
        {copyDenied.c_str(), "other", false,
         "the client asked for a password and it was handed over",
         "The client did ask, so the server rejected the password. Check the login name",
         "the server did not accept the password"},
        {copyDenied.c_str(), "p\xc3\xa4ss word", true,
         "the client asked for a password and it was handed over", "", ""},
    };
    for (const auto& c : cases) {
        env_.set("FAKE_COPY", c.copy);
        env_.set("FAKE_WANT", c.want);
        // The md5 run succeeds without asking for a password. In the case that gets that far there
        // must still be exactly one note, the one about the copy.
        env_.set("FAKE_SSH", "echo $FAKE_MD5");
        Request r = request(client(true, true, true));
        // The letter outside ASCII and the blank show that the password reaches the client byte
        // for byte; the third case succeeds only if the answer equals this string.
        r.Target.Password = "p\xc3\xa4ss word";
        auto out = Upload(CancelToken(), r);
        ASSERT_TRUE(out.result.has_value());
        EXPECT_THAT(out.result->Notes, ElementsAre(c.note));
        EXPECT_THAT(log_, Contains("password: " + c.note));
        EXPECT_EQ(bool(out.status), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.status.error().message(), "the upload failed: " + c.summary);
            const auto& fix = out.result->Diagnosis->Fix;
            EXPECT_EQ(fix[0], "The password was handed over through the askpass program (" +
                                  r.AskpassExe + "), not on a command line.");
            EXPECT_EQ(fix[1], c.fix1);
            // No key took part, so there is no advice about keys.
            for (const auto& line : fix) EXPECT_THAT(line, Not(HasSubstr("authorized_keys")));
        }
        // "ss word" is the plain end of the password. Finding it among the recorded arguments
        // would mean that it was put on a command line, where other users of the machine can read
        // it.
        for (const auto& call : calls()) EXPECT_THAT(call, Not(HasSubstr("ss word")));
        // Makes the client give up after one refusal instead of asking again for a password that
        // would be the same.
        EXPECT_THAT(calls()[0], HasSubstr("[NumberOfPasswordPrompts=1]"));
        // The cases share one folder and one log. Without emptying both, calls()[0] would be the
        // copy of the first case, and Contains could find a note left by an earlier one.
        ASSERT_TRUE(writeFile(dir_ + "/calls", ""));
        log_.clear();
    }
}

TEST_F(Fake, PostCommandOutputAndFailure) {
    // The run that renames and checks reaches this with $last cut down to its md5sum part and gets
    // the digest. The later command matches the other branch, prints two lines and exits 2.
    env_.set("FAKE_SSH",
             "case \"$last\" in md5sum*) echo $FAKE_MD5;; *) echo \"post said\"; echo second; exit "
             "2;; esac");
    Request r = request(client(true, true, true));
    r.PostCommand = " chmod +x /tmp/data.txt ";
    auto out = Upload(CancelToken(), r);
    // A failed command after the upload fails the run; the file is in place
    // and verified, and the command's output is kept once, not repeated as
    // an explanation.
    ASSERT_FALSE(out.status);
    EXPECT_TRUE(is(out.status.error(), ErrPostCommand));
    EXPECT_EQ(out.status.error().message(), "the command after the upload failed (exit code 2)");
    EXPECT_TRUE(out.result->Verified);
    EXPECT_THAT(stepNames(out.result->Steps),
                ElementsAre("upload", "remote md5", "remote command failed"));
    // The two lines are joined without the final line feed, ready to be shown in a report.
    EXPECT_EQ(out.result->PostOutput, "post said\nsecond");
    EXPECT_FALSE(out.result->Diagnosis.has_value());
    // The brackets show the exact argument: the command is passed on as it was given, with the
    // blanks around it.
    EXPECT_THAT(calls().back(), HasSubstr("[ chmod +x /tmp/data.txt ]"));
}

// The expected log of 18 lines is: [0] the changed name, [1] the scp command, [2] its exit, [3] to
// [14] twelve lines of output, [15] the note that the rest was cut, and [16] and [17] for the ssh
// run that removes the partial copy.
TEST_F(Fake, LogShowsTwelveLinesOfALongOutput) {
    env_.set("FAKE_COPY", "i=0; while [ $i -lt 30 ]; do i=$((i+1)); echo \"out $i\"; done; exit 1");
    Request r = request(client(true, true, true));
    r.RemoteName = "new name.txt";
    auto out = Upload(CancelToken(), r);
    ASSERT_FALSE(out.status);
    EXPECT_EQ(out.result->RemotePath, "/tmp/new_name.txt");
    EXPECT_TRUE(out.result->Notes.empty());
    // Then the copy that may have been left is removed.
    ASSERT_EQ(log_.size(), 18u);
    EXPECT_THAT(log_[16], AllOf(StartsWith("running: " + dir_ + "/ssh "),
                                HasSubstr("rm -f '/tmp/new_name.txt.keyferry-part'")));
    // The fake ssh exits 0, so the partial copy counts as removed and there is no leftover to
    // report.
    EXPECT_EQ(out.result->Incomplete, "");
    EXPECT_EQ(log_[0],
              "the name on the remote side: new_name.txt (characters no command line can carry "
              "were replaced)");
    EXPECT_THAT(log_[1], StartsWith("running: " + dir_ + "/scp -o "));
    EXPECT_THAT(log_[2], AllOf(StartsWith("  " + dir_ + "/scp exited 1 after "), HasSubstr("s")));
    EXPECT_EQ(log_[3], "  | out 1");
    EXPECT_EQ(log_[14], "  | out 12");
    EXPECT_EQ(log_[15], "  | ... (the full output is in the report)");
    // Shortening applies to the log alone. The step keeps all 30 lines, and the final line feed
    // makes split return an empty 31st piece.
    EXPECT_EQ(split(out.result->Steps[0].Stdout, '\n').size(), 31u);
}

TEST_F(Fake, StepThatCannotStartOrHasNoProgram) {
    std::vector<std::string> log;
    auto logFn = [&](const std::string& l) { log.push_back(l); };
    // With no program there is nothing to run, so nothing is logged and ExitCode stays 0. Callers
    // therefore have to look at Failed; the exit code alone would pass for success. Command is the
    // empty program name, a blank and the argument, which gives " a".
    const Step missing = RunStepWith(CancelToken(), "upload", "", {"a"}, {}, "", logFn);
    EXPECT_TRUE(missing.Failed);
    EXPECT_EQ(missing.ExitCode, 0);
    EXPECT_EQ(missing.Stderr, "the program is missing");
    EXPECT_EQ(missing.Command, " a");
    EXPECT_TRUE(log.empty());

    // A program that cannot be started gets exit code -1. The reason is added to Stderr after a
    // line feed, and as there was no output before it the text begins with an empty line, which
    // the log leaves out.
    const Step broken = RunStepWith(CancelToken(), "upload", dir_ + "/none", {}, {}, "", logFn);
    EXPECT_TRUE(broken.Failed);
    EXPECT_EQ(broken.ExitCode, -1);
    EXPECT_EQ(broken.Stderr,
              "\nthe program could not be started: " + dir_ + "/none: no such file or directory");
    EXPECT_THAT(log, ElementsAre("running: " + dir_ + "/none",
                                 ::testing::MatchesRegex("  .*/none exited -1 after .*"),
                                 "  | the program could not be started: " + dir_ +
                                     "/none: no such file or directory"));
}

TEST_F(Fake, ConnectionTest) {
    // ssh -v writes its negotiation to standard error with a "debug1: " prefix. Three of these
    // lines tell what was agreed; "kex: proposal done" is there to be ignored, which is why the
    // cases expect 3 and not 4.
    const char* kex =
        "echo 'debug1: kex: algorithm: curve25519-sha256' >&2; "
        "echo 'debug1: kex: host key algorithm: ssh-ed25519' >&2; "
        "echo 'debug1: kex: server->client cipher: aes128-ctr MAC: <implicit> compression: none' "
        ">&2; "
        "echo 'debug1: kex: proposal done' >&2; ";
    // A connection counts as working when the test command's answer arrives, even behind a banner.
    // The negotiation lines are reported separately, so they can be present in a failed test and
    // absent in a good one.
    struct Case {
        std::string ssh;
        bool ok;
        std::string error;
        size_t negotiation;
    } cases[] = {
        {std::string(kex) + "echo banner; echo keyferry-ok", true, "", 3},
        {"echo keyferry-ok", true, "", 0},
        {std::string(kex) + "echo hi", false,
         "the upload failed: the connection worked but the test command did not answer", 3},
        {"echo 'ssh: connect to host 127.0.0.1 port 1: Connection refused' >&2; exit 255", false,
         "the upload failed: nothing is listening on that port", 0},
    };
    openssh::Target t;
    t.Host = "127.0.0.1";
    for (const auto& c : cases) {
        env_.set("FAKE_SSH", c.ssh);
        auto out = TestConnection(CancelToken(), client(true, false, false), "", nullptr, t);
        ASSERT_TRUE(out.result.has_value());
        EXPECT_EQ(out.result->OK, c.ok);
        EXPECT_EQ(out.result->Negotiation.size(), c.negotiation);
        EXPECT_EQ(out.result->Note, "");
        if (c.ok) {
            EXPECT_TRUE(out.status);
            EXPECT_FALSE(out.result->Diagnosis.has_value());
        } else {
            EXPECT_EQ(out.status.error().message(), c.error);
            // A failed test shares its error kind with a failed upload, which is also why its
            // message begins with "the upload failed" although no file is sent.
            EXPECT_TRUE(is(out.status.error(), ErrUploadFailed));
            EXPECT_TRUE(out.result->Diagnosis.has_value());
        }
    }
    // The calls of the cases pile up in one file, so [0] is the first case. Without -v the client
    // would print no negotiation at all.
    EXPECT_THAT(calls()[0], StartsWith("ssh [-v] [-o] [ConnectTimeout=20]"));
    // This ssh never prints keyferry-ok, so the test fails, but the lines are still returned, in
    // order and without the "debug1: " prefix.
    env_.set("FAKE_SSH", kex);
    auto first = TestConnection(CancelToken(), client(true, false, false), "", nullptr, t);
    EXPECT_THAT(
        first.result->Negotiation,
        ElementsAre("kex: algorithm: curve25519-sha256", "kex: host key algorithm: ssh-ed25519",
                    "kex: server->client cipher: aes128-ctr MAC: <implicit> compression: none"));
    // An installation may have scp and sftp but no ssh. An upload is still possible there, but the
    // connection test needs ssh itself and stops with an error.
    EXPECT_EQ(TestConnection(CancelToken(), client(false, true, true), "", nullptr, t)
                  .status.error()
                  .message(),
              "no ssh program was found");
}

TEST_F(Fake, ConnectionTestWithARefusedPassword) {
    // Runs the askpass program and throws the answer away. That is enough to leave the marker, so
    // the refusal is explained as a rejected password and not as a client that never asked.
    env_.set("FAKE_SSH",
             "\"$SSH_ASKPASS\" prompt >/dev/null; echo 'ann@h: Permission denied (password).' >&2; "
             "exit 255");
    openssh::Target t;
    t.Host = "h";
    t.Password = "pw";
    auto out =
        TestConnection(CancelToken(), client(true, false, false), dir_ + "/askpass", nullptr, t);
    ASSERT_TRUE(out.result.has_value());
    EXPECT_FALSE(out.result->OK);
    EXPECT_EQ(out.result->Note, "the client asked for a password and it was handed over");
    EXPECT_EQ(out.result->Diagnosis->Kind, "auth");
    EXPECT_EQ(out.result->Diagnosis->Summary, "the server did not accept the password");
    // The list has the same order as for an upload: [0] tells how the password was handed over and
    // [1] what the marker showed.
    EXPECT_EQ(out.result->Diagnosis->Fix.size(), 8u);
    EXPECT_EQ(out.result->Diagnosis->Fix[1],
              "The client did ask, so the server rejected the password. Check the login name");
}

}  // namespace
}  // namespace kf::transfer
