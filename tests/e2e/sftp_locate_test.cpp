// Locating a client in real folders, with small shell scripts standing in
// for the client programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "openssh/internal.h"
#include "openssh/openssh.h"

namespace kf::openssh {
namespace {

// Works on a private folder tree with an empty PATH, so an OpenSSH installed on the machine cannot
// be found and the number of candidates depends on the test alone. PATH belongs to the whole test
// process, which is why TearDown puts the old value back.
class Locate : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = makeTempDir("kf-locate-*").value();
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the setenv below.
        if (const char* p = std::getenv("PATH")) oldPath_ = p;
        setenv("PATH", "", 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        removeAll(root_);
    }
    // A fake program: a script that prints `version` on standard error.
    std::string program(const std::string& dir, const std::string& name,
                        const std::string& version = "") {
        const std::string d = root_ + "/" + dir;
        EXPECT_TRUE(mkdirAll(d));
        const std::string p = d + "/" + name;
        // The text stands in single quotes inside the script, so `version` must not contain one.
        // The script uses the full path of sh and a built-in command, so it runs with an empty
        // PATH too.
        EXPECT_TRUE(writeFile(p, "#!/bin/sh\necho '" + version + "' >&2\n", 0755));
        return p;
    }
    std::string root_;
    std::string oldPath_;
};

TEST_F(Locate, TakesTheFirstFolderWithAClientAndProbesItsVersion) {
    program("kf/OpenSSH/bin", "ssh", "OpenSSH_for_Windows_7.7p1, LibreSSL 2.6.5");
    program("kf/OpenSSH/bin", "scp");
    program("kf/OpenSSH/bin", "sftp");
    program("kf/OpenSSH/bin", "ssh-keygen");
    // This newer client lies in the program folder itself and must lose: the search stops at the
    // first folder that has a client, whatever its version.
    program("kf", "ssh", "OpenSSH_9.5p1");
    const auto found = LocateWith(root_ + "/kf", OSInfo{});
    ASSERT_TRUE(found.client.has_value());
    const Client& c = *found.client;
    EXPECT_EQ(c.Dir, root_ + "/kf/OpenSSH/bin");
    EXPECT_EQ(c.SSH, c.Dir + "/ssh");
    EXPECT_EQ(c.Keygen, c.Dir + "/ssh-keygen");
    // The version text ends at the comma, and its numbers are read from behind the name, so
    // "OpenSSH_for_Windows_7.7p1" gives 7 and 7.
    EXPECT_EQ(c.Version, "OpenSSH_for_Windows_7.7p1");
    EXPECT_EQ(c.Major, 7);
    EXPECT_EQ(c.Minor, 7);
    EXPECT_TRUE(c.Modern());
    EXPECT_EQ(c.Origin, "the program folder");
    EXPECT_EQ(c.OriginShort, "next to the program");
    ASSERT_EQ(found.candidates.size(), 1u);
    EXPECT_TRUE(found.candidates[0].Found);
    EXPECT_EQ(found.candidates[0].Reason, c.Describe());
}

TEST_F(Locate, NotesWhatAFolderLacks) {
    struct Case {
        std::vector<std::string> programs;
        std::string version;
        std::string originEnd;
        bool old;
    } cases[] = {
        {{"ssh"},
         "OpenSSH_6.6p1, OpenSSL 1.0.1f",
         " (neither scp.exe nor sftp.exe: uploading is not possible)",
         true},
        {{"sftp", "scp"}, "", " (no ssh.exe: the md5 check cannot run)", false},
    };
    for (const auto& k : cases) {
        // Takes away the programs of the case before; its ssh would otherwise still be there in
        // the case that must have none.
        removeAll(root_ + "/kf");
        for (const auto& p : k.programs) program("kf", p, k.version);
        const auto found = LocateWith(root_ + "/kf", OSInfo{});
        ASSERT_TRUE(found.client.has_value());
        EXPECT_TRUE(endsWith(found.client->Origin, k.originEnd)) << found.client->Origin;
        EXPECT_EQ(found.client->Old(), k.old);
        // The folder itself comes sixth, after its five subfolders.
        EXPECT_EQ(found.candidates.size(), 6u);  // five program folders first
        if (k.version.empty()) {
            EXPECT_EQ(found.client->Describe(),
                      "OpenSSH in " + root_ +
                          "/kf (next to the program (no ssh.exe: the md5 check "
                          "cannot run)), version unknown");
        }
    }
}

// A folder called ssh or ssh.exe cannot be run and is passed over. Where both files exist, the one
// with .exe is taken.
TEST_F(Locate, AFolderNamedLikeTheProgramDoesNotCount) {
    ASSERT_TRUE(mkdirAll(root_ + "/kf/ssh.exe"));
    ASSERT_TRUE(mkdirAll(root_ + "/kf/ssh"));
    EXPECT_EQ(findProgram(root_ + "/kf", "ssh"), "");
    program("p", "ssh.exe", "OpenSSH_9.5p1");
    program("p", "ssh", "other");
    EXPECT_EQ(findProgram(root_ + "/p", "ssh"), root_ + "/p/ssh.exe");
}

// The 19 places are 12 folders from PATH and 7 others; the 7 get a line each and the 12 share one,
// which makes 8 lines.
TEST_F(Locate, FailureCountsEveryFolderTried) {
    std::string path;
    for (int i = 0; i < 12; ++i) path += root_ + "/path" + std::to_string(i) + ":";
    path += root_ + "/kf/bin";  // already listed: not counted twice
    setenv("PATH", path.c_str(), 1);
    const auto found = LocateWith(root_ + "/kf", OSInfo{});
    ASSERT_FALSE(found.client.has_value());
    EXPECT_EQ(found.client.error().message(),
              "no OpenSSH was found in any of the 19 places that were tried");
    const auto lines = DescribeCandidates(found.candidates);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back(), "not here 12 folders of PATH were searched too");
}

TEST_F(Locate, PATHOriginIsRecognised) {
    program("bin", "ssh", "OpenSSH_9.5p1");
    program("bin", "scp");
    setenv("PATH", (root_ + "/bin").c_str(), 1);
    const auto found = LocateWith(root_ + "/kf", OSInfo{});
    ASSERT_TRUE(found.client.has_value());
    EXPECT_EQ(found.client->Origin, "PATH");
    EXPECT_EQ(found.client->Short(), "OpenSSH_9.5p1 (from PATH)");
    EXPECT_EQ(DescribeCandidates(found.candidates).back(), "found    " + root_ + "/bin (in PATH)");
}

// An unknown version is not an error: it is an empty text with the numbers at 0.
TEST_F(Locate, ASilentOrMissingSSHLeavesTheVersionUnknown) {
    EXPECT_EQ(probeVersion(root_ + "/none").text, "");
    const std::string p = program("kf", "ssh");
    ASSERT_TRUE(writeFile(p, "#!/bin/sh\nexit 3\n", 0755));
    const VersionInfo v = probeVersion(p);
    EXPECT_EQ(v.text, "");
    EXPECT_EQ(v.major, 0);
    // Shows three things at once: the probe sets LC_ALL to C, it reads standard output too, and it
    // uses the text even when the program exits with 1.
    ASSERT_TRUE(writeFile(p, "#!/bin/sh\necho \"LC_ALL=$LC_ALL\"; exit 1\n", 0755));
    EXPECT_EQ(probeVersion(p).text, "LC_ALL=C");
}

}  // namespace
}  // namespace kf::openssh
