// `ferrycon rehearse` as a user runs it: a table of files and option sets
// rehearsed on the simulated terminal (natively and as the .exe under Wine)
// and against a real shell and vim in a pseudo-terminal, the human report,
// and the failures with their exit codes.
#include <filesystem>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/files.h"
#include "base/sys.h"
#include "rehearse/real.h"
#include "support/run.h"

namespace {

using kf::test::Program;
using kf::test::RunResult;
using nlohmann::json;
using ::testing::HasSubstr;

// Runs the ferrycon program in a fresh temporary folder for each test and judges it by exit code,
// JSON report, stderr and the files it leaves. Tests write their inputs with write(), start the
// program through rehearse() and compare the report's plan, what was meant to be typed, with its
// rehearsal, what arrived. table() does this for each pairing of samples() and kOptionSets and
// hands the report to a callback for further checks. Runs with -real happen only for the native
// program and only when RealUnavailable() gives no reason against them; the other program is then
// skipped or checked on the simulated terminal alone.
struct Sample {
    const char* name;
    std::string content;
};

// The same n and seed give the same bytes on each call, so a test can build its expected content
// again instead of keeping it.
std::string noise(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // uint32_t arithmetic wraps around by definition, which this generator relies on. The byte
        // is taken from the top because the low bits of such a sequence repeat after a few steps.
        seed = seed * 1664525u + 1013904223u;
        s += char(seed >> 24);
    }
    return s;
}

std::vector<Sample> samples() {
    std::string compressible(3000, '\0');
    // Sets bytes 0, 64, 128 and so on up to 2944 to 0, 1, 2 up to 46 and leaves the rest zero:
    // binary data that still shrinks well.
    for (size_t i = 0; i < compressible.size(); i += 64) compressible[i] = char(i / 64);
    // The utf8.txt literal is split after \x9f because the following "e" is a hex digit and would
    // be read as part of the escape.
    return {
        {"empty.txt", ""},
        {"newline.txt", "first line\nsecond line\n"},
        {"no-newline.txt", "no newline at the end"},
        {"indented.txt", "\tfunc() {\n\t\treturn 1;\n\t}\n    four spaces\n  two\n\n"},
        {"crlf.txt", "line one\r\nline two\r\n"},
        {"utf8.txt",
         "Gr\xc3\xbc\xc3\x9f"
         "e, \xe4\xb8\x96\xe7\x95\x8c\n"},
        {"random.bin", noise(1200, 7)},
        {"compressible.bin", compressible},
    };
}

struct OptionSet {
    const char* name;
    std::vector<std::string> args;
};

// Each entry multiplies the work: 8 samples times 5 sets make 40 runs for one call of table(), and
// that again for each program under test.
const OptionSet kOptionSets[] = {
    {"default", {}},
    {"plain", {"-plain"}},
    {"compress always", {"-compress", "always"}},
    {"compress never", {"-compress", "never"}},
    {"slice 100", {"-slice", "100"}},
};

class Rehearse : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override { dir_ = kf::makeTempDir("kf-rehearse-*").value(); }
    void TearDown() override { kf::removeAll(dir_); }

    // Arguments follow the subcommand in the order given. The program runs in dir_, so tests can
    // name files without a path, and LANG is added after the caller's variables so that names
    // outside ASCII are handled as UTF-8.
    RunResult rehearse(std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = GetParam().command;
        argv.push_back("rehearse");
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("LANG=C.UTF-8");
        return kf::test::run({argv, "", dir_, env});
    }
    void write(const std::string& name, const std::string& data) {
        // ASSERT needs a function returning void and leaves only this helper; the calling test
        // goes on after a failed write.
        ASSERT_TRUE(kf::writeFile(dir_ + "/" + name, data));
    }
    // Depends on the label that consolePrograms gives the program, which also ends up in the
    // test's name.
    bool native() const { return GetParam().label == "linux"; }

    // Rehearses every sample with every option set, plus extra arguments;
    // check gets the JSON report of each run.
    void table(const std::vector<std::string>& extra,
               const std::function<void(const Sample&, const json&)>& check) {
        for (const auto& s : samples()) {
            write(s.name, s.content);
            for (const auto& set : kOptionSets) {
                SCOPED_TRACE(std::string(s.name) + " with " + set.name);
                std::vector<std::string> args{"-file", s.name, "-fast", "-json"};
                // The set's options come after the common ones and the extra ones last, so -real
                // is added to each set without changing it.
                args.insert(args.end(), set.args.begin(), set.args.end());
                args.insert(args.end(), extra.begin(), extra.end());
                const RunResult r = rehearse(args);
                // With the last argument false, bad JSON gives a discarded value instead of an
                // exception, so the next line can show what the program really printed.
                const json report = json::parse(r.out, nullptr, false);
                ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
                // The problems are printed with the failure because the exit code alone does not
                // say which file went wrong.
                EXPECT_EQ(r.code, 0) << report["problems"].dump() << r.err;
                EXPECT_EQ(report["problems"], json::array());
                const json& rec = report["rehearsal"];
                EXPECT_EQ(rec["simulatedClicks"], 1);
                EXPECT_EQ(rec["terminalErrors"], nullptr);
                // Compares the lists themselves, so a missing file, an extra one or another order
                // fails.
                EXPECT_EQ(rec["filesWritten"], report["plan"]["files"]);
                // The size of a JSON null is 0, so the type is checked before the sizes are
                // compared.
                ASSERT_TRUE(rec["compared"].is_array());
                EXPECT_EQ(rec["compared"].size(), report["plan"]["files"].size());
                check(s, report);
            }
        }
    }

    std::string dir_;
};

