/*
 * Checks how a file's content becomes text that can be typed into a remote shell, and the command
 * that turns that text back into the file there. Prepare picks the text or base64 route, may gzip,
 * add a self-extracting script header and cut the text into slices, and returns the outcome in a
 * Result. PrepareStream has to give the same Result from a source read in pieces: it needs the
 * Scan that ScanSource made of the same content beforehand, and it hands the text to a sink. One
 * large test ties the two together by checking Prepare against a plain whole-buffer build and
 * PrepareStream against Prepare. The smaller tests pin the parts underneath: classification, line
 * wrapping, slicing, shell quoting and the commands.
 */
#include "payload/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <random>
#include <regex>
#include <tuple>

#include "base/bytes.h"
#include "base/text.h"
#include "payload/stream.h"
#include "support/base64.h"
#include "support/payload_reference.h"

namespace kf::payload {
namespace {

using test::Sliced;
using test::sliceText;
using test::splitLines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The MD5 of zero bytes. An empty source still gives one File, with empty Text and this sum.
constexpr std::string_view kEmptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";

// Sets only the two names; the other fields keep the defaults of Options, and several tests count
// on those, for example on SelfExtract being off.
Options opts(std::string remote = "r.txt") {
    Options o;
    o.RemoteName = std::move(remote);
    o.OutputName = "out.bin";
    return o;
}

// Joins the files in slice order, as the remote cat does. It works only on a Result that holds its
// text, since the files of PrepareStream come back with Text empty.
std::string joined(const Result& r) {
    std::string all;
    for (const auto& f : r.Files) all += f.Text;
    return all;
}

// What the remote side gets back from a base64 payload without a header.
std::string restoreBody(std::string_view typed, bool gzipped) {
    // The line feeds go first and the rest is decoded in one piece, because a line may end in the
    // middle of a group of four characters: with width 3, AQIDBA== is typed as AQI, DBA and ==.
    std::string b64;
    for (char c : typed)
        if (c != '\n') b64.push_back(c);
    std::string bytes = test::base64Decode(b64).value();
    return gzipped ? gunzipBytes(bytes).value() : bytes;
}

// Keeps what a streamed payload hands out, file by file.
struct Collect final : TypedSink {
    // One entry per begin, so the index matches the index in Result::Files once the payload is
    // complete.
    std::vector<std::string> texts;
    int restarts = 0;
    // Guards the order begin, any number of writes, end: a begin while a file is open, or a write
    // while none is, fails the test.
    bool open = false;
    // No name is passed here. The digits in a slice's name depend on how many slices there are in
    // the end (p01 out of 99, p001 out of 101), so names are read from the Result afterwards.
    Status begin() override {
        EXPECT_FALSE(open);
        open = true;
        texts.emplace_back();
        return {};
    }
    Status write(std::string_view t) override {
        EXPECT_TRUE(open);
        texts.back().append(t);
        return {};
    }
    Status end() override {
        open = false;
        return {};
    }
    // Throws away the text of the earlier files too, not just the current one. It clears open
    // because a restart may come in the middle of a file, and the next begin would fail otherwise.
    void restart() override {
        open = false;
        texts.clear();
        ++restarts;
    }
};

// The text route takes the bytes 0x20 to 0x7e plus tab and line feed, and empty content. One byte
// outside that set sends the whole file to base64: 0x7f sits just above the range, and 0x80 has to
// fail whether char is signed or not.
TEST(Classify, TakesTheTextRouteOnlyForTabLineFeedAndPrintableAscii) {
    struct Case {
        std::string content;
        Mode want;
    } cases[] = {
        {"", Mode::Text},
        {"a\tb ~\n", Mode::Text},
        {std::string("\x20\x7e", 2), Mode::Text},
        {"a\r\nb\r\n", Mode::Base64},
        {"a\x7f", Mode::Base64},
        {"caf\xc3\xa9\n", Mode::Base64},
        {std::string("a\0b", 3), Mode::Base64},
        {"\x1b[0m", Mode::Base64},
        {"\x80", Mode::Base64},
    };
    for (const auto& c : cases) EXPECT_EQ(Classify(c.content), c.want) << c.content;
    EXPECT_EQ(String(Mode::Text), "text");
    EXPECT_EQ(String(Mode::Base64), "base64");
    // A value that is neither of the two modes above reads as base64 instead of giving an empty
    // name.
    EXPECT_EQ(String(Mode(7)), "base64");
}

// The text route types what vim saves: the text with a final line feed, said
// in a note. Carriage returns would be dropped by vim, so a file with them
// never takes that route.
TEST(Prepare, TextRouteTypesWhatVimWouldSave) {
    const std::string nl =
        "the file did not end with a newline; vim adds one, so the remote file is one byte longer "
        "than the source";
    struct Case {
        std::string in, want;
        std::vector<std::string> notes;
    } cases[] = {
        {"", "", {}},
        {"abc", "abc\n", {nl}},
        {"abc\n", "abc\n", {}},
    };
    for (const auto& c : cases) {
        const Result r = Prepare(c.in, opts()).value();
        // An assertion that stops the test, because the next line indexes Files[0]; empty input
        // has to give one empty file, not none.
        ASSERT_EQ(r.Files.size(), 1u);
        EXPECT_EQ(r.Files[0].Text, c.want) << c.in;
        EXPECT_EQ(r.Notes, c.notes) << c.in;
    }
    for (const std::string cr : {"a\r\nb\r\n", "a\rb\r\r\n", "a\r\nb", "\r"}) {
        EXPECT_EQ(Prepare(cr, opts())->Mode, Mode::Base64) << quote(cr);
        // Asking for the text route by name gives an error when the content does not fit it,
        // instead of a quiet switch to base64 as in the automatic choice above.
        Options text = opts();
        text.Route = Mode::Text;
        const auto refused = Prepare(cr, text);
        ASSERT_FALSE(refused.has_value()) << quote(cr);
        EXPECT_THAT(refused.error().message(), HasSubstr("the text route cannot carry this file"));
    }
}

// The message shows the name in quoted form, so a line feed appears as \n and a backslash is
// doubled, and says in words which character was found. A name of nothing but blanks counts as not
// given, while a blank beside other characters is an awkward character.
TEST(Prepare, RefusesBadOptionsWithTheirMessage) {
    const std::string awkward =
        " contains characters that are awkward in a shell; use letters, digits, dot, dash and "
        "underscore (found: ";
    struct Case {
        std::string remote;
        int64_t width, slice;
        std::string want;  // empty: accepted
    } cases[] = {
        {"", 0, 0, "no remote file name was given"},
        {" \t ", 0, 0, "no remote file name was given"},
        {"my file", 0, 0, "the remote file name \"my file\"" + awkward + "a blank)"},
        {" lead", 0, 0, "the remote file name \" lead\"" + awkward + "a blank)"},
        {"a$b", 0, 0, "the remote file name \"a$b\"" + awkward + "\"$\")"},
        {"*.txt", 0, 0, "the remote file name \"*.txt\"" + awkward + "\"*\")"},
        {"a\nb", 0, 0, "the remote file name \"a\\nb\"" + awkward + "a line feed)"},
        {"it's", 0, 0, "the remote file name \"it's\"" + awkward + "\"'\")"},
        {"x\\y", 0, 0, "the remote file name \"x\\\\y\"" + awkward + "\"\\\\\")"},
        {"a\rb", 0, 0, "the remote file name \"a\\rb\"" + awkward + "the control byte 0x0d)"},
        {"caf\xc3\xa9", 0, 0,
         "the remote file name \"caf\xc3\xa9\"" + awkward +
             "a character outside ASCII, which the keyboard cannot type)"},
        {"dir/", 0, 0, "the remote file name \"dir/\" names a folder, not a file"},
        {"..", 0, 0, "the remote file name \"..\" names a folder, not a file"},
        {"a/.", 0, 0, "the remote file name \"a/.\" names a folder, not a file"},
        {"dir/x+y:z.txt", 0, 0, ""},
        {"-x#%!+~.txt", 0, 0, ""},
        {"r.txt", -1, 0, "the base64 line width cannot be negative"},
        {"r.txt", 0, -1, "the slice size cannot be negative"},
    };
    for (const auto& c : cases) {
        Options o = opts(c.remote);
        o.LineWidth = c.width;
        o.SliceBytes = c.slice;
        // The content is plain text, so the case with width -1 also shows that a negative line
        // width is refused on the text route, where no base64 lines are made.
        auto r = Prepare("data\n", o);
        if (c.want.empty())
            EXPECT_TRUE(r.has_value()) << c.remote;
        else
            EXPECT_EQ(r.error().message(), c.want);
    }
    // Every one of the awkward characters is refused.
    for (char ch : std::string_view(" \t\n\"'\\$`|&;<>()*?[]"))
        EXPECT_FALSE(Prepare("x", opts(std::string("a") + ch)).has_value()) << ch;
}

// The sums differ when a line feed is added: abc has 3 bytes and SourceMD5 covers those, while 4
// characters are typed and RemoteMD5 covers them. A check on the remote side therefore has to
// compare with RemoteMD5.
TEST(Prepare, TextRouteKeepsTheTextAndPredictsTheRemoteMd5) {
    struct Case {
        std::string content, typed;
        size_t notes;
    } cases[] = {
        {"", "", 0},
        {"abc", "abc\n", 1},
        {"a\tb\n~ \n", "a\tb\n~ \n", 0},
    };
    for (const auto& c : cases) {
        Options o = opts();
        o.SelfExtract = true;  // no effect on a text file
        Result r = Prepare(c.content, o).value();
        EXPECT_EQ(r.Mode, Mode::Text);
        EXPECT_EQ(r.Codec, "text");
        // The Result reports what was done, not what was asked for, so callers have to read this
        // flag from the Result and not from their Options.
        EXPECT_FALSE(r.SelfExtract);
        EXPECT_EQ(r.SourceBytes, int64_t(c.content.size()));
        EXPECT_EQ(r.SourceMD5, md5Hex(c.content));
        EXPECT_EQ(r.RemoteMD5, md5Hex(c.typed));
        ASSERT_EQ(r.Files.size(), 1u);
        EXPECT_EQ(r.Files[0].Name, "r.txt");
        EXPECT_EQ(r.Files[0].Text, c.typed);
        EXPECT_EQ(r.Files[0].MD5, md5Hex(c.typed));
        EXPECT_EQ(r.Notes.size(), c.notes);
        EXPECT_EQ(r.PostCommand, "md5sum r.txt");
        EXPECT_FALSE(r.Sliced);
    }
    EXPECT_EQ(Prepare("", opts())->RemoteMD5, kEmptyMD5);
}

TEST(Prepare, BinaryLikeFilesGoBase64AndComeBackByteForByte) {
    const std::string cases[] = {"line\r\nline\r\n", "a\x7f", "caf\xc3\xa9\n",
                                 std::string(3000, '\0') + "tail"};
    for (const auto& content : cases) {
        for (Compression c : {CompressAuto, CompressAlways, CompressNever}) {
            Options o = opts();
            o.Compress = c;
            Result r = Prepare(content, o).value();
            EXPECT_EQ(r.Mode, Mode::Base64);
            EXPECT_EQ(r.RemoteMD5, md5Hex(content));
            EXPECT_EQ(r.OutputName, "out.bin");
            // Codec is what tells whether gzip was used, and under CompressAuto it is the only way
            // to know. The whole joined text is decoded, which works because no script header
            // comes before it.
            EXPECT_EQ(restoreBody(joined(r), r.Codec == "base64+gzip"), content);
            // The md5 note comes last on the base64 route; a note on the gzip choice, when there
            // is one, stands before it. Code that looks for the md5 note can take the back, not a
            // fixed index.
            EXPECT_EQ(r.Notes.back(), "the restored file has to have md5 " + md5Hex(content));
        }
    }
}

// Three bytes cannot gain from gzip, so they show each setting apart: Auto falls back to plain
// base64 and says so, Always keeps the larger gzip, and Never gives no gzip note.
TEST(Prepare, CompressionChoiceAndItsNote) {
    const std::string tiny = "\x01\x02\x03";
    Options o = opts();

    o.Compress = CompressAuto;
    Result autoTiny = Prepare(tiny, o).value();
    EXPECT_EQ(autoTiny.Codec, "base64");
    EXPECT_THAT(autoTiny.Notes,
                ElementsAre("gzip does not help here, the 3 bytes are sent base64 encoded as they "
                            "are",
                            "the restored file has to have md5 " + md5Hex(tiny)));

    o.Compress = CompressAlways;
    Result always = Prepare(tiny, o).value();
    // The size is measured with the same gzipBytes call, but the 767% checked below fixes it at 23
    // bytes: 23 / 3 is 7.67. Those 23 bytes need 8 groups of 4, so the note says 32 characters
    // instead of 4.
    const auto gz = int64_t(gzipBytes(tiny)->size());
    EXPECT_EQ(always.Codec, "base64+gzip");
    EXPECT_EQ(always.Notes[0],
              fmt::format("gzip turned 3 bytes into {} ({:.0f}% of the original), so the typed "
                          "payload is {} characters instead of 4",
                          gz, 100.0 * double(gz) / 3, base64Length(gz)));
    EXPECT_THAT(always.Notes[0], HasSubstr("(767% of the original)"));

    o.Compress = CompressNever;
    Result never = Prepare(tiny, o).value();
    EXPECT_EQ(never.Codec, "base64");
    // Only the md5 note is left, since gzip was never tried.
    EXPECT_EQ(never.Notes.size(), 1u);

    o.Compress = CompressAuto;
    // 10000 bytes make 3334 groups of three, the last one padded, so 13336 base64 characters
    // without line feeds. The 0% is rounded: it means that gzip leaves no more than 50 bytes.
    const std::string zeros(10000, '\0');
    Result autoBig = Prepare(zeros, o).value();
    EXPECT_EQ(autoBig.Codec, "base64+gzip");
    EXPECT_THAT(autoBig.Notes[0], HasSubstr("(0% of the original)"));
    EXPECT_THAT(autoBig.Notes[0], HasSubstr("instead of 13336"));
}

// Base64 as the payload streams it, whole.
std::string base64Lines(std::string_view data, int64_t width) {
    std::string out;
    // The object hands its output to the callback, which may get it in several parts, so the parts
    // are appended. finish has to follow the last update, because padding and the closing line
    // feed depend on knowing where the data ends.
    Base64Lines lines(width, [&](std::string_view t) {
        out.append(t);
        return Status{};
    });
    EXPECT_TRUE(lines.update(data));
    EXPECT_TRUE(lines.finish());
    return out;
}

// Lines are cut by character count and not by groups of four, so even the padding can land on a
// line of its own. Empty data still gives one line feed. A negative width is no error at this
// level, although Prepare refuses it.
TEST(Base64Lines, CutsLinesOfTheWidth) {
    struct Case {
        std::string data;
        int64_t width;
        std::string want;
    } cases[] = {
        {"", 76, "\n"},
        {"\x01\x02\x03", 4, "AQID\n"},
        {"\x01\x02\x03", 2, "AQ\nID\n"},
        {"\x01\x02\x03\x04", 3, "AQI\nDBA\n==\n"},
        {"\x01\x02\x03\x04", -5, "AQIDBA==\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Lines(c.data, c.width), c.want);
        // The reference encoder is held to the same table, so that it can be trusted as the
        // expected side in the comparison of Prepare with the whole-buffer build.
        EXPECT_EQ(test::encodeBase64(c.data, c.width), c.want);
    }

    // Width 0 stands for lines of 76 characters, not for a single endless line.
    const std::string text = base64Lines(std::string(200, 'x'), 0);
    EXPECT_EQ(text.substr(76, 1), "\n");
    EXPECT_EQ(text.find('\n'), 76u);
    EXPECT_EQ(text.size(), size_t(base64Length(200)) + 4);  // 268 chars: 3 full lines and 40
    // base64Length counts the padded characters without line feeds: any started group of three
    // bytes costs four, so 1 and 3 bytes both give 4, and 4 bytes give 8.
    EXPECT_EQ(base64Length(0), 0);
    EXPECT_EQ(base64Length(1), 4);
    EXPECT_EQ(base64Length(3), 4);
    EXPECT_EQ(base64Length(4), 8);
}

TEST(Result, CountsTypedCharactersLinesAndPauses) {
    Result r;
    // A Result without files gives 0 and not a negative count.
    EXPECT_EQ(r.LinePauses(), 0);
    // The files hold 6, 2 and 0 characters on 3, 1 and 0 lines, which gives the 8 and 4 below. The
    // empty file adds nothing to either sum but still has an MD5.
    r.Files = {newFile("a", "1\n2\n3\n"), newFile("b", "4\n"), newFile("c", "")};
    EXPECT_EQ(r.TypedChars(), 8);
    EXPECT_EQ(r.TypedLines(), 4);
    EXPECT_EQ(r.LinePauses(), 1);
    EXPECT_EQ(r.Files[2].MD5, kEmptyMD5);
}

TEST(SuggestRemoteName, StampsTheLocalTimeAndTheRouteSuffix) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 have to come out as 2024 and 01.
    // The single-digit month and second also show the padding with zeros.
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 9;
    // The self-extract flag changes the suffix on the base64 route only; a text file is .txt even
    // with the flag set.
    EXPECT_EQ(remoteNameAt(Mode::Text, true, t), "tmp_kf_20240131_235909.txt");
    EXPECT_EQ(remoteNameAt(Mode::Base64, true, t), "tmp_kf_20240131_235909.sh");
    EXPECT_EQ(remoteNameAt(Mode::Base64, false, t), "tmp_kf_20240131_235909.b64");
    // This call reads the clock, so only the shape of the name can be checked.
    const std::string now = SuggestRemoteName(Mode::Base64, false);
    // std::regex: GoogleTest's own matcher has no classes or counts on Windows.
    EXPECT_TRUE(std::regex_match(now, std::regex("tmp_kf_[0-9]{8}_[0-9]{6}\\.b64"))) << now;
    // A suggested name has to pass the same check of remote names as one that was typed in.
    EXPECT_TRUE(Prepare("x", opts(now)).has_value());
}

// Inside single quotes the shell changes nothing, but a single quote cannot stand there. It is
// written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. An empty name stays empty and does not become a pair of quotes.
TEST(ShellName, QuotesOnlyWhenNeeded) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"report.pdf", "report.pdf"},
        {"a-b_c.1", "a-b_c.1"},
        {"dir/x", "dir/x"},
        {"my file", "'my file'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a+b", "'a+b'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellName(c.in), c.want);
}

// Names a command would read as an option, or the shell as a comment, a
// history reference or a home folder, become one plain word.
TEST(ShellArg, NoCommandReadsTheNameAsAnOption) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"r.sh", "r.sh"},     {"-x", "./-x"}, {"--", "./--"},         {"+10", "'./+10'"},
        {"a-b", "a-b"},       {"#x", "'#x'"}, {"a#b", "'a#b'"},       {"50%", "'50%'"},
        {"bang!", "'bang!'"}, {"~x", "'~x'"}, {"/tmp/-x", "/tmp/-x"}, {"dir/x", "dir/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellArg(c.in), c.want) << c.in;
}

