// The typed payloads restored by real shells and coreutils, in temp folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/bytes.h"
#include "base/files.h"
#include "base/sys.h"
#include "base/text.h"
#include "payload/payload.h"
#include "support/run.h"

namespace kf::payload {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Each name is looked up through PATH in some tests and as /bin/NAME in others and in shBin, so a
// shell added here must be found both ways.
const char* const kShells[] = {"dash", "bash"};

// Random bytes followed by repetitive text: gzip helps, base64 is needed.
std::string sampleBytes(size_t n = 6000) {
    // The generator has a fixed seed and wraps at 32 bits, so the bytes are the same on each run
    // and a failure can be repeated. For n = 6000 the loop makes 3000 such bytes, 143 text lines
    // of 21 bytes bring the length to 6003, and the resize cuts it back to 6000.
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n / 2; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of a generator of this kind repeat after
        // short periods.
        s.push_back(char(x >> 24));
    }
    while (s.size() < n) s += "keyferry sample line\n";
    s.resize(n);
    return s;
}

// Owns one temp folder for the length of a test pass and removes it with everything inside. Hand
// it on by reference: a copy would hold the same path, and whichever of the two died first would
// delete the folder under the other.
class Folder {
  public:
    Folder() : path_(makeTempDir("keyferry-payload-*").value()) {}
    ~Folder() { removeAll(path_); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Saves the typed files as vim does: the typed text ends with a line feed,
    // so the file holds it unchanged.
    void type(const Result& r) const {
        // ASSERT_TRUE leaves only this method when a write fails. The calling test is marked as
        // failed but goes on with the files it has.
        for (const auto& f : r.Files) ASSERT_TRUE(writeFile(file(f.Name), f.Text));
    }
    // Lists one level, hidden entries included, so helper folders such as .bin and .tools count
    // wherever a test compares the whole set.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.insert(e.path().filename());
        return out;
    }
    // A file that cannot be read gives "?", so a missing output shows up as a failed comparison
    // and the other checks of the test still run.
    std::string read(const std::string& name) const { return readFile(file(name)).value_or("?"); }

    // A bin folder whose `sh` is the given shell, so "sh R" runs under it.
    std::string shBin(const std::string& shell) const {
        const std::string bin = file(".bin");
        fs::create_directories(bin);
        // create_symlink throws when the name is taken, so an older link goes first; removing one
        // that is not there is no error. The caller has to put the returned folder at the front of
        // PATH, or another `sh` is found before this one.
        fs::remove(bin + "/sh");
        fs::create_symlink("/bin/" + shell, bin + "/sh");
        return bin;
    }

  private:
    std::string path_;
};

// The folder becomes the working directory, so tests can name scripts and outputs by bare relative
// names. Entries of env have the form NAME=value.
test::RunResult runIn(const Folder& d, std::vector<std::string> argv,
                      std::vector<std::string> env = {}) {
    return test::run({std::move(argv), "", d.path(), std::move(env)});
}

// A slice of 0 asks for one unsliced file. The value() call means that this helper is for input
// Prepare accepts; an error is not handed back to the test.
Result prepare(const std::string& content, std::string output, Compression c, int64_t slice,
               bool self, std::string remote = "r.sh") {
    Options o;
    o.RemoteName = std::move(remote);
    o.OutputName = std::move(output);
    o.Compress = c;
    o.SliceBytes = slice;
    o.SelfExtract = self;
    return Prepare(content, o).value();
}

// The size and the hash are those of the original content, not of its base64 or gzip form, so for
// 6000 sample bytes the line says "6000 bytes" whatever the compression.
std::string okLine(const std::string& name, const std::string& content) {
    return "keyferry: ok " + name + " (" + std::to_string(content.size()) + " bytes, md5 " +
           md5Hex(content) + ")\n";
}

