// The network route on Windows: the askpass round trip through the real
// ferrycon.exe, the client search around the program and the Windows
// folder, and the step runner's child processes.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "askpass/askpass.h"
#include "base/files.h"
#include "base/sys.h"
#include "base/winstr.h"
#include "openssh/openssh.h"
#include "transfer/transfer.h"

namespace kf {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The build's paths are those of the Linux side; Wine shows them on Z:.
std::string winPath(std::string p) {
    // The result needs an absolute path, as no separator is added after the drive: "/b/x.exe"
    // gives "Z:\b\x.exe".
    for (char& c : p)
        if (c == '/') c = '\\';
    return "Z:" + p;
}
const std::string kHelper = winPath(KF_NET_HELPER);
const std::string kFerrycon = winPath(KF_FERRYCON_EXE);

// Changes environment variables for the life of the object. As a member of the fixture it lasts
// for one test and is destroyed after TearDown, so the next test starts from the old values.
class WinEnv {
  public:
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first change of a name records the old value. A test may set SystemRoot twice;
        // saving again would keep the test's own value and restore that.
        if (!saved_.count(name)) saved_[name] = getEnv(name);
        put(name, value);
    }
    ~WinEnv() {
        for (const auto& [name, value] : saved_) put(name, value);
    }

  private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        // An empty value makes _wputenv_s remove the variable, so nullopt and an empty string have
        // the same effect here.
        _wputenv_s(toWide(name).c_str(), value ? toWide(*value).c_str() : L"");
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters for bytes from 0x80 up: 0xe9 has to index 14 and 9, giving "e9",
    // where a signed char would give a negative index.
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool exists(const std::string& p) {
    // With the error code the call doesn't throw, so a path that can't be examined counts as not
    // there.
    std::error_code ec;
    return std::filesystem::exists(u8path(p), ec);
}

// One password prompt of the stand-in client, answered by `askpassExe`.
transfer::Step prompt(const std::string& askpassExe, const std::string& password,
                      const std::string& expectHex, const std::string& marker) {
    auto env = askpass::Env(askpassExe, password, marker);
    // The client compares this as text with its own lower-case hex of the first answer line, and
    // exits 1 on a difference. That exit code is what makes the step Failed.
    env.push_back("KF_EXPECT_HEX=" + expectHex);
    return transfer::RunStepWith(CancelToken(), "upload", kHelper, {"client"}, env, "", nullptr);
}

TEST(Askpass, PasswordArrivesInTheAnsiCodePage) {
    // The expected bytes hold for code page 1252 only: é is c3 a9 in UTF-8 but the single byte e9
    // there, and € shrinks from e2 82 ac to 80.
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    struct Case {
        const char* password;
        const char* wantHex;
    } cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac", "636166e92080"},  // é and € of code page 1252
        {"\xc3\x9f\xc3\xb1\xc3\xbc!", "dff1fc21"},
        {"plain", "706c61696e"},
    };
    const std::string dir = makeTempDir("kf-askpass-*").value();
    for (const auto& c : cases) {
        const std::string marker = dir + "\\m.marker";
        const transfer::Step s = prompt(kFerrycon, c.password, c.wantHex, marker);
        EXPECT_FALSE(s.Failed) << s.Stdout << s.Stderr;
        EXPECT_THAT(s.Stdout, HasSubstr(std::string("answer ") + c.wantHex));
        EXPECT_TRUE(exists(marker));
        // All rounds share one marker path. Left in place, the file of one round would satisfy the
        // check of the next.
        std::filesystem::remove(u8path(marker));
    }
    // The newline ends the answer; the client cuts the line there before it compares.
    EXPECT_EQ(askpass::encodeForClient("caf\xc3\xa9"), "caf\xe9\n");
    removeAll(dir);
}

