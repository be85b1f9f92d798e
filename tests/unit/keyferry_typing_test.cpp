/*
 * Checks the step from the fields of the typing page to a plan of keystrokes. collect() reads the
 * file, chooses a route, fills in names left blank by writing them back into PageFields, and
 * returns the payload with its items or an error. An AutoNames object passed to several calls
 * carries the suggested and the used names from one to the next. The remaining tests cover the
 * functions that describe a plan or work out what is left of it, partly on results of collect()
 * and partly on a payload built by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/files.h"
#include "typing.h"

namespace kf::keyferry {
namespace {

using namespace std::chrono_literals;

class Collect : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = *makeTempDir("keyferry-typing-*"); }
    void TearDown() override { removeAll(dir_); }
    // Writes a source file for collect() and returns its full path. The length comes from the
    // string, so data may hold zero bytes.
    std::string file(const std::string& name, const std::string& data) {
        const std::string p = joinPath(dir_, name);
        EXPECT_TRUE(writeFile(p, data));
        return p;
    }
    std::string dir_;
};

TEST_F(Collect, RefusesWhatCannotBeTyped) {
    const Settings s = defaultSettings();
    // The wanted texts are compared as prefixes. The last one stops after the colon because the
    // reason that follows comes from the failed read.
    const struct {
        std::string path;
        std::string want;
    } cases[] = {
        {"  \t", "no file selected: use Browse..., drop a file onto the window, or type a path"},
        {dir_, dir_ + " is a folder, not a file"},
        {joinPath(dir_, "missing.txt"), "cannot read " + joinPath(dir_, "missing.txt") + ": "},
    };
    for (const auto& c : cases) {
        // The values stand for the file, the remote name, the restored name, the click position x
        // and y, the countdown in seconds, and the slices to type again.
        PageFields f{c.path, "", "", 10, 20, 3, ""};
        auto got = collect(f, s);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error().message().rfind(c.want, 0), 0u) << got.error().message();
    }
}

#ifndef _WIN32
// A device or a pipe would be read without end.
TEST_F(Collect, RefusesDevices) {
    PageFields f{"/dev/zero", "", "", 0, 0, 0, ""};
    auto got = collect(f, defaultSettings());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "cannot read /dev/zero: /dev/zero is not a regular file (a folder, a device or a "
              "pipe would be read without end)");
}
#endif

TEST_F(Collect, FillsTheNamesByRoute) {
    // Plain text is typed as it is and needs no restored name. Text with CRLF and binary data are
    // sent encoded, so they get one: as a .sh script when SelfExtract is on, as .b64 when it is
    // off.
    const struct {
        const char* name;
        std::string data;
        bool selfExtract;
        const char* suffix;
        bool fillsOut;
    } cases[] = {
        {"plain.txt", "hello\nworld\n", true, ".txt", false},
        {"crlf.txt", "hello\r\n", true, ".sh", true},
        {"bin.dat", std::string("\x01\x02\xff", 3), false, ".b64", true},
    };
    for (const auto& c : cases) {
        Settings s = defaultSettings();
        s.SelfExtract = c.selfExtract;
        // The blanks around the path must be removed before the file is opened, and SourcePath
        // below must come back without them.
        PageFields f{"  " + file(c.name, c.data) + " ", "", "", 100, 200, 1, ""};
        auto got = collect(f, s);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(f.remote.rfind("tmp_kf_", 0), 0u) << c.name;
        EXPECT_TRUE(f.remote.ends_with(c.suffix)) << f.remote;
        EXPECT_EQ(f.out, c.fillsOut ? c.name : "") << c.name;
        EXPECT_EQ(got->result.SourceName, c.name);
        EXPECT_EQ(got->result.SourcePath, joinPath(dir_, c.name));
        const auto click =
            std::find_if(got->items.begin(), got->items.end(),
                         [](const keys::Item& it) { return it.Is<keys::step::Click>(); });
        // Has to stop the test here, since the next lines dereference the iterator.
        ASSERT_NE(click, got->items.end());
        EXPECT_EQ(click->As<keys::step::Click>()->X, 100);
        EXPECT_EQ(click->As<keys::step::Click>()->Y, 200);
        // A timeline of the first item alone lasts the one second set above, which shows that the
        // countdown comes before the click and the typing.
        EXPECT_EQ(keys::Timeline({got->items.front()}), 1s) << "the countdown";
    }
}

TEST_F(Collect, KeepsNamesTheUserTyped) {
    PageFields f{file("a.bin", std::string(300, '\0')), " up.sh ", " out.bin ", 0, 0, 0, ""};
    Settings s = defaultSettings();
    s.Slices = true;
    s.SliceBytes = 256;
    auto got = collect(f, s);
    ASSERT_TRUE(got) << got.error().message();
    // The field keeps what the user typed, blanks included, while the names in the result are
    // trimmed.
    EXPECT_EQ(f.remote, " up.sh ");
    EXPECT_EQ(got->result.OutputName, "out.bin");
    // Only the start is compared, because with slices the names of the single files may go on
    // after it.
    EXPECT_EQ(got->result.Files.front().Name.rfind("up.sh", 0), 0u);
}

// The page's own suggestions follow the file and are never typed twice; what
// the user typed stays; the restored name is one a keyboard can type.
TEST_F(Collect, SuggestedNamesFollowTheFileAndAreNotReused) {
    const Settings s = defaultSettings();
    const std::string a = file("a.bin", std::string(300, '\0'));
    // Each accented letter is two bytes in UTF-8 but becomes one underscore, so the suggestion is
    // r_sum_.pdf with two of them.
    const std::string b = file("r\xc3\xa9sum\xc3\xa9.pdf", std::string("\x01\xff", 2));
    // Has to be the same object in all the calls below. It is how collect() tells its own earlier
    // suggestion, which it may replace, from a name the user typed, which it must keep.
    AutoNames names;
    PageFields f{a, "", "", 0, 0, 0, ""};
    ASSERT_TRUE(collect(f, s, names));
    const std::string first = f.remote;
    EXPECT_EQ(f.out, "a.bin");

    // The file field changed by hand: both names are made again for it.
    f.file = b;
    auto got = collect(f, s, names);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(f.out, "r_sum_.pdf");
    EXPECT_EQ(got->result.OutputName, "r_sum_.pdf");
    EXPECT_EQ(got->result.SourceName, "r\xc3\xa9sum\xc3\xa9.pdf");

    // Once typed, a suggestion is replaced by one not used before.
    names.typed.insert(f.remote);
    const std::string typed = f.remote;
    ASSERT_TRUE(collect(f, s, names));
    EXPECT_NE(f.remote, typed);
    EXPECT_EQ(f.remote.rfind("tmp_kf_", 0), 0u);

    // Names the user typed stay, whatever the file.
    f.remote = "mine.sh";
    f.out = "kept.bin";
    f.file = a;
    ASSERT_TRUE(collect(f, s, names));
    EXPECT_EQ(f.remote, "mine.sh");
    EXPECT_EQ(f.out, "kept.bin");
    EXPECT_NE(first, "");
}

TEST_F(Collect, RefusesARestoredNameAKeyboardCannotType) {
    const std::string bin = file("a.bin", std::string(300, '\0'));
    // One name has a letter outside ASCII, one has a folder in it, and one is the parent folder.
    // The source file is the same each time, so the refusal comes from the name alone.
    for (const std::string out : {"caf\xc3\xa9.bin", "dir/x.bin", ".."}) {
        PageFields f{bin, "", out, 0, 0, 0, ""};
        auto got = collect(f, defaultSettings());
        ASSERT_FALSE(got) << out;
        EXPECT_EQ(got.error().message().rfind("the \"restores to\" name cannot be used: ", 0), 0u)
            << got.error().message();
    }
    PageFields f{bin, "a b.sh", "", 0, 0, 0, ""};
    auto got = collect(f, defaultSettings());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("the \"Remote file\" field: ", 0), 0u)
        << got.error().message();
}

// Typing slices again: the same remote name as the first run, only the
// slices named, and after a stop the ones still missing.
TEST_F(Collect, TypesOnlyTheSlicesNamedUnderTheFirstRunsName) {
    Settings s = defaultSettings();
    s.Slices = true;
    s.SliceBytes = 256;
    std::string data;
    // The conversion to char wraps at 256, and steps of 7 pass through all 256 byte values before
    // they repeat. The data therefore holds control bytes and zeros and cannot go as plain text.
    for (int i = 0; i < 400; ++i) data += char(i * 7);
    AutoNames names;
    PageFields f{file("s.bin", data), "", "", 0, 0, 0, ""};
    auto all = collect(f, s, names);
    ASSERT_TRUE(all) << all.error().message();
    const size_t slices = all->result.Files.size();
    // The slices 2 and 3 are named below, so they have to exist.
    ASSERT_GE(slices, 3u);
    // From here on a normal run would get a new name. Naming slices in f.only must override that,
    // because the missing parts belong with those already sent under the first name.
    names.typed.insert(f.remote);
    const std::string first = f.remote;

    f.only = "2-3";
    auto again = collect(f, s, names);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(f.remote, first);
    // Each slice typed ends with one saved mark, so two marks mean that slices 2 and 3 were typed
    // and no others.
    EXPECT_EQ(std::count_if(again->items.begin(), again->items.end(),
                            [](const keys::Item& it) { return it.Mark == keys::MarkVimSaved; }),
              2);

    // Slices are counted from 1, so 0 is not a valid number.
    f.only = "0";
    auto bad = collect(f, s, names);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("the \"Type again only slices\" field: ", 0), 0u)
        << bad.error().message();

    // The second argument lists the slices of the run and is empty for a full one. The third
    // counts how many of them were finished and is not a slice number: after one of {1, 3} slice 3
    // is left. A full run that finished nothing gives an empty text, since simply starting again
    // covers it, while a run of named slices gives its list back.
    EXPECT_EQ(slicesLeft(all->result, {}, 1), fmt::format("2-{}", slices));
    EXPECT_EQ(slicesLeft(all->result, {}, 0), "");
    EXPECT_EQ(slicesLeft(all->result, {}, int64_t(slices)), "");
    EXPECT_EQ(slicesLeft(all->result, {1, 3}, 1), "3");
    EXPECT_EQ(slicesLeft(all->result, {1, 3}, 0), "1,3");
}

// The counter starts at 2 and goes on past names in use, so a.sh becomes a_3.sh when a_2.sh is
// taken. The dot that opens .profile does not begin a suffix, so the number goes to the end.
TEST(Typing, UnusedNameCountsBeforeTheSuffix) {
    const std::set<std::string> used{"a.sh", "a_2.sh", "b", ".profile"};
    EXPECT_EQ(unusedName("c.sh", used), "c.sh");
    EXPECT_EQ(unusedName("a.sh", used), "a_3.sh");
    EXPECT_EQ(unusedName("b", used), "b_2");
    EXPECT_EQ(unusedName(".profile", used), ".profile_2");
}

TEST_F(Collect, SaysThatCrlfLineEndsAreKept) {
    PageFields f{file("w.txt", "one\r\ntwo\r\n"), "", "", 0, 0, 0, ""};
    auto got = collect(f, defaultSettings());
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->crlfText);
    EXPECT_EQ(infoText(got->result, got->items, got->crlfText)
                  .rfind("text with CRLF line ends (kept), sent as ", 0),
              0u);
}

// The route setting and the gzip setting decide how a text file goes; the
// names follow the route taken, and the page names the saving it leaves.
TEST_F(Collect, RouteSettingForATextFile) {
    // The lines are nearly alike, so gzip makes the text much smaller and a route with compression
    // saves keystrokes.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Permission is granted to copy this file, line " + std::to_string(i) + "\n";
    const std::string path = file("licence.txt", text);
    // hint tells whether the page should point out a saving the settings leave unused. That is so
    // when the text goes uncompressed, typed directly or as base64 with compress "never". The last
    // row contradicts itself and must be refused, so its mode and suffix are not looked at.
    const struct {
        const char* route;
        const char* compress;
        payload::Mode mode;
        const char* suffix;
        bool hint;
        std::string error = {};
    } cases[] = {
        {"auto", "auto", payload::Mode::Text, ".txt", true},
        {"text", "auto", payload::Mode::Text, ".txt", true},
        {"fewest", "auto", payload::Mode::Base64, ".sh", false},
        {"base64", "never", payload::Mode::Base64, ".sh", true},
        {"auto", "always", payload::Mode::Base64, ".sh", false},
        {"text", "always", payload::Mode::Text, "", false,
         "compress \"always\" and route \"text\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.compress);
        Settings s = defaultSettings();
        s.Route = c.route;
        s.Compress = c.compress;
        PageFields f{path, "", "", 0, 0, 0, ""};
        auto got = collect(f, s);
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message().rfind(c.error, 0), 0u) << got.error().message();
            // There is no result to read after an error, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->result.Mode, c.mode);
        EXPECT_TRUE(f.remote.ends_with(c.suffix)) << f.remote;
        EXPECT_EQ(got->result.Files.at(0).Name, f.remote);
        // A restored name is suggested only when the file is sent encoded. Text typed directly is
        // its own result.
        EXPECT_EQ(f.out.empty(), c.mode == payload::Mode::Text) << f.out;
        EXPECT_EQ(got->hint.empty(), !c.hint) << got->hint;
        if (c.hint) {
            EXPECT_TRUE(got->hint.ends_with("): route \"fewest\" in Advanced...")) << got->hint;
            const auto lines = planLines(got->result, got->items, 15, "auto", got->hint);
            EXPECT_EQ(lines.back(), "note        : " + got->hint);
        }
    }
}

TEST(Typing, LineGapTotalNeverExceedsTheWhole) {
    payload::Result r;
    r.Files.push_back(payload::newFile("f", "a\nb\nc\nd\n"));  // 3 line pauses
    // One waiting item is enough: the loop sets its delay, which makes it the length of the whole
    // plan.
    std::vector<keys::Item> items = {keys::WaitStep({})};
    // Three pauses of 15 ms make 45 ms. A plan of only 30 ms limits the sum to 30, so the pauses
    // are not shown as longer than the upload they are part of.
    const struct {
        Duration total;
        int64_t gap;
        Duration want;
    } cases[] = {{1s, 15, 45ms}, {45ms, 15, 45ms}, {30ms, 15, 30ms}, {1s, 0, 0ms}};
    for (const auto& c : cases) {
        items[0].Delay = c.total;
        EXPECT_EQ(lineGapTotal(r, items, c.gap), c.want);
    }
}

TEST_F(Collect, DescribesThePlan) {
    // The text has one line and no line feed at its end. That is why the plan counts 0 line
    // starts.
    PageFields f{file("t.txt", "abc"), "r.txt", "", 0, 0, 0, ""};
    auto got = collect(f, defaultSettings());
    ASSERT_TRUE(got);
    const auto lines = planLines(got->result, got->items, 15);
    // Has to come before the lines are read by index.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "--- upload ---");
    EXPECT_EQ(lines[2], "route       : text (typed directly)");
    EXPECT_EQ(lines[3], "remote file : r.txt");
    EXPECT_EQ(lines[5], "line pause  : 0 line starts x 15ms = 0s of the total");
    const auto done = finishedLines(got->result, got->items);
    ASSERT_EQ(done.size(), 4u);  // vim adds the final line feed: the md5s differ
    EXPECT_EQ(done[3].rfind("(the source md5 is " + got->result.SourceMD5, 0), 0u);
    EXPECT_EQ(
        infoText(got->result, got->items).rfind("ASCII text, typed directly  -  4 characters", 0),
        0u);
    // The limit of 102400, which is 100 times 1024, still passes without a question, and one more
    // asks for it.
    EXPECT_FALSE(needsConfirmation(102400));
    EXPECT_TRUE(needsConfirmation(102401));
}

}  // namespace
}  // namespace kf::keyferry