// Eight runs in all: two shells, gzip on and off, one file or slices. Each goes through the
// restore command a user would be given, not through the script directly.
TEST(SelfRestoringScript, RestoresEveryCombinationUnderDashAndBash) {
    const std::string content = sampleBytes();
    for (const char* shell : kShells) {
        for (Compression c : {CompressAlways, CompressNever}) {
            for (int64_t slice : {0, 1000}) {
                SCOPED_TRACE(fmt::format("{} gzip={} slice={}", shell, c == CompressAlways, slice));
                Folder d;
                Result r = prepare(content, "out.bin", c, slice, true);
                ASSERT_EQ(r.Sliced, slice > 0);
                d.type(r);
                // With the shell's own bin folder in front, an `sh` inside the restore command is
                // also the shell under test; the rest of PATH still supplies the tools.
                const std::string path = d.shBin(shell) + ":" + getEnv("PATH").value_or("");
                auto run = runIn(d, {shell, "-c", r.PostCommand}, {"PATH=" + path});
                EXPECT_EQ(run.code, 0) << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.out, okLine("out.bin", content));
                EXPECT_EQ(d.read("out.bin"), content);
                EXPECT_TRUE(fs::is_regular_file(d.file("r.sh")));
                // Counts leftovers. Unsliced, the typed r.sh is joined by .bin and out.bin, which
                // makes 2 extra names; sliced, the r.sh joined from the slices is a third. A
                // forgotten temporary file would raise the count.
                EXPECT_EQ(d.names().size(), r.Files.size() + (r.Sliced ? 3u : 2u));  // .bin
            }
        }
    }
}

TEST(SelfRestoringScript, DamagedPayloadFailsTheCheckAndKeepsTheTemporaryFile) {
    const std::string content = sampleBytes();
    // The two kinds of damage differ in length: one drops a character, the other keeps the size
    // and changes a single character, so a check of the size alone would miss it.
    struct Damage {
        const char* what;
        void (*apply)(std::string& body);
    } damages[] = {
        {"lost", [](std::string& b) { b.erase(b.size() / 2, 1); }},
        {"changed", [](std::string& b) { b[b.size() / 2] = b[b.size() / 2] == 'A' ? 'B' : 'A'; }},
    };
    for (const char* shell : kShells) {
        for (Compression c : {CompressAlways, CompressNever}) {
            for (const auto& damage : damages) {
                SCOPED_TRACE(fmt::format("{} gzip={} {}", shell, c == CompressAlways, damage.what));
                Folder d;
                Result r = prepare(content, "out.bin", c, 0, true);
                std::string text = r.Files[0].Text;
                // The marker with its line feed is 13 characters long, so body is the offset of
                // the first payload character. Only the part behind it is harmed; the header stays
                // whole and the script can still run up to its own check.
                const size_t body = text.find("#--PAYLOAD--\n") + 13;
                std::string tail = text.substr(body);
                damage.apply(tail);
                ASSERT_TRUE(writeFile(d.file("r.sh"), text.substr(0, body) + tail));
                // The script is started directly. The restore command checks the whole script
                // first and would stop at the damage, so the script's own check would not be
                // reached.
                auto run = runIn(d, {shell, "r.sh"});
                EXPECT_EQ(run.code, 1) << run.err;
                EXPECT_EQ(run.out, "");
                // The whole of stderr has to match. The optional part in front leaves room for
                // complaints of the decoder or gzip, and the number at the end of the temporary
                // name differs from run to run, hence the pattern.
                EXPECT_THAT(run.err,
                            MatchesRegex("(.*\n)?keyferry: CHECK FAILED - the upload lost or "
                                         "changed characters\n  expected " +
                                         md5Hex(content) +
                                         "\n  got      [0-9a-f]{32}\n  the incomplete file is "
                                         "left in out\\.bin\\.keyferry\\.[0-9]+\n"));
                const auto names = d.names();
                // The final name must not exist after a failed check, while exactly one temporary
                // file stays behind for the user to look at.
                EXPECT_FALSE(names.contains("out.bin"));
                EXPECT_EQ(std::ranges::count_if(names,
                                                [](const std::string& n) {
                                                    return n.starts_with("out.bin.keyferry.");
                                                }),
                          1);
            }
        }
    }
}

