// The restore tool as a process: round trips through its own encoder and
// decoder, payloads made by coreutils and gzip, a self-restoring script that
// real sh also runs, and the command-line contract (messages, exit codes).
// KF_UNFERRY names another build to test (the aarch64 one), run through the
// emulator named by KF_UNFERRY_EMULATOR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/md5_args.h"
#include "support/run.h"

namespace {

using kf::test::run;
using kf::test::RunResult;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// KF_BUILD_DIR is a macro holding a string literal, which the compiler joins with the path after
// it. The globals here are initialised from top to bottom, so this one has to stand above
// kProgram, which reads it.
const std::string kDefaultProgram = KF_BUILD_DIR "/apps/unferry/unferry";

// A variable that is set but empty counts as unset: with KF_UNFERRY="" in the environment the
// result is the fallback, not an empty path.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const std::string kProgram = envOr("KF_UNFERRY", kDefaultProgram);
const std::string kEmulatorName = envOr("KF_UNFERRY_EMULATOR", "");

// The emulator's full path from PATH; empty when none is asked for or found.
std::string findOnPath(const std::string& name) {
    // A name that contains a slash is returned as given, with no look at whether the file exists.
    // Only a bare name such as "foo" is searched for.
    if (name.empty() || name.find('/') != std::string::npos) return name;
    std::istringstream path(envOr("PATH", "/usr/bin:/bin"));
    // The folders are tried in the order PATH lists them and the first executable match wins, as
    // in a shell.
    for (std::string dir; std::getline(path, dir, ':');) {
        const std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    // The empty result is the sign for "not found". SetUp turns it into a skipped test, and the
    // openssl and awk tests use it to leave out tools this machine lacks.
    return "";
}

const std::string kEmulator = findOnPath(kEmulatorName);

// The command line that starts the program under test.
std::vector<std::string> programCommand() {
    // The test is on the name asked for, not on the path found. When an emulator is asked for but
    // missing, SetUp has already skipped the test, so kEmulator is not empty by the time a test
    // body gets here.
    if (kEmulatorName.empty()) return {kProgram};
    return {kEmulator, kProgram};
}

// This text is compared byte for byte: on standard output for the help options, and on standard
// error after the parser's message for exit code 2. A change to the program's usage text has to be
// repeated here.
const std::string kUsage =
    "unferry 0.1.0 - decode, encode and check files that were typed through a keyboard\n"
    "\n"
    "usage:\n"
    "  unferry -d FILE [-o OUT] [-m MD5] [-z] [-s]   decode base64 (optionally gunzip) and verify\n"
    "  unferry -e FILE [-o OUT] [-z] [-w WIDTH]      encode a file to base64 for typing it back\n"
    "  unferry -c FILE [-m MD5]                      print (and check) the md5 of a file\n"
    "  unferry -v                                    print the version\n"
    "\n"
    "  -z  decode: gunzip after base64     encode: gzip before base64\n"
    "  -s  the input is a self extracting script; everything before the payload marker is "
    "skipped\n"
    "  -m  32 hexadecimal digits, or a line of md5sum, md5 or openssl md5\n"
    "  FILE may be - for standard input:  cat payload.b64 | unferry -d - -z -o OUT\n"
    "\n"
    "exit codes: 0 ok, 1 the check failed, 2 wrong command line, 3 a file or the environment is "
    "unusable\n";

// The C++ standard fixes the number sequence of mt19937, so a seed gives the same bytes on each
// run and machine and a failure can be repeated. Callers use different seeds to get unrelated
// data.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // The conversion to char keeps the low eight bits of each 32-bit number, so zero bytes, line
    // feeds and bytes above 0x7f all turn up.
    for (auto& c : s) c = char(rng());
    return s;
}

// The sentence is 42 bytes with its line feed. It is added until the size reaches n and the excess
// is cut: for n = 50000 that is 1191 copies, 50022 bytes, shortened by 22.
std::string repetitive(size_t n) {
    std::string s;
    while (s.size() < n) s += "all work and no play makes a dull payload\n";
    return s.substr(0, n);
}

std::string allBytes() {
    std::string s;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i) s += char(i);
    return s;
}

// A final line feed does not produce an extra empty line: "a\nb\n" and "a\nb" both give two
// entries, while an empty line in the middle is kept. Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "input byte N (line L, column C)" for the byte at line L, column C of
// text: N is its offset in the file, where an editor or dd finds it.
std::string where(const std::string& text, size_t line, size_t column) {
    size_t at = 0;
    for (size_t l = 1; l < line; ++l) at = text.find('\n', at) + 1;
    at += column - 1;
    return "input byte " + std::to_string(at) + " (line " + std::to_string(line) + ", column " +
           std::to_string(column) + ")";
}

// googletest builds a new fixture object for each test, so each one works in its own folder and
// names such as out.bin can be reused between tests. Inside one test the folder is shared by all
// cases of a loop, which is why several loops delete out.bin first. The helpers take names
// relative to that folder, and programs are started in it through tool.
class Unferry : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running. TearDown still runs, with dir_
        // empty at that point.
        if (!kEmulatorName.empty() && kEmulator.empty())
            GTEST_SKIP() << kEmulatorName << " is missing: this build is not run";
        // The programs started later inherit this mask, and the mode checks depend on it: 0666
        // becomes 0644 and 0777 becomes 0755. Under a stricter mask of the calling shell, such as
        // 077, the same checks would fail.
        umask(022);
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/unferry-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& data) const {
        // The stream is a temporary that is closed at the end of this statement, so the data is on
        // disk before a program is started on it. A file of that name is replaced.
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // A missing file reads as an empty string, so the comparison in the test reports it rather
        // than this helper.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    unsigned mode(const std::string& name) const {
        // The struct starts zeroed and the result of stat is not looked at, so a missing file
        // gives mode 0, which matches none of the modes the tests expect. The mask keeps the nine
        // permission bits and drops the file type.
        struct stat st {};
        stat(path(name).c_str(), &st);
        return st.st_mode & 0777;
    }
    // A program run in the test folder, so names in messages stay short.
    RunResult tool(std::vector<std::string> argv, const std::string& input = "") const {
        return run({std::move(argv), input, dir_, {}});
    }
    RunResult unferry(std::vector<std::string> args) const {
        const auto command = programCommand();
        // The vector is a copy of the caller's, so putting the command in front leaves the case
        // tables as they are.
        args.insert(args.begin(), command.begin(), command.end());
        return tool(std::move(args));
    }
    // The program reading input through a real pipe fed by cat; the rest is
    // drained, so a program that stops reading early fails its test instead
    // of breaking the writer.
    RunResult unferryPiped(const std::string& input, std::vector<std::string> args) const {
        // The last word, "sh", becomes $0, so "$@" is exactly the command appended below. A
        // pipeline's status is that of its last command, here the program and not cat. It has to
        // be saved in rc before the second cat, which would overwrite $?.
        std::vector<std::string> argv{"sh", "-c", "cat | \"$@\"; rc=$?; cat >/dev/null; exit $rc",
                                      "sh"};
        const auto command = programCommand();
        argv.insert(argv.end(), command.begin(), command.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return tool(std::move(argv), input);
    }
    std::string md5sum(const std::string& name) const {
        // The digest is the first 32 characters of the line. This holds for plain names only: for
        // a name with a backslash or a line feed md5sum puts a backslash before the digest and the
        // cut would be shifted by one.
        return tool({"md5sum", name}).out.substr(0, 32);
    }

    std::string dir_;
};