// A character outside ASCII becomes one underscore however many bytes it has, two for an accented
// e and four for the emoji. If nothing typeable is left before the extension, the name becomes
// file and keeps a typeable extension. Blanks stay, so the result may still be one that Prepare
// refuses as a remote name.
TEST(TypeableName, LeavesPrintableAsciiAndReplacesTheRest) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"r\xc3\xa9sum\xc3\xa9.pdf", "r_sum_.pdf"},
        {"\xe6\x8a\xa5\xe5\x91\x8a.pdf", "file.pdf"},
        {"\xe6\x8a\xa5\xe5\x91\x8a", "file"},
        {"\xf0\x9f\x98\x80 x.bin", "_ x.bin"},
        {"tab\there", "tab_here"},
        {".\xc3\xa9", "file"},
    };
    for (const auto& c : cases) EXPECT_EQ(TypeableName(c.in), c.want) << c.in;
}

// With self-extraction the gzip flag has no effect on the command, because the script unpacks
// itself. In the other cases gunzip follows that flag and not the Compression value, which is Auto
// in every row. The steps are joined with &&, so none runs after a failed one.
TEST(RestoreCommand, EveryCombination) {
    struct Case {
        bool self, sliced, gz;
        std::string want;
    } cases[] = {
        {true, false, false, "sh r.sh"},
        {true, false, true, "sh r.sh"},
        {true, true, false, "cat r.sh.p* > r.sh && sh r.sh"},
        {true, true, true, "cat r.sh.p* > r.sh && sh r.sh"},
        {false, false, false, "base64 -d r.sh > 'my out' && md5sum 'my out'"},
        {false, false, true, "base64 -d r.sh | gunzip > 'my out' && md5sum 'my out'"},
        {false, true, false, "cat r.sh.p* > r.sh && base64 -d r.sh > 'my out' && md5sum 'my out'"},
        {false, true, true,
         "cat r.sh.p* > r.sh && base64 -d r.sh | gunzip > 'my out' && md5sum 'my out'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restoreCommand("r.sh", "my out", CompressAuto, 76, 0, c.self, c.sliced, c.gz),
                  c.want);
    // The .p* stays outside the quotes; inside them the shell would look for a file with a literal
    // star in its name.
    EXPECT_EQ(restoreCommand("a+b", "o", CompressNever, 0, 9, true, true, false),
              "cat 'a+b'.p* > 'a+b' && sh 'a+b'");
    EXPECT_EQ(restoreCommand("-r", "-o", CompressNever, 0, 9, false, true, false),
              "cat ./-r.p* > ./-r && base64 -d ./-r > ./-o && md5sum ./-o");
}

// The command that checks each slice before joining: every slice's number
// and md5, the width of the names, and the remote name as one shell word.
TEST(CheckedJoin, ListsEverySliceWithItsMd5) {
    // The list in the command carries bare numbers, 1 and 2; printf %02d brings back the zero
    // padding of p01 and p02, so its width has to match the one used in the names.
    const std::vector<File> slices = {newFile("-r.p01", "a\n"), newFile("-r.p02", "b\n")};
    // _m takes the first MD5 tool that works, and sed cuts its output down to the bare sum. For an
    // entry 1:sum, ${_p%:*} is the number and ${_p#*:} the sum. Bad numbers gather in _b and slice
    // names in _f, and cat runs only when _b is empty. Because cat gets _f and not a wildcard, a
    // leftover slice with a higher number is not joined. $_s and $_f are expanded without quotes,
    // which works because Prepare refuses names with blanks or wildcards.
    EXPECT_EQ(
        checkedJoin(slices, "-r"),
        "_l='1:" + md5Hex("a\n") + " 2:" + md5Hex("b\n") +
            "'\n"
            "_m(){ (md5sum||md5||openssl md5) 2>/dev/null <\"$1\"|sed "
            "'s/.*= //;s/ .*//';};_b=;_f=;for _p in $_l;do "
            "_s=./-r.p$(printf %02d ${_p%:*});[ \"$(_m $_s)\" = ${_p#*:} ]||_b=\"$_b "
            "${_p%:*}\";_f=\"$_f $_s\";done;[ -z \"$_b\" ]||{ echo \"damaged slices:$_b - type "
            "them again\";false;}&&cat $_f >./-r");
}

// A terminal that hands the shell whole lines takes at most 4095 characters
// a line: a long list of slices goes over several lines.
TEST(CheckedJoin, LongListsStayWithinTheTerminalsLineLimit) {
    std::string text;
    for (int i = 0; i < 1200; ++i) text += "x\n";
    // Each two-byte line fills a slice of its own, so there are 1200 slices and the names need
    // four digits.
    const Sliced many = sliceText(text, 2, "R");
    const std::string command = checkedJoin(many.files, "R");
    EXPECT_THAT(command, HasSubstr("_s=R.p$(printf %04d "));
    size_t lines = 0;
    for (const auto line : splitLines(command)) {
        EXPECT_LT(line.size(), 2100u);
        ++lines;
    }
    // 1200 entries of a number, a colon, 32 digits and a blank come to about 44000 characters, so
    // lines under 2100 characters cannot be fewer than 21.
    EXPECT_GT(lines, 20u);
    // A break closes the quoted list and goes on with _l="$_l"' on the next line, which appends to
    // what is there. The blank after the opening quote keeps the two neighbouring entries apart.
    EXPECT_THAT(command, HasSubstr("'\n_l=\"$_l\"' "));
}

// About 36 characters per slice: under half a percent of an 8 KB slice.
TEST(CheckedJoin, CostsLittleAgainstTheSlices) {
    Options o = opts("r.sh");
    o.SelfExtract = true;
    // The content below repeats every 251 bytes and gzip would shrink it to far fewer slices than
    // the 40 this test needs.
    o.Compress = CompressNever;
    o.SliceBytes = 8192;
    std::string content;
    // The unsigned type matters: the product reaches about 2.38 billion, which fits 32 bits
    // unsigned but would overflow a signed int.
    for (uint32_t i = 0; i < 300000; ++i) content.push_back(char(i * 7919u % 251u));
    const Result r = Prepare(content, o).value();
    ASSERT_GT(r.Files.size(), 40u);
    EXPECT_LT(double(r.PostCommand.size()), 0.01 * double(r.TypedChars()));
}

TEST(RestoreCommand, TextRouteJoinsSlicesThenHashes) {
    Options o = opts("a+b.txt");
    EXPECT_EQ(Prepare("one\n", o)->PostCommand, "md5sum 'a+b.txt'");
    // Four bytes hold exactly one of the two lines, so this gives two slices.
    o.SliceBytes = 4;
    Result r = Prepare("one\ntwo\n", o).value();
    EXPECT_TRUE(r.Sliced);
    // For sliced files Prepare uses the join that checks each slice, not the plain cat that
    // restoreCommand builds.
    EXPECT_EQ(r.PostCommand, checkedJoin(r.Files, "a+b.txt") + " && md5sum 'a+b.txt'");
}

TEST(RestoreCommand, PrepareUsesTheGzipActuallyChosen) {
    Options o = opts("r.b64");
    o.OutputName = "o";
    EXPECT_EQ(Prepare("\x01", o)->PostCommand, "base64 -d r.b64 > o && md5sum o");
    EXPECT_EQ(Prepare(std::string(999, '\0'), o)->PostCommand,
              "base64 -d r.b64 | gunzip > o && md5sum o");
    o.SelfExtract = true;
    const Result script = Prepare("\x01", o).value();
    // An unsliced script gets a check of its MD5 in front, so that a script with a mistyped
    // character is not run.
    EXPECT_EQ(script.PostCommand, checkedFile(script.Files[0], "r.b64") + " && sh r.b64");
}

// A whole script is checked against its md5 before it runs, in the words of
// the check of slices; the name is one shell word that is no option.
TEST(CheckedFile, ChecksTheMd5BeforeTheScriptRuns) {
    const File f = newFile("-r.sh", "echo hi\n");
    // echo succeeds, so the false after it is what makes the group fail and keeps a command joined
    // with && from running.
    EXPECT_EQ(checkedFile(f, "-r.sh"),
              "_m(){ (md5sum||md5||openssl md5) 2>/dev/null <\"$1\"|sed "
              "'s/.*= //;s/ .*//';};[ \"$(_m ./-r.sh)\" = " +
                  md5Hex("echo hi\n") + " ]||{ echo damaged file: ./-r.sh - type it again;false;}");
    EXPECT_THAT(checkedFile(f, "50%.sh"),
                HasSubstr("$(_m '50%.sh')\" = " + f.MD5 + " ]||{ echo damaged file: '50%.sh' - "));
}

// The script works in files beside the target and renames over it only once the MD5 matches. A
// step of the form A || ! B || fail runs the decoder again into /dev/null when A fails: if that
// works, writing was the problem and the script stops; if it fails too, the data is damaged and
// the script goes on, so that the MD5 check reports it. The trap removes the .b64 and .gz files
// but leaves the incomplete output. The marker line is not part of this header; it is appended
// after it.
constexpr std::string_view kHeaderGzip = R"HDR(#!/bin/sh
# keyferry: self extracting payload. Restore it with:  sh NAME
# target : report.pdf
# bytes  : 1234
# md5    : 0123456789abcdef0123456789abcdef
# codec  : base64+gzip
set -eu
OUT=${1:-}; [ -n "$OUT" ] || OUT=report.pdf
TMP="$OUT.keyferry.$$"
decode() {
  if command -v base64 >/dev/null 2>&1; then base64 -d
  elif command -v openssl >/dev/null 2>&1; then openssl base64 -d
  elif command -v python3 >/dev/null 2>&1; then python3 -c 'import sys,base64;sys.stdout.buffer.write(base64.b64decode(sys.stdin.buffer.read()))'
  elif command -v perl >/dev/null 2>&1; then perl -MMIME::Base64 -e 'local $/; print decode_base64(<STDIN>)'
  else echo 'keyferry: no base64 decoder found (need base64, openssl, python3 or perl)' >&2; exit 3
  fi
}
unpack() {
  if command -v gzip >/dev/null 2>&1; then gzip -dc
  elif command -v zcat >/dev/null 2>&1; then zcat
  else echo 'keyferry: gzip is missing, re-upload with compression off' >&2; exit 3
  fi
}
md5of() {
  if command -v md5sum >/dev/null 2>&1; then md5sum < "$1" | cut -d' ' -f1
  elif command -v md5 >/dev/null 2>&1; then md5 -q < "$1"
  elif command -v openssl >/dev/null 2>&1; then openssl md5 < "$1" | sed 's/^.*= *//'
  else echo "keyferry: no md5 tool found (need md5sum, md5 or openssl); $1 is not checked" >&2; exit 3
  fi
}
fail() { printf 'keyferry: %s\n' "$*" >&2; exit 3; }
[ ! -d "$OUT" ] || fail "$OUT is a folder; restore under another name: sh $0 NAME"
(: > "$TMP") 2>/dev/null || fail "cannot create $TMP: no such folder or no permission"
trap 'rm -f -- "$TMP.b64" "$TMP.gz"' EXIT
awk '/^#--PAYLOAD--$/ { p=1; next } p' < "$0" > "$TMP.b64" || fail "cannot write $TMP.b64: is the disk full?"
decode < "$TMP.b64" > "$TMP.gz" || ! decode < "$TMP.b64" > /dev/null 2>&1 || fail "cannot write $TMP.gz: is the disk full?"
unpack < "$TMP.gz" > "$TMP" || ! unpack < "$TMP.gz" > /dev/null 2>&1 || fail "cannot write $TMP: is the disk full?"
GOT=$(md5of "$TMP")
if [ "$GOT" != "0123456789abcdef0123456789abcdef" ]; then
  echo 'keyferry: CHECK FAILED - the upload lost or changed characters' >&2
  echo '  expected 0123456789abcdef0123456789abcdef' >&2
  echo "  got      $GOT" >&2
  printf '%s\n' "  the incomplete file is left in $TMP" >&2
  exit 1
fi
mv -- "$TMP" "$OUT" || fail "cannot rename $TMP to $OUT"
chmod -- +x "$OUT" 2>/dev/null || true
printf '%s\n' "keyferry: ok $OUT ($(wc -c < "$OUT") bytes, md5 $GOT)"
# The shell reads this file line by line, so it has to stop before the
# payload; without this exit the base64 lines would be run as commands.
exit 0
)HDR";