TEST(SelfRestoringScript, TargetArgumentReplacesTheOutputName) {
    const std::string content = sampleBytes(500);
    for (const char* shell : kShells) {
        // The second name is x y\z: its space would split an unquoted variable, and its backslash
        // could be lost in an echo or an awk assignment that reads escapes.
        for (const std::string target : {"other.bin", "x y\\z"}) {
            Folder d;
            d.type(prepare(content, "out.bin", CompressAuto, 0, true));
            auto run = runIn(d, {shell, "r.sh", target});
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.out, okLine(target, content));
            // Comparing the whole set also proves that out.bin was not made beside the requested
            // target and that no temporary file is left.
            EXPECT_EQ(d.names(), (std::set<std::string>{"r.sh", target}));
            EXPECT_EQ(d.read(target), content);
        }
    }
}

// Output names that a careless script would expand, split or run.
TEST(SelfRestoringScript, HostileOutputNamesGiveExactlyThatFile) {
    const std::string content = sampleBytes(800);
    // Each name aims at one mistake. "$(touch pwned)" would leave a file called pwned if it were
    // run, "-lead" looks like an option, "a\\nb" becomes two lines in an echo that reads escapes,
    // "tail\n" loses its end in a command substitution, and the name with the marker line in it
    // could make the script find its payload too early.
    const std::string names[] = {
        "a b",    "$HOME", "a`b",
        "a\"b",   "a\\b",  "it's",
        "a}b",    "a\nb",  "$(touch pwned)",
        "-lead",  "a\\nb", "x\n#--PAYLOAD--\ny",
        "tail\n", "{x}",   "a'b\"c$d`e\\f}g",
    };
    for (const char* shell : kShells) {
        for (const auto& name : names) {
            for (Compression c : {CompressAlways, CompressNever}) {
                SCOPED_TRACE(fmt::format("{} {} gzip={}", shell, quote(name), c == CompressAlways));
                Folder d;
                d.type(prepare(content, name, c, 0, true));
                auto run = runIn(d, {shell, "r.sh"});
                EXPECT_EQ(run.code, 0) << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.out, okLine(name, content));
                // An exact set rather than a lookup: a name that was split, expanded or run would
                // leave a different or an additional entry.
                EXPECT_EQ(d.names(), (std::set<std::string>{"r.sh", name}));
                EXPECT_EQ(d.read(name), content);
            }
        }
    }
}

