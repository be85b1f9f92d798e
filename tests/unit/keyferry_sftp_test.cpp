/*
 * Checks the SFTP side of keyferry: the shell script that installs a public key, the small
 * functions behind the SFTP page, and the help texts. The script is first compared as text and
 * then run: the InstallKeyRun fixture writes it into a temporary folder with a home of its own,
 * starts it with a shell found by shells(), and reads back the output, authorized_keys and its
 * permissions. Those runs need a POSIX shell, so on Windows one skipped test takes their place.
 * The page tests send tables of inputs through one function at a time, and the help tests walk the
 * list built by helpCases().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "help.h"
#include "sftp.h"

namespace kf::keyferry {
namespace {

namespace fs = std::filesystem;

// ---- the key-installation script ----

TEST(InstallKeyScript, ExactText) {
    // In the script, grep -xF takes the key as a fixed string that must fill a whole line, so a
    // dot or a star in it has no special meaning. The tail test relies on $(...) dropping trailing
    // line feeds: it gives an empty string when the file ends in a line feed, and text when the
    // last line is still open and needs closing before the key is appended.
    const std::string want =
        "#!/bin/sh\n"
        "# keyferry: install the public key of the SFTP client on this machine.\n"
        "# Run it with:  sh install_key.sh\n"
        "set -eu\n"
        "mkdir -p \"$HOME/.ssh\"\n"
        "chmod 700 \"$HOME/.ssh\"\n"
        "touch \"$HOME/.ssh/authorized_keys\"\n"
        "if grep -qxF 'ssh-rsa AAAAB3NzaC1yc2E nina@pc' \"$HOME/.ssh/authorized_keys\"; then\n"
        "  echo 'keyferry: the key is already installed'\n"
        "else\n"
        "  if [ -s \"$HOME/.ssh/authorized_keys\" ] && [ -n \"$(tail -c 1 "
        "\"$HOME/.ssh/authorized_keys\")\" ]; then\n"
        "    echo >> \"$HOME/.ssh/authorized_keys\"\n"
        "  fi\n"
        "  printf '%s\\n' 'ssh-rsa AAAAB3NzaC1yc2E nina@pc' >> \"$HOME/.ssh/authorized_keys\"\n"
        "  echo 'keyferry: key installed'\n"
        "fi\n"
        "chmod 600 \"$HOME/.ssh/authorized_keys\"\n"
        "echo \"keyferry: authorized_keys now has $(wc -l < \"$HOME/.ssh/authorized_keys\") "
        "line(s)\"\n";
    EXPECT_EQ(installKeyScript("ssh-rsa AAAAB3NzaC1yc2E nina@pc"), want);
}

// Inside single quotes the shell has no escape character, so a quote in the key has to end the
// string, appear as \' and start a new one. For nina's this gives 'nina'\''s'. A quote at the very
// end of the key leaves an empty pair behind it, which is why the expected text ends in \'''.
TEST(InstallKeyScript, QuotesAreClosedEscapedAndReopened) {
    const std::string s = installKeyScript("ssh-rsa AAAA nina's 'pc'");
    const std::string k = "'ssh-rsa AAAA nina'\\''s '\\''pc'\\'''";
    // The key stands in the script twice, in the search and in the write. Both need the same
    // quoting, or the script would look for a different line from the one it adds.
    EXPECT_NE(s.find("if grep -qxF " + k + " \"$HOME"), std::string::npos) << s;
    EXPECT_NE(s.find("  printf '%s\\n' " + k + " >> \"$HOME"), std::string::npos) << s;
}

#ifndef _WIN32

// Gives the shells present on this machine in the order of the list, so front() is /bin/sh where
// that exists. The result can be empty, and callers must test for that before they use front().
std::vector<std::string> shells() {
    std::vector<std::string> out;
    for (const char* p : {"/bin/sh", "/bin/dash", "/usr/bin/dash", "/bin/bash"}) {
        // With an error_code, exists() returns false on a failure instead of throwing, so a path
        // that cannot be examined counts as absent.
        std::error_code ec;
        if (!fs::exists(p, ec)) continue;
        // /bin/dash and /usr/bin/dash are often the same program.
        if (std::string(p) == "/usr/bin/dash" && fs::exists("/bin/dash", ec)) continue;
        out.push_back(p);
    }
    return out;
}

fs::perms permsOf(const std::string& path) {
    // The mask keeps the set-user-id, set-group-id and sticky bits along with the nine access
    // bits, so a comparison with owner_all also fails when one of those is set.
    return fs::status(u8path(path)).permissions() & fs::perms::mask;
}

// Each test gets its own temporary folder, and each call of prepare() with a new name gets its own
// subfolder in it. Runs therefore share no authorized_keys file unless a test passes the same work
// folder to run() again.
class InstallKeyRun : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = *makeTempDir("keyferry-installkey-*"); }
    void TearDown() override { removeAll(dir_); }

    // Writes the script for key into a fresh folder whose home is empty, the
    // way the remote machine gets it.
    std::string prepare(const std::string& name, const std::string& key) {
        const std::string work = joinPath(dir_, name);
        // EXPECT is used here because ASSERT returns without a value and does not compile in a
        // function that returns a string. After a failure the path is still returned and the run
        // that follows fails as well.
        EXPECT_TRUE(mkdirAll(joinPath(work, "home")));
        EXPECT_TRUE(writeFile(joinPath(work, "install_key.sh"), installKeyScript(key)));
        return work;
    }

    static ProcessResult run(const std::string& shell, const std::string& work) {
        ProcessSpec spec;
        spec.program = shell;
        spec.args = {joinPath(work, "install_key.sh")};
        // The script builds its paths from $HOME, so this setting is what keeps it inside the test
        // folder and away from the authorized_keys of whoever runs the tests.
        spec.env = {"HOME=" + joinPath(work, "home")};
        auto r = runProcess(spec);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        // A shell that could not be started is reported as exit code -1. The callers expect 0, so
        // they fail with a message instead of reading a result that is not there.
        return r ? *r : ProcessResult{-1, "", "", std::nullopt};
    }

    std::string dir_;
};

TEST_F(InstallKeyRun, AddsTheKeyOnceWithTightPermissions) {
    const auto list = shells();
    if (list.empty()) GTEST_SKIP() << "no POSIX shell here";
    // The second key has a single quote, which tests the quoting. The third has a backslash, a
    // variable, a command in backquotes and double quotes, which must reach the file as plain
    // characters without being expanded.
    const std::string keys[] = {
        "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC7 nina@pc",
        "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC7 nina's laptop",
        // A Windows login in the comment: dash's echo would break it at \n.
        "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC7 CORP\\nina@PC \\c $HOME `id` \"x\"",
    };
    // Counts across both loops, so that each pair of shell and key starts with an empty home. With
    // two shells and three keys the folders are run0 to run5.
    int n = 0;
    for (const auto& shell : list) {
        for (const auto& key : keys) {
            SCOPED_TRACE(shell + ": " + key);
            const std::string work = prepare("run" + std::to_string(n++), key);
            const std::string ssh = joinPath(joinPath(work, "home"), ".ssh");
            const std::string ak = joinPath(ssh, "authorized_keys");

            // The home has no .ssh folder yet, so this run also covers the creation of the folder
            // and of the file.
            const ProcessResult first = run(shell, work);
            EXPECT_EQ(first.exitCode, 0) << first.err;
            EXPECT_EQ(first.out,
                      "keyferry: key installed\nkeyferry: authorized_keys now has 1 line(s)\n");
            EXPECT_EQ(readFile(ak).value_or(""), key + "\n");

            // The same work folder is used again, so the script now meets its own result. It must
            // recognise the key and leave the file as it is, which makes a repeated run harmless.
            const ProcessResult second = run(shell, work);
            EXPECT_EQ(second.exitCode, 0) << second.err;
            EXPECT_EQ(second.out,
                      "keyferry: the key is already installed\n"
                      "keyferry: authorized_keys now has 1 line(s)\n");
            EXPECT_EQ(readFile(ak).value_or(""), key + "\n");

            // These are modes 0700 and 0600. They are compared exactly, so an extra bit for the
            // group or for others fails the test.
            EXPECT_EQ(permsOf(ssh), fs::perms::owner_all);
            EXPECT_EQ(permsOf(ak), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST_F(InstallKeyRun, AddsTheMissingLineFeedAndTellsPrefixesApart) {
    const auto list = shells();
    if (list.empty()) GTEST_SKIP() << "no POSIX shell here";
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 nina@pc";
    // The first case needs a line feed added before the key, or both keys would run together on
    // one line. In the second the key is only the start of a longer line, which a search without
    // -x would take for a match. In the third grep finds the key although its line is not closed,
    // so the file must stay unchanged to the byte.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        const char* said;
    } cases[] = {
        {"no final line feed", "ssh-rsa AAAAB3NzaC1yc2E other@host",
         "ssh-rsa AAAAB3NzaC1yc2E other@host\n" + key + "\n", "keyferry: key installed\n"},
        {"a longer line holding the key", key + "2\n", key + "2\n" + key + "\n",
         "keyferry: key installed\n"},
        {"already there without a final line feed", key, key,
         "keyferry: the key is already installed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string work = prepare(std::string("lf-") + c.name, key);
        const std::string ssh = joinPath(joinPath(work, "home"), ".ssh");
        const std::string ak = joinPath(ssh, "authorized_keys");
        // The folder and the file have to exist before the run, since the cases are about what the
        // script does with content it finds.
        ASSERT_TRUE(mkdirAll(ssh, 0700));
        ASSERT_TRUE(writeFile(ak, c.before, 0600));
        const ProcessResult r = run(list.front(), work);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Only the start of the output is compared, because the line count after it differs. wc -l
        // counts line feeds: the first two cases end with 2, the third with 0.
        EXPECT_EQ(r.out.substr(0, std::string(c.said).size()), c.said);
        EXPECT_EQ(readFile(ak).value_or(""), c.after);
    }
}

TEST_F(InstallKeyRun, KeepsOtherKeysAndTightensLoosePermissions) {
    const auto list = shells();
    if (list.empty()) GTEST_SKIP() << "no POSIX shell here";
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 nina@pc";
    const std::string other = "ssh-rsa AAAAB3NzaC1yc2E other@host\n";
    const std::string work = prepare("existing", key);
    const std::string ssh = joinPath(joinPath(work, "home"), ".ssh");
    const std::string ak = joinPath(ssh, "authorized_keys");
    ASSERT_TRUE(mkdirAll(ssh, 0755));
    ASSERT_TRUE(writeFile(ak, other, 0644));
    // The mode given at creation is narrowed by the umask. Under umask 077 the folder would
    // already be 0700 and the test would prove nothing, so the loose modes are set again
    // explicitly.
    fs::permissions(u8path(ssh), fs::perms(0755));
    fs::permissions(u8path(ak), fs::perms(0644));

    const ProcessResult r = run(list.front(), work);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "keyferry: key installed\nkeyferry: authorized_keys now has 2 line(s)\n");
    // The older key must keep its place and the new one must follow it, since the script appends
    // and does not rewrite the file.
    EXPECT_EQ(readFile(ak).value_or(""), other + key + "\n");
    EXPECT_EQ(permsOf(ssh), fs::perms::owner_all);
    EXPECT_EQ(permsOf(ak), fs::perms::owner_read | fs::perms::owner_write);
}

#else

TEST(InstallKeyRun, NeedsAPosixShell) {
    GTEST_SKIP() << "the script is run by sh on the remote machine; no sh here";
}

#endif

// ---- page helpers ----

TEST(SftpPage, RemoteNameOr) {
    // The typed name wins once the blanks around it are removed. A name made only of blanks counts
    // as not given, and the last part of the local path is used.
    const struct {
        std::string local, name, want;
    } cases[] = {
        {"/data/report.txt", "", "report.txt"},
        {"/data/report.txt", "  \t", "report.txt"},
        {"/data/report.txt", " other.bin ", "other.bin"},
        {"report.txt", "", "report.txt"},
#ifdef _WIN32
        {"C:\\data\\report.txt", "", "report.txt"},
        {"C:report.txt", "", "report.txt"},
#else
        // A backslash is an ordinary character in a POSIX name.
        {"C:\\data\\report.txt", "", "C:\\data\\report.txt"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(remoteNameOr(c.local, c.name), c.want) << c.local;
}

// The text is cut at the first line feed, except when that is the very first character. Cutting
// there would leave nothing to show, so the message then comes back whole.
TEST(SftpPage, ShortError) {
    const struct {
        std::optional<Error> err;
        std::string want;
    } cases[] = {
        {std::nullopt, ""},
        {Error("connection refused"), "connection refused"},
        {Error("first line\nsecond line\nthird"), "first line"},
        {Error("\nthe text starts with a line feed"), "\nthe text starts with a line feed"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortError(c.err), c.want);
}

// A password takes precedence over a key file, even when both are given. A password of blanks
// counts as none, so the third case names the key.
TEST(SftpPage, KeyNote) {
    const struct {
        std::string password, key, want;
    } cases[] = {
        {"secret", "",
         " - the password was handed over by the askpass program, so no key is needed"},
        {"secret", "keys\\keyferry_rsa",
         " - the password was handed over by the askpass program, so no key is needed"},
        {"   ", "keys\\keyferry_rsa", " with keys\\keyferry_rsa"},
        {"", "C:\\keys\\id_rsa", " with C:\\keys\\id_rsa"},
        {"", "", " (no key file was given, so ssh used its own keys or the agent)"},
    };
    for (const auto& c : cases) {
        openssh::Target t;
        t.Password = c.password;
        t.KeyFile = c.key;
        EXPECT_EQ(keyNote(t), c.want) << quote(c.password) << " " << c.key;
    }
}

TEST(SftpPage, KeygenArgs) {
    const std::vector<std::string> current = {"-q", "-t", "rsa", "-b", "3072", "-N", "", "-f", "K"};
    const std::vector<std::string> old = {"-q",  "-t", "rsa", "-b", "2048", "-m",
                                          "PEM", "-N", "",    "-f", "K"};
    // A major version of 0 means unknown and is treated like a current client. Version 6.6 gets
    // 2048 bits and the PEM format, while 7.0 is the first version in the table to get the current
    // arguments again.
    const struct {
        int64_t major, minor;
        const std::vector<std::string>& want;
    } cases[] = {
        {0, 0, current},  // version unknown
        {6, 6, old},
        {7, 0, current},
        {9, 5, current},
    };
    for (const auto& c : cases) {
        openssh::Client cl;
        cl.Major = c.major;
        cl.Minor = c.minor;
        EXPECT_EQ(keygenArgs(cl, "K"), c.want) << c.major << "." << c.minor;
    }
}

TEST(SftpPage, HostDescription) {
    // Without a known version nothing can be said about OpenSSH, so major 0 gives the bare name
    // although builtIn is false there.
    const struct {
        const char* name;
        int64_t major;
        bool builtIn;
        std::string want;
    } cases[] = {
        {"Windows 11", 10, true, "Windows 11 (brings its own OpenSSH)"},
        {"Windows 7 / Server 2008 R2", 6, false,
         "Windows 7 / Server 2008 R2 (no OpenSSH of its own)"},
        {"Windows (version unknown)", 0, false, "Windows (version unknown)"},
    };
    for (const auto& c : cases) {
        openssh::OSInfo os;
        os.Name = c.name;
        os.Major = c.major;
        os.BuiltInOpenSSH = c.builtIn;
        EXPECT_EQ(hostDescription(os), c.want);
    }
}

TEST(SftpPage, ShownRemotePath) {
    // Blanks around the folder are removed, its backslashes become slashes and a slash at its end
    // is not doubled. Without a folder the path starts at ~. The file name is not converted: on
    // POSIX the backslashes of the last case stay in it.
    const struct {
        std::string local, dir, name, want;
    } cases[] = {
        {"/data/report.txt", "", "", "~/report.txt"},
        {"/data/report.txt", " /srv/in/ ", "", "/srv/in/report.txt"},
        {"/data/report.txt", "\\srv\\in", "x.bin", "/srv/in/x.bin"},
        {"/data/report.txt", "", " out.txt ", "~/out.txt"},
#ifdef _WIN32
        {"C:\\data\\report.txt", "", "", "~/report.txt"},
#else
        {"C:\\data\\report.txt", "", "", "~/C:\\data\\report.txt"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownRemotePath(c.local, c.dir, c.name), c.want)
            << c.local << " " << c.dir << " " << c.name;
}

TEST(SftpPage, SettingsSavedLine) {
    EXPECT_EQ(settingsSavedLine("", "", ""),
              "SFTP settings saved (OpenSSH: (default), key: (default), folder: (default)).");
    EXPECT_EQ(settingsSavedLine("C:\\OpenSSH", "keys\\keyferry_rsa", "/tmp"),
              "SFTP settings saved (OpenSSH: C:\\OpenSSH, key: keys\\keyferry_rsa, folder: /tmp).");
}

// ---- the help texts ----

struct HelpCase {
    const char* name;
    // A reference, so copying a HelpCase does not copy the lines. The vector it is bound to must
    // outlive the case.
    const std::vector<std::string>& lines;
    std::string text;
    // Written out by hand, so adding or removing a help line means changing this number as well.
    size_t count;
    std::vector<std::string> headings;
};

std::vector<HelpCase> helpCases() {
    return {
        {"typing page",
         helpLines(),
         helpText(),
         108,
         {"What this program does", "How to use it", "What is typed", "Two routes",
          "Self extracting payloads", "Checking the result", "Watching the remote screen",
          "Things that break a keyboard upload", "Rehearsal without a VNC viewer"}},
        {"SFTP page",
         sftpHelpLines(),
         sftpHelpText(),
         148,
         {"When to use this page", "The page", "More settings contains", "Options",
          "What the buttons do", "In More settings, in more detail",
          "An old client, and the one thing that really blocks it", "What \"verified\" means",
          "The same thing from a script"}},
    };
}

TEST(HelpTexts, LineCountAndWidth) {
    for (const auto& h : helpCases()) {
        EXPECT_EQ(h.lines.size(), h.count) << h.name;
        for (const auto& line : h.lines) {
            // size() counts bytes, so a character outside ASCII uses up more than one of the 80.
            EXPECT_LE(line.size(), 80u) << h.name << ": " << line;
            EXPECT_EQ(line.find_first_of("\r\n\t"), std::string::npos) << h.name << ": " << line;
        }
    }
}

TEST(HelpTexts, HeadingsInOrderEachOpeningASection) {
    for (const auto& h : helpCases()) {
        size_t from = 0;
        for (const auto& heading : h.headings) {
            // The search starts behind the previous heading, so a heading that is present but out
            // of order is not found.
            const auto it = std::find(h.lines.begin() + long(from), h.lines.end(), heading);
            ASSERT_NE(it, h.lines.end()) << h.name << ": " << heading;
            const auto at = size_t(it - h.lines.begin());
            if (at > 0) {
                EXPECT_EQ(h.lines[at - 1], "") << h.name << ": " << heading;
            }
            ASSERT_LT(at + 1, h.lines.size()) << h.name << ": " << heading;
            EXPECT_EQ(h.lines[at + 1], "") << h.name << ": " << heading;
            from = at + 1;
        }
        EXPECT_EQ(h.lines.front(), h.headings.front()) << h.name;
    }
}

TEST(HelpTexts, JoinedWithCarriageReturnAndLineFeed) {
    for (const auto& h : helpCases()) {
        EXPECT_EQ(h.text, join(h.lines, "\r\n")) << h.name;
        size_t crlf = 0;
        for (size_t i = 0; i < h.text.size(); ++i) {
            if (h.text[i] != '\n') continue;
            // Stops the test before i - 1 can wrap around on a text that begins with a line feed.
            ASSERT_GT(i, 0u) << h.name;
            EXPECT_EQ(h.text[i - 1], '\r') << h.name << " at " << i;
            ++crlf;
        }
        // Line ends stand between the lines and not after the last one, so 108 lines give 107 of
        // them.
        EXPECT_EQ(crlf, h.count - 1) << h.name;
    }
}

}  // namespace
}  // namespace kf::keyferry