// The comparison is byte for byte, so a change to the generated script needs the same change in
// kHeaderGzip, from which the next test also derives its expected text.
TEST(SelfExtractHeader, ExactBytesWithGzip) {
    EXPECT_EQ(SelfExtractHeader("report.pdf", 1234, "0123456789abcdef0123456789abcdef",
                                "base64+gzip", true),
              kHeaderGzip);
}

TEST(SelfExtractHeader, WithoutGzipHasNoUnpackStep) {
    const std::string h =
        SelfExtractHeader("report.pdf", 1234, "0123456789abcdef0123456789abcdef", "base64", false);
    std::string want(kHeaderGzip);
    // The expected text is made by editing the gzip header: the unpack function goes, and decode
    // writes straight to $TMP. The trap line stays the same, since rm -f does not mind that there
    // is no .gz file.
    want.replace(want.find("unpack() {"), want.find("md5of() {") - want.find("unpack() {"), "");
    // Looked up only after the function above was cut out, because that moves the positions. The
    // erase then covers the decode and unpack steps, up to GOT=.
    const size_t gz = want.find("decode < \"$TMP.b64\" > \"$TMP.gz\"");
    want.erase(gz, want.find("GOT=") - gz);
    want.insert(gz,
                "decode < \"$TMP.b64\" > \"$TMP\" || ! decode < \"$TMP.b64\" > /dev/null 2>&1 || "
                "fail \"cannot write $TMP: is the disk full?\"\n");
    want.replace(want.find("base64+gzip"), 11, "base64");
    EXPECT_EQ(h, want);
}