// A remote name with "=" would be an awk assignment if given as an operand.
TEST(SelfRestoringScript, RemoteNameWithAnEqualsSignIsReadAsAFile) {
    const std::string content = sampleBytes(300);
    for (const char* shell : kShells) {
        Folder d;
        Result r = prepare(content, "out.bin", CompressAuto, 0, true, "x=1.sh");
        d.type(r);
        auto run = runIn(d, {shell, "x=1.sh"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(d.read("out.bin"), content);
    }
}

// A folder of links to the given tools only, for runs where others are missing.
std::string toolsOnly(const Folder& d, const std::vector<std::string>& tools) {
    // Call this once per folder and without repeated tools, since create_symlink throws when a
    // link of that name exists. A tool found in neither directory is skipped without a word, so a
    // test may run with fewer tools than it listed.
    const std::string bin = d.file(".tools");
    fs::create_directories(bin);
    for (const auto& t : tools) {
        for (const char* dir : {"/usr/bin/", "/bin/"}) {
            const std::string p = dir + t;
            if (fs::exists(p)) {
                // The link points at the final file behind chains of links, but keeps the plain
                // tool name, which is what PATH lookup and programs that act on their own name go
                // by.
                fs::create_symlink(fs::canonical(p), bin + "/" + t);
                break;
            }
        }
    }
    return bin;
}

TEST(SelfRestoringScript, MissingToolExitsWithThree) {
    // drop lists the tools to leave out of the folder, and message is the start of stderr, not all
    // of it: the md5 message goes on after its semicolon.
    struct Case {
        Compression c;
        std::vector<std::string> drop;
        std::string message;
    } cases[] = {
        {CompressNever,
         {"base64", "openssl", "python3", "perl"},
         "keyferry: no base64 decoder found (need base64, openssl, python3 or perl)\n"},
        // The decoder is missing in front of a working gzip: its own message,
        // not a damaged payload.
        {CompressAlways,
         {"base64", "openssl", "python3", "perl"},
         "keyferry: no base64 decoder found (need base64, openssl, python3 or perl)\n"},
        {CompressAlways,
         {"gzip", "zcat"},
         "keyferry: gzip is missing, re-upload with compression off\n"},
        {CompressNever, {"md5sum"}, "keyferry: no md5 tool found (need md5sum, md5 or openssl); "},
    };
    const std::string content = sampleBytes(300);
    for (const char* shell : kShells) {
        for (const auto& c : cases) {
            Folder d;
            d.type(prepare(content, "out.bin", c.c, 0, true));
            std::vector<std::string> keep;
            // openssl, python3, perl and md5 are not in this list, so they are missing in every
            // case. That is why dropping md5sum alone leaves no md5 tool, and dropping base64
            // leaves no decoder.
            for (std::string t : {"awk", "base64", "gzip", "zcat", "md5sum", "cut", "mv", "chmod",
                                  "wc", "cat", "sed", "rm"})
                if (std::ranges::find(c.drop, t) == c.drop.end()) keep.push_back(t);
            const std::string bin = toolsOnly(d, keep);
            // PATH holds nothing but the tools folder, which has no shell in it, so the shell is
            // named by its full path.
            auto run = runIn(d, {std::string("/bin/") + shell, "r.sh"}, {"PATH=" + bin});
            EXPECT_EQ(run.code, 3) << shell << run.err;
            EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
            EXPECT_FALSE(d.names().contains("out.bin"));
        }
    }
}

// A write that cannot succeed is said as such, with exit 3: never "lost or
// changed characters", never ok.
TEST(SelfRestoringScript, FailingWritesExitWithThreeAndSaySo) {
    std::string compressible(1, '\0');  // one byte that sends it down the base64 route
    // The lines add up to 74890 bytes, 74891 with the first one. The size must stay well above the
    // file size limit of the disk case below, while gzip shrinks such regular text far under it.
    for (int i = 0; i < 4000; ++i) compressible += fmt::format("line {} of a log\n", i);
    // message is a regular expression for the whole of stderr, hence the escaped dots and question
    // mark. /proc serves as the unwritable folder because even root cannot create files there.
    struct Case {
        const char* name;
        std::string target;  // the script's argument; empty for the default
        std::string prefix;  // run before the script in the same shell
        std::string message;
    } cases[] = {
        {"a missing folder", "nowhere/out.bin", "",
         "keyferry: cannot create nowhere/out\\.bin\\.keyferry\\.[0-9]+: no such folder or no "
         "permission\n"},
        {"a folder nobody can write", "/proc/out.bin", "",
         "keyferry: cannot create /proc/out\\.bin\\.keyferry\\.[0-9]+: no such folder or no "
         "permission\n"},
        {"a folder of that name", "taken", "mkdir taken; ",
         "keyferry: taken is a folder; restore under another name: sh r\\.sh NAME\n"},
        // A file size limit stands in for a full disk: the restored file does
        // not fit, its gzip stream does.
        {"a full disk", "", "ulimit -f 40; trap '' XFSZ; ",
         "(.*\n)?keyferry: cannot write out\\.bin\\.keyferry\\.[0-9]+: is the disk full\\?\n"},
    };
    for (const char* shell : kShells) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", shell, c.name));
            Folder d;
            d.type(prepare(compressible, "out.bin", CompressAlways, 0, true));
            // The target goes into the command line unquoted, so a new case needs a name without
            // spaces or shell characters. The prefix runs in the outer shell, whose limits and
            // ignored signals pass on to the script.
            const std::string script =
                c.prefix + shell + " r.sh" + (c.target.empty() ? "" : " " + c.target);
            auto run = runIn(d, {shell, "-c", script});
            EXPECT_EQ(run.code, 3) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_THAT(run.err, MatchesRegex(c.message));
            EXPECT_FALSE(d.names().contains("out.bin"));
            // The intermediate base64 and gzip files must be cleared away on failure too. The
            // check is on these two endings alone and says nothing about an incomplete output
            // file.
            for (const auto& n : d.names())
                EXPECT_FALSE(n.ends_with(".b64") || n.ends_with(".gz")) << n;
        }
    }
}