TEST(Askpass, NonAsciiProgramFolderGetsAPlainPath) {
    const std::string dir = makeTempDir("kf-\xe6\xb5\x8b\xe8\xaf\x95-*").value();  // 测试
    const std::string exe = dir + "\\ferrycon.exe";
    ASSERT_TRUE(askpass::copyFile(kFerrycon, exe));
    const std::string plain = makeTempDir("kf-plain-*").value();
    const std::string pw = "pw";

    // As it is, the client cannot even start the program.
    EXPECT_TRUE(prompt(exe, pw, hex(pw), "").Failed);

    // Both ways to a plain path are driven through the same checks. The second lookup returns an
    // empty ShortName, as if the volume had no 8.3 names, so the copy can be tested on any system.
    struct Case {
        const char* label;
        askpass::ShortNameFn shortName;
    } cases[] = {
        {"8.3 names of the system", askpass::shortPathName},
        {"no 8.3 names", [](const std::string&) { return askpass::ShortName{}; }},
    };
    for (const auto& c : cases) {
        const askpass::Prepared p = askpass::prepWith(exe, c.shortName, {plain});
        EXPECT_TRUE(askpass::IsASCII(p.path)) << c.label << ": " << p.path;
        EXPECT_FALSE(p.note.empty());
        // The path tells which way was taken. Even the system's lookup may find no 8.3 name, so
        // the first case accepts either outcome.
        const bool copied = p.path == plain + "\\keyferry-askpass.exe";
        if (copied) {
            EXPECT_THAT(p.note, HasSubstr("so the program is copied to " + p.path));
            EXPECT_TRUE(exists(p.path));
        } else {
            EXPECT_THAT(p.note, HasSubstr("so its 8.3 name is used instead: " + p.path));
        }
        const transfer::Step s = prompt(p.path, pw, hex(pw), "");
        EXPECT_FALSE(s.Failed) << c.label << ": " << s.Stdout << s.Stderr;
        // This has to follow the prompt, which still runs the program at p.path; a copy is gone
        // afterwards.
        p.cleanup();
        if (copied) {
            EXPECT_FALSE(exists(p.path)) << "the copy is removed afterwards";
        }
    }
    const askpass::Prepared viaPrep = askpass::Prep(exe);
    EXPECT_TRUE(askpass::IsASCII(viaPrep.path)) << viaPrep.path;
    viaPrep.cleanup();
    removeAll(dir);
    removeAll(plain);
}

// Gives each test two folders with a client in both, so that the chosen one shows the search
// order. Each lacks a tool the other has: no scp under the Windows folder, no sftp in the program
// folder.
class Locate : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = makeTempDir("kf-root-*").value();
        prog_ = makeTempDir("kf-prog-*").value();
        // The copies are the helper itself, which answers -V with 8.1p1 if its path contains
        // System32 and 7.7p1 otherwise. The version in a description thus shows which copy was
        // asked.
        install(root_ + "\\System32\\OpenSSH", {"ssh", "sftp"});
        install(prog_ + "\\OpenSSH\\bin", {"ssh", "scp", "ssh-keygen"});
        // Keeps an OpenSSH installed on the test machine from being found through PATH.
        env_.set("PATH", std::nullopt);
    }
    void TearDown() override {
        removeAll(root_);
        removeAll(prog_);
    }
    void install(const std::string& dir, std::initializer_list<const char*> names) {
        // A failed ASSERT leaves only this function, so SetUp goes on, but googletest then skips
        // the test body and still calls TearDown.
        ASSERT_TRUE(mkdirAll(dir));
        for (const char* n : names)
            ASSERT_TRUE(askpass::copyFile(kHelper, dir + "\\" + n + ".exe"));
    }
    static std::vector<std::string> kinds(const std::vector<openssh::Candidate>& cs) {
        std::vector<std::string> out;
        for (const auto& c : cs) out.push_back(c.Kind + (c.Found ? " found" : ""));
        return out;
    }
    std::string root_, prog_;
    WinEnv env_;
};

TEST_F(Locate, OrderFollowsTheWindowsVersion) {
    const openssh::OSInfo builtIn{"Windows 11", 10, 0, 22631, false, true};
    const openssh::OSInfo older{"Windows 7 / Server 2008 R2", 6, 1, 7601, false, false};
    env_.set("SystemRoot", root_);
    // Both folders hold a client, yet the list checked below has one entry: the search ends at the
    // first hit.
    auto windows = openssh::LocateWith(prog_, builtIn);
    ASSERT_TRUE(windows.client.has_value());
    EXPECT_EQ(windows.client->Dir, root_ + "\\System32\\OpenSSH");
    EXPECT_EQ(windows.client->SFTP, windows.client->Dir + "\\sftp.exe");
    EXPECT_EQ(windows.client->SCP, "");
    EXPECT_EQ(windows.client->Describe(),
              "OpenSSH_for_Windows_8.1p1 (" + windows.client->Dir +
                  "), from the folder Windows keeps its own OpenSSH in");
    EXPECT_EQ(windows.client->Short(), "OpenSSH_for_Windows_8.1p1 (the one Windows brings)");
    EXPECT_THAT(kinds(windows.candidates), ElementsAre("Windows found"));

    // Only the OSInfo differs from the call above, and now the program folder wins.
    auto beside = openssh::LocateWith(prog_, older);
    ASSERT_TRUE(beside.client.has_value());
    EXPECT_EQ(beside.client->Dir, prog_ + "\\OpenSSH\\bin");
    EXPECT_EQ(beside.client->Keygen, beside.client->Dir + "\\ssh-keygen.exe");
    EXPECT_EQ(beside.client->Describe(),
              "OpenSSH_for_Windows_7.7p1 (" + beside.client->Dir + "), from the program folder");
    EXPECT_EQ(beside.client->Short(), "OpenSSH_for_Windows_7.7p1 (next to the program)");
    EXPECT_THAT(kinds(beside.candidates), ElementsAre("program folder found"));

    // Without SystemRoot there is no Windows folder to try, so even the newer system falls back to
    // the program folder.
    env_.set("SystemRoot", std::nullopt);
    auto noRoot = openssh::LocateWith(prog_, builtIn);
    ASSERT_TRUE(noRoot.client.has_value());
    EXPECT_EQ(noRoot.client->Dir, prog_ + "\\OpenSSH\\bin");
}