// Each case goes through two checks: coreutils and gunzip must be able to read what -e wrote, and
// -d must give the same bytes back. The first one catches an encoder and decoder that agree with
// each other on a wrong format.
TEST_F(Unferry, EncodeThenDecodeRestoresEveryByte) {
    struct Case {
        const char* name;
        std::string data;
        bool zip;
        const char* width;
        bool header;  // gzip is kept whenever it is asked for
    };
    // The sizes and widths are picked for the edges. 100003 bytes leave one byte over after the
    // groups of three, so the text ends in two padding characters, and width 61 is no multiple of
    // 4, so lines break inside a group of four. The last case is 3.7 million bytes.
    const Case cases[] = {
        {"one byte", "x", false, "76", false},
        {"all byte values", allBytes(), false, "76", false},
        {"random, odd width", randomBytes(100003, 1), false, "61", false},
        {"random, gzip does not shrink it", randomBytes(5000, 2), true, "76", true},
        {"repetitive, gzipped", repetitive(300000), true, "76", true},
        {"repetitive, gzipped, width 4", repetitive(20000), true, "4", true},
        {"three bytes, gzip does not shrink them", "abc", true, "0", true},
        {"empty, gzipped", "", true, "76", true},
        {"larger than the encoder's buffers, gzipped", repetitive(3000000) + randomBytes(700000, 8),
         true, "76", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("in.bin", c.data);
        std::vector<std::string> enc{"-e", "in.bin", "-o", "in.b64", "-w", c.width};
        if (c.zip) enc.push_back("-z");
        const RunResult e = unferry(enc);
        ASSERT_EQ(e.code, 0) << e.err;
        const std::string text = get("in.b64");
        EXPECT_EQ(mode("in.b64"), 0644u);
        // The message carries two sums: one of the text file just written, to compare after
        // typing, and one of the original data. With -z the second is still the sum of the input
        // and not of its gzip form.
        EXPECT_EQ(e.out, "wrote in.b64 (" + std::to_string(text.size()) +
                             " bytes, md5 of the file " + md5sum("in.b64") + ", md5 of the data " +
                             md5sum("in.bin") + ")\n");
        const bool header = text.starts_with("# unferry: gzip + base64");
        EXPECT_EQ(header, c.header);

        // The encoded text is ordinary base64 to coreutils.
        const std::string body = header ? text.substr(text.find('\n') + 1) : text;
        // The header line has to be cut off first because coreutils rejects its '#', while the
        // program's own decoder takes such lines as comments.
        const RunResult b = tool({"base64", "-d"}, body);
        ASSERT_EQ(b.code, 0) << b.err;
        EXPECT_EQ(header ? tool({"gunzip", "-c"}, b.out).out : b.out, c.data);

        std::vector<std::string> dec{"-d", "in.b64", "-o", "out.bin"};
        if (header) dec.push_back("-z");
        const RunResult d = unferry(dec);
        ASSERT_EQ(d.code, 0) << d.err;
        EXPECT_EQ(get("out.bin"), c.data);
        // Decoded files come out executable, unlike the encoded text above with 0644: what is
        // restored may be a program that is to be run at once.
        EXPECT_EQ(mode("out.bin"), 0755u);
        EXPECT_EQ(d.out, "wrote out.bin (" + std::to_string(c.data.size()) + " bytes, md5 " +
                             md5sum("in.bin") + ")\n");
    }
}

// Small files with bytes above 0x8F travel in fixed-code blocks, whose
// code once sent bytes 144-255 as other bytes: what -e -z writes must be
// gzip that gzip itself tests good, and -d -z must give the file back.
TEST_F(Unferry, SmallFilesOfHighBytesSurviveGzip) {
    std::string high;
    // This builds the 128 bytes 0x80 to 0xff once. The last case joins two copies into 256 bytes.
    for (int b = 0x80; b < 0x100; ++b) high += char(b);
    // The first text is split before its last "e" because a hexadecimal escape takes in every hex
    // digit that follows: "\xa9e" would be read as one escape that is too large for a char.
    const std::pair<const char*, std::string> cases[] = {
        {"café crème brûlée",
         "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
         "e\n"},
        {"Japanese text",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe6\x9b"
         "\xb8\n"},
        {"one byte 0xff", "\xff"},
        {"the bytes 0x80 to 0xff, twice", high + high},
    };
    // This guards the escapes above: café is 5 bytes, crème 6 and brûlée 8, and two blanks and a
    // line feed make 22.
    ASSERT_EQ(cases[0].second.size(), 22u);
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        put("F", text);
        const RunResult e = unferry({"-e", "F", "-z", "-o", "F.b64"});
        ASSERT_EQ(e.code, 0) << e.err;
        const RunResult d = unferry({"-d", "F.b64", "-z"});
        EXPECT_EQ(d.code, 0) << d.err;
        EXPECT_EQ(d.out,
                  "F.b64  " + std::to_string(text.size()) + " bytes, md5 " + md5sum("F") + "\n");
        const std::string b64 = get("F.b64");
        // The first line is the header comment. What follows it is decoded by coreutils into a
        // bare gzip member, so that the checks below do not involve the program's own gunzip.
        put("F.gz", tool({"base64", "-d"}, b64.substr(b64.find('\n') + 1)).out);
        // The test mode unpacks the member and compares it with the checksum and length at its
        // end, so a byte that was coded wrongly shows up here.
        const RunResult t = tool({"gzip", "-t", "F.gz"});
        EXPECT_EQ(t.code, 0) << t.err;
        EXPECT_EQ(tool({"gzip", "-dc", "F.gz"}).out, text);
    }
}

TEST_F(Unferry, EncodeLayout) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> flags;
        std::string out;  // exact standard output; empty: check the line width only
        std::string err;
        // Zero means that no widths are checked for this case.
        size_t width;
    };
    // 300 bytes give 400 base64 characters: five full lines and one of 20 at width 76, exactly 40
    // full lines at width 10. The "abcdef" case makes sure that text ending right at the width
    // gets one line feed and no empty line after it. The gzip text is compared exactly, so the
    // encoder has to write the same member on each run.
    const Case cases[] = {
        {"empty file", "", {}, "\n", "", 0},
        {"empty file with gzip: the header and an empty gzip member",
         "",
         {"-z"},
         "# unferry: gzip + base64, decode with:  unferry -d NAME -o OUT -z\n"
         "H4sIAAAAAAACAwMAAAAAAAAAAAA=\n",
         "",
         0},
        {"three bytes, width 4", "abc", {"-w", "4"}, "YWJj\n", "", 0},
        {"width 0 means 76", randomBytes(300, 3), {"-w", "0"}, "", "", 76},
        {"width 10", randomBytes(300, 3), {"-w", "10"}, "", "", 10},
        {"exact multiple of the width", "abcdef", {"-w", "4"}, "YWJj\nZGVm\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("in.bin", c.data);
        std::vector<std::string> args{"-e", "in.bin"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const RunResult r = unferry(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        // An empty expectation means "not compared". The case of the empty file is still checked,
        // since its expected output is a single line feed.
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.width) {
            const auto ls = lines(r.out);
            // Written as i + 1 < size because size() - 1 would wrap round to a huge number if
            // there were no lines. The last line is left out here, as it may be shorter.
            for (size_t i = 0; i + 1 < ls.size(); ++i) EXPECT_EQ(ls[i].size(), c.width);
            EXPECT_LE(ls.back().size(), c.width);
            EXPECT_EQ(tool({"base64", "-d"}, r.out).out, c.data);
        }
    }
}

TEST_F(Unferry, GzipHeaderShortensRepetitiveFilesAndIsSkippedWhenDecoding) {
    const std::string data = repetitive(50000);
    put("in.bin", data);
    const RunResult plain = unferry({"-e", "in.bin"});
    const RunResult zipped = unferry({"-e", "in.bin", "-z"});
    ASSERT_EQ(zipped.code, 0);
    EXPECT_THAT(zipped.out, StartsWith("# unferry: gzip + base64, decode with:  unferry -d NAME "
                                       "-o OUT -z\n"));
    // 50000 bytes make 66668 base64 characters, which is 878 lines of 76. Multiplying by 20
    // instead of dividing avoids rounding: the gzip form passes with at most 43 lines, its header
    // line included.
    EXPECT_LT(lines(zipped.out).size() * 20, lines(plain.out).size());
    put("typed.b64", zipped.out);
    // The text goes in with its header line still in place, so this also shows that the decoder
    // passes over it.
    const RunResult d = unferry({"-d", "typed.b64", "-z"});
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.out, "typed.b64  50000 bytes, md5 " + md5sum("in.bin") + "\n");
}

