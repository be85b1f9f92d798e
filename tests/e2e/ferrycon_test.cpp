// The console program as a user runs it: exact output, error lines, JSON and
// exit codes, for the native build and for the .exe under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "support/md5_args.h"
#include "support/run.h"

namespace {

using kf::test::Program;
using kf::test::RunResult;
namespace fs = std::filesystem;

// The builds under test, as one Program per build with a label and a command to start it. The
// instantiation at the end of the file calls this while gtest registers its tests, before any test
// body runs, so nothing in here may rely on a fixture.
std::vector<Program> programs() {
    return kf::test::consolePrograms(KF_BUILD_DIR, KF_WINDOWS_BUILD_DIR, KF_SOURCE_DIR,
                                     "apps/ferrycon/ferrycon");
}

// Holds what the tests share: a fresh temporary folder per test and program, and helpers that fill
// it and start the program inside it. A typical test writes its input with write(), calls run()
// with bare file names and compares the exit code, standard output and standard error. Tests that
// need standard input, an environment or a shell around the program build their own argv from
// GetParam().command instead.
class Ferrycon : public ::testing::TestWithParam<Program> {
  protected:
    // gtest makes a new fixture object for each test and program, so tests can reuse names such as
    // s.txt and out without seeing one another's files.
    void SetUp() override { dir_ = kf::makeTempDir("kf-ferrycon-*").value(); }
    void TearDown() override { kf::removeAll(dir_); }

    // The command is a list of words, so it is copied and the arguments are appended behind it,
    // whatever it begins with. The four fields handed on are the argv, the standard input, the
    // working folder and the environment changes; this helper leaves the second and the last one
    // bare.
    RunResult run(std::vector<std::string> args) {
        std::vector<std::string> argv = GetParam().command;
        argv.insert(argv.end(), args.begin(), args.end());
        return kf::test::run({argv, "", dir_, {}});
    }
    // Creates or replaces a file in the test's folder and returns the bare name. The check is an
    // EXPECT because the fatal ASSERT macros need a function that returns void; a failed write
    // therefore marks the test as failed but lets it go on.
    std::string write(const std::string& name, const std::string& data) {
        EXPECT_TRUE(kf::writeFile(dir_ + "/" + name, data));
        return name;
    }
    // Per program: the usage names the layout in use, which each build
    // reads from its own system.
    std::string usage() {
        // The map lives as long as the test process, so a program is started for its usage once
        // and later calls, from other tests too, reuse the text. That matters under Wine, where a
        // start is slow.
        static std::map<std::string, std::string> texts;
        auto [it, fresh] = texts.try_emplace(GetParam().label);
        // try_emplace reports an insertion the first time a label is seen, and just then the
        // program runs without arguments and its standard error is kept. Comparisons with usage()
        // thus show that two outputs agree; the wording itself is pinned by the tests that look
        // for literal text.
        if (fresh) it->second = run({}).err;
        return it->second;
    }
    // The test process does not change its own working folder, so its own file calls must put this
    // in front of a name, while the started program reaches the same file by the bare name.
    std::string dir_;
};

// Start, end and two lines of the usage are pinned rather than the whole text, because part of it
// depends on the system the build runs on. Standard output has to stay empty: a call without a
// command is an error, with exit code 2.
TEST_P(Ferrycon, NoArgumentsPrintsUsageToStderr) {
    auto r = run({});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(std::string("ferrycon ") + kf::kVersion +
                                  " - the console twin of keyferry\n\nusage:\n"));
    EXPECT_NE(r.err.find("  -line-width N    base64 characters per line (default 76)\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("program, then PATH, then %SystemRoot%\\System32\\OpenSSH)\n"),
              std::string::npos);
    EXPECT_TRUE(
        r.err.ends_with("35ms, or with -watch, which finds the pace the console takes "
                        "and types again what it lost\n"));
}