// The name appears twice, and each place has its own rule: in the comment line a line feed becomes
// a blank, while OUT has to keep the exact name. A name with line feeds goes through printf with
// octal escapes; the extra _ at the end is there because $(...) drops trailing line feeds, and
// ${OUT%_} takes it off again.
TEST(SelfExtractHeader, InsertsAwkwardOutputNamesSafely) {
    struct Case {
        std::string name, target, out;
    } cases[] = {
        {"my file", "# target : my file", "OUT='my file'"},
        {"a$b\"c", "# target : a\\$b\\\"c", "OUT='a$b\"c'"},
        {"it's", "# target : it's", "OUT='it'\\''s'"},
        {"a\nb", "# target : a b", "{ OUT=$(printf 'a\\012b_'); OUT=${OUT%_}; }"},
        {"x\n#--PAYLOAD--\n", "# target : x #--PAYLOAD-- ",
         "{ OUT=$(printf 'x\\012\\043\\055\\055PAYLOAD\\055\\055\\012_'); OUT=${OUT%_}; }"},
    };
    for (const auto& c : cases) {
        const std::string h = SelfExtractHeader(c.name, 1, "m", "base64", false);
        EXPECT_THAT(h, HasSubstr("\n" + c.target + "\n")) << c.name;
        EXPECT_THAT(h, HasSubstr("[ -n \"$OUT\" ] || " + c.out + "\n")) << c.name;
        // The same count for each name shows that none of them adds a line to the script.
        EXPECT_EQ(std::ranges::count(h, '\n'), 44) << c.name;
        // awk starts the payload at the first line that is exactly the marker. A name that brought
        // such a line into the header would send script text to the decoder, hence the escapes
        // \043 and \055 above.
        EXPECT_EQ(h.find("\n#--PAYLOAD--\n"), std::string::npos) << c.name;
    }
}