TEST_P(Rehearse, EveryFileAndOptionSetPassesOnTheSimulatedTerminal) {
    table({}, [](const Sample&, const json& report) {
        EXPECT_EQ(report["exitCode"], 0);
        // The samples include an empty file, so the estimate must be above 5 seconds even when
        // there is no content to type.
        EXPECT_TRUE(report["plan"]["estimatedSeconds"].get<double>() > 5);
    });
}

TEST_P(Rehearse, EveryFileAndOptionSetRestoresInARealShellAndVim) {
    if (!native()) GTEST_SKIP() << "a real terminal needs a POSIX system";
    if (auto why = kf::rehearse::RealUnavailable(); !why.empty()) GTEST_SKIP() << why;
    table({"-real"}, [](const Sample& s, const json& report) {
        const std::string remote = report["plan"]["remoteMD5"];
        // In base64 mode the plan's md5 must be that of the source itself. For other modes the
        // test compares the terminal only with the plan's own figure.
        if (report["plan"]["mode"] == "base64") {
            EXPECT_EQ(remote, kf::md5Hex(s.content));
        }
        std::string restored;
        // If several messages start with "restored ", the last one counts. If none does, the
        // string stays empty and the check below fails.
        for (const auto& m : report["messages"]) {
            if (m.get<std::string>().starts_with("restored ")) restored = m;
        }
        // Both figures must be the plan's md5: the one measured after the restore and the one the
        // command expected.
        EXPECT_THAT(restored, HasSubstr(": md5 " + remote + ", expected " + remote));
    });
}