TEST(PlainCommands, StopAtTheFirstFailingStep) {
    const std::string content = sampleBytes();
    // With typed false the restore command finds none of its input files. In the tool cases the
    // files are intact, but base64 is not in PATH; a pipeline reports the status of its last
    // command, so a decoder missing further ahead does not by itself count as a failed step.
    struct Case {
        const char* name;
        bool gzip, sliced, typed;
        std::vector<std::string> tools;  // empty: all
    } cases[] = {
        {"no slices were saved", false, true, false, {}},
        {"no slices were saved, gzip", true, true, false, {}},
        {"no base64 in front of gunzip", true, false, true, {"gunzip", "gzip", "md5sum", "cat"}},
        {"no base64, sliced", true, true, true, {"gunzip", "gzip", "md5sum", "cat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder d;
        Result r = prepare(content, "out.bin", c.gzip ? CompressAlways : CompressNever,
                           c.sliced ? 1000 : 0, false, "r.b64");
        if (c.typed) d.type(r);
        std::vector<std::string> env;
        if (!c.tools.empty()) env.push_back("PATH=" + toolsOnly(d, c.tools));
        auto run = runIn(d, {"/bin/sh", "-c", r.PostCommand}, env);
        EXPECT_NE(run.code, 0);
        // md5sum prints the file name behind the hash, so the name in stdout would mean that the
        // command went on to hash a file it had not restored.
        EXPECT_EQ(run.out.find("out.bin"), std::string::npos)
            << "no md5 printed for a file that was not restored: " << run.out;
        if (c.sliced) {
            // Only the start of the list is compared, since the number of slices changes with
            // compression. Even the case with intact slices is expected to list them, as its few
            // tools do not let the check pass.
            EXPECT_TRUE(run.out.starts_with("damaged slices: 1 2 ")) << run.out;
        }
    }
}

// Each slice is checked before anything is joined: a damaged or missing one
// is named, a stale slice of an earlier run is not joined, and the check
// works with md5sum or openssl alone, under dash and bash.
TEST(SlicedRestore, NamesTheDamagedSlicesAndJoinsNothing) {
    const std::string content = sampleBytes(5000);
    struct Case {
        const char* name;
        // Runs after all slices are typed and before the restore command, so each case starts from
        // a complete set and spoils it in place.
        void (*harm)(const Folder& d);
        std::string out;  // "" for a restore
    } cases[] = {
        {"intact", [](const Folder&) {}, ""},
        {"a stale slice of an earlier run",
         [](const Folder& d) { ASSERT_TRUE(writeFile(d.file("r.sh.p99"), "x\n")); }, ""},
        {"one line lost",
         [](const Folder& d) {
             std::string t = d.read("r.sh.p03");
             // Drops everything up to and including the first line feed, so the slice loses a full
             // line but still ends as before.
             ASSERT_TRUE(writeFile(d.file("r.sh.p03"), t.substr(t.find('\n') + 1)));
         },
         "damaged slices: 3 - type them again\n"},
        {"two slices, one missing",
         [](const Folder& d) {
             // Combines a missing slice with a changed one: both must be named in the same run, in
             // order and without the leading zero, so the user can retype them in one go.
             fs::remove(d.file("r.sh.p02"));
             std::string t = d.read("r.sh.p05");
             t[10] = t[10] == 'A' ? 'B' : 'A';
             ASSERT_TRUE(writeFile(d.file("r.sh.p05"), t));
         },
         "damaged slices: 2 5 - type them again\n"},
    };
    for (const char* shell : kShells) {
        for (const bool opensslOnly : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(
                    fmt::format("{} {}{}", shell, c.name, opensslOnly ? " (openssl)" : ""));
                Folder d;
                Result r = prepare(content, "out.bin", CompressNever, 1200, true);
                // The cases above touch slices 2, 3 and 5, so fewer than five files would make
                // them harm something that is not there.
                ASSERT_GE(r.Files.size(), 5u);
                d.type(r);
                c.harm(d);
                std::vector<std::string> env;
                if (opensslOnly) {
                    // Without md5sum in the folder the check has to use openssl. `sh` is linked as
                    // well because the restore command calls it by name; here that is the system's
                    // sh, and only the outer shell changes with the loop.
                    env.push_back("PATH=" + toolsOnly(d, {"openssl", "sed", "cat", "awk", "base64",
                                                          "sh", "cut", "mv", "chmod", "wc", "rm"}));
                }
                auto run = runIn(d, {std::string("/bin/") + shell, "-c", r.PostCommand}, env);
                if (c.out.empty()) {
                    EXPECT_EQ(run.code, 0) << run.err;
                    EXPECT_EQ(d.read("out.bin"), content);
                } else {
                    EXPECT_NE(run.code, 0);
                    EXPECT_EQ(run.out, c.out);
                    // A joined r.sh would show that the slices were put together in spite of the
                    // failed check.
                    EXPECT_FALSE(fs::exists(d.file("r.sh"))) << "nothing joined";
                    EXPECT_FALSE(fs::exists(d.file("out.bin")));
                }
            }
        }
    }
}

// A whole script is checked before it runs: one that lost a character of
// its header, or of its payload, or never arrived is named and nothing runs,
// with md5sum, md5 or openssl, under dash and bash.
TEST(WholeScriptRestore, NamesADamagedScriptAndRunsNothing) {
    const std::string content = sampleBytes(3000);
    struct Case {
        const char* name;
        void (*harm)(const Folder& d, const std::string& script);
        // Tells which of the two sets of checks at the end of the loop applies.
        bool restores;
    } cases[] = {
        {"intact", [](const Folder&, const std::string&) {}, true},
        // As over a console that drops keys: the shell would stop on a
        // syntax error before the script's own check.
        {"a brace lost in the header",
         [](const Folder& d, const std::string& script) {
             std::string t = d.read(script);
             // The header comes before the payload and base64 has no braces, so the first '}' is
             // one of the header's.
             t.erase(t.find('}'), 1);
             ASSERT_TRUE(writeFile(d.file(script), t));
         },
         false},
        {"a payload character changed",
         [](const Folder& d, const std::string& script) {
             std::string t = d.read(script);
             // Ten characters from the end is inside the payload. The swap keeps the length, so
             // only a hash can tell the difference.
             const size_t at = t.size() - 10;
             t[at] = t[at] == 'A' ? 'B' : 'A';
             ASSERT_TRUE(writeFile(d.file(script), t));
         },
         false},
        {"never saved",
         [](const Folder& d, const std::string& script) { fs::remove(d.file(script)); }, false},
    };
    // An empty list leaves the normal PATH in place. The md5 set lists md5sum because the fake md5
    // is built on it; it is moved out of PATH before the run.
    struct Tools {
        const char* name;
        std::vector<std::string> tools;  // empty: all
        bool fakeMd5;                    // an md5 that prints the bare hash
    } toolSets[] = {
        {"md5sum", {}, false},
        {"openssl",
         {"openssl", "sed", "awk", "base64", "gzip", "cut", "mv", "chmod", "wc", "rm"},
         false},
        {"md5", {"md5sum", "sed", "awk", "base64", "gzip", "cut", "mv", "chmod", "wc", "rm"}, true},
    };
    // The name as typed, then as the message shows it. A leading dash would be taken for an
    // option, hence the "./", and the percent sign would upset a message that used the name as a
    // printf format.
    const std::pair<std::string, std::string> names[] = {{"r.sh", "r.sh"},
                                                         {"-50%.sh", "./-50%.sh"}};
    for (const char* shell : kShells) {
        for (const auto& tools : toolSets) {
            for (const auto& [remote, shown] : names) {
                for (const auto& c : cases) {
                    SCOPED_TRACE(
                        fmt::format("{} with {}, {}: {}", shell, tools.name, remote, c.name));
                    Folder d;
                    Result r = prepare(content, "out.bin", CompressAlways, 0, true, remote);
                    ASSERT_FALSE(r.Sliced);
                    d.type(r);
                    c.harm(d, remote);
                    // None of the tool lists has `sh`, so the one in this folder is what the
                    // restore command finds.
                    std::string path = d.shBin(shell) + ":";
                    if (tools.tools.empty()) {
                        path += getEnv("PATH").value_or("");
                    } else {
                        path += toolsOnly(d, tools.tools);
                        if (tools.fakeMd5) {
                            // md5 as BSD prints it for standard input; no
                            // md5sum in PATH.
                            const std::string bin = d.file(".tools");
                            // The link has an absolute target and so still works from its new
                            // place, where the fake md5 calls it by full path and PATH no longer
                            // finds it.
                            fs::rename(bin + "/md5sum", d.file(".md5sum"));
                            ASSERT_TRUE(writeFile(bin + "/md5", "#!/bin/sh\n" + d.file(".md5sum") +
                                                                    " | cut -d' ' -f1\n"));
                            // A freshly written file has no execute permission, and without it
                            // PATH lookup would pass over the fake tool.
                            fs::permissions(bin + "/md5", fs::perms::owner_all);
                        }
                    }
                    const std::vector<std::string> env{"PATH=" + path};
                    auto run = runIn(d, {std::string("/bin/") + shell, "-c", r.PostCommand}, env);
                    if (c.restores) {
                        EXPECT_EQ(run.code, 0) << run.err;
                        EXPECT_EQ(run.out, okLine("out.bin", content));
                        EXPECT_EQ(d.read("out.bin"), content);
                        continue;
                    }
                    EXPECT_EQ(run.code, 1) << run.err;
                    EXPECT_EQ(run.out, "damaged file: " + shown + " - type it again\n");
                    // An empty stderr shows that the shell did not start on the damaged script:
                    // the missing brace would have given a syntax error.
                    EXPECT_EQ(run.err, "");
                    // The prefix covers the temporary names out.bin.keyferry.N as well as the
                    // final one.
                    for (const auto& n : d.names())
                        EXPECT_FALSE(n.starts_with("out.bin")) << n << " was made";
                }
            }
        }
    }
}

TEST(PlainCommands, Base64FormsRestoreTheBytes) {
    const std::string content = sampleBytes();
    for (Compression c : {CompressAlways, CompressNever}) {
        for (int64_t slice : {0, 1000}) {
            SCOPED_TRACE(fmt::format("gzip={} slice={}", c == CompressAlways, slice));
            Folder d;
            // The space in the output name checks the quoting in the plain commands, which have no
            // script to do it for them.
            Result r = prepare(content, "out put.bin", c, slice, false, "r.b64");
            d.type(r);
            auto run = runIn(d, {"sh", "-c", r.PostCommand});
            EXPECT_EQ(run.code, 0) << run.err;
            // This is the line md5sum prints: hash, two spaces, name. It has to be the only
            // output.
            EXPECT_EQ(run.out, md5Hex(content) + "  out put.bin\n");
            EXPECT_EQ(d.read("out put.bin"), content);
        }
    }
}

TEST(PlainCommands, TextRouteJoinsAndHashes) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += fmt::format("line {}\twith tab ~\n", i);
    // The text comes to 3906 bytes, so slices of 700 need several files. Leaving out the last line
    // feed makes the saved file differ from the input by one byte.
    text += "no final newline";
    for (int64_t slice : {0, 700}) {
        Folder d;
        Result r = prepare(text, "", CompressAuto, slice, false, "notes.txt");
        ASSERT_EQ(r.Mode, Mode::Text);
        d.type(r);
        auto run = runIn(d, {"sh", "-c", r.PostCommand});
        EXPECT_EQ(run.code, 0) << run.err;
        // RemoteMD5 is the hash of the file as saved, with the added line feed, so it is not
        // md5Hex(text) here.
        EXPECT_EQ(run.out, r.RemoteMD5 + "  notes.txt\n");
        EXPECT_EQ(d.read("notes.txt"), text + "\n");
    }
}

}  // namespace
}  // namespace kf::payload