// Joining the parts gives back the input, so lengths can be added up without counting line feeds
// apart.
TEST(SplitLines, KeepsLineFeedsAndAnUnfinishedLastLine) {
    EXPECT_TRUE(splitLines("").empty());
    EXPECT_THAT(splitLines("a\nb"), ElementsAre("a\n", "b"));
    EXPECT_THAT(splitLines("a\n\nb\n"), ElementsAre("a\n", "\n", "b\n"));
}

// A slice is filled with whole lines up to and including the size: 29 holds two lines of ten and
// 30 holds all three. A line longer than the size is not cut but gets a slice to itself, so size 9
// gives 10, 10, 10. The text of 100 characters at size 50 counts as sliced although it ends up in
// one file.
TEST(Slicer, CutsAtLineBoundaries) {
    const std::string ten = "123456789\n";
    const std::string three = ten + ten + ten;
    struct Case {
        std::string text;
        int64_t size;
        bool sliced;
        std::vector<size_t> lengths;
    } cases[] = {
        {three, 0, false, {30}},
        {three, 30, false, {30}},
        {three, 29, true, {20, 10}},
        {three, 20, true, {20, 10}},
        {three, 25, true, {20, 10}},
        {three, 9, true, {10, 10, 10}},
        {std::string(99, 'x') + "\n", 50, true, {100}},
        {"ab\ncd", 3, true, {3, 2}},
    };
    for (const auto& c : cases) {
        Collect sink;
        Slicer s(c.size, &sink);
        ASSERT_TRUE(s.feed(c.text));
        ASSERT_TRUE(s.finish());
        EXPECT_EQ(s.sliced(), c.sliced) << c.size;
        // Stops the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(sink.texts.size(), s.files().size());
        std::vector<size_t> lengths;
        std::string all;
        for (size_t i = 0; i < sink.texts.size(); ++i) {
            const File& f = s.files()[i];
            lengths.push_back(sink.texts[i].size());
            all += sink.texts[i];
            EXPECT_EQ(f.Bytes, int64_t(sink.texts[i].size()));
            EXPECT_EQ(f.MD5, md5Hex(sink.texts[i]));
        }
        EXPECT_EQ(lengths, c.lengths) << c.size;
        EXPECT_EQ(all, c.text);
    }
}