// Inputs that once lost or damaged a file: each must give the same verdict,
// a byte-exact file, on the simulated terminal and in a real shell and vim.
TEST_P(Rehearse, OddButLegalInputsRestoreOnBothTerminals) {
    std::string manyLines, bin = noise(6000, 3);
    for (int i = 0; i < 120; ++i) manyLines += fmt::format("line {}\n", i);
    // Each args list must begin with -remote and the name, because the loop uses args[1] as the
    // path of the old file. The odd names matter to the tools they pass through: a leading dash
    // looks like an option, vim takes a leading plus as a command, and vim replaces % and # on its
    // command line with file names.
    struct Case {
        const char* name;
        std::string file, content;
        std::vector<std::string> args;
        std::string old = {};  // what out/<remote> held before, "" for nothing
    } cases[] = {
        {"one line feed", "lf.txt", "\n", {"-remote", "lf.txt"}},
        {"slices of line feeds", "lfs.txt", "a\n\n\n\nb\n", {"-remote", "lfs.txt", "-slice", "1"}},
        {"120 text slices", "many.txt", manyLines, {"-remote", "many.txt", "-slice", "8"}},
        {"150 script slices",
         "many.bin",
         bin,
         {"-remote", "many.sh", "-slice", "80", "-compress", "never"}},
        {"an existing file",
         "new.txt",
         "new\ntext\n",
         {"-remote", "old.txt"},
         "\xef\xbb\xbfold content, longer\r\nsecond line\r\n"},
        {"an existing script", "new.bin", noise(500, 5), {"-remote", "old.sh"}, "echo old\n"},
        {"a leading dash", "d.txt", "dash\n", {"-remote", "-d.txt", "-slice", "3"}},
        {"a leading plus", "p.bin", noise(300, 1), {"-remote", "+p.sh", "-out", "-p.bin"}},
        {"a leading dash, plain",
         "q.bin",
         noise(300, 2),
         {"-remote", "-q.b64", "-out", "-q.bin", "-plain", "-slice", "100"}},
        {"a hash", "h.txt", "hash\n", {"-remote", "#h.txt", "-slice", "3"}},
        {"a hash inside, plain",
         "h.bin",
         noise(300, 4),
         {"-remote", "a#h.b64", "-plain", "-slice", "100", "-out", "#h.bin"}},
        {"a percent sign", "c.bin", noise(300, 6), {"-remote", "50%.sh", "-slice", "100"}},
        {"an exclamation mark", "e.txt", "bang\n", {"-remote", "e!.txt", "-slice", "3"}},
        {"a name outside ASCII", "r\xc3\xa9sum\xc3\xa9.bin", noise(200, 8), {"-remote", "cv.sh"}},
    };
    // Found out once for the whole test. Where it is false the loop passes over the real half
    // instead of skipping the test, so the simulated half still counts.
    const bool real = native() && kf::rehearse::RealUnavailable().empty();
    for (const auto& c : cases) {
        write(c.file, c.content);
        for (const bool onReal : {false, true}) {
            if (onReal && !real) continue;
            SCOPED_TRACE(std::string(c.name) + (onReal ? " (real)" : " (simulated)"));
            const std::string out = std::string("out-") + (onReal ? "real" : "sim");
            // The cases share two output folders, so each starts from an empty one; otherwise a
            // file left by the case before could pass for this one's result.
            kf::removeAll(dir_ + "/" + out);
            ASSERT_TRUE(kf::mkdirAll(dir_ + "/" + out));
            if (!c.old.empty()) {
                // The old text is longer than the new 9 bytes and has a byte order mark and CRLF
                // line ends. An incomplete overwrite would leave a tail, and vim can carry both
                // traits over from a file it opens.
                ASSERT_TRUE(kf::writeFile(dir_ + "/" + out + "/" + c.args[1], c.old));
            }
            std::vector<std::string> args{"-file", c.file, "-fast", "-json", "-dir", out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (onReal) args.push_back("-real");
            const RunResult r = rehearse(args);
            const json report = json::parse(r.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
            EXPECT_EQ(r.code, 0) << report["problems"].dump() << r.err;
            EXPECT_EQ(report["rehearsal"]["compared"].size(), report["plan"]["files"].size());
            // The remaining checks read the message of the restore command, which is looked for
            // only after a run in the real shell.
            if (!onReal) continue;
            std::string restored;
            for (const auto& m : report["messages"])
                if (m.get<std::string>().starts_with("restored ")) restored = m;
            const std::string md5 = report["plan"]["remoteMD5"];
            EXPECT_THAT(restored, HasSubstr(": md5 " + md5 + ", expected " + md5));
        }
    }
}

// A slice that loses a character on the way is named, nothing is joined,
// and typing just that slice again restores the file; both terminals agree.
TEST_P(Rehearse, ADamagedSliceIsNamedAndTypedAgainAlone) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += fmt::format("line {} of a text that is cut\n", i);
    write("t.txt", text);
    write("b.bin", noise(3000, 11));
    struct Case {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"t.txt", {"-remote", "t.txt", "-slice", "300"}},
        {"b.bin", {"-remote", "b.sh", "-slice", "1000"}},
        {"b.bin", {"-remote", "b.b64", "-slice", "1000", "-plain"}},
    };
    const bool real = native() && kf::rehearse::RealUnavailable().empty();
    for (const auto& c : cases) {
        for (const bool onReal : {false, true}) {
            if (onReal && !real) continue;
            SCOPED_TRACE(std::string(c.file) + " " + c.args[1] + (onReal ? " (real)" : ""));
            const std::string out = onReal ? "dmg-real" : "dmg-sim";
            // Cleared here but not between the two runs below: the second types slice 2 alone and
            // needs the intact slices that the first one left in this folder.
            kf::removeAll(dir_ + "/" + out);
            std::vector<std::string> args{"-file", c.file, "-fast", "-json", "-dir", out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (onReal) args.push_back("-real");
            // Slice files are named after the remote file, so the second slice of t.txt is
            // t.txt.p02. The number here must match the "-only 2" further down.
            const std::string slice = c.args[1] + ".p02";
            std::vector<std::string> broken = args;
            // Added to a copy, because args is used again for the repair and must not damage the
            // slice a second time.
            broken.insert(broken.end(), {"-damage", slice});
            const RunResult first = rehearse(broken);
            EXPECT_EQ(first.code, 1) << first.err;
            const json report = json::parse(first.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << first.out;
            std::vector<std::string> problems;
            for (const auto& p : report["problems"]) problems.push_back(p["message"]);
            std::vector<std::string> want{slice + " does not match the payload"};
            // The real shell adds a second finding: its restore command checks the slices itself
            // and lists the bad ones by number.
            if (onReal) want.push_back("damaged slices: 2 - type them again");
            // Must stop the test on a mismatch, since the loop below indexes problems by the
            // length of want.
            ASSERT_EQ(problems.size(), want.size()) << report["problems"].dump();
            for (size_t i = 0; i < want.size(); ++i) EXPECT_THAT(problems[i], HasSubstr(want[i]));

            std::vector<std::string> again = args;
            again.insert(again.end(), {"-only", "2"});
            const RunResult second = rehearse(again);
            EXPECT_EQ(second.code, 0) << second.out << second.err;
            const json fixed = json::parse(second.out, nullptr, false);
            // Only the slice typed again is compared, although the folder holds the others too.
            EXPECT_EQ(fixed["rehearsal"]["compared"].size(), 1u);
            if (onReal) {
                EXPECT_THAT(
                    fixed["messages"].dump(),
                    HasSubstr(", expected " + fixed["plan"]["remoteMD5"].get<std::string>()));
            }
        }
    }
    // The names of the first run are needed to type its slices again.
    const RunResult noName = rehearse({"-file", "t.txt", "-slice", "300", "-only", "2", "-fast"});
    // Exit code 2 stands for refused options, as with -char-gap 0s in FailuresAndTheirExitCodes.
    EXPECT_EQ(noName.code, 2);
    EXPECT_THAT(noName.err, HasSubstr("rehearse: -only needs -remote: "));
}

// A whole script that lost a character on the way is named by the restore
// command's md5 check and not run; typed again, it restores the file.
TEST_P(Rehearse, ADamagedWholeScriptIsNamedAndNotRun) {
    if (!native()) GTEST_SKIP() << "a real terminal needs a POSIX system";
    if (auto why = kf::rehearse::RealUnavailable(); !why.empty()) GTEST_SKIP() << why;
    write("b.bin", noise(2000, 12));
    // There is no -slice here, so the script travels as one file and the damage below is aimed at
    // b.sh itself, not at a numbered part.
    const std::vector<std::string> args{"-file", "b.bin", "-remote", "b.sh", "-fast",
                                        "-json", "-dir",  "out",     "-real"};
    std::vector<std::string> broken = args;
    broken.insert(broken.end(), {"-damage", "b.sh"});
    const RunResult first = rehearse(broken);
    EXPECT_EQ(first.code, 1) << first.err;
    const json report = json::parse(first.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << first.out;
    std::vector<std::string> problems;
    for (const auto& p : report["problems"]) problems.push_back(p["message"]);
    // Exactly these two, in this order: first the comparison with the payload, then the verdict of
    // the restore command in the shell.
    EXPECT_THAT(problems, ::testing::ElementsAre(HasSubstr("b.sh does not match the payload"),
                                                 "damaged file: b.sh - type it again"));
    // The source b.bin lies one level up, so a name starting with b.bin in this folder can only
    // come from the script. Matching the start also catches a partial file with a suffix.
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/out"))
        EXPECT_FALSE(e.path().filename().string().starts_with("b.bin")) << "the script ran";

    // Uses the same folder, so the damaged b.sh from the first run is still there and has to be
    // replaced.
    const RunResult again = rehearse(args);
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(kf::readFile(dir_ + "/out/b.bin").value_or(""), noise(2000, 12));
}

// -route fewest sends a text that gzip shrinks as gzip + base64; the file
// restored from it is the source byte for byte, whole or in slices.
TEST_P(Rehearse, RouteFewestSendsACompressibleTextAsGzipBase64) {
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += fmt::format("{:3}\tPermission is granted to copy this file, line {}.\n", i, i);
    // Without a final line feed the comparison also shows whether one was added on the way.
    text += "no final line feed";
    write("l.txt", text);
    const bool real = native() && kf::rehearse::RealUnavailable().empty();
    // The first round sends the script whole, the second in slices. The trace below tells them
    // apart by the number of extra arguments, 0 or 2.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-slice", "700"}}) {
        for (const bool onReal : {false, true}) {
            if (onReal && !real) continue;
            SCOPED_TRACE(std::to_string(extra.size()) + (onReal ? " (real)" : " (simulated)"));
            const std::string out = onReal ? "fewest-real" : "fewest-sim";
            kf::removeAll(dir_ + "/" + out);
            std::vector<std::string> args{"-file",  "l.txt", "-remote", "l.sh", "-route",
                                          "fewest", "-fast", "-json",   "-dir", out};
            args.insert(args.end(), extra.begin(), extra.end());
            if (onReal) args.push_back("-real");
            const RunResult r = rehearse(args);
            const json report = json::parse(r.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
            EXPECT_EQ(r.code, 0) << report["problems"].dump() << r.err;
            EXPECT_EQ(report["plan"]["mode"], "base64");
            EXPECT_EQ(report["plan"]["codec"], "base64+gzip");
            // The md5 is that of the text, not of the script typed to carry it, so it proves the
            // content after unpacking.
            EXPECT_EQ(report["plan"]["remoteMD5"], kf::md5Hex(text));
            EXPECT_EQ(report["rehearsal"]["compared"].size(), report["plan"]["files"].size());
            if (!onReal) continue;
            EXPECT_THAT(report["messages"].dump(),
                        HasSubstr(": md5 " + kf::md5Hex(text) + ", expected " + kf::md5Hex(text)));
            // The restored file takes the source's name, but in the output folder, so it does not
            // meet the original in dir_.
            EXPECT_EQ(kf::readFile(dir_ + "/" + out + "/l.txt").value_or(""), text);
        }
    }
}

TEST_P(Rehearse, HumanReportAndTheTemporaryFolderGoesAway) {
    write("hello.txt", "hello\n\tworld\n");
    const RunResult r = rehearse({"-file", "hello.txt", "-remote", "h.txt", "-fast"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string md5 = kf::md5Hex("hello\n\tworld\n");
    // The first line holds a folder name that changes with each run, so it is cut off and checked
    // loosely, while the rest must match exactly.
    const std::string first = r.out.substr(0, r.out.find('\n'));
    ASSERT_TRUE(first.starts_with("rehearsal in ")) << r.out;
    EXPECT_THAT(first, HasSubstr("keyferry-rehearsal-"));
    // The 13 bytes are "hello" and its line feed, 6, plus the tab, "world" and its line feed, 7.
    EXPECT_EQ(r.out.substr(first.size() + 1),
              "  clicks      : 1\n"
              "  files       : h.txt\n"
              "  ok          : h.txt: identical (13 bytes, md5 " +
                  md5 +
                  ")\n"
                  "  time        : 8.8s on a virtual clock (the plan's estimate: 8.8s)\n");
    EXPECT_THAT(r.err, HasSubstr("  [  0%] bring the VNC viewer to the front\n"
                                 "  [  0%] the remote terminal\n"
                                 "  [  0%] typing into \"vnc\"\n"));
    EXPECT_THAT(r.err, HasSubstr("  [100%] done\n"));
    if (native()) {
        // "rehearsal in " is 13 characters long, so the rest of the line is the path. Only the
        // native program prints one that this process can look up.
        EXPECT_FALSE(std::filesystem::exists(first.substr(13)));
    }
}

TEST_P(Rehearse, DirKeepsTheSavedFiles) {
    write("hello.txt", "kept\n");
    // Neither out nor out/deeper exists yet, so the program has to create both levels.
    const RunResult r =
        rehearse({"-file", "hello.txt", "-remote", "h.txt", "-fast", "-dir", "out/deeper"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(kf::readFile(dir_ + "/out/deeper/h.txt").value_or("<none>"), "kept\n");
}

// Rehearsals that find a problem (exit 1) or cannot start (exit 2 and 3).
TEST_P(Rehearse, FailuresAndTheirExitCodes) {
    write("indented.txt", "  a\nb\nc\n");
    // Some texts stop at a colon because what follows is not fixed here, such as the system's own
    // wording for a missing file. An empty text belongs to the case that succeeds.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* text;  // in the JSON problems for exit 1, on stderr otherwise
    } cases[] = {
        {"vim re-indents without paste mode",
         {"-file", "indented.txt", "-remote", "i.txt", "-paste=false"},
         1,
         "i.txt does not match the payload (8 bytes typed, 10 bytes in the file)"},
        {"a window with another title",
         {"-file", "indented.txt", "-title", "PuTTY"},
         1,
         "the window at these coordinates is not the VNC viewer: the window at 0,0 is \"PuTTY\", "
         "which does not contain \"vnc\".\nNothing was typed."},
        {"an empty title switches the check off", {"-file", "indented.txt", "-title", ""}, 0, ""},
        {"a gap below 1ms",
         {"-file", "indented.txt", "-char-gap", "0s"},
         2,
         "rehearse: the delay between characters is 0s; anything below 1ms is not reliable over "
         "VNC\n"},
        {"an unknown option", {"-file", "indented.txt", "-bogus"}, 2, "rehearse: "},
        {"a file that cannot be read",
         {"-file", "missing.txt"},
         3,
         "rehearse: cannot use missing.txt: "},
        {"the source in the way",
         {"-file", "indented.txt", "-remote", "indented.txt", "-dir", "."},
         3,
         "rehearse: the rehearsal would replace indented.txt, the file it rehearses, with "
         "indented.txt; choose another -dir\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-fast", "-json"});
        const RunResult r = rehearse(args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // Codes 2 and 3 mean that the rehearsal did not start. The reason must then be on stderr
        // and also be the single problem in the report.
        if (c.code >= 2) {
            // The report asked for comes even when the options were refused.
            EXPECT_THAT(r.err, HasSubstr(c.text));
            const json report = json::parse(r.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << r.out;
            EXPECT_EQ(report["exitCode"], c.code);
            EXPECT_EQ(report["problems"].size(), 1u);
            continue;
        }
        const json report = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << r.out;
        EXPECT_TRUE(report.contains("plan"));
        EXPECT_EQ(r.err, "");  // progress lines only in the human report
        if (c.code == 0) continue;
        ASSERT_FALSE(report["problems"].empty());
        // Only the first problem is compared; others may follow, as the test for the wrong window
        // shows.
        EXPECT_THAT(report["problems"][0]["message"].get<std::string>(), HasSubstr(c.text));
    }
}

TEST_P(Rehearse, WrongWindowTypesNothing) {
    write("a.txt", "abc\n");
    const RunResult r = rehearse({"-file", "a.txt", "-title", "PuTTY", "-fast", "-json"});
    ASSERT_EQ(r.code, 1);
    // Parsed without the flag that turns exceptions off, so output that is not JSON throws and
    // fails the test at this point.
    const json report = json::parse(r.out);
    // The click still happens, since the window is checked after it. The two nulls below show that
    // no typing or comparison followed.
    EXPECT_EQ(report["rehearsal"]["simulatedClicks"], 1);
    EXPECT_EQ(report["rehearsal"]["filesWritten"], nullptr);
    EXPECT_EQ(report["rehearsal"]["compared"], nullptr);
    // The one file of the payload was not written either.
    EXPECT_EQ(report["problems"].size(), 2u);
}

// -real runs the restore command on this machine: a name outside the
// rehearsal folder would overwrite a local file.
TEST_P(Rehearse, RealKeepsItsNamesInsideTheFolder) {
    if (!native()) GTEST_SKIP() << "a real terminal needs a POSIX system";
    if (auto why = kf::rehearse::RealUnavailable(); !why.empty()) GTEST_SKIP() << why;
    write("a.bin", noise(100, 9));
    write("victim", "precious\n");
    const std::string victim = dir_ + "/victim";
    // Covers an absolute path and a step upwards for both options. From the folder "out",
    // ../victim leads to the very file that is being watched.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-out", victim}, "cannot be a file name on the remote side"},
        {{"-out", "../victim"}, "cannot be a file name on the remote side"},
        {{"-remote", "../victim"}, "rehearse: -remote \"../victim\" leaves the rehearsal folder"},
        {{"-remote", victim}, "rehearse: -remote \"" + victim + "\" leaves the rehearsal folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-file", "a.bin", "-fast", "-real", "-dir", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = rehearse(args);
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // The file is written once before the loop, so damage by one case stays visible. The
        // fallback "?" makes a deleted file fail as well.
        EXPECT_EQ(kf::readFile(victim).value_or("?"), "precious\n");
    }
}

// Started from a script as a background job, ferrycon ignores interrupts;
// the shell in the pseudo-terminal must still take the plan's Ctrl+C.
TEST_P(Rehearse, RealWorksAsABackgroundJob) {
    if (!native()) GTEST_SKIP() << "a real terminal needs a POSIX system";
    if (auto why = kf::rehearse::RealUnavailable(); !why.empty()) GTEST_SKIP() << why;
    write("a.txt", "abc\n");
    // The word "sh" after the script becomes $0, so the program and its arguments arrive as "$@".
    // Signals ignored through trap '' stay ignored in the programs started from there, and wait $!
    // passes on the exit code of the job.
    std::vector<std::string> argv{"/bin/sh", "-c", "trap '' INT QUIT; \"$@\" & wait $!", "sh"};
    argv.insert(argv.end(), GetParam().command.begin(), GetParam().command.end());
    argv.insert(argv.end(), {"rehearse", "-file", "a.txt", "-fast", "-real"});
    // Calls run directly because the shell has to come before the program in argv, so LANG must be
    // set here too.
    const RunResult r = kf::test::run({argv, "", dir_, {"LANG=C.UTF-8"}});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("  restored    : "));
}

// When vim does not come up, the keys meant for it are not typed into the
// shell, which would run the file's lines as commands on this machine.
TEST_P(Rehearse, RealStopsWhenVimDoesNotStart) {
    if (!native()) GTEST_SKIP() << "a real terminal needs a POSIX system";
    if (auto why = kf::rehearse::RealUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(kf::mkdirAll(dir_ + "/bin"));
    // Stands in for vim and fails at once. RealUnavailable() above has already looked for the real
    // one, in the environment of the test itself.
    write("bin/vim", "#!/bin/sh\necho 'vim: cannot open the terminal' >&2\nexit 1\n");
    // The lookup in PATH passes over files that cannot be executed, and without this bit the real
    // vim would be started.
    std::filesystem::permissions(dir_ + "/bin/vim", std::filesystem::perms::owner_all);
    // The middle line is a valid command: typed into a shell, it would leave a file whose name
    // starts with "typed", which the loop at the end looks for.
    write("a.txt", "first line\ntouch typed-into-the-shell\nlast line\n");
    const RunResult r =
        rehearse({"-file", "a.txt", "-remote", "a.txt", "-fast", "-json", "-dir", "out", "-real"},
                 {"PATH=" + dir_ + "/bin:" + kf::getEnv("PATH").value_or("/usr/bin:/bin")});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const json report = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
    ASSERT_FALSE(report["problems"].empty());
    EXPECT_THAT(report["problems"][0]["message"].get<std::string>(),
                HasSubstr("vim did not start; the terminal shows: "));
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/out"))
        EXPECT_FALSE(e.path().filename().string().starts_with("typed")) << "a line ran";
}

TEST_P(Rehearse, RealNeedsVimAndAPseudoTerminal) {
    write("a.txt", "abc\n");
    std::vector<std::string> env;
    // The native program is refused because this PATH holds no vim. The other one gets no special
    // environment and must refuse -real by itself, so this test skips neither.
    if (native()) env.push_back("PATH=/nonexistent");
    const RunResult r = rehearse({"-file", "a.txt", "-fast", "-real"}, env);
    EXPECT_EQ(r.code, 3);
    // Without -json a refusal leaves stdout empty; the reason goes to stderr only.
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("rehearse: cannot rehearse with -real: "));
    if (native()) {
        EXPECT_THAT(r.err, HasSubstr("vim was not found in PATH"));
    }
}

// The label becomes part of each test's name, so labels must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, Rehearse,
    ::testing::ValuesIn(kf::test::consolePrograms(KF_BUILD_DIR, KF_WINDOWS_BUILD_DIR, KF_SOURCE_DIR,
                                                  "apps/ferrycon/ferrycon")),
    [](const auto& info) { return info.param.label; });

}  // namespace
