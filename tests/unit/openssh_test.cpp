// The OpenSSH client support: Windows version, search list, version text,
// descriptions, command lines and failure diagnosis.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/sys.h"
#include "openssh/internal.h"
#include "openssh/openssh.h"

namespace kf::openssh {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The three numbers compare in order, major before minor before build, so 10.1 build 0 passes
// although its build is far below 17763. Build 17762 of 10.0 is the last to fail, and 0.0.0 must
// come out as having no client of its own.
TEST(HostOS, BuiltInOpenSSHStartsAtBuild17763) {
    struct Case {
        int64_t major, minor, build;
        bool want;
    } cases[] = {{10, 0, 17763, true}, {10, 0, 17762, false}, {10, 1, 0, true},
                 {11, 0, 0, true},     {6, 3, 9600, false},   {0, 0, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(hasBuiltInOpenSSH(c.major, c.minor, c.build), c.want)
            << c.major << "." << c.minor << "." << c.build;
}

// Rows sit on both sides of a threshold: 21999 is still Windows 10, 22000 is past it. A 10.0 whose
// build is too low, such as 9999, falls through to the 8.1 name instead of stopping at the major
// number. The server flag picks another name for the 10.0 rows, while 6.3 has one name that covers
// both editions.
TEST(HostOS, NamesFollowTheFirstThresholdReached) {
    struct Case {
        int64_t major, minor, build;
        bool server;
        const char* want;
    } cases[] = {
        {10, 0, 22631, false, "Windows 11"},
        {10, 0, 22000, true, "Windows Server 2025 or later"},
        {10, 0, 21999, false, "Windows 10"},
        {10, 0, 17763, true, "Windows Server 2016-2022"},
        {10, 0, 9999, false, "Windows 8.1 / Server 2012 R2"},
        {6, 3, 0, true, "Windows 8.1 / Server 2012 R2"},
        {6, 2, 9200, false, "Windows 8 / Server 2012"},
        {6, 1, 7601, false, "Windows 7 / Server 2008 R2"},
        {6, 0, 6002, false, "Windows Vista / Server 2008"},
        {5, 1, 2600, false, "Windows"},
    };
    for (const auto& c : cases) {
        // The name is left empty, so the expected text can only come from the numbers and the
        // server flag.
        OSInfo os{"", c.major, c.minor, c.build, c.server, false};
        EXPECT_EQ(windowsName(os), c.want) << c.major << "." << c.minor << "." << c.build;
    }
}

// The stored name is printed as it is and the note after it comes from the last flag. With version
// 0.0.0 that flag is false as well, but no note may follow: an unknown system must not be reported
// as lacking OpenSSH.
TEST(HostOS, StringNamesTheOwnOpenSSHOnlyWhenTheVersionIsKnown) {
    EXPECT_EQ((OSInfo{"Windows 11", 10, 0, 22631, false, true}.String()),
              "Windows 11 (brings its own OpenSSH)");
    EXPECT_EQ((OSInfo{"Windows 7 / Server 2008 R2", 6, 1, 7601, false, false}.String()),
              "Windows 7 / Server 2008 R2 (no OpenSSH of its own)");
    EXPECT_EQ((OSInfo{"Windows (version unknown)", 0, 0, 0, false, false}.String()),
              "Windows (version unknown)");
}

// The cleaning works on the text alone, so none of these folders has to exist. A rooted path drops
// a ".." that would climb above its root, which is why "C:\.." gives "C:\". A relative path keeps
// it: in "a/../../b" the first ".." cancels "a", the second has nothing left to cancel, and "../b"
// remains.
TEST(Paths, CleanResolvesDotsAndSeparators) {
    struct Case {
        bool windows;
        const char* in;
        const char* want;
    } cases[] = {
        {true, "C:\\Tools\\\\OpenSSH\\.\\bin\\", "C:\\Tools\\OpenSSH\\bin"},
        {true, "C:/Tools/kf/../OpenSSH", "C:\\Tools\\OpenSSH"},
        {true, "C:\\..", "C:\\"},
        {true, "\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
        {true, "", "."},
        {false, "/opt//kf/./bin/", "/opt/kf/bin"},
        {false, "/opt/kf/..", "/opt"},
        {false, "a/../../b", "../b"},
        {false, "/..", "/"},
    };
    for (const auto& c : cases) {
        // The style comes from the row and not from the host, so the Windows rows are checked on
        // POSIX systems too, and the other way round.
        const auto style = c.windows ? windowsPathStyle() : posixPathStyle();
        EXPECT_EQ(cleanPath(c.in, style), c.want) << c.in;
    }
}

// The same folders are listed in two orders: the Windows folder leads when the system brings a
// client and trails when it does not. The order matters to whoever takes the first usable folder.
TEST(SearchDirs, OrderDependsOnTheBuiltInClient) {
    const auto w = windowsPathStyle();
    const OSInfo with{"Windows 11", 10, 0, 22631, false, true};
    const OSInfo without{"Windows 7", 6, 1, 7601, false, false};
    // Folder and kind are joined into one string, so a single comparison checks the order, the
    // path and the label together. PATH is passed empty to keep its entries out of these lists.
    auto dirs = [&](const OSInfo& os, const std::string& root) {
        std::vector<std::string> out;
        for (const auto& c : searchDirs("C:\\kf", os, root, "", w))
            out.push_back(c.dir + "|" + c.kind);
        return out;
    };
    const std::vector<std::string> program = {
        "C:\\kf\\OpenSSH\\bin|program folder", "C:\\kf\\OpenSSH|program folder",
        "C:\\kf\\ssh|program folder",          "C:\\kf\\bin|program folder",
        "C:\\kf|next to the program",          "C:\\|folder above the program"};
    // Built from the Windows root given to searchDirs, here "C:\Windows", with System32\OpenSSH
    // appended.
    const std::string windows = "C:\\Windows\\System32\\OpenSSH|Windows";

    std::vector<std::string> first = {windows};
    first.insert(first.end(), program.begin(), program.end());
    EXPECT_THAT(dirs(with, "C:\\Windows"), ElementsAreArray(first));
    std::vector<std::string> last = program;
    last.push_back(windows);
    EXPECT_THAT(dirs(without, "C:\\Windows"), ElementsAreArray(last));
    // Without a Windows root there is no folder to build, so the entry is left out even though the
    // flag says the system has a client.
    EXPECT_THAT(dirs(with, ""), ElementsAreArray(program));
}

// Windows paths are compared without regard to case and after cleaning. Of the four PATH entries,
// "c:\kf\openssh\BIN\" repeats a program folder, the empty one is skipped, and the system32 one
// repeats the Windows folder. Only D:\tools is new, and the repeated folders keep the spelling and
// kind they were first listed with.
TEST(SearchDirs, EachFolderIsListedOnceWithItsFirstKind) {
    const OSInfo os{"Windows 11", 10, 0, 22631, false, true};
    const auto got = searchDirs("C:\\kf\\OpenSSH", os, "C:\\Windows",
                                "c:\\kf\\openssh\\BIN\\;;C:\\WINDOWS\\system32\\openssh;D:\\tools",
                                windowsPathStyle());
    std::vector<std::string> flat;
    for (const auto& c : got) flat.push_back(c.dir + "|" + c.kind);
    EXPECT_THAT(flat, ElementsAre("C:\\Windows\\System32\\OpenSSH|Windows",
                                  "C:\\kf\\OpenSSH\\OpenSSH\\bin|program folder",
                                  "C:\\kf\\OpenSSH\\OpenSSH|program folder",
                                  "C:\\kf\\OpenSSH\\ssh|program folder",
                                  "C:\\kf\\OpenSSH\\bin|program folder",
                                  "C:\\kf\\OpenSSH|next to the program",
                                  "C:\\kf|folder above the program", "D:\\tools|PATH"));

    // On POSIX names keep their case and PATH is split at ':'.
    const auto posix =
        searchDirs("/opt/kf", OSInfo{}, "", "/usr/bin:/opt/kf/bin/:/USR/bin", posixPathStyle());
    // The size is asserted first because the lines below index up to 8. Entries 7 and 8 are the
    // two spellings of /usr/bin, which count as different folders here; /opt/kf/bin/ stood between
    // them in PATH and adds no entry there.
    ASSERT_EQ(posix.size(), 9u);
    EXPECT_EQ(posix[1].dir, "/opt/kf/openssh/bin");
    EXPECT_EQ(posix[7].dir + "|" + posix[7].kind, "/usr/bin|PATH");
    EXPECT_EQ(posix[8].dir + "|" + posix[8].kind, "/USR/bin|PATH");
}

// On a match the text is cut to the version token, dropping the library name after it. Otherwise
// the whole trimmed output is kept and the numbers stay 0. "OpenSSH 9.5" is such a case, because a
// space stands where the pattern needs an underscore.
TEST(Version, ParsesThePatternOrKeepsTheText) {
    struct Case {
        const char* out;
        const char* text;
        int64_t major, minor;
        bool modern, old;
    } cases[] = {
        {"OpenSSH_for_Windows_7.7p1, LibreSSL 2.6.5\r\n", "OpenSSH_for_Windows_7.7p1", 7, 7, true,
         false},
        {"OpenSSH_for_Windows_8.1p1, LibreSSL 3.0.2", "OpenSSH_for_Windows_8.1p1", 8, 1, true,
         false},
        {"OpenSSH_9.5p1, OpenSSL 3.0.11", "OpenSSH_9.5p1", 9, 5, true, false},
        {"OpenSSH_6.9p1 Ubuntu", "OpenSSH_6.9p1", 6, 9, false, true},
        {"OpenSSH_7.0", "OpenSSH_7.0", 7, 0, true, false},
        {"  dropbear v2022.83\n", "dropbear v2022.83", 0, 0, false, false},
        {"OpenSSH 9.5", "OpenSSH 9.5", 0, 0, false, false},
    };
    for (const auto& c : cases) {
        const VersionInfo v = ParseVersion(c.out);
        EXPECT_EQ(v.text, c.text);
        // Only the two numbers are copied, so Modern and Old are judged by them alone. The line
        // runs between 6.9 and 7.0, and 0.0 must be neither: code that tests only one of the two
        // has to decide what an unknown version means.
        Client cl;
        cl.Major = v.major;
        cl.Minor = v.minor;
        EXPECT_EQ(v.major, c.major) << c.out;
        EXPECT_EQ(v.minor, c.minor) << c.out;
        EXPECT_EQ(cl.Modern(), c.modern) << c.out;
        EXPECT_EQ(cl.Old(), c.old) << c.out;
    }
}

TEST(Describe, LongAndShortForms) {
    // The fields are set by position, so adding or reordering members of Client shifts the values
    // here and in the two clients below.
    Client modern{"C:\\W\\OpenSSH",
                  "",
                  "",
                  "",
                  "",
                  "OpenSSH_for_Windows_8.1p1",
                  8,
                  1,
                  "the folder Windows keeps its own OpenSSH in",
                  "the one Windows brings"};
    EXPECT_EQ(modern.Describe(),
              "OpenSSH_for_Windows_8.1p1 (C:\\W\\OpenSSH), from the folder Windows keeps its own "
              "OpenSSH in");
    EXPECT_EQ(modern.Short(), "OpenSSH_for_Windows_8.1p1 (the one Windows brings)");

    // Version 6.6 counts as old, which adds the long warning to Describe and the short note to
    // Short.
    Client old{"C:\\kf",
               "",
               "",
               "",
               "",
               "OpenSSH_6.6p1",
               6,
               6,
               "next to the program",
               "next to the program"};
    EXPECT_EQ(old.Describe(),
              "OpenSSH_6.6p1 (C:\\kf), from next to the program - this client is from before 2014 "
              "and cannot talk to a current sshd unless the server re-enables its algorithms");
    EXPECT_EQ(old.Short(), "OpenSSH_6.6p1 (next to the program) - old client");
    // Without a short origin the result is the bare version text: the note about the old client
    // goes along with the parentheses.
    old.OriginShort = "";
    EXPECT_EQ(old.Short(), "OpenSSH_6.6p1");

    // An empty version text selects the "version unknown" wording in both forms. Describe still
    // names the folder and the origin, while Short has no origin to show.
    Client unknown{"C:\\kf", "", "", "", "", "", 0, 0, "the program folder", ""};
    EXPECT_EQ(unknown.Describe(), "OpenSSH in C:\\kf (the program folder), version unknown");
    EXPECT_EQ(unknown.Short(), "OpenSSH (version unknown)");
    // A client of unknown version gets 60 seconds, twice what the 8.1 client gets. CommonArgs
    // gives such a client no ConnectTimeout either, so this limit has to cover a slow connection.
    EXPECT_EQ(unknown.Timeout(), std::chrono::seconds(60));
    EXPECT_EQ(modern.Timeout(), std::chrono::seconds(30));
}

// While nothing is found, each folder outside PATH is listed with its reason, but the misses in
// PATH shrink to one line with their count. The twelve made here therefore add one line, not
// twelve.
TEST(Describe, CandidateLinesSummarisePATH) {
    std::vector<Candidate> none = {
        {"C:\\kf\\OpenSSH\\bin", "program folder", false, "no ssh.exe, sftp.exe or scp.exe here"}};
    for (int i = 0; i < 12; ++i) none.push_back({"D:\\p" + std::to_string(i), "PATH", false, "x"});
    EXPECT_THAT(DescribeCandidates(none),
                ElementsAre("not here  C:\\kf\\OpenSSH\\bin: no ssh.exe, sftp.exe or scp.exe here",
                            "not here 12 folders of PATH were searched too"));

    // Once a client is found the misses in PATH are not mentioned at all, so D:\a disappears,
    // while the miss outside PATH stays. A hit in PATH is marked as such and its description is
    // left out.
    const std::vector<Candidate> found = {{"C:\\kf", "next to the program", false, "r"},
                                          {"D:\\a", "PATH", false, "r"},
                                          {"D:\\b", "PATH", true, "desc"}};
    EXPECT_THAT(DescribeCandidates(found),
                ElementsAre("not here  C:\\kf: r", "found    D:\\b (in PATH)"));
    // A hit outside PATH shows its description instead.
    EXPECT_THAT(DescribeCandidates({{"W", "Windows", true, "desc"}}),
                ElementsAre("found     W: desc"));
}

// Sets nothing but the version numbers, which the argument lists depend on. The pair 0, 0 stands
// for a client whose version could not be read.
Client clientOf(int64_t major, int64_t minor) {
    Client c;
    c.Major = major;
    c.Minor = minor;
    return c;
}

// Options a client does not know make it stop with an error, so each group is added only from the
// version that understands it. The lists are compared whole and in order, so an extra or moved
// option fails the test.
TEST(CommandLines, CommonArgsFollowTheClientsAge) {
    Target key;
    key.KeyFile = "C:\\k\\id";
    key.IdentityOnly = true;
    key.Port = 22;
    // Port 22 is the default and adds no option. Without a password BatchMode is set, so the
    // client fails instead of waiting at a prompt nobody answers. Version 8.1 knows accept-new,
    // which takes the key of a new host but still refuses a changed one.
    EXPECT_THAT(clientOf(8, 1).CommonArgs(key),
                ElementsAre("-o", "ConnectTimeout=20", "-o", "ServerAliveInterval=15", "-o",
                            "ServerAliveCountMax=3", "-o", "PreferredAuthentications=publickey",
                            "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                            "StrictHostKeyChecking=accept-new", "-i", "C:\\k\\id"));

    // BatchMode must be missing from all three password lists, since it turns password prompts
    // off.
    Target pw;
    pw.Password = "s";
    pw.LegacyAlgorithms = true;
    // Legacy algorithms are asked for, yet 6.6 gets none of them: the "+" form that adds to the
    // defaults came with 7.0. The unknown version below is treated just as cautiously.
    EXPECT_THAT(clientOf(6, 6).CommonArgs(pw), ElementsAre("-o", "StrictHostKeyChecking=no"));
    EXPECT_THAT(clientOf(0, 0).CommonArgs(pw), ElementsAre("-o", "StrictHostKeyChecking=no"));
    // 7.5 lies between two limits: new enough for the timeouts and the "+" lists, too old for
    // accept-new, so it falls back to "no". A single password prompt makes a wrong password fail
    // at once instead of being asked for again.
    EXPECT_THAT(
        clientOf(7, 5).CommonArgs(pw),
        ElementsAre("-o", "ConnectTimeout=20", "-o", "ServerAliveInterval=15", "-o",
                    "ServerAliveCountMax=3", "-o",
                    "PreferredAuthentications=password,keyboard-interactive", "-o",
                    "NumberOfPasswordPrompts=1", "-o", "StrictHostKeyChecking=no", "-o",
                    "KexAlgorithms=+diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,"
                    "diffie-hellman-group-exchange-sha1",
                    "-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedKeyTypes=+ssh-rsa",
                    "-o", "MACs=+hmac-sha1,hmac-md5", "-o", "Ciphers=+aes128-cbc,3des-cbc"));

    // Extra options are trimmed and blank ones dropped, so three entries give two options. They
    // come last, and ssh keeps the first value it gets for most options, so an extra one rarely
    // replaces one set before it.
    Target rest;
    rest.Port = 2222;
    rest.StrictHostKey = true;
    rest.KnownHosts = "kh";
    rest.ExtraOptions = {"  ", " A=1 ", "B=2"};
    EXPECT_THAT(clientOf(6, 6).CommonArgs(rest),
                ElementsAre("-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                            "UserKnownHostsFile=kh", "-o", "Port=2222", "-o", "A=1", "-o", "B=2"));
    // Port 0 means that no port was chosen and must not reach the command line.
    rest.Port = 0;
    EXPECT_THAT(clientOf(6, 6).CommonArgs(rest), ::testing::Not(::testing::Contains("Port=0")));
}

// A single credential limits the client to its own methods, so no attempts are spent on the
// others. With neither given, all methods stay open, as when both are.
TEST(CommandLines, AuthenticationOrder) {
    EXPECT_EQ(authenticationOrder("k", ""), "publickey");
    EXPECT_EQ(authenticationOrder("", "p"), "password,keyboard-interactive");
    EXPECT_EQ(authenticationOrder("k", "p"), "publickey,password,keyboard-interactive");
    EXPECT_EQ(authenticationOrder("", ""), "publickey,password,keyboard-interactive");
}

// The common options come before the operands, because the destination ends the options of ssh.
// Paths with spaces and the remote command are each one argument and carry no quotes for the local
// side.
TEST(CommandLines, ProgramTails) {
    const Client c = clientOf(6, 6);
    Target t;
    t.Host = "h";
    t.User = "u";
    EXPECT_THAT(c.SFTPArgs("b.sftp", t), ElementsAre("-b", "b.sftp", "-o", "BatchMode=yes", "-o",
                                                     "StrictHostKeyChecking=no", "u@h"));
    EXPECT_THAT(c.SCPArgs("C:\\a b", "/tmp/f", t),
                ElementsAre("-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "C:\\a b",
                            "u@h:/tmp/f"));
    EXPECT_THAT(c.SSHArgs("md5sum '/tmp/f'", t),
                ElementsAre("-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "u@h",
                            "md5sum '/tmp/f'"));
    t.User = "";
    EXPECT_EQ(t.Destination(), "h");
    // A password of blanks only counts as none.
    t.Password = "  ";
    EXPECT_FALSE(t.UsesPassword());
}

// These texts are read by another program, scp, a remote shell or the sftp batch reader, and each
// has its own quoting rules. An IPv6 address needs brackets because scp takes the first colon as
// the end of the host; brackets already there are not doubled.
TEST(CommandLines, RemoteTexts) {
    EXPECT_EQ(RemoteSpec("root", "fe80::1", "/tmp/f"), "root@[fe80::1]:/tmp/f");
    EXPECT_EQ(RemoteSpec("root", "[fe80::1]", "/tmp/f"), "root@[fe80::1]:/tmp/f");
    EXPECT_EQ(RemoteSpec("", "h", "f"), "h:f");

    // The two bytes of the accented letter become one underscore, not two. The flag tells whether
    // the name survived as it was, which also holds for an empty name.
    struct Case {
        const char* in;
        const char* out;
        bool unchanged;
    } names[] = {{"a b\xc3\xa9.txt", "a_b_.txt", false},
                 {"A-z_0.9+,x", "A-z_0.9+,x", true},
                 {"a/b:c@d=e~f'g", "a_b_c_d_e_f_g", false},
                 {"", "", true}};
    for (const auto& c : names) {
        const SafeName s = SafeRemoteName(c.in);
        EXPECT_EQ(s.name, c.out);
        EXPECT_EQ(s.unchanged, c.unchanged) << c.in;
    }

    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote is added and the text is opened again. An empty string still gives '' so that the
    // shell sees an argument.
    EXPECT_EQ(RemoteQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(RemoteQuote(""), "''");
    // Only a plain login name after the tilde reaches the shell unquoted.
    const std::pair<std::string, std::string> paths[] = {
        {"/tmp/a b", "'/tmp/a b'"},
        {"~bob/x y/z", "~bob/'x y/z'"},
        {"~bob", "~bob/"},
        {"~b.o_b-1/f", "~b.o_b-1/'f'"},
        {"~b;ob/x", "'~b;ob/x'"},
        {"~$(id)/x", "'~$(id)/x'"},
        {"~/x", "'~/x'"},
        {"a/~bob", "'a/~bob'"},
        {"~_svc/x", "~_svc/'x'"},
        {"~Bob2/x", "~Bob2/'x'"},
        // bash reads these as folders of its directory stack, dash as logins.
        {"~0/x", "'~0/x'"},
        {"~-/x", "'~-/x'"},
        {"~+/x", "'~+/x'"},
        {"~+1/x", "'~+1/x'"},
        {"~-2", "'~-2'"},
        {"~1bob/x", "'~1bob/x'"},
        {"~.bob/x", "'~.bob/x'"},
        {"~b\xc3\xa9/x", "'~b\xc3\xa9/x'"},
    };
    // A quoted tilde does not expand, so in "~bob/x y/z" the login and its slash stay bare and
    // only "x y/z" is quoted. A bare "~bob" gains a slash. In the other rows the whole path is
    // quoted, and the shell takes the tilde as an ordinary character.
    for (const auto& [in, want] : paths) EXPECT_EQ(RemoteQuotePath(in), want) << in;
    // The batch reader takes \" and \\ inside double quotes for the characters.
    EXPECT_EQ(sftpPath("C:\\Data\\a \"b\".txt", true), "\"C:/Data/a \\\"b\\\".txt\"");
    // With false the backslash is part of the name and is doubled, where the call above turned it
    // into a slash. Wildcard characters pass through unescaped in this form.
    EXPECT_EQ(sftpPath("/tmp/a\\b \"c\" *?[1]", false), "\"/tmp/a\\\\b \\\"c\\\" *?[1]\"");
    // BatchPut treats the local path by the host it runs on: backslashes become slashes on Windows
    // and are doubled elsewhere, where they may belong to a file name.
    const std::string local = onWindows() ? "C:/Data/a b.txt" : "C:\\\\Data\\\\a b.txt";
    EXPECT_EQ(BatchPut("C:\\Data\\a b.txt", "/tmp/x y"),
              "# written by keyferry; sftp reads this file with -b\n"
              "put \"" +
                  local + "\" \"/tmp/x y\"\n");
    // Three spellings of the same check, since systems differ in which MD5 tool they have.
    EXPECT_THAT(VerifyCommands("/tmp/a b"),
                ElementsAre("md5sum '/tmp/a b'", "md5 -q '/tmp/a b'", "openssl md5 '/tmp/a b'"));
}

// The quoted path must mean the same to every remote shell: bash and dash
// print the same word for each, whether the tilde expands or not.
TEST(CommandLines, QuotedRemotePathsMeanTheSameInBashAndDash) {
    if (onWindows()) GTEST_SKIP() << "the remote shells run on a POSIX system";
    const std::string shells[] = {"/bin/bash", "/bin/dash"};
    // Both shells are looked for before any command runs, because the comparison needs the two
    // outputs. If either is missing the whole test is skipped, not just one half.
    for (const auto& shell : shells) {
        std::error_code ec;
        if (!std::filesystem::exists(shell, ec)) GTEST_SKIP() << shell << " is not here";
    }
    const char* paths[] = {
        "~0/x", "~-/x", "~+/x", "~+1/x", "~-", "~root/x y", "~nosuchlogin_kf/x", "~/x", "/tmp/a b"};
    for (const char* path : paths) {
        // printf repeats its format for each argument, so a path split at its space would show up
        // as a second line.
        const std::string command = "printf '%s\\n' " + RemoteQuotePath(path);
        std::string said[2];
        for (size_t i = 0; i < 2; ++i) {
            ProcessSpec spec;
            spec.program = shells[i];
            spec.args = {"-c", command};
            spec.env = {"OLDPWD=/kf-old-folder"};
            auto r = runProcess(spec);
            // Without a result there is nothing to read below, so a shell that could not be
            // started ends the test. A nonzero exit code is only recorded and the loop goes on.
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->exitCode, 0) << shells[i] << ": " << command << "\n" << r->err;
            said[i] = r->out;
        }
        // The outputs are compared with each other and not with a fixed text, because what ~root
        // expands to depends on the machine.
        EXPECT_EQ(said[0], said[1]) << path << " quoted as " << RemoteQuotePath(path);
    }
}

// One output can match several rows, so their order counts: the "Permission denied" case also
// holds "No such file" but must be reported as auth, not remote-path. The server's offer is added
// to the summary only when the output has one, and unmatched output is summed up by its first line
// that is not blank.
TEST(Diagnose, FirstMatchingRowDecides) {
    struct Case {
        const char* output;
        const char* kind;
        const char* summary;
        size_t fixLines;
    } cases[] = {
        {"Unable to negotiate with 1.2.3.4: no matching key exchange method found. Their offer: "
         "diffie-hellman-group1-sha1",
         "kex",
         "the client and the server have no key exchange algorithm in common (the server offers: "
         "diffie-hellman-group1-sha1)",
         7},
        {"no matching cipher found", "cipher", "the client and the server have no cipher in common",
         7},
        {"no matching MAC found", "mac",
         "the client and the server have no message authentication code in common", 7},
        {"command-line line 0: Bad configuration option: connecttimeout", "toolchain",
         "the client rejected an option that was passed to it", 3},
        {"unknown option -- x", "toolchain", "the client rejected an option that was passed to it",
         3},
        {"Host key verification failed.", "hostkey-verify",
         "the host key of the server is not in the known_hosts file", 2},
        {"u@h: Permission denied (publickey,password).\nscp: /x: No such file", "auth",
         "the server did not accept the key", 8},
        {"ssh: connect to host h port 2: Connection refused", "network",
         "nothing is listening on that port", 1},
        {"ssh: connect to host h port 22: Operation timed out", "network",
         "the server did not answer", 1},
        {"ssh: Could not resolve hostname nohost: Name or service not known", "network",
         "the address could not be reached or resolved", 1},
        {"scp: /nope/f: No such file or directory", "remote-path",
         "the remote side could not use the path", 1},
        {"\n  \n  weird failure  \nsecond", "unknown", "weird failure", 0},
        {"", "unknown", "the connection failed without a message", 0},
    };
    const Client c = clientOf(9, 5);
    for (const auto& k : cases) {
        const Diagnosis d = c.Diagnose(k.output);
        EXPECT_EQ(d.Kind, k.kind) << k.output;
        EXPECT_EQ(d.Summary, k.summary) << k.output;
        EXPECT_EQ(d.Fix.size(), k.fixLines) << k.output;
        // Whatever the summary picks out, the detail keeps the whole output, trimmed only at its
        // ends.
        EXPECT_EQ(d.Detail, std::string(trimSpace(k.output)));
    }
}

TEST(Diagnose, AlgorithmAdviceDependsOnTheClientsAge) {
    const std::string out =
        "Unable to negotiate with 10.0.0.1 port 22: no matching host key type found. Their offer: "
        "ssh-rsa,ssh-dss\r\n";
    // An unknown version gets the same advice as a modern one, so only a client known to be old
    // sees the longer text.
    for (const Client& c : {clientOf(9, 5), clientOf(0, 0)}) {
        const Diagnosis d = c.Diagnose(out);
        EXPECT_EQ(d.Kind, "hostkey");
        EXPECT_EQ(d.Summary,
                  "the client and the server have no host key algorithm in common (the server "
                  "offers: ssh-rsa,ssh-dss)");
        ASSERT_EQ(d.Fix.size(), 7u);
        EXPECT_EQ(d.Fix[3], "    HostKeyAlgorithms=+ssh-rsa");
    }
    // The version text is set by hand because the advice quotes it, and clientOf leaves it empty.
    Client old = clientOf(6, 6);
    old.Version = "OpenSSH_6.6p1";
    const Diagnosis d = old.Diagnose(out);
    ASSERT_EQ(d.Fix.size(), 15u);
    EXPECT_EQ(d.Fix[0], "This client (OpenSSH_6.6p1) is older than the option names, so this");
    EXPECT_EQ(d.Fix[13],
              "current OpenSSH (Windows 10 1809+ ships one in C:\\Windows\\System32\\OpenSSH)");
}

// Each line of the fix follows a line break and two spaces, the empty one too, so "b" comes after
// a line of two blanks. With no summary and no fix the report is empty.
TEST(Diagnose, ReportIndentsTheFixLines) {
    const Diagnosis d{"auth", "the server did not accept the key", "detail", {"a", "", "b"}};
    EXPECT_EQ(d.Report(), "the server did not accept the key\n  a\n  \n  b");
    EXPECT_EQ(Diagnosis{}.Report(), "");
    // The offer is what follows "Their offer:" up to the end of that line, trimmed. The third line
    // has another wording and must not leak into the result.
    EXPECT_EQ(offerOf("x\nno match. Their offer:  a,b  \nThey offer: c"), "a,b");
}

}  // namespace
}  // namespace kf::openssh