// The shell joins R.p* in name order, so every number has the width of the
// largest: p001..p101, never p100 before p11.
TEST(Prepare, SliceNumbersAreAsWideAsTheLargestSoNameOrderIsSliceOrder) {
    struct Case {
        int slices;
        std::string first, last;
    } cases[] = {{2, "R.p01", "R.p02"},
                 {99, "R.p01", "R.p99"},
                 {101, "R.p001", "R.p101"},
                 {1000, "R.p0001", "R.p1000"}};
    for (const auto& c : cases) {
        std::string text;
        for (int i = 0; i < c.slices; ++i) text += "x\n";
        Options o = opts("R");
        // Each line of two bytes is a full slice, so the number of lines is the number of slices.
        o.SliceBytes = 2;
        const Result r = Prepare(text, o).value();
        ASSERT_EQ(r.Files.size(), size_t(c.slices));
        EXPECT_EQ(r.Files.front().Name, c.first);
        EXPECT_EQ(r.Files.back().Name, c.last);
        std::vector<std::string> names;
        for (const auto& f : r.Files) names.push_back(f.Name);
        EXPECT_TRUE(std::ranges::is_sorted(names)) << c.slices;
    }
}

TEST(SliceText, Base64LinesPackTwelvePerThousandBytes) {
    Options o = opts("r.b64");
    // Equal bytes would shrink under gzip and the 30 lines would be gone.
    o.Compress = CompressNever;
    o.SliceBytes = 1000;
    const std::string content(57 * 30, '\x01');  // 30 full lines of 76
    Result r = Prepare(content, o).value();
    ASSERT_TRUE(r.Sliced);
    ASSERT_EQ(r.Files.size(), 3u);
    // A full line is 76 characters and a line feed. Twelve of them make 924, a thirteenth would
    // make 1001, so 1000 holds twelve and the 30 lines split into 12, 12 and 6.
    EXPECT_EQ(r.Files[0].Text.size(), 924u);
    EXPECT_EQ(r.Files[1].Text.size(), 924u);
    EXPECT_EQ(r.Files[2].Text.size(), 6u * 77);
}