// What arrives after typing: coreutils' base64 of the data, reshaped the
// ways a terminal, vim or a person reshape it.
TEST_F(Unferry, DecodeToleratesHowTypedTextArrives) {
    // 2000 bytes become 2668 characters, 36 lines, enough for the reshaping rules below that
    // depend on the line number to apply several times.
    const std::string data = randomBytes(2000, 4);
    put("data.bin", data);
    const std::string b64 = tool({"base64", "-w", "76", "data.bin"}).out;
    const auto ls = lines(b64);
    // The function passed in receives the line number from 0 and the line without its line feed,
    // and returns the text to put in its place. It must add a line feed itself if it wants one;
    // the "one long line" case does not.
    const auto reshape = [&](auto each) {
        std::string s;
        for (size_t i = 0; i < ls.size(); ++i) s += each(i, ls[i]);
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"as vim saves it", b64},
        {"no final line feed", b64.substr(0, b64.size() - 1)},
        {"carriage returns", reshape([](size_t, const std::string& l) { return l + "\r\n"; })},
        {"blank lines and white-space-only lines",
         reshape([](size_t i, const std::string& l) { return l + (i % 3 ? "\n" : "\n\n \t \n"); })},
        {"indented lines", reshape([](size_t i, const std::string& l) {
             // The indentation runs through 0 to 4 blanks and is always followed by a tab, so
             // blanks and tabs are met together.
             return std::string(i % 5, ' ') + "\t" + l + "\n";
         })},
        {"blanks and tabs inside lines", reshape([](size_t, const std::string& l) {
             std::string s;
             // The comparison serves as the repeat count, 0 or 1, so something is inserted only
             // after characters 3, 10, 17 and so on. The parity of k picks which: a tab after
             // character 3, a blank after character 10.
             for (size_t k = 0; k < l.size(); ++k)
                 s += l[k] + std::string(k % 7 == 3, " \t"[k % 2]);
             return s + " \n";
         })},
        {"comment and header lines",
         "#!/bin/sh\n# a note\n" + reshape([](size_t i, const std::string& l) {
             // An indented comment is slipped in before the eighth line, so comments have to be
             // recognised in the middle of the data and after leading blanks, not only at the top.
             return (i == 7 ? "  # typed twice\n" : "") + l + "\n";
         })},
        {"one long line", reshape([](size_t, const std::string& l) { return l; }) + "\n"},
    };
    const std::string expect = "typed.b64  2000 bytes, md5 " + md5sum("data.bin") + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("typed.b64", c.text);
        const RunResult r = unferry({"-d", "typed.b64"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.err, "");
    }
    // Without -o only the summary is printed; nothing new appears.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