TEST_F(Locate, EveryFolderTriedIsListed) {
    const std::string empty = makeTempDir("kf-empty-*").value();
    const openssh::OSInfo older{"Windows 7 / Server 2008 R2", 6, 1, 7601, false, false};
    env_.set("SystemRoot", std::nullopt);
    auto none = openssh::LocateWith(empty, older);
    ASSERT_FALSE(none.client.has_value());
    EXPECT_EQ(none.client.error().message(),
              "no OpenSSH was found in any of the 6 places that were tried");

    // This folder doesn't exist, but it is still listed as tried, which raises the six places to
    // seven. For the older system it comes last.
    env_.set("SystemRoot", empty + "\\win");
    auto withRoot = openssh::LocateWith(empty, older);
    ASSERT_FALSE(withRoot.client.has_value());
    EXPECT_THAT(kinds(withRoot.candidates),
                ElementsAre("program folder", "program folder", "program folder", "program folder",
                            "next to the program", "folder above the program", "Windows"));
    const auto lines = openssh::DescribeCandidates(withRoot.candidates);
    EXPECT_EQ(lines.front(),
              "not here  " + empty + "\\OpenSSH\\bin: no ssh.exe, sftp.exe or scp.exe here");
    EXPECT_EQ(lines.back(), "not here  " + empty +
                                "\\win\\System32\\OpenSSH: no ssh.exe, sftp.exe or scp.exe here");
    removeAll(empty);
}

TEST(RunStep, HiddenChildWithBothStreams) {
    std::vector<std::string> log;
    const transfer::Step s =
        transfer::RunStepWith(CancelToken(), "ssh test", kHelper, {"streams"}, {"KF_X=1"}, "",
                              [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(s.ExitCode, 3);
    EXPECT_TRUE(s.Failed);
    // The helper writes "\n" in text mode, which becomes "\r\n"; the step hands the output on
    // unchanged.
    EXPECT_EQ(s.Stdout, "to stdout\r\nhidden\r\n");
    EXPECT_EQ(s.Stderr, "to stderr\r\n");
    // Two lines are checked by text below; the other three equal in number the lines the helper
    // writes to its two streams.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "running: " + kHelper + " streams");
    EXPECT_THAT(log[1], HasSubstr(" exited 3 after "));
}

TEST(RunStep, CancelKillsTheChildAndItsChild) {
    const std::string dir = makeTempDir("kf-step-*").value();
    const std::string pidFile = dir + "\\pid";
    const CancelToken token;
    std::thread canceller([&] {
        // Waits at most 500 times 20 ms, about ten seconds, and then cancels anyway, so a helper
        // that never writes the file can't hold up the test.
        for (int i = 0; i < 500 && !exists(pidFile); ++i) Sleep(20);
        // The file exists before the id is in it and before "spawned" is flushed. The pause gives
        // the helper time for both, as the checks below need them.
        Sleep(100);
        token.cancel();
    });
    const transfer::Step s =
        transfer::RunStepWith(token, "upload", kHelper, {"spawn", pidFile}, {}, "", nullptr);
    // Joined before any check, since destroying a thread that is still joinable ends the whole
    // program.
    canceller.join();
    EXPECT_TRUE(s.Failed);
    EXPECT_THAT(s.Stdout, HasSubstr("spawned"));
    EXPECT_THAT(s.Stderr, EndsWith("the program was stopped: the run was cancelled"));
    const DWORD pid = DWORD(std::stoul(readFile(pidFile).value()));
    // No handle usually means the process is already gone, which is the wanted result. Otherwise
    // it gets five seconds to end, far less than the minute it would sleep by itself.
    if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0) << "the grandchild still runs";
        CloseHandle(h);
    }
    removeAll(dir);
}

TEST(RunStep, AProgramThatCannotStart) {
    const transfer::Step s = transfer::RunStepWith(
        CancelToken(), "upload", "C:\\nonexistent\\ssh.exe", {"-V"}, {}, "", nullptr);
    EXPECT_TRUE(s.Failed);
    // No process ran, so there is no real exit code, and -1 stands in for it.
    EXPECT_EQ(s.ExitCode, -1);
    EXPECT_THAT(s.Stderr,
                HasSubstr("\nthe program could not be started: C:\\nonexistent\\ssh.exe: "));
}

}  // namespace
}  // namespace kf