TEST(SliceText, SelfRestoringPayloadIsCutThroughItsHeader) {
    Options o = opts("r.sh");
    o.SelfExtract = true;
    o.SliceBytes = 300;
    const std::string content(2000, '\x02');
    Result r = Prepare(content, o).value();
    ASSERT_GT(r.Files.size(), 3u);
    EXPECT_EQ(r.PostCommand, checkedJoin(r.Files, "r.sh") + " && sh r.sh");
    // Cuts fall between lines, so the marker line must be whole in one slice. It either follows a
    // line feed inside the slice or opens it, hence the two tests.
    bool markerWhole = false;
    for (const auto& f : r.Files) {
        EXPECT_EQ(f.Text.back(), '\n');
        markerWhole = markerWhole || f.Text.find("\n#--PAYLOAD--\n") != std::string::npos ||
                      f.Text.starts_with("#--PAYLOAD--\n");
    }
    EXPECT_TRUE(markerWhole);
    const std::string all = joined(r);
    // 13 is the length of the marker with its line feed. The awk line of the header contains the
    // marker too, but followed by $ and not by a line feed, so this search passes over it.
    const size_t body = all.find("#--PAYLOAD--\n") + 13;
    EXPECT_EQ(restoreBody(all.substr(body), r.Codec == "base64+gzip"), content);
}

// The content in pieces of a given size, as a file is read.
Source pieces(std::string_view content, size_t size) {
    // The lambda keeps a view and not a copy, so the content has to outlive the Source. size must
    // be above 0, or the loop would not move on. Empty content never calls take, and the first
    // error from take ends the reading.
    return [content, size](const std::function<Status(std::string_view)>& take) -> Status {
        for (size_t at = 0; at < content.size(); at += size)
            if (auto st = take(content.substr(at, size)); !st) return st;
        return {};
    };
}

// The typed files as the whole-buffer functions make them.
std::vector<File> reference(std::string_view content, const Options& o) {
    std::string typed;
    if (Classify(content) == Mode::Text) {
        typed = test::typedText(content);
    } else {
        const std::string gz = gzipBytes(content).value();
        // Auto takes gzip only if it is strictly smaller than the content; at equal size the plain
        // bytes are sent.
        const bool gzipped = o.Compress == CompressAlways ||
                             (o.Compress == CompressAuto && gz.size() < content.size());
        if (o.SelfExtract) {
            typed = SelfExtractHeader(o.OutputName, int64_t(content.size()), MD5Hex(content),
                                      gzipped ? "base64+gzip" : "base64", gzipped);
            // SelfExtractHeader ends with exit 0, so the marker has to be added between it and the
            // base64 lines.
            typed.append(kPayloadMarker).push_back('\n');
        }
        typed += test::encodeBase64(gzipped ? gz : std::string(content), o.LineWidth);
    }
    // Text that just fits the limit is one file under the plain remote name; only longer text gets
    // the .p names.
    if (o.SliceBytes <= 0 || o.SliceBytes >= int64_t(typed.size()))
        return {newFile(o.RemoteName, typed)};
    return sliceText(typed, o.SliceBytes, o.RemoteName).files;
}