TEST_F(Unferry, BrokenInputExitsThreeNamingWhere) {
    put("junk.bin", "this is not gzip data");
    const std::string notGzip = tool({"base64", "junk.bin"}).out;
    const RunResult gz = tool({"gzip", "-9", "-c"}, repetitive(5000));
    // The gzip data is cut in half before it is encoded, so the base64 itself is well formed and
    // the error has to come from the gunzip step.
    const std::string truncated = tool({"base64"}, gz.out.substr(0, gz.out.size() / 2)).out;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> flags;
        std::string err;  // exact, or a regular expression when it starts with ^
    };
    const std::string dec = "unferry: cannot decode the base64 data in bad.b64: ";
    // A typed file whose lines were indented and got carriage returns: the
    // damaged character lies far past as many base64 characters.
    std::string typed = "# unferry: gzip + base64\r\n";
    for (int i = 0; i < 200; ++i) typed += "    " + std::string(76, 'Q') + "\r\n";
    typed += "    QUJD QU*D\r\n";
    const std::string typedAt = where(typed, 202, 12);
    // The literal checks the where helper itself: the header is 26 bytes, each of the 200 lines is
    // 4 + 76 + 2 = 82, and the damaged character is 11 bytes into its line, so 26 + 16400 + 11 =
    // 16437.
    EXPECT_EQ(typedAt, "input byte 16437 (line 202, column 12)");
    // The expected positions fix which byte is blamed. An incomplete last group is reported at its
    // first character, so "QUJD\r\nRA\r\n" gives byte 6, the R. A missing second padding is
    // reported where it should have stood, byte 3 of "QQ=\n", but when data follows the single
    // padding the '=' itself is named, byte 2 of "QQ=A\n".
    const Case cases[] = {
        {"foreign character",
         "QUJD\nQU*D\n",
         {},
         dec + "illegal base64 data at " + where("QUJD\nQU*D\n", 2, 3) + "\n"},
        {"the position is the file's, comments and blanks included",
         "# c\n  QUJD\n\n  Q U*D\n",
         {},
         dec + "illegal base64 data at input byte 17 (line 4, column 6)\n"},
        {"far into an indented file with carriage returns",
         typed,
         {},
         dec + "illegal base64 data at " + typedAt + "\n"},
        {"incomplete last group",
         "QUJD\r\nRA\r\n",
         {},
         dec + "illegal base64 data at input byte 6 (line 2, column 1)\n"},
        {"data after the padding",
         "QQ==\nQUJD\n",
         {},
         dec + "illegal base64 data at input byte 5 (line 2, column 1)\n"},
        {"padding too early",
         "Q===\n",
         {},
         dec + "illegal base64 data at input byte 1 (line 1, column 2)\n"},
        {"second padding missing",
         "QQ=\n",
         {},
         dec + "illegal base64 data at input byte 3 (line 1, column 4)\n"},
        {"padding followed by data",
         "QQ=A\n",
         {},
         dec + "illegal base64 data at input byte 2 (line 1, column 3)\n"},
        {"payload positions count the script header",
         "#!/bin/sh\nexit 0\n#--PAYLOAD--\nQUJD\nQUJ!\n",
         {"-s"},
         dec + "illegal base64 data at input byte 38 (line 5, column 4)\n"},
        {"the payload on the marker's own line, at the end of the file",
         "#!/bin/sh\nexit 0\n#--PAYLOAD--QUJDQU*D",
         {"-s"},
         dec + "illegal base64 data at " + where("#!/bin/sh\nexit 0\n#--PAYLOAD--QUJDQU*D", 3, 19) +
             "\n"},
        {"not gzip",
         notGzip,
         {"-z"},
         "^unferry: cannot gunzip the decoded data: .*at byte [0-9]+.*\n$"},
        {"truncated gzip",
         truncated,
         {"-z"},
         "^unferry: cannot gunzip the decoded data: .*at byte [0-9]+.*\n$"},
        {"empty with gzip", "\n", {"-z"}, "^unferry: cannot gunzip the decoded data: .+\n$"},
        {"no marker",
         "QUJD\n",
         {"-s"},
         "unferry: bad.b64 does not contain the payload marker #--PAYLOAD--\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("bad.b64", c.text);
        std::vector<std::string> args{"-d", "bad.b64", "-o", "out.bin"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const RunResult r = unferry(args);
        EXPECT_EQ(r.code, 3);
        // Gunzip errors are matched by pattern because the wording and the byte number depend on
        // the compressed data. The message is still required to name a byte in the cases of bad
        // and truncated gzip.
        if (c.err.starts_with("^"))
            EXPECT_THAT(r.err, MatchesRegex(c.err));
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // The output name must not appear even though decoding may have got some way before the
        // error. The file is not deleted between cases, so a case that leaves one behind makes the
        // later ones fail too.
        EXPECT_FALSE(exists("out.bin"));
    }
}

TEST_F(Unferry, UnreadableAndUnwritableFilesExitThree) {
    put("ok.b64", "QUJD\n");
    std::filesystem::create_directory(path("adir"));
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    };
    // Only the beginning of each message is given; what follows the last colon is the reason,
    // which this test leaves open. Both directions are covered for a directory: it can neither be
    // read as input nor replaced as output.
    const Case cases[] = {
        {{"-d", "missing.b64"}, "unferry: cannot read missing.b64: "},
        {{"-e", "missing.bin"}, "unferry: cannot read missing.bin: "},
        {{"-c", "missing.bin"}, "unferry: cannot read missing.bin: "},
        {{"-d", "adir"}, "unferry: cannot read adir: "},
        {{"-d", "ok.b64", "-o", "adir"}, "unferry: cannot write adir: "},
        {{"-d", "ok.b64", "-o", "nodir/out"}, "unferry: cannot write nodir/out: "},
        {{"-e", "ok.b64", "-o", "nodir/out"}, "unferry: cannot write nodir/out: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = unferry(c.args);
        EXPECT_EQ(r.code, 3);
        EXPECT_THAT(r.err, StartsWith(c.prefix));
        // Exactly one line feed means a one-line message: the usage text belongs to command-line
        // mistakes with exit code 2 and must not follow a file error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A self-restoring script as the typing route produces it: a shell header
// that itself names the marker, the marker line, then gzip + base64 lines.
TEST_F(Unferry, SelfRestoringScriptDecodesLikeShDoes) {
    // The data is 43000 bytes, the size the expected messages below contain. The random tail keeps
    // it from being shrunk to almost nothing.
    const std::string data = repetitive(40000) + randomBytes(3000, 5);
    put("data.bin", data);
    const std::string sum = md5sum("data.bin");
    const std::string gz = tool({"gzip", "-9", "-c", "data.bin"}).out;
    const std::string body = tool({"base64", "-w", "76"}, gz).out;
    const std::string header =
        "#!/bin/sh\n"
        "# self extracting payload. Restore it with:  sh NAME\n"
        "set -eu\n"
        "OUT=\"${1:-restored.bin}\"\n"
        "awk '/^#--PAYLOAD--$/ { p=1; next } p' \"$0\" | base64 -d | gzip -dc > \"$OUT\"\n"
        "exit 0\n";
    put("pay.sh", header + "#--PAYLOAD--\n" + body);
    put("tail.sh", header + "#--PAYLOAD-- anything here is ignored\n" + body);
    std::string oneLine = body;
    std::erase(oneLine, '\n');
    // Here the payload starts right behind the marker and the file has no line feed after it. The
    // awk line in the header needs the marker alone on a line, so sh could not restore this form;
    // only the program is tried on it.
    put("bare.sh", header + "#--PAYLOAD--" + oneLine);
    put("data.gz", gz);

    // The script is run by a real shell first. This shows that the test's own script is sound
    // before the program is judged by it.
    const RunResult sh = tool({"sh", "pay.sh", "by-sh.bin"});
    ASSERT_EQ(sh.code, 0) << sh.err;
    ASSERT_EQ(get("by-sh.bin"), data);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // In the last case the first two lines of the header are taken as comments. The third is "set
    // -eu", where the letters are legal base64 and the blank is skipped, so the first illegal byte
    // is the '-' in column 5.
    const Case cases[] = {
        {"-s -z",
         {"-d", "pay.sh", "-s", "-z", "-o", "out.bin", "-m", sum},
         0,
         "wrote out.bin (43000 bytes, md5 " + sum + ")\n",
         ""},
        {"text after the marker on its line",
         {"-d", "tail.sh", "-s", "-z", "-o", "out.bin"},
         0,
         "wrote out.bin (43000 bytes, md5 " + sum + ")\n",
         ""},
        {"no line feed after the marker",
         {"-d", "bare.sh", "-s", "-z"},
         0,
         "bare.sh  43000 bytes, md5 " + sum + "\n",
         ""},
        {"without -z the result is the gzip data",
         {"-d", "pay.sh", "-s"},
         0,
         "pay.sh  " + std::to_string(gz.size()) + " bytes, md5 " + md5sum("data.gz") + "\n",
         ""},
        {"without -s the header is not base64",
         {"-d", "pay.sh", "-z"},
         3,
         "",
         "unferry: cannot decode the base64 data in pay.sh: illegal base64 data at " +
             where(header, 3, 5) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("out.bin"));
        const RunResult r = unferry(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Some successful cases have no -o and leave no file; for those the size and sum in the
        // message are the check.
        if (c.code == 0 && exists("out.bin")) {
            EXPECT_EQ(get("out.bin"), data);
        }
    }
}

TEST_F(Unferry, GzipMembersAreDecompressedOneAfterAnother) {
    const std::string a = tool({"gzip", "-c"}, "first part\n").out;
    const std::string b = tool({"gzip", "-c"}, "second part\n").out;
    // Two complete members are joined, each with its own header and trailer. A decoder that stops
    // at the first trailer would return "first part" alone and lose the rest without an error.
    put("two.b64", tool({"base64"}, a + b).out);
    const RunResult r = unferry({"-d", "two.b64", "-z", "-o", "out.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("out.txt"), "first part\nsecond part\n");
}

TEST_F(Unferry, Md5Checks) {
    put("data.bin", randomBytes(1000, 6));
    put("data.b64", tool({"base64", "data.bin"}).out);
    const std::string sum = md5sum("data.bin");
    std::string upper = sum;
    for (auto& ch : upper) ch = char(toupper(ch));
    // The value is well formed, so it leads to a failed check with code 1 and not to a
    // command-line mistake with code 2.
    const std::string wrong = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // The two actions differ on a mismatch. A failed decode prints nothing on standard output and
    // writes no file, while a failed check still prints the sum it found there, with the mismatch
    // on standard error.
    const Case cases[] = {
        {"decode, exact",
         {"-d", "data.b64", "-o", "out.bin", "-m", sum},
         0,
         "wrote out.bin (1000 bytes, md5 " + sum + ")\n",
         ""},
        {"decode, upper case",
         {"-d", "data.b64", "-o", "out.bin", "-m", upper},
         0,
         "wrote out.bin (1000 bytes, md5 " + sum + ")\n",
         ""},
        {"decode, trailing blank and line feed",
         {"-d", "data.b64", "-o", "out.bin", "-m", sum + " \n"},
         0,
         "wrote out.bin (1000 bytes, md5 " + sum + ")\n",
         ""},
        {"decode, wrong",
         {"-d", "data.b64", "-o", "out.bin", "-m", " " + wrong + "\n"},
         1,
         "",
         "unferry: md5 mismatch: the decoded data has " + sum + ", expected " + wrong +
             " (1000 bytes)\n"},
        {"check, no md5 given", {"-c", "data.bin"}, 0, tool({"md5sum", "data.bin"}).out, ""},
        {"check, upper case with blank",
         {"-c", "data.bin", "-m", upper + " "},
         0,
         sum + "  data.bin\n",
         ""},
        {"check, wrong",
         {"-c", "data.bin", "-m", wrong},
         1,
         sum + "  data.bin\n",
         "unferry: md5 mismatch: data.bin has " + sum + ", expected " + wrong + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("out.bin"));
        const RunResult r = unferry(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The file may exist only after a successful decode. It was deleted before the run, so a
        // leftover from an earlier case cannot satisfy this.
        EXPECT_EQ(exists("out.bin"), c.code == 0 && c.args[0] == "-d");
    }
    // A failed check leaves an earlier file of that name as it was.
    put("out.bin", "keep me");
    EXPECT_EQ(unferry({"-d", "data.b64", "-o", "out.bin", "-m", wrong}).code, 1);
    EXPECT_EQ(get("out.bin"), "keep me");
}

// The md5 argument reads as tests/data/md5_args.txt says, the table that
// ferrycon verify's tests read too. A value that is no md5 (the empty one
// included) is a command-line mistake, never a failed or a skipped check.
TEST_F(Unferry, Md5ArgumentsReadAsTheSharedTable) {
    put("data.bin", kf::test::kMd5ArgFileData);
    put("data.b64", tool({"base64", "data.bin"}).out);
    // This ties the two shared constants together. If they did not match, each expected exit code
    // below would be worked out from a wrong sum.
    ASSERT_EQ(md5sum("data.bin"), kf::test::kMd5ArgFileSum);
    for (const auto& c : kf::test::md5ArgCases(KF_SOURCE_DIR)) {
        SCOPED_TRACE("md5_args.txt:" + std::to_string(c.line) + " " +
                     ::testing::PrintToString(c.value));
        std::string lower = c.hash;
        for (auto& ch : lower) ch = char(tolower(ch));
        // An empty hash in the table marks a value that is no md5 and has to give code 2.
        // Otherwise the hash is compared in lower case with the file's real sum: equal gives 0,
        // different gives 1. Lower case is used because the table may hold capitals.
        const int code = c.hash.empty() ? 2 : lower == kf::test::kMd5ArgFileSum ? 0 : 1;
        for (const auto& action : {std::vector<std::string>{"-c", "data.bin"},
                                   std::vector<std::string>{"-d", "data.b64", "-o", "out.bin"}}) {
            std::filesystem::remove(path("out.bin"));
            std::vector<std::string> args = action;
            args.insert(args.end(), {"-m", c.value});
            const RunResult r = unferry(args);
            EXPECT_EQ(r.code, code) << r.err;
            if (code == 2) {
                EXPECT_THAT(r.err, StartsWith("invalid value "));
                EXPECT_THAT(r.err, HasSubstr(" for flag -m: not an md5"));
                EXPECT_THAT(r.err, HasSubstr(kUsage));
                EXPECT_EQ(r.out, "");
            }
            if (code == 1) {
                EXPECT_THAT(r.err, HasSubstr("md5 mismatch: "));
                // The message is expected to show the hash as the table spells it, not the lowered
                // copy made above.
                EXPECT_THAT(r.err, HasSubstr(", expected " + c.hash));
            }
            EXPECT_EQ(exists("out.bin"), code == 0 && action[0] == "-d");
        }
    }
}

// What the tools on this machine print is read as the table says: md5sum in
// each of its forms (escaping an awkward name), and openssl md5.
TEST_F(Unferry, Md5ArgumentsFromTheRealTools) {
    const std::string data = kf::test::kMd5ArgFileData;
    // All the files have the same content, so each line collected below carries the same sum,
    // whatever the name in it.
    for (const std::string name : {"x", "a b", "a\\b", "n\nl", "c\rr"}) put(name, data);
    // Inside this test the vector hides the lines() helper of the same name.
    std::vector<std::string> lines;
    for (const std::string name : {"x", "a\\b", "n\nl", "c\rr"}) {
        for (const auto& flags : std::vector<std::vector<std::string>>{{}, {"-b"}, {"--tag"}}) {
            std::vector<std::string> argv{"md5sum"};
            argv.insert(argv.end(), flags.begin(), flags.end());
            argv.push_back(name);
            // The output is kept whole, with its final line feed and any escaping, since that is
            // what ends up in the argument when someone passes on a tool's line unchanged.
            lines.push_back(tool(argv).out);
        }
    }
    lines.push_back(tool({"md5sum"}, data).out);
    // openssl is optional: where it is not installed its lines are left out and the md5sum lines
    // are still tested.
    if (!findOnPath("openssl").empty()) {
        for (const std::string name : {"x", "a b", "a\\b"}) {
            lines.push_back(tool({"openssl", "md5", name}).out);
            lines.push_back(tool({"openssl", "md5", "-r", name}).out);
        }
        lines.push_back(tool({"openssl", "md5"}, data).out);
    }
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        // A tool that failed or printed something else is caught here, so that it is not mistaken
        // for the program refusing a good line.
        ASSERT_THAT(line, HasSubstr(kf::test::kMd5ArgFileSum));
        const RunResult r = unferry({"-c", "x", "-m", line});
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

// The README writes the switches before the file (-d -s FILE); after it
// works as well.
TEST_F(Unferry, SwitchesMayComeBetweenTheActionAndItsFile) {
    const std::string data = repetitive(30000) + randomBytes(2000, 12);
    put("data.bin", data);
    const std::string sum = md5sum("data.bin");
    // The second line names the marker inside a comment, so the program has to find the real one
    // further down for -s to work.
    const std::string script =
        "#!/bin/sh\n# awk '/^#--PAYLOAD--$/' \"$0\"\nexit 0\n#--PAYLOAD--\n" +
        tool({"base64"}, tool({"gzip", "-9", "-c", "data.bin"}).out).out;
    put("pay.sh", script);
    // The same five arguments in different orders. The last row spells the switches with two
    // dashes, which has to mean the same as one.
    const std::vector<std::vector<std::string>> cases = {
        {"-d", "-s", "-z", "pay.sh", "-o", "out.bin"},
        {"-d", "-z", "-s", "pay.sh", "-o", "out.bin"},
        {"-d", "pay.sh", "-s", "-z", "-o", "out.bin"},
        {"-d", "-s", "pay.sh", "-z", "-o", "out.bin"},
        {"--d", "--s", "pay.sh", "--z", "-o", "out.bin"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::filesystem::remove(path("out.bin"));
        const RunResult r = unferry(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "wrote out.bin (32000 bytes, md5 " + sum + ")\n");
        EXPECT_EQ(get("out.bin"), data);
    }
    // The same for encoding and checking.
    const RunResult e = unferry({"-e", "-z", "data.bin", "-o", "e.b64"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(unferry({"-d", "-z", "e.b64", "-m", sum}).code, 0);
    // Checking accepts -z too, but the sum expected is that of the file as it stands.
    EXPECT_EQ(unferry({"-c", "-z", "data.bin", "-m", sum}).out, sum + "  data.bin\n");
}

// "-" reads standard input, through a real pipe, for every action.
TEST_F(Unferry, StandardInputIsReadForDash) {
    // 700000 bytes are more than a Linux pipe holds at once by default, so the program gets its
    // input in several reads.
    const std::string data = repetitive(400000) + randomBytes(300000, 13);
    put("data.bin", data);
    const std::string sum = md5sum("data.bin");
    const std::string b64 = tool({"base64", "data.bin"}).out;
    const std::string gzb64 = tool({"base64"}, tool({"gzip", "-9", "-c", "data.bin"}).out).out;
    const RunResult c = unferryPiped(data, {"-c", "-", "-m", sum});
    EXPECT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, sum + "  -\n");

    const RunResult d = unferryPiped(b64, {"-d", "-", "-o", "out.bin", "-m", sum});
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(get("out.bin"), data);

    const RunResult dz = unferryPiped(gzb64, {"-d", "-", "-z", "-m", sum});
    EXPECT_EQ(dz.code, 0) << dz.err;
    EXPECT_EQ(dz.out, "-  " + std::to_string(data.size()) + " bytes, md5 " + sum + "\n");

    const RunResult e = unferryPiped(data, {"-e", "-", "-z", "-w", "64"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(
        tool({"gunzip", "-c"}, tool({"base64", "-d"}, e.out.substr(e.out.find('\n') + 1)).out).out,
        data);

    // The message uses "-" where a file name would stand, and the position counts from the start
    // of the stream: five bytes for the first line and two more make byte 7.
    const RunResult bad = unferryPiped("QUJD\nQU*D\n", {"-d", "-"});
    EXPECT_EQ(bad.code, 3);
    EXPECT_EQ(bad.err,
              "unferry: cannot decode the base64 data in -: illegal base64 data at input byte 7 "
              "(line 2, column 3)\n");
}

// The payload follows the last marker. A script names the marker in its
// own text, and what follows that mention may even decode to a few bytes;
// read from a file or a pipe, and with the real marker across the boundary
// of two reads, the result is the payload alone.
TEST_F(Unferry, ScriptPayloadFollowsTheLastMarkerFromFileOrPipe) {
    const std::string data = randomBytes(100000, 14);
    put("data.bin", data);
    const std::string sum = md5sum("data.bin");
    const std::string b64 = tool({"base64", "data.bin"}).out;
    const std::string gzb64 = tool({"base64"}, tool({"gzip", "-c", "data.bin"}).out).out;
    // "GOT=" alone is valid base64 and would add two bytes.
    const std::string header =
        "#!/bin/sh\nawk '/^#--PAYLOAD--$/ { p=1; next } p' \"$0\" | base64 -d > \"$TMP\"\n"
        "GOT=\nABCD\nexit 0\n";
    const std::string earlier = tool({"base64"}, randomBytes(900000, 16)).out;
    // Random data does not shrink, so the earlier gzip payload stays about 900000 bytes and well
    // over a million base64 characters.
    const std::string earlierGz =
        tool({"base64"}, tool({"gzip", "-1"}, randomBytes(900000, 17)).out).out;
    const auto padded = [&](size_t at) {  // the real marker starting at offset `at`
        // The filler is one comment line: '#', the x characters and a line feed. With the header
        // taken off, at - header.size() - 2 of them bring the total to exactly at. The offset must
        // lie beyond the header by at least two bytes, or the unsigned subtraction wraps round.
        return header + "#" + std::string(at - header.size() - 2, 'x') + "\n";
    };
    struct Case {
        const char* name;
        std::string script;
        bool zip;
    };
    // The marker is 12 characters long and the cases move it around offset 262144. Starting 5
    // before it, "#--PA" falls on one side and "YLOAD--" on the other; starting 12 before it, the
    // marker ends exactly there and its line feed comes with the next read.
    const Case cases[] = {
        {"plain", header + "#--PAYLOAD--\n" + b64, false},
        {"gzip", header + "#--PAYLOAD--\n" + gzb64, true},
        {"marker across two reads", padded(262144 - 5) + "#--PAYLOAD--\n" + b64, false},
        {"marker ending a read", padded(262144 - 12) + "#--PAYLOAD--\n" + gzb64, true},
        {"line feed after a read", padded(262144 - 12) + "#--PAYLOAD--  \n" + b64, false},
        {"a broken mention, then the payload",
         header + "#--PAYLOAD-- x\nQU*D\n#--PAYLOAD--\n" + gzb64, true},
        // Enough data before the last marker that some was written out.
        {"an earlier payload, then the last one",
         header + "#--PAYLOAD--\n" + earlier + "#--PAYLOAD--\n" + b64, false},
        {"an earlier gzip payload, then the last one",
         header + "#--PAYLOAD--\n" + earlierGz + "#--PAYLOAD--\n" + gzb64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("pay.sh", c.script);
        std::vector<std::string> flags{"-s", "-m", sum};
        if (c.zip) flags.push_back("-z");
        std::vector<std::string> fromFile{"-d", "pay.sh", "-o", "out.bin"};
        fromFile.insert(fromFile.end(), flags.begin(), flags.end());
        const RunResult f = unferry(fromFile);
        EXPECT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(get("out.bin"), data);

        std::vector<std::string> fromPipe{"-d", "-"};
        fromPipe.insert(fromPipe.end(), flags.begin(), flags.end());
        // Output from a pipe goes without -o, so besides the sum checked by -m the summary line
        // has to show the 100000 bytes of the last payload and nothing from the earlier ones.
        const RunResult p = unferryPiped(c.script, fromPipe);
        EXPECT_EQ(p.code, 0) << p.err;
        EXPECT_EQ(p.out, "-  100000 bytes, md5 " + sum + "\n");
    }
    // A broken payload after the last marker is still reported where it is.
    const std::string bad = header + "#--PAYLOAD--\nQUJD\nQU*D\n";
    put("bad.sh", bad);
    const RunResult r = unferry({"-d", "bad.sh", "-s"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "unferry: cannot decode the base64 data in bad.sh: illegal base64 data at " +
                         where(bad, 8, 3) + "\n");
}

// A write that fails (a full disk, a file size limit) leaves neither an
// empty nor a partial file, keeps an earlier file of that name as it was,
// and exits 3 saying so.
TEST_F(Unferry, FailedWritesLeaveNoFileBehind) {
    const std::string data = randomBytes(300000, 15);
    put("data.bin", data);
    put("data.b64", tool({"base64", "data.bin"}).out);
    // The limit is 51200 bytes, well below the 300000 of the data. An ignored signal stays ignored
    // across exec, so the program sees a failed write with "File too large" instead of being
    // killed. The exec also makes the exit code the program's own.
    const auto limited = [&](std::vector<std::string> args) {
        // 100 blocks of 512 bytes, with the signal ignored so that write fails.
        std::vector<std::string> argv{"sh", "-c", "ulimit -f 100; trap '' XFSZ; exec \"$@\"", "sh"};
        for (const auto& a : programCommand()) argv.push_back(a);
        argv.insert(argv.end(), args.begin(), args.end());
        return tool(argv);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool limit;
        std::string err;
    };
    // Writing to /dev/full fails with "No space left on device", which stands in for a full disk
    // without needing one.
    const Case cases[] = {
        {"decode to a full disk",
         {"-d", "data.b64", "-o", "/dev/full"},
         false,
         "unferry: cannot write /dev/full: write /dev/full: No space left on device\n"},
        {"encode to a full disk",
         {"-e", "data.bin", "-o", "/dev/full"},
         false,
         "unferry: cannot write /dev/full: write /dev/full: No space left on device\n"},
        {"decode over the size limit",
         {"-d", "data.b64", "-o", "out.bin"},
         true,
         "unferry: cannot write out.bin: write out.bin: File too large\n"},
        {"encode over the size limit",
         {"-e", "data.bin", "-z", "-o", "out.bin"},
         true,
         "unferry: cannot write out.bin: write out.bin: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool earlier : {false, true}) {
            std::filesystem::remove(path("out.bin"));
            if (earlier) put("out.bin", "keep me");
            const RunResult r = c.limit ? limited(c.args) : unferry(c.args);
            EXPECT_EQ(r.code, 3);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            std::vector<std::string> names;
            // The whole folder is listed, not just out.bin, so a temporary file left under some
            // other name is noticed too. The iterator gives no fixed order, hence the sort before
            // comparing.
            for (const auto& e : std::filesystem::directory_iterator(dir_))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            std::vector<std::string> want{"data.b64", "data.bin"};
            if (earlier) want.push_back("out.bin");
            EXPECT_EQ(names, want);
            if (earlier) {
                EXPECT_EQ(get("out.bin"), "keep me");
            }
        }
    }
}

// Files far larger than the memory allowed pass through every action: the
// data streams, it is never held whole. (200 MB of zeros under a 64 MB
// address-space limit; the emulator needs more than that for itself.)
TEST_F(Unferry, LargeStreamsPassInBoundedMemory) {
    if (!kEmulatorName.empty()) GTEST_SKIP() << "the limit would bind the emulator";
    const std::string zeros = "head -c 200000000 /dev/zero";
    const std::string sum = tool({"sh", "-c", zeros + " | md5sum"}).out.substr(0, 32);
    // The single quotes keep a build path with blanks as one word for sh. A path that itself
    // contains a single quote would break the script.
    const std::string u = "'" + kProgram + "'";
    // Three steps, each run only if the one before succeeded: a gzip round trip that keeps
    // nothing, a plain base64 round trip into big.bin, and a check of that file. The limit is in
    // kilobytes, 65536 being 64 MB, and holds for every process the shell starts afterwards.
    const std::string script = "ulimit -v 65536; " + zeros + " | " + u + " -e - -z | " + u +
                               " -d - -z -m " + sum + " && " + zeros + " | " + u + " -e - | " + u +
                               " -d - -o big.bin && " + u + " -c big.bin -m " + sum;
    const RunResult r = tool({"sh", "-c", script});
    EXPECT_EQ(r.code, 0) << r.err;
    // The three lines come from the three steps in order. The encoders add nothing here because
    // their standard output is the pipe to the decoder.
    EXPECT_EQ(r.out, "-  200000000 bytes, md5 " + sum + "\nwrote big.bin (200000000 bytes, md5 " +
                         sum + ")\n" + sum + "  big.bin\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Unferry, CommandLine) {
    // "QUJD" is the base64 of "ABC", so decoding a.b64 gives the content of a.txt and both share
    // the sum taken below.
    put("a.b64", "QUJD\n");
    put("a.txt", "ABC");
    const std::string abc = md5sum("a.txt");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;  // the parser's message; the usage text follows it
    };
    // The table also fixes what happens when several actions are given: help and version come
    // before an action, decode before encode, and encode before check, whatever their order.
    // Reading of options ends at the first word that is neither an option nor a value, so the -v
    // after "extra" has no effect.
    const Case cases[] = {
        {"nothing", {}, 2, "", ""},
        {"only -z", {"-z"}, 2, "", ""},
        {"a file but no action", {"a.b64"}, 2, "", ""},
        {"help", {"-h"}, 0, kUsage, ""},
        {"long help", {"--help"}, 0, kUsage, ""},
        {"help wins over an action", {"-e", "a.txt", "-help"}, 0, kUsage, ""},
        {"unknown option", {"-x"}, 2, "", "flag provided but not defined: -x\n"},
        {"missing value", {"-d"}, 2, "", "flag needs an argument: -d\n"},
        {"bad width",
         {"-e", "a.txt", "-w", "wide"},
         2,
         "",
         "invalid value \"wide\" for flag -w: parse error\n"},
        {"negative width",
         {"-e", "a.txt", "-w", "-5"},
         2,
         "",
         "invalid value \"-5\" for flag -w: the width must not be negative\n"},
        {"bad switch value",
         {"-z=maybe", "-e", "a.txt"},
         2,
         "",
         "invalid boolean value \"maybe\" for -z: parse error\n"},
        {"version", {"-v"}, 0, "unferry 0.1.0\n", ""},
        {"version wins", {"-d", "a.b64", "-v"}, 0, "unferry 0.1.0\n", ""},
        {"decode wins over encode and check",
         {"-e", "a.txt", "-c", "a.txt", "-d", "a.b64"},
         0,
         "a.b64  3 bytes, md5 " + abc + "\n",
         ""},
        {"encode wins over check", {"-c", "a.txt", "--e=a.txt"}, 0, "QUJD\n", ""},
        {"options after a non-option are not read",
         {"-c", "a.txt", "extra", "-v"},
         0,
         abc + "  a.txt\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = unferry(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        // Code 2 is followed by the usage text on standard error, even when the parser has no
        // message of its own. A help request prints the same text on standard output instead and
        // succeeds.
        EXPECT_EQ(r.err, c.code == 2 ? c.err + kUsage : c.err);
    }
}

// A full disk or a closed pipe on standard output is a failure, never a
// quiet success that leaves the caller with a cut result.
TEST_F(Unferry, StandardOutputWriteErrorsExitThree) {
    put("a.txt", "ABC");
    put("a.b64", "QUJD\n");
    const std::string full = "unferry: cannot write to standard output: No space left on device\n";
    // The rows with -o matter as well: the file itself can be written, but the line reporting it
    // cannot, and that alone has to give exit code 3.
    const std::vector<std::vector<std::string>> cases = {
        {"-e", "a.txt"}, {"-e", "a.txt", "-o", "a.out"},
        {"-d", "a.b64"}, {"-d", "a.b64", "-o", "b.out"},
        {"-c", "a.txt"}, {"-v"},
        {"-h"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
        // Only standard output is redirected, so the message still reaches the test through
        // standard error, and exec makes the exit code the program's own.
        std::vector<std::string> argv{"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
        for (const auto& a : programCommand()) argv.push_back(a);
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = tool(argv);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, full);
    }
}

// Reads the ELF program headers: the machine, and whether the file asks for
// a program interpreter or dynamic linking.
struct ElfFacts {
    bool elf64 = false;
    unsigned machine = 0;
    bool interpreter = false;
    bool dynamic = false;
};

// Anything but a 64-bit little-endian ELF file, including one that cannot be opened, returns the
// defaults with elf64 false. Callers have to test elf64 first, because interpreter and dynamic are
// false in that case too.
ElfFacts elfFacts(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string b{std::istreambuf_iterator<char>(in), {}};
    ElfFacts f;
    // 64 bytes is the size of the ELF header, so the fixed offsets below exist once this has
    // passed. Byte 4 is the class, 2 for 64-bit, and byte 5 the byte order, 1 for little-endian.
    if (b.size() < 64 || b[0] != 0x7f || b.compare(1, 3, "ELF") != 0 || b[4] != 2 || b[5] != 1)
        return f;
    // Reads an n-byte little-endian number by starting at its highest byte: the bytes 3e 00 give
    // 0x003e, which is 62. The cast stops bytes above 0x7f from being sign-extended, and at()
    // throws if a damaged table points past the end of the file.
    const auto u = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
        return v;
    };
    f.elf64 = true;
    f.machine = unsigned(u(18, 2));
    // These are the header's fields for the offset of the program header table, the size of one
    // entry and the number of entries. Each entry begins with its four-byte type, which is all the
    // loop reads.
    const uint64_t phoff = u(32, 8), phentsize = u(54, 2), phnum = u(56, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t type = u(phoff + i * phentsize, 4);
        f.interpreter |= type == 3;  // PT_INTERP
        f.dynamic |= type == 2;      // PT_DYNAMIC
    }
    return f;
}

// The program needs nothing of the machine it lands on: no interpreter, no
// shared library, no environment. It runs alone in an empty root (through
// chroot, in a user namespace when not root) and restores a gzip payload.
TEST_F(Unferry, RunsAloneInAnEmptyRoot) {
    const ElfFacts elf = elfFacts(kProgram);
    // Without this stop a script or a missing file would pass the two checks for interpreter and
    // dynamic below, since both are false by default.
    ASSERT_TRUE(elf.elf64) << kProgram;
    EXPECT_EQ(elf.machine, kEmulatorName.empty() ? 62u : 183u);  // x86_64, aarch64
    EXPECT_FALSE(elf.interpreter);
    EXPECT_FALSE(elf.dynamic);

    // chroot often lies in a folder that is not on an ordinary user's PATH, so its usual place is
    // tried when the search finds nothing.
    const std::string chroot =
        findOnPath("chroot").empty() ? "/usr/sbin/chroot" : findOnPath("chroot");
    if (access(chroot.c_str(), X_OK) != 0) GTEST_SKIP() << "no chroot on this machine";
    const std::string root = path("root");
    std::filesystem::create_directory(root);
    std::filesystem::copy_file(kProgram, root + "/unferry");
    std::vector<std::string> inside{"/unferry"};
    if (!kEmulator.empty()) {
        // The emulator is copied in by itself, without libraries, so it too has to be one that
        // runs with nothing else around it.
        std::filesystem::copy_file(kEmulator, root + "/emulator");
        inside.insert(inside.begin(), "/emulator");
    }
    const std::string data = repetitive(200000) + randomBytes(50000, 7);
    put("data.bin", data);
    const std::string gz = tool({"gzip", "-9", "-c", "data.bin"}).out;
    std::ofstream(root + "/in.b64", std::ios::binary) << tool({"base64", "-w", "76"}, gz).out;
    const std::string sum = md5sum("data.bin");

    // env -i empties the environment for everything that follows, PATH included, which is why
    // chroot and unshare are given by their full paths.
    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    // Only root may call chroot. unshare -r makes the current user root inside a new user
    // namespace, which is enough for this.
    if (geteuid() != 0) argv.insert(argv.end(), {findOnPath("unshare"), "-r"});
    argv.insert(argv.end(), {chroot, root});
    argv.insert(argv.end(), inside.begin(), inside.end());
    argv.insert(argv.end(), {"-d", "/in.b64", "-z", "-o", "/out.bin", "-m", sum});
    const RunResult r = tool(argv);
    // Some systems forbid user namespaces or chroot. Such a refusal is known by the name of the
    // tool at the start of its message; the program's own errors start differently and still fail
    // the test.
    if (r.err.starts_with("chroot:") || r.err.starts_with("unshare:"))
        GTEST_SKIP() << "cannot make a root here: " << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote /out.bin (" + std::to_string(data.size()) + " bytes, md5 " + sum + ")\n");
    EXPECT_EQ(get("root/out.bin"), data);
}

// On a machine without base64 and gzip the program arrives as a plain-text
// script that only POSIX tools restore: sh, awk, printf, cksum, chmod. Each
// awk of this machine restores it byte for byte, and a damaged payload is
// caught by the check.
TEST_F(Unferry, CarryScriptRestoresWithPosixToolsOnly) {
    const RunResult made = tool({KF_SOURCE_DIR "/apps/unferry/carry.sh", kProgram});
    ASSERT_EQ(made.code, 0) << made.err;
    put("unferry.sh", made.out);
    // The script has to survive being typed, so it may hold only line feeds and the printable
    // ASCII characters from blank to '~'. Tabs and carriage returns fail here too.
    for (char c : made.out) ASSERT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c);
    std::string damaged = made.out;
    // The marker line takes 13 of the 200 characters, so the change lands 187 characters into the
    // payload. One letter is swapped for another and the length stays the same, which leaves the
    // checksum to notice it.
    const size_t at = damaged.find("#--PAYLOAD--\n") + 200;
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    put("damaged.sh", damaged);

    // This folder becomes the script's whole PATH. It holds cksum, chmod and, in turn, one awk, so
    // a script that came to need base64, gzip or another outside tool would fail here even on a
    // machine that has them.
    std::filesystem::create_directory(path("bin"));
    for (const char* t : {"cksum", "chmod"}) {
        const std::string found = findOnPath(t);
        ASSERT_FALSE(found.empty()) << t;
        std::filesystem::create_symlink(found, path(std::string("bin/") + t));
    }
    std::ifstream in(kProgram, std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(in), {}};
    int awks = 0;
    for (const char* awk : {"gawk", "mawk", "original-awk", "busybox"}) {
        const std::string found = findOnPath(awk);
        if (found.empty()) continue;
        SCOPED_TRACE(awk);
        ++awks;
        std::filesystem::remove(path("bin/awk"));
        // busybox is told which tool to be by its first argument, so a small script stands in for
        // awk. It names /bin/sh and busybox by full path because the PATH it runs under has
        // neither.
        if (std::string(awk) == "busybox") {
            std::ofstream(path("bin/awk")) << "#!/bin/sh\nexec " << found << " awk \"$@\"\n";
            std::filesystem::permissions(path("bin/awk"), std::filesystem::perms::owner_all);
        } else {
            std::filesystem::create_symlink(found, path("bin/awk"));
        }
        // Deleting the last result makes sure that the file compared below was made by the awk now
        // being tested.
        std::filesystem::remove(path("carried"));
        const std::string env = "PATH=" + path("bin");
        const RunResult r = tool({"/usr/bin/env", "-i", env, "/bin/sh", "unferry.sh", "carried"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith("restored carried (cksum "));
        EXPECT_EQ(get("carried"), program);
        EXPECT_EQ(mode("carried"), 0755u);

        const RunResult bad = tool({"/usr/bin/env", "-i", env, "/bin/sh", "damaged.sh", "bad"});
        EXPECT_EQ(bad.code, 1);
        EXPECT_EQ(bad.err, "bad: damaged (cksum)\n");
    }
    // On a machine with none of these awks the loop would check nothing and the test would pass,
    // so at least one is required.
    EXPECT_GT(awks, 0) << "no awk to test with";
}

}  // namespace