// Command names are compared as typed, so "Plan" is not plan. With no known command there is no
// report to write either: -json changes nothing, standard output stays empty, and the error line
// is followed by a blank line and the full usage.
TEST_P(Ferrycon, UnknownCommandIsCaseSensitiveAndNeverJson) {
    auto r = run({"Plan", "-json"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ferrycon: unknown command \"Plan\"\n\n" + usage());
}

TEST_P(Ferrycon, VersionIgnoresWhatFollowsButJson) {
    // The first list spells out its type because the element type of the braced list is deduced
    // from it; the bare lists after it are then converted to the same vector type.
    for (auto args : {std::vector<std::string>{"version", "x"}, {"--version"}, {"-v", "x"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string("ferrycon ") + kf::kVersion + "\n");
        EXPECT_EQ(r.err, "");
    }
    // The JSON switch is the one word after version that counts, with one dash or two, and it
    // works behind the short form -v as well.
    for (auto args : {std::vector<std::string>{"version", "-json"}, {"-v", "--json"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code, 0);
        // regex_match has to cover the whole output, so nothing may come before the opening brace
        // or after the last newline. The command is a pattern because the calls spell it
        // differently, and the rest is (.|\n)* because a dot does not match a line break in this
        // regex grammar.
        EXPECT_TRUE(std::regex_match(
            r.out, std::regex("\\{\n  \"schema\": \"ferrycon/1\",\n  \"tool\": \"ferrycon\",\n"
                              "  \"version\": \"" +
                              std::string(kf::kVersion) +
                              "\",\n  \"command\": \"[-a-z]+\",\n  "
                              "\"exitCode\": 0,\n(.|\n)*\\}\n")))
            << r.out;
    }
}

// Asking for help is a success: the same text that a call without arguments sends to standard
// error with code 2 goes to standard output here, with code 0.
TEST_P(Ferrycon, HelpTextAndHelpJson) {
    auto plain = run({"help"});
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.out, usage());
    for (const char* word : {"help", "-h"}) {
        for (const char* json : {"--json", "-json"}) {
            auto r = run({word, json});
            EXPECT_EQ(r.code, 0);
            EXPECT_TRUE(
                r.out.starts_with("{\n  \"commands\": {\n    \"encode\": \"prepare the payload and "
                                  "write the files that would be typed, so they can be inspected "
                                  "or copied by hand\",\n"))
                << r.out;
            // This table is the contract behind the codes used throughout these tests: 0 for
            // success, 1 for findings such as an md5 mismatch, 2 for a command line that is
            // refused and 3 for a failure of the tool, such as a file it cannot read.
            EXPECT_NE(r.out.find("  \"exitCodes\": {\n    \"findings\": 1,\n    \"ok\": 0,\n    "
                                 "\"tool\": 3,\n    \"usage\": 2\n  },\n"),
                      std::string::npos);
            // One document, nothing after it.
            EXPECT_EQ(r.out.find("}\n{"), std::string::npos) << r.out;
            EXPECT_TRUE(r.out.ends_with("\n}\n"));
        }
    }
}

TEST_P(Ferrycon, VerifyOutcomes) {
    const std::string data = "hello\n";
    const std::string sum = kf::md5Hex(data);
    std::string upper = sum;
    // Builds the upper-case spelling of the same hash. Hexadecimal digits are plain ASCII, so each
    // char is a valid, non-negative argument for toupper.
    for (char& c : upper) c = char(std::toupper(c));
    write("f.txt", data);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    };
    // The cases step through the outcomes of verify. Without -md5 it just prints the hash; upper
    // case and surrounding blanks still match, and the output keeps the lower-case form. A value
    // of blanks counts as given and is refused, as is one that is too short. Thirty-two zeros are
    // a well-formed md5 that does not match, so the code is 1 and the real hash is still printed.
    const Case cases[] = {
        {{"verify", "-file", "f.txt"}, 0, sum + "  f.txt\n", ""},
        {{"verify", "-file", "f.txt", "-md5", "  " + upper + " "}, 0, sum + "  f.txt\n", ""},
        {{"verify", "-file", "f.txt", "-md5", "   "},
         2,
         "",
         "verify: -md5 \"   \" is not an md5 (32 hexadecimal digits, or a line of "
         "md5sum, md5 or openssl md5)\n"},
        {{"verify", "-file", "f.txt", "-md5", "00"},
         2,
         "",
         "verify: -md5 \"00\" is not an md5 (32 hexadecimal digits, or a line of "
         "md5sum, md5 or openssl md5)\n"},
        {{"verify", "-file", "f.txt", "-md5", std::string(32, '0')},
         1,
         sum + "  f.txt\n",
         "md5 mismatch: f.txt has " + sum + ", expected " + std::string(32, '0') + "\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_P(Ferrycon, VerifyJsonReportsFailuresToo) {
    // With -json a failure is told twice: as a problem in the report on standard output and as a
    // plain line on standard error. Both are compared up to "open nope.txt: " because the reason
    // behind it comes from the system and may be worded differently by each build.
    auto missing = run({"verify", "-json", "-file", "nope.txt"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.out.find("  \"exitCode\": 3,\n"), std::string::npos);
    EXPECT_NE(missing.out.find(
                  "  \"artifacts\": [],\n  \"problems\": [\n    {\n      \"severity\": \"error\",\n"
                  "      \"message\": \"cannot read nope.txt: open nope.txt: "),
              std::string::npos)
        << missing.out;
    EXPECT_TRUE(missing.err.starts_with("verify: cannot read nope.txt: open nope.txt: "))
        << missing.err;

    // The report is written even when the command line itself is refused; here -json stands before
    // the unknown option. The complaint appears as the first line of standard error and once more
    // as the last, there with the command's name in front, so the reason is still in sight below
    // whatever is printed between.
    auto badOption = run({"verify", "-json", "-nope"});
    EXPECT_EQ(badOption.code, 2);
    EXPECT_NE(badOption.out.find("  \"exitCode\": 2,\n"), std::string::npos) << badOption.out;
    EXPECT_TRUE(badOption.err.starts_with("flag provided but not defined: -nope\n"));
    EXPECT_TRUE(badOption.err.ends_with("verify: flag provided but not defined: -nope\n"));

    // A required option that is missing brings the option list, in which the description stands on
    // its own line behind four spaces and a tab, and then the reason as the last line.
    auto noFile = run({"verify"});
    EXPECT_EQ(noFile.code, 2);
    EXPECT_NE(noFile.err.find("  -file string\n    \tthe file to hash (required)\n"),
              std::string::npos);
    EXPECT_TRUE(noFile.err.ends_with("verify: missing -file\n"));
}

// An -md5 that is no md5 is a command-line error, not a mismatch; a line
// that md5sum printed counts for its hash.
TEST_P(Ferrycon, VerifyReadsTheMd5AsGiven) {
    write("v.txt", "verify me\n");
    const std::string sum = kf::md5Hex("verify me\n");
    // The first four values are the hash alone, the two line forms of md5sum (two spaces, or a
    // space and a star for binary mode) and the hash in white space. Thirty-two zeros before a
    // file name are read as a hash and do not match, hence 1. The refused ones are too short, one
    // digit short (31), one too long (33), and 32 characters of which none is hexadecimal.
    struct Case {
        std::string md5;
        int code;
    } cases[] = {
        {sum, 0},
        {sum + "  v.txt", 0},
        {sum + " *v.txt", 0},
        {"  " + sum + "\n", 0},
        {std::string(32, '0') + "  v.txt", 1},
        {"zz", 2},
        {sum.substr(1), 2},
        {sum + "0", 2},
        {std::string(31, 'g') + "g", 2},
    };
    for (const auto& c : cases) {
        auto r = run({"verify", "-file", "v.txt", "-md5", c.md5});
        EXPECT_EQ(r.code, c.code) << c.md5 << r.err;
        // A refused value must leave standard output empty: no hash may be printed that a script
        // could take for a result.
        if (c.code == 2) {
            EXPECT_NE(r.err.find("is not an md5"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// The -md5 value reads as tests/data/md5_args.txt says, the table that
// unferry -m's tests read too: one grammar for both programs.
TEST_P(Ferrycon, VerifyReadsTheMd5AsTheSharedTableSays) {
    // The file must hold exactly this data, since the table's matching rows carry the hash of it,
    // kMd5ArgFileSum.
    write("x.txt", kf::test::kMd5ArgFileData);
    // Under Wine each start takes seconds: every fifth case, spread over the
    // whole table, shows that the Windows build reads the same grammar.
    const size_t stride = GetParam().label == "wine" ? 5 : 1;
    const auto cases = kf::test::md5ArgCases(KF_SOURCE_DIR);
    for (size_t i = 0; i < cases.size(); i += stride) {
        const auto& c = cases[i];
        // Names the table row by its line in md5_args.txt, so a failure can be looked up there;
        // PrintToString makes tabs, line breaks and odd bytes in the value visible.
        SCOPED_TRACE("md5_args.txt:" + std::to_string(c.line) + " " +
                     ::testing::PrintToString(c.value));
        // The table may spell a hash in upper case, so it is lowered before the comparison with
        // the file's sum. The mismatch message further down is compared with the hash as the table
        // has it, so the program must repeat the spelling it was given.
        const bool same = kf::toLowerAscii(c.hash) == kf::test::kMd5ArgFileSum;
        auto r = run({"verify", "-file", "x.txt", "-md5", c.value});
        // A row without a hash stands for a value that must be refused. The message has to quote
        // the value in full, by the same rules as kf::quote.
        if (c.hash.empty()) {
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_EQ(r.err, "verify: -md5 " + kf::quote(c.value) +
                                 " is not an md5 (32 hexadecimal digits, or a line of md5sum, "
                                 "md5 or openssl md5)\n");
            EXPECT_EQ(r.out, "");
        } else if (same) {
            EXPECT_EQ(r.code, 0) << r.err;
        } else {
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_EQ(r.err, "md5 mismatch: x.txt has " + kf::test::kMd5ArgFileSum + ", expected " +
                                 c.hash + "\n");
        }
    }
}

// Reading a device or a pipe would never end, a folder not at all.
TEST_P(Ferrycon, InputsThatAreNoRegularFileAreRefused) {
    if (GetParam().label != "linux") GTEST_SKIP() << "devices and FIFOs are POSIX things";
    fs::create_directories(dir_ + "/folder");
    // /dev/zero would deliver bytes without end, so a command that merely started reading would
    // hang; the folder is named relative to the working folder. All four commands must refuse both
    // before they read.
    for (const char* input : {"/dev/zero", "folder"}) {
        for (const std::string command : {"verify", "plan", "encode", "rehearse"}) {
            std::vector<std::string> args{command, "-file", input};
            // These two commands also write files, so they are given a folder inside the test's
            // own; verify and plan run without -dir.
            if (command == "encode" || command == "rehearse")
                args.insert(args.end(), {"-dir", "out"});
            auto r = run(args);
            EXPECT_EQ(r.code, 3) << command << r.err;
            EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
        }
    }
}

// The same omission has different codes in different commands: encode without -file ends with 3,
// verify without -file with 2. Scripts may depend on either, so both are pinned.
TEST_P(Ferrycon, EncodeWithoutFileIsAToolError) {
    auto r = run({"encode"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("  -file string\n    \tthe local file to upload (required)\n"),
              std::string::npos);
    EXPECT_TRUE(r.err.ends_with("encode: missing -file\n")) << r.err;
}

TEST_P(Ferrycon, EncodeCompressWords) {
    // Two thousand control bytes cannot go the text route, so the payload is one for which
    // compression is a real choice.
    write("f.bin", std::string(2000, '\x01'));
    // Upper and lower case are treated alike and the on/off style words are accepted beside auto,
    // always and never. No -remote is given, so the runs share one folder and each has to find a
    // name of its own there.
    for (const char* word : {"ON", "No", "auto", "", "always", "off"}) {
        auto r = run({"encode", "-file", "f.bin", "-dir", "out", "-compress", word});
        EXPECT_EQ(r.code, 0) << word << r.err;
    }
    // Blanks are not trimmed from this value, unlike those around an -md5: " auto" is an unknown
    // word, and the message quotes it so that the blank can be seen.
    auto bad = run({"encode", "-file", "f.bin", "-compress", " auto"});
    EXPECT_EQ(bad.code, 3);
    EXPECT_TRUE(
        bad.err.ends_with("encode: unknown -compress value \" auto\" (auto, always or never)\n"));
}

TEST_P(Ferrycon, EncodeRouteWordsAndContradictions) {
    write("t.txt", "text\n");
    write("f.bin", std::string(2000, '\x01'));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string errEnd;
    };
    // The route word is accepted in any case, here TEXT. The text route types the file as it
    // stands, so it excludes gzip and the bare base64 file, and it refuses f.bin because byte 1 is
    // a control byte. These refusals end with 3, like the other value errors of encode.
    const Case cases[] = {
        {{"-file", "t.txt", "-route", "TEXT"}, 0, ""},
        {{"-file", "t.txt", "-route", ""}, 0, ""},
        {{"-file", "t.txt", "-route", "gzip"},
         3,
         "encode: unknown -route value \"gzip\" (auto, text, base64 or fewest)\n"},
        {{"-file", "t.txt", "-route", "text", "-compress", "always"},
         3,
         "encode: compress \"always\" and route \"text\" contradict each other: the text route "
         "types the file as it stands, without gzip\n"},
        {{"-file", "t.txt", "-route", "text", "-plain"},
         3,
         "encode: -plain asks for a bare base64 file, but route \"text\" types the file as it "
         "stands\n"},
        {{"-file", "f.bin", "-route", "text"},
         3,
         "encode: route \"text\" cannot carry this file: it holds carriage returns, control bytes "
         "or bytes above 126, which only the base64 route keeps byte for byte\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"encode", "-dir", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << r.err;
        EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
    }
}

TEST_P(Ferrycon, EncodeNamesFilesByRoute) {
    write("t.txt", "text\n");
    // The length is passed because the data starts with a zero byte; built from the literal alone,
    // the string would end there and be empty.
    write("b.bin", std::string("\x00\x01\x02", 3));
    // A hundred nearly equal lines, 3990 bytes in all: ten of 39 bytes and ninety of 40. Such
    // repetition shrinks so far under gzip that the base64 script takes fewer keys than the text,
    // which is what -route fewest has to find out.
    std::string longText;
    for (int i = 0; i < 100; ++i)
        longText += "the same words again and again, line " + std::to_string(i) + "\n";
    write("long.txt", longText);
    struct Case {
        std::vector<std::string> args;
        std::string pattern;  // of the written file's name
        std::string command;  // start of the "then type" line
    };
    // The ending tells how the remote side uses the file: .txt is the text itself and is merely
    // checked with md5sum, .sh is a script that restores the file, and .b64 is bare base64 to be
    // decoded by hand. A name from -remote is used as given, while one of blanks counts as none
    // and gets the dated name.
    const Case cases[] = {
        {{"-file", "t.txt"}, R"(tmp_kf_\d{8}_\d{6}\.txt)", "md5sum tmp_kf_"},
        {{"-file", "b.bin"}, R"(tmp_kf_\d{8}_\d{6}\.sh)", "sh tmp_kf_"},
        {{"-file", "b.bin", "-plain"}, R"(tmp_kf_\d{8}_\d{6}\.b64)", "base64 -d tmp_kf_"},
        {{"-file", "b.bin", "-self-extract=false"},
         R"(tmp_kf_\d{8}_\d{6}\.b64)",
         "base64 -d tmp_kf_"},
        {{"-file", "b.bin", "-remote", "   "}, R"(tmp_kf_\d{8}_\d{6}\.sh)", "sh tmp_kf_"},
        {{"-file", "b.bin", "-remote", "up.sh"}, R"(up\.sh)", "sh up.sh"},
        // Asking for gzip or a bare base64 file sends a text file the base64 way.
        {{"-file", "t.txt", "-compress", "always"}, R"(tmp_kf_\d{8}_\d{6}\.sh)", "sh tmp_kf_"},
        {{"-file", "t.txt", "-plain"}, R"(tmp_kf_\d{8}_\d{6}\.b64)", "base64 -d tmp_kf_"},
        {{"-file", "t.txt", "-route", "base64"}, R"(tmp_kf_\d{8}_\d{6}\.sh)", "sh tmp_kf_"},
        {{"-file", "t.txt", "-route", "Fewest"}, R"(tmp_kf_\d{8}_\d{6}\.txt)", "md5sum tmp_kf_"},
        {{"-file", "b.bin", "-route", "fewest"}, R"(tmp_kf_\d{8}_\d{6}\.sh)", "sh tmp_kf_"},
        // Counted first as text, then kept as gzip + base64: one file only.
        {{"-file", "long.txt", "-route", "fewest"}, R"(tmp_kf_\d{8}_\d{6}\.sh)", "sh tmp_kf_"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case writes into a folder of its own, o0, o1 and so on, so the count of files below
        // speaks for this run alone.
        const std::string out = "o" + std::to_string(n++);
        std::vector<std::string> args{"encode", "-dir", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        // Fatal, because directory_iterator throws when the folder was not made, which would hide
        // the program's own error text.
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_ + "/" + out))
            names.push_back(e.path().filename().string());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], std::regex(c.pattern))) << names[0];
        // A self-restoring script is checked against its md5 before it runs.
        const size_t at = r.out.find("then type  : ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // Cuts the one line out of the report, from its label up to the line break. The command
        // may then stand directly after the label or behind a chain of checks joined with &&, so
        // that it runs only if they succeed.
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_TRUE(line.starts_with("then type  : " + c.command) ||
                    line.find(" && " + c.command) != std::string::npos)
            << r.out;
    }
}

TEST_P(Ferrycon, EncodeWritesTheTypedFilesAndReport) {
    // Seventeen bytes without a final newline. The typed file gets one added and has 18, so the
    // source and the remote md5 differ, and the report must show both and explain why.
    const std::string data = "line one\nline two";
    write("notes.txt", data);
    auto r = run({"encode", "-file", "notes.txt", "-remote", "n.txt", "-dir", "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string typed = data + "\n";
    EXPECT_EQ(kf::readFile(dir_ + "/out/n.txt").value(), typed);
    // The first line holds the path of the written file, which depends on the build and the
    // temporary folder, so just its start and end are checked. The remainder of the report is
    // compared word for word.
    const auto wrote = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_TRUE(wrote.starts_with("wrote ") &&
                wrote.ends_with("n.txt (18 bytes, md5 " + kf::md5Hex(typed) + ")\n"))
        << wrote;
    EXPECT_EQ(r.out.substr(wrote.size()),
              "route      : text (text)\n"
              "source md5 : " +
                  kf::md5Hex(data) +
                  "\n"
                  "remote md5 : " +
                  kf::md5Hex(typed) +
                  "\n"
                  "then type  : md5sum n.txt\n"
                  "note       : the file did not end with a newline; vim adds one, so the remote "
                  "file is one "
                  "byte longer than the source\n");
}

TEST_P(Ferrycon, EncodeSlicesAndFolders) {
    std::string text;
    // Thirty lines of 21 bytes make 630 bytes, which at up to 200 a slice need four slices.
    // Joining .p01 to .p04 in order must give back the text exactly, with no byte lost, doubled or
    // added at a cut.
    for (int i = 0; i < 30; ++i) text += "0123456789abcdefghij\n";
    write("s.txt", text);
    auto r = run({"encode", "-file", "s.txt", "-remote", "s.txt", "-slice", "200", "-dir", "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string joined;
    for (int i = 1; i <= 4; ++i) {
        auto part = kf::readFile(dir_ + "/out/s.txt.p0" + std::to_string(i));
        ASSERT_TRUE(part) << i;
        joined += *part;
    }
    EXPECT_EQ(joined, text);
    // The slices are joined only behind the check that lists damaged ones: that branch ends in
    // false, so && keeps cat from building s.txt out of bad parts. The md5sum after it covers the
    // joined file.
    EXPECT_NE(
        r.out.find(
            "damaged slices:$_b - type them again\";false;}&&cat $_f >s.txt && md5sum s.txt\n"),
        std::string::npos)
        << r.out;

    // encode makes the -dir folder itself, as the first run showed, but not a folder that the
    // remote name adds below it. The same call fails with 3 before out/sub exists and succeeds
    // afterwards.
    auto missingSub = run({"encode", "-file", "s.txt", "-remote", "sub/s.txt", "-dir", "out"});
    EXPECT_EQ(missingSub.code, 3);
    fs::create_directories(dir_ + "/out/sub");
    auto withSub = run({"encode", "-file", "s.txt", "-remote", "sub/s.txt", "-dir", "out"});
    EXPECT_EQ(withSub.code, 0) << withSub.err;
    EXPECT_TRUE(fs::exists(dir_ + "/out/sub/s.txt"));

    // A blank in the remote name is refused rather than quoted.
    auto awkward = run({"encode", "-file", "s.txt", "-remote", "a b", "-dir", "out"});
    EXPECT_EQ(awkward.code, 3);
    EXPECT_TRUE(awkward.err.starts_with("encode: the remote file name \"a b\" contains characters"))
        << awkward.err;
}

TEST_P(Ferrycon, EncodeJson) {
    auto missing = run({"encode", "-json", "-file", "nope.bin"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.out.find("  \"exitCode\": 3,\n"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("\"message\": \"cannot use nope.bin: open nope.bin: "),
              std::string::npos)
        << missing.out;
    EXPECT_TRUE(missing.err.starts_with("encode: cannot use nope.bin: open nope.bin: "))
        << missing.err;

    write("b.bin", std::string("\x00\x01\x02", 3));
    auto r = run({"encode", "-json", "-file", "b.bin", "-remote", "b.sh", "-dir", "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  \"artifacts\": [\n    {\n      \"path\": "), std::string::npos);
    EXPECT_NE(r.out.find(" \\u0026\\u0026 sh b.sh\"\n  ],\n"), std::string::npos) << r.out;
    // encode types nothing, so the typing figures in its report are 0 but the fields are still
    // present; a reader of the report need not treat encode as a special case.
    EXPECT_NE(r.out.find("    \"keystrokes\": 0,\n    \"estimatedSeconds\": 0,\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    \"linePauseMillis\": 0,\n"), std::string::npos) << r.out;
}

// encode writes only inside -dir, and never over the file it reads.
TEST_P(Ferrycon, EncodeKeepsItsFilesInsideDir) {
    write("s.txt", "source\n");
    fs::create_directories(dir_ + "/out");
    const std::string victim = dir_ + "/victim.txt";
    // The remote name decides where the file would go, and each case tries to lead it elsewhere.
    // An absolute or climbing path keeps its last part alone below out/. With -dir . the name
    // s.txt would land on the source itself, which is refused with 3, whereas ../s.txt with -dir
    // out becomes out/s.txt and harms nothing.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string written;  // below out/, for exit 0
    } cases[] = {
        {"an absolute remote name", {"-remote", victim, "-dir", "out"}, 0, "out/victim.txt"},
        {"a climbing remote name",
         {"-remote", "../victim.txt", "-dir", "out"},
         0,
         "out/victim.txt"},
        {"a climbing slice name",
         {"-remote", "../victim.txt", "-slice", "3", "-dir", "out"},
         0,
         "out/victim.txt.p01"},
        {"its own source", {"-remote", "s.txt", "-dir", "."}, 3, ""},
        {"its own source by another path", {"-remote", "../s.txt", "-dir", "out"}, 0, "out/s.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim is written anew and out/ emptied for every case, so damage or a file left by
        // one case cannot be taken for the result of the next.
        write("victim.txt", "precious\n");
        fs::remove_all(dir_ + "/out");
        fs::create_directories(dir_ + "/out");
        std::vector<std::string> args{"encode", "-file", "s.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // If a file is gone, value_or gives "?", which differs from the expected text, so deletion
        // is caught as well as overwriting.
        EXPECT_EQ(kf::readFile(victim).value_or("?"), "precious\n");
        EXPECT_EQ(kf::readFile(dir_ + "/s.txt").value_or("?"), "source\n");
        // Two letters are enough to recognise the source and fit both outcomes: the whole file
        // starts with "so", and so does the first slice when it is cut with -slice 3.
        if (c.code == 0)
            EXPECT_EQ(kf::readFile(dir_ + "/" + c.written).value_or("?").substr(0, 2), "so");
        else
            EXPECT_EQ(r.err, "encode: the payload would overwrite its own source\n");
    }
}

// Names of our own choosing never replace an earlier run's files, and a run
// that fails to write leaves none of its own behind.
TEST_P(Ferrycon, EncodeNeverReplacesOrLeavesHalfAPayload) {
    write("b.bin", std::string(3000, '\x01'));
    // The dated names go down to the second, so three quick runs are likely to want the same one.
    // Three files must remain, whether or not the clock moved on between the runs.
    for (int i = 0; i < 3; ++i) {
        auto r = run({"encode", "-file", "b.bin", "-dir", "out"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    int payloads = 0;
    for (const auto& e : fs::directory_iterator(dir_ + "/out")) payloads += e.is_regular_file();
    EXPECT_EQ(payloads, 3);

    if (GetParam().label != "linux") return;  // a file size limit is a POSIX thing
    write("big.bin", std::string(300000, '\x02') + "\x03");
    // The shell sets a file size limit and then becomes the program through exec. POSIX counts the
    // limit in blocks of 512 bytes, so 100 blocks are 51200 bytes. Ignoring XFSZ, which exec
    // passes on, turns the fatal signal into a failed write that the program can handle. The last
    // word, sh, fills $0, so "$@" begins with the program.
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f 100; trap '' XFSZ; exec \"$@\"",
                                  "sh"};
    argv.insert(argv.end(), GetParam().command.begin(), GetParam().command.end());
    // One run with -slice 0 and one with slices of 60000, both beyond the limit of 51200 bytes.
    for (const char* slice : {"0", "60000"}) {
        std::vector<std::string> args = argv;
        // Without -compress never, gzip would shrink 300000 equal bytes to far below the limit and
        // no write would fail.
        args.insert(args.end(), {"encode", "-file", "big.bin", "-compress", "never", "-slice",
                                 slice, "-dir", "full"});
        auto r = kf::test::run({args, "", dir_, {}});
        EXPECT_EQ(r.code, 3) << r.err;
        // is_empty throws if the folder does not exist, so this asks for a folder that was made
        // and holds nothing, neither a cut payload nor a finished slice.
        EXPECT_TRUE(fs::is_empty(dir_ + "/full")) << slice;
    }
}

// Slices of a name of our own choosing: a second run in the same second
// numbers the name, not the slices' names, and only the payload stays.
TEST_P(Ferrycon, EncodeSlicesOfTwoRunsKeepApart) {
    std::string data;
    // Fills the file with changing bytes by a fixed formula, so that every run of the test has the
    // same data. The first two are 0 and 7919 % 256 = 239. The product stays below 160 million,
    // within the range of int.
    for (int i = 0; i < 20000; ++i) data.push_back(char((i * 7919 + i / 5) % 256));
    write("b.bin", data);
    std::vector<std::string> reported;
    for (int i = 0; i < 2; ++i) {
        auto r = run({"encode", "-file", "b.bin", "-slice", "4000", "-compress", "never", "-dir",
                      "out", "-json"});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        for (const auto& a : j["artifacts"]) {
            // A Windows path under Wine: the name after either separator.
            const std::string path = a["path"];
            // When the path has no separator, find_last_of gives npos, and adding 1 wraps it to 0,
            // so the whole path is taken as the name.
            reported.push_back(path.substr(path.find_last_of("/\\") + 1));
            const auto typed = kf::readFile(dir_ + "/out/" + reported.back());
            ASSERT_TRUE(typed) << path;
            // Read right after its own run, each slice must have the md5 the report gives for it;
            // this is the sum a user would compare with.
            EXPECT_EQ(kf::md5Hex(*typed), a["md5"]);
        }
    }
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(dir_ + "/out"))
        present.push_back(e.path().filename().string());
    std::ranges::sort(present);
    std::ranges::sort(reported);
    // Equal sorted lists show two things at once. Had the second run reused a name, it would be
    // reported twice but exist once; had a helper file stayed behind, it would exist without being
    // reported.
    EXPECT_EQ(present, reported);
    // Guards against passing with too few slices. The base64 text of 20000 bytes alone has 26668
    // characters, so at 4000 a slice each run needs at least seven.
    ASSERT_GE(present.size(), 8u);
    // The number _2 belongs in front of .sh, so the slices of one run share one stem and keep
    // their .p numbers. It is optional because the second run may fall into a later second and
    // then needs no number.
    const std::regex name(R"(tmp_kf_\d{8}_\d{6}(_2)?\.sh\.p\d\d)");
    for (const auto& n : present) EXPECT_TRUE(std::regex_match(n, name)) << n;
}

// -out is a file name on the remote side; on the text route it plays no part.
TEST_P(Ferrycon, OutputNamesThatCannotBeAFileAreRefused) {
    write("b.bin", std::string(100, '\x01'));
    write("t.txt", "text\n");
    // Two folder names, two paths and a name one character too long: 256 is refused and 255, tried
    // below, is accepted, which is the usual limit for a file name on Linux.
    for (const std::string& out :
         std::vector<std::string>{".", "..", "a/b", "/tmp/x", std::string(256, 'x')}) {
        auto r = run({"encode", "-file", "b.bin", "-out", out, "-dir", "out"});
        EXPECT_EQ(r.code, 3) << out;
        EXPECT_NE(r.err.find("cannot be a file name on the remote side"), std::string::npos)
            << r.err;
    }
    auto ok = run({"encode", "-file", "b.bin", "-out", std::string(255, 'x'), "-dir", "out"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    // plan reports the name without writing a file. The text route saves the file under its
    // -remote name, so -out is not an error here but must be mentioned as having no effect.
    auto text = run({"plan", "-file", "t.txt", "-remote", "t.txt", "-out", "o.txt", "-json"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\"outputName\": \"t.txt\""), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("-out has no effect on the text route: the file is saved as t.txt"),
              std::string::npos);
}

// A report that cannot be written is a failure a script must see.
TEST_P(Ferrycon, OutputThatCannotBeWrittenExitsThree) {
    write("s.txt", "source\n");
    const std::vector<std::vector<std::string>> commands = {
        {"plan", "-file", "s.txt"},
        {"plan", "-file", "s.txt", "-json"},
        {"encode", "-file", "s.txt", "-dir", "out"},
        {"verify", "-file", "s.txt"},
        {"rehearse", "-file", "s.txt", "-fast"},
        {"help"},
        {"version"},
    };
    for (const auto& args : commands) {
        // /dev/full accepts being opened and fails every write as if the disk were full. The shell
        // redirects standard output before exec puts the program in its place, so standard error
        // still reaches the test and can carry the message.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"};
        argv.insert(argv.end(), GetParam().command.begin(), GetParam().command.end());
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = kf::test::run({argv, "", dir_, {}});
        EXPECT_EQ(r.code, 3) << args[0] << " " << r.err;
        EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
    }
}

// Values the program cannot honour, and words that are not options, are
// refused before anything is prepared: never cut, never silently dropped.
TEST_P(Ferrycon, OutOfRangeValuesAndStrayWordsAreUsageErrors) {
    write("s.txt", "source\n");
    // 4294967296 is 2 to the power of 32 and would turn into 0 if cut to 32 bits; -2147483649 is
    // one below the smallest 32-bit value. Switches do not take the next word as their value, so
    // "-paste false" would leave the switch on and a stray word behind; the message therefore
    // shows the form with an equals sign.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"plan", "-file", "s.txt", "-x", "4294967296"},
         "invalid value \"4294967296\" for flag -x: value out of range (-2147483648 to "
         "2147483647)"},
        {{"rehearse", "-file", "s.txt", "-y", "-2147483649"},
         "invalid value \"-2147483649\" for flag -y: value out of range"},
        {{"plan", "-file", "s.txt", "-ready", "-1s"},
         "invalid value \"-1s\" for flag -ready: a duration cannot be negative"},
        {{"plan", "-file", "s.txt", "-char-gap", "-5ms"},
         "invalid value \"-5ms\" for flag -char-gap: a duration cannot be negative"},
        {{"rehearse", "-file", "s.txt", "-line-gap", "-1ms"},
         "invalid value \"-1ms\" for flag -line-gap: a duration cannot be negative"},
        {{"plan", "-file", "s.txt", "-paste", "false", "-remote", "r.txt"},
         "unexpected argument \"false\": a switch takes its value after an equals sign, as "
         "-paste=false"},
        {{"rehearse", "-file", "s.txt", "-ctrl-c", "false", "-fast"},
         "unexpected argument \"false\": a switch takes its value after an equals sign, as "
         "-ctrl-c=false"},
        {{"encode", "-file", "s.txt", "-plain", "true", "-dir", "out"},
         "unexpected argument \"true\": a switch takes its value after an equals sign"},
        {{"verify", "-file", "s.txt", "extra"},
         "unexpected argument \"extra\": every option starts with a dash"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.args[0] + ": " + c.message), std::string::npos) << r.err;
    }
    // The -plain case names -dir out, so a missing folder shows that the command line was refused
    // before anything was written.
    EXPECT_FALSE(fs::exists(dir_ + "/out"));
}

// Text typed as it is is checked whole before any window is looked for: a
// command line that does not fit, a text that is no UTF-8, characters the
// named layout lacks (from a file or from standard input).
TEST_P(Ferrycon, TypeRawRefusesBeforeTyping) {
    write("cmd.txt", "echo ok\r\n");
    // Holds two characters the German layout lacks: a Cyrillic letter, two bytes in UTF-8, and the
    // escape character 0x1b. The expected message lists both in one go, the escape first although
    // it comes later in the text.
    write("lacks.txt", "printf '%s' \"\xD0\xB6\" \x1b| cat\n");
    // In Latin-1 the last letter is the single byte 0xe9. In UTF-8 that byte opens a sequence of
    // three, and the line break after it cannot continue one, so the text is invalid at offset 3,
    // counted from 0.
    write("latin1.txt", "caf\xE9\n");
    write("empty.txt", "");
    // Most cases name a window title that need not exist, since the refusal has to come before any
    // search for it. Code 2 is for options that are wrong or do not go together, 3 for a text or
    // file that cannot be typed. A delay of 0s is not negative, so it is a valid duration but
    // still refused as a gap between characters.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string error;  // the last line of standard error
    } cases[] = {
        {{"-file", "lacks.txt", "-title", "vnc", "-layout", "de"},
         "",
         3,
         "type: the keyboard layout de (German) cannot type \"\\x1b\" and \"\xD0\xB6\"; "
         "nothing was typed"},
        {{"-file", "-", "-title", "vnc", "-layout", "us"},
         "ls \xC3\xA9t\xC3\xA9\n",
         3,
         "type: the keyboard layout us (English (US)) cannot type \"\xC3\xA9\"; nothing was typed"},
        {{"-file", "latin1.txt", "-title", "vnc"},
         "",
         3,
         "type: cannot use latin1.txt: the text is not UTF-8: byte 0xe9 at offset 3"},
        {{"-file", "empty.txt", "-title", "vnc"},
         "",
         3,
         "type: cannot use empty.txt: there is nothing to type"},
        {{"-file", "gone.txt", "-title", "vnc"}, "", 3, "type: cannot use gone.txt: "},
        {{"-file", "cmd.txt", "-title", "vnc", "-paste=false"},
         "",
         2,
         "type: -paste does not go with -raw: the text is typed as it is"},
        {{"-file", "cmd.txt", "-title", "vnc", "-slice", "10"},
         "",
         2,
         "type: -slice does not go with -raw: the text is typed as it is"},
        {{"-file", "cmd.txt", "-title", "vnc", "-layout", "xx"},
         "",
         2,
         "type: unknown keyboard layout \"xx\""},
        {{"-file", "cmd.txt", "-title", "vnc", "-char-gap", "0s", "-layout", "us"},
         "",
         2,
         "type: the delay between characters is 0s"},
        {{"-file", "cmd.txt"}, "", 2, "type: missing -title"},
        {{"-title", "vnc"}, "", 2, "type: missing -file"},
        // A stop key that the text may hold would stop the run it is part of.
        {{"-file", "cmd.txt", "-title", "vnc", "-stop-key", "a"},
         "",
         2,
         "type: \"a\" cannot be the stop key: the plan types it itself; use a function key (f1 "
         "to f12)"},
        {{"-file", "cmd.txt", "-title", "vnc", "-stop-key", "Esc"},
         "",
         2,
         "type: Esc cannot be the stop key"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = GetParam().command;
        // The argv is built here because run() passes no standard input, which the case with -file
        // - reads its text from.
        argv.insert(argv.end(), {"type", "-raw"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = kf::test::run({argv, c.input, dir_, {}});
        SCOPED_TRACE(c.error);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, "");
        // Finds the last line although the text ends in a line break: the search starts one
        // character before that break. For "a\nb\n" it starts at index 2, finds the break at 1 and
        // keeps "b\n". With a single line rfind gives npos, and adding 1 makes it 0, the start.
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_TRUE(last.starts_with(c.error)) << r.err;
    }
}

// Every failure of type writes the report asked for, as the other commands
// do: a command line it refuses, a file it cannot use, no window to type into.
TEST_P(Ferrycon, TypeJsonReportsFailuresToo) {
    write("cmd.txt", "echo ok\n");
    const bool wine = GetParam().label == "wine";
    // Sets DISPLAY to nothing for the started program, so the result does not depend on the
    // desktop the tests run in.
    const std::vector<std::string> noDisplay{"DISPLAY="};
    // The failures come from three stages: reading the options, opening the file and looking for a
    // window. The missing file is tried with and without -raw, as both ways must report it alike.
    // The last case fails differently by build: Wine has a desktop to search and finds no such
    // title, while the Linux build stops at the missing display.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string problem;  // the start of the report's error
    } cases[] = {
        {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
        {{"-file", "cmd.txt", "-title", "vnc", "-stop-key", "tab"},
         2,
         "\"tab\" cannot be the stop key"},
        {{"-raw", "-file", "gone.txt", "-title", "vnc"}, 3, "cannot use gone.txt: "},
        {{"-file", "gone.txt", "-title", "vnc"}, 3, "cannot use gone.txt: "},
        // -x/-y go with -raw now: a web console wants a click first.
        {{"-raw", "-file", "cmd.txt", "-title", "kf-no-such-window", "-x", "5", "-y", "7"},
         3,
         wine ? "no window on the desktop has a title that contains \"kf-no-such-window\""
              : "DISPLAY is not set, so there is no X display to type on"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = GetParam().command;
        argv.insert(argv.end(), {"type", "-json"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Wine itself needs the environment's display, or none at all.
        auto r = kf::test::run({argv, "", dir_, wine ? std::vector<std::string>{} : noDisplay});
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(r.code, c.code) << r.err;
        nlohmann::json j;
        // Parsing fails on empty output and on anything after the document, so this also shows
        // that the report is the whole of standard output. It is fatal because the checks below
        // read fields of the result.
        ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out << r.err;
        EXPECT_EQ(j["schema"], "ferrycon/1");
        EXPECT_EQ(j["command"], "type");
        EXPECT_EQ(j["exitCode"], c.code);
        // One failure makes one problem: it must not be listed a second time by another stage.
        // Fatal, since the next lines read the first entry.
        ASSERT_EQ(j["problems"].size(), 1u) << r.out;
        EXPECT_EQ(j["problems"][0]["severity"], "error");
        const std::string message = j["problems"][0]["message"];
        EXPECT_TRUE(message.starts_with(c.problem)) << message;
    }
}

// Without DISPLAY there is no X display to look for the window on: the
// message says so and what to do, not that "" cannot be opened.
TEST_P(Ferrycon, TypeWithoutDisplaySaysWhatToSet) {
    if (GetParam().label != "linux") GTEST_SKIP() << "an X display is a matter of the Linux build";
    write("cmd.txt", "echo ok\n");
    std::vector<std::string> argv = GetParam().command;
    argv.insert(argv.end(), {"type", "-raw", "-file", "cmd.txt", "-title", "vnc"});
    // Runs without -json, so the message goes to standard error alone and can be compared in full.
    auto r = kf::test::run({argv, "", dir_, {"DISPLAY="}});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "type: DISPLAY is not set, so there is no X display to type on: run this in the "
              "desktop session where the viewer's window is, or set DISPLAY to that display (for "
              "example DISPLAY=:0)\n");
}

// The closed loop's options and the pace of a virtual machine's console are
// in both help forms, not only in each command's own flag list.
TEST_P(Ferrycon, HelpNamesTheWatchOptionsAndTheVirtualMachineConsole) {
    // Each text is the start of a line or a fragment of one, so the descriptions can be reworded
    // further on without touching the test.
    for (const char* line :
         {"  -watch           after each file, read its md5 verdict",
          "  -lose N          the simulated console loses every Nth key",
          "  -only LIST       type only these slices again", "(files of 2048 bytes"})
        EXPECT_NE(usage().find(line), std::string::npos) << line;
    auto r = run({"help", "-json"});
    // The usage and the JSON help are searched alike, so a fact added to one form and forgotten in
    // the other fails here.
    const std::string texts[] = {usage(), r.out};
    for (const std::string& text : texts)
        EXPECT_NE(text.find("80 key events a second"), std::string::npos) << text;
}

TEST_P(Ferrycon, HelpNamesTheRawOption) {
    EXPECT_NE(usage().find("  ferrycon type -raw -file FILE -title TEXT [options]"),
              std::string::npos);
    EXPECT_NE(
        usage().find("  -raw             type the text of -file (- reads standard input) as it is"),
        std::string::npos);
    auto r = run({"help", "-json"});
    // The JSON form describes the option within a sentence instead of an option line, so it is
    // searched for wording of its own.
    EXPECT_NE(r.out.find("with -raw, type the text of a file or of standard input as it is"),
              std::string::npos);
}

// Both help forms say what the layouts do: no claim that only US keys can
// be typed, the -layout choice, and -raw's characters beyond ASCII.
TEST_P(Ferrycon, HelpSaysWhatTheLayoutsDo) {
    auto r = run({"help", "-json"});
    const std::string texts[] = {usage(), r.out};
    for (const std::string& text : texts) {
        // The first two checks demand that a phrase is absent, the other three that one is
        // present. Wording that limits typing to US keys must not come back in either form.
        EXPECT_EQ(text.find("only a US keyboard"), std::string::npos) << text;
        EXPECT_EQ(text.find("a US keyboard can only"), std::string::npos) << text;
        EXPECT_NE(text.find("the key positions of a remote keyboard"), std::string::npos) << text;
        EXPECT_NE(text.find("beyond ASCII"), std::string::npos) << text;
        EXPECT_NE(text.find("-route"), std::string::npos) << text;
    }
}

// Runs each test once per program and uses the label as the last part of its name, as in
// Builds/Ferrycon.EncodeJson/linux, which a test filter can select. Labels must therefore be
// unique and made of letters, digits and underscores; the tests also compare them with "linux" and
// "wine" to skip or shorten work.
INSTANTIATE_TEST_SUITE_P(Builds, Ferrycon, ::testing::ValuesIn(programs()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