TEST(PrepareStream, MakesWhatTheWholeBufferFunctionsMakeWithoutHoldingIt) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
    // do not shrink under gzip, which makes Auto choose plain base64 for them.
    std::mt19937 rng(3);
    std::string noise;
    for (int i = 0; i < 1500; ++i) noise.push_back(char(rng()));
    std::string text;
    // Lines of 0 to 12 characters, so empty lines turn up in the middle of the text as well.
    for (int i = 0; i < 200; ++i) text += std::string(size_t(i % 13), 'a' + char(i % 26)) + "\n";
    const std::string contents[] = {
        "",
        "a",
        "a\n",
        "\n",
        "\n\n",
        "x\n\n",
        text,
        text + "\n",
        std::string(500, 'q'),
        noise,
        std::string(5000, '\0'),
        "\x01",
        "\x01\x02",
        "a\r\nb",
    };
    // 0 turns slicing off, 1 puts each line in its own slice, 300 cuts in between, and 100000 is
    // above the longest text made here, so slicing is asked for but not needed. With 14 contents,
    // 3 widths, 3 compressions and self on or off this makes 1008 runs.
    const int64_t slices[] = {0, 1, 300, 100000};
    const int64_t widths[] = {0, 1, 3};
    const Compression compressions[] = {CompressAuto, CompressAlways, CompressNever};
    for (const std::string& content : contents)
        for (const int64_t slice : slices)
            for (const int64_t width : widths)
                for (const Compression c : compressions)
                    for (const bool self : {false, true}) {
                        Options o = opts("r.sh");
                        o.SliceBytes = slice;
                        o.LineWidth = width;
                        o.Compress = c;
                        o.SelfExtract = self;
                        const std::string what =
                            fmt::format("{} bytes, slice {}, width {}, compress {}, self {}",
                                        content.size(), slice, width, int(c), self);
                        const Result held = Prepare(content, o).value();
                        const auto want = reference(content, o);
                        ASSERT_EQ(held.Files.size(), want.size()) << what;
                        for (size_t i = 0; i < want.size(); ++i) {
                            EXPECT_EQ(held.Files[i].Name, want[i].Name) << what;
                            ASSERT_EQ(held.Files[i].Text, want[i].Text) << what;
                        }
                        // The scan reads pieces of 7 bytes and the stream pieces of 5 or 1, so the
                        // outcome must not depend on where the reads happen to split the content.
                        const Scan scan = ScanSource(pieces(content, 7)).value();
                        Collect sink;
                        const Result streamed =
                            PrepareStream(pieces(content, slice == 1 ? 1 : 5), scan, o, &sink)
                                .value();
                        ASSERT_EQ(streamed.Files.size(), held.Files.size()) << what;
                        ASSERT_EQ(sink.texts.size(), held.Files.size()) << what;
                        for (size_t i = 0; i < held.Files.size(); ++i) {
                            const File& a = streamed.Files[i];
                            const File& b = held.Files[i];
                            EXPECT_EQ(sink.texts[i], b.Text) << what;
                            // The text went to the sink and must not stay in the Result as well,
                            // or a large file would be held in memory after all.
                            EXPECT_FALSE(a.Held);
                            EXPECT_TRUE(a.Text.empty());
                            EXPECT_EQ(std::tie(a.Name, a.MD5, a.Bytes, a.Lines, a.EndsInEmptyLine,
                                               a.Head, a.Charset),
                                      std::tie(b.Name, b.MD5, b.Bytes, b.Lines, b.EndsInEmptyLine,
                                               b.Head, b.Charset))
                                << what << " file " << i;
                        }
                        EXPECT_EQ(
                            std::tie(streamed.Mode, streamed.Codec, streamed.RemoteMD5,
                                     streamed.SourceMD5, streamed.SourceBytes, streamed.Sliced,
                                     streamed.PostCommand, streamed.Notes, streamed.SelfExtract),
                            std::tie(held.Mode, held.Codec, held.RemoteMD5, held.SourceMD5,
                                     held.SourceBytes, held.Sliced, held.PostCommand, held.Notes,
                                     held.SelfExtract))
                            << what;
                    }
}

// Whether gzip helps is known only once the content has gone through it, and by then script text
// naming the gzip codec has reached the sink. That text is dropped by a restart, and the payload
// is made again with a header that has no unpack step.
TEST(PrepareStream, GzipThatDoesNotHelpStartsThePayloadAgain) {
    std::mt19937 rng(5);
    std::string noise;
    for (int i = 0; i < 200000; ++i) noise.push_back(char(rng()));
    Options o = opts("r.sh");
    o.SelfExtract = true;
    Collect sink;
    const Result r =
        PrepareStream(sourceOf(noise), ScanSource(sourceOf(noise)).value(), o, &sink).value();
    EXPECT_EQ(r.Codec, "base64");
    EXPECT_EQ(sink.restarts, 1);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_THAT(sink.texts[0], HasSubstr("# codec  : base64\n"));
    EXPECT_EQ(sink.texts[0].find("unpack"), std::string::npos);
}

TEST(PrepareStream, FailsOnContentThatChangedOrCannotBeWritten) {
    const std::string before = "hello\n", after = "jello\n";
    const Scan scan = ScanSource(sourceOf(before)).value();
    // The three contents differ from the scanned one in a byte at the same length, by being longer
    // and by being shorter, so comparing lengths alone would miss the first.
    for (const auto& changed : {after, before + "more\n", std::string("hell")}) {
        auto r = PrepareStream(sourceOf(changed), scan, opts(), nullptr);
        ASSERT_FALSE(r) << changed;
        EXPECT_THAT(r.error().message(), HasSubstr("the file changed while it was read"));
    }
    // A sink that cannot write ends the payload with its error; on the gzip
    // route it is not taken for gzip failing.
    struct Full final : TypedSink {
        Status begin() override { return {}; }
        Status write(std::string_view) override { return failf("write x: no space left"); }
        Status end() override { return {}; }
        void restart() override { ADD_FAILURE() << "restarted"; }
    } full;
    const std::string binary(100000, '\x01');
    // These bytes compress well, so Auto and Always take the gzip route and Never the plain one;
    // in each case the sink's own message has to come back unchanged.
    for (const Compression c : {CompressAuto, CompressAlways, CompressNever}) {
        Options o = opts();
        o.Compress = c;
        auto r = PrepareStream(sourceOf(binary), ScanSource(sourceOf(binary)).value(), o, &full);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "write x: no space left");
    }
    // A read error is passed on as it is.
    const Source broken = [](const std::function<Status(std::string_view)>&) -> Status {
        return failf("read f: input/output error");
    };
    EXPECT_EQ(ScanSource(broken).error().message(), "read f: input/output error");
    // The scan belongs to other content here, yet the read error is what comes back, not the
    // message that the file changed.
    EXPECT_EQ(PrepareStream(broken, scan, opts(), nullptr).error().message(),
              "read f: input/output error");
}

// A renamed Result has to match one prepared under the new name. No text has to be made again for
// this, because the script header carries the output name and not the remote one.
TEST(Rename, GivesFilesAndRestoreCommandTheNewName) {
    for (const bool self : {false, true})
        for (const int64_t slice : {0, 100}) {
            for (const std::string& content : {std::string(3000, '\x03'), std::string(900, 'x')}) {
                Options o = opts("a.sh");
                o.SelfExtract = self;
                o.SliceBytes = slice;
                Result r = Prepare(content, o).value();
                // The new name has to be in the Options before the call, since Rename takes it
                // from there, and slicing and self-extraction have to stay as they were in
                // Prepare.
                o.RemoteName = "b_2.sh";
                Rename(r, o);
                const Result want = Prepare(content, o).value();
                // The 900 characters of text are a single line, so at slice size 100 they form one
                // file that still carries a slice number.
                ASSERT_EQ(r.Files.size(), want.Files.size());
                for (size_t i = 0; i < r.Files.size(); ++i)
                    EXPECT_EQ(r.Files[i].Name, want.Files[i].Name);
                EXPECT_EQ(r.PostCommand, want.PostCommand);
            }
        }
}

}  // namespace
}  // namespace kf::payload
