#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/files.h"
#include "settings.h"

namespace kf::keyferry {
namespace {

// Compared byte for byte with both the encoder's output and a saved file, so member order, the
// two-space indent and the missing final newline all matter. A new setting or a changed default
// has to be entered here too.
const char* const kDefaultFile = R"({
  "x": 0,
  "y": 0,
  "readySeconds": 3,
  "charGapMs": 12,
  "lineGapMs": 15,
  "afterClickMs": 500,
  "afterCommandMs": 400,
  "vimStartMs": 900,
  "afterWriteMs": 700,
  "commandGapMs": 20,
  "sendCtrlC": true,
  "vimPaste": true,
  "titleCheck": true,
  "titlePattern": "vnc",
  "stopKey": "f9",
  "compress": "auto",
  "route": "auto",
  "layout": "auto",
  "selfExtract": true,
  "slices": false,
  "sliceBytes": 8192,
  "watchScreen": false,
  "verdictWaitSeconds": 20,
  "showOverlay": true,
  "minimizeMain": false,
  "clipboardHotkey": "ctrl+alt+v",
  "lastFile": "",
  "lastDir": "",
  "remoteFile": "",
  "outputName": "",
  "lastTab": 0,
  "opensshDir": "",
  "sftpHost": "",
  "sftpPort": 22,
  "sftpUser": "",
  "sftpKey": "",
  "sftpRemoteDir": "",
  "sftpRemoteName": "",
  "sftpVerifyHostKey": false,
  "sftpLegacy": false,
  "sftpExtra": "",
  "sftpFile": "",
  "overlayX": -1,
  "overlayY": -1,
  "windowWidth": 880,
  "windowHeight": 560
})";

// GoogleTest builds a new fixture for each test, so no test sees files left by another.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = *makeTempDir("keyferry-settings-*"); }
    void TearDown() override { removeAll(dir_); }
    std::string dir_;
};

TEST(Settings, DefaultsAreWrittenInTheExactFileForm) {
    EXPECT_EQ(encodeSettings(defaultSettings()), kDefaultFile);
}

// The expected result is written as edits to the defaults, so an empty function says that the
// document changes nothing.
struct DecodeCase {
    const char* name;
    const char* json;
    std::function<void(Settings&)> want;  // applied to the defaults
};

// A value out of range goes back to its default, not to the nearest bound: a windowHeight of 439
// gives 560 and a windowWidth of 1001 gives 880, while 1000 is kept.
TEST(Settings, DecodesOverTheDefaultsAndClamps) {
    const DecodeCase cases[] = {
        {"only a zero char gap", R"({"charGapMs": 0})", [](Settings&) {}},
        {"keys without letter case", R"({"CHARGAPMS": 40, "TitlePattern": "viewer"})",
         [](Settings& s) {
             s.CharGapMs = 40;
             s.TitlePattern = "viewer";
         }},
        {"later duplicate wins in any case", R"({"x": 1, "X": 2, "x": 3, "X": 4})",
         [](Settings& s) { s.X = 4; }},
        {"unknown and nested members ignored", R"({"what": {"x": 9}, "list": [1, 2], "y": 7})",
         [](Settings& s) { s.Y = 7; }},
        {"null keeps the default", R"({"readySeconds": null, "stopKey": null})", [](Settings&) {}},
        {"upper-case ESC is kept", R"({"stopKey": "ESC"})", [](Settings& s) { s.StopKey = "ESC"; }},
        {"empty or esc stop key becomes f9", R"({"stopKey": "esc"})", [](Settings&) {}},
        {"compress case matters", R"({"compress": "Never"})", [](Settings&) {}},
        {"compress never", R"({"compress": "never"})", [](Settings& s) { s.Compress = "never"; }},
        {"route fewest", R"({"route": "fewest"})", [](Settings& s) { s.Route = "fewest"; }},
        {"route case matters", R"({"route": "Text"})", [](Settings&) {}},
        {"an unknown route is auto", R"({"route": "gzip"})", [](Settings&) {}},
        {"a known layout", R"({"layout": "de"})", [](Settings& s) { s.Layout = "de"; }},
        {"an unknown layout is auto", R"({"layout": "klingon"})", [](Settings&) {}},
        {"window bounds", R"({"windowWidth": 1000, "windowHeight": 439})",
         [](Settings& s) { s.WindowWidth = 1000; }},
        {"width above bound", R"({"windowWidth": 1001, "windowHeight": 900})",
         [](Settings& s) { s.WindowHeight = 900; }},
        {"last tab below", R"({"lastTab": -1})", [](Settings&) {}},
        {"last tab above", R"({"lastTab": 2, "sftpPort": 70000})", [](Settings&) {}},
        {"lower bounds",
         R"({"vimStartMs": 99, "sliceBytes": 255, "lineGapMs": 0, "readySeconds": 600})",
         [](Settings& s) {
             // Zero is allowed for the line gap though not for the character gap. The other two
             // members are one below their bounds and return to 900 and 8192.
             s.LineGapMs = 0;
             s.ReadySeconds = 600;
         }},
        {"unbounded fields", R"({"afterClickMs": -5, "overlayX": 3000, "vimStartMs": 100000})",
         [](Settings& s) {
             // These pass through clamp unchanged, even the negative delay, so code using them
             // cannot count on a range.
             s.AfterClickMs = -5;
             s.OverlayX = 3000;
             s.VimStartMs = 100000;
         }},
        {"watching with a short verdict wait", R"({"watchScreen": true, "verdictWaitSeconds": 1})",
         [](Settings& s) {
             // One second is the shortest wait accepted; the rows below show 0 and 601 falling
             // back to 20.
             s.WatchScreen = true;
             s.VerdictWaitSeconds = 1;
         }},
        {"verdict wait out of bounds", R"({"verdictWaitSeconds": 0})", [](Settings&) {}},
        {"verdict wait above bound", R"({"verdictWaitSeconds": 601})", [](Settings&) {}},
        {"null document", "null", [](Settings&) {}},
    };
    for (const auto& c : cases) {
        auto got = decodeSettings(c.json);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        // Decoding checks types and clamp checks ranges, so without this call the out-of-range
        // rows would keep their raw values.
        got->clamp();
        Settings want = defaultSettings();
        c.want(want);
        // Comparing the encoded text makes a mismatch show up as readable JSON that names the
        // member.
        EXPECT_EQ(encodeSettings(*got), encodeSettings(want)) << c.name;
    }
}

// An object is refused here because x is a known number; under an unknown name it would be
// skipped. The long number does not fit in 64 bits. The last two rows are a document cut short and
// one followed by a second document.
TEST(Settings, RefusesWronglyTypedOrBrokenDocuments) {
    const char* cases[] = {
        R"({"readySeconds": 3.5})",
        R"({"sftpPort": "22"})",
        R"({"sendCtrlC": 1})",
        R"({"titlePattern": 5})",
        R"({"x": 99999999999999999999})",
        R"({"x": {"a": 1}})",
        R"([1, 2])",
        R"("text")",
        R"({"x": 1)",
        R"({"x": 1} {})",
    };
    for (const char* c : cases) EXPECT_FALSE(decodeSettings(c)) << c;
}

// The position and stop key are valid by themselves, yet the fractional readySeconds fails the
// decode and they are lost with it. Nothing is half applied, and a missing file gives the same
// defaults.
TEST_F(TempDir, ABrokenFileCostsAllSettings) {
    const std::string path = joinPath(dir_, "settings.json");
    ASSERT_TRUE(writeFile(path, R"({"x": 5, "stopKey": "f10", "readySeconds": 3.5})"));
    EXPECT_EQ(loadSettingsFrom(path), defaultSettings());
    EXPECT_EQ(loadSettingsFrom(joinPath(dir_, "missing.json")), defaultSettings());
}

TEST_F(TempDir, SavedFileReadsBackEqualAndIsReplacedWhole) {
    Settings s = defaultSettings();
    // The values are picked to strain the encoder: a negative number, quotes, angle brackets, a
    // non-ASCII letter and backslashes.
    s.X = -1200;
    s.TitlePattern = "<vnc> & \"tight\" \xc3\xa9";
    s.LastFile = "C:\\Users\\me\\file.txt";
    s.SFTPPort = 2222;
    s.SelfExtract = false;
    s.OverlayX = 1436;
    // The keyferry folder does not exist yet, so saving has to create it.
    const std::string path = joinPath(joinPath(dir_, "keyferry"), "settings.json");
    ASSERT_TRUE(saveSettingsTo(path, s));
    EXPECT_EQ(loadSettingsFrom(path), s);

    const std::string text = *readFile(path);
    EXPECT_NE(text.find(R"("titlePattern": "\u003cvnc\u003e \u0026 \"tight\" )"),
              std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // The file must not start with a UTF-8 byte-order mark.
    EXPECT_NE(text.substr(0, 3), "\xef\xbb\xbf");

    // The defaults encode to a shorter text than the settings saved before, so an overwrite that
    // did not cut the file would leave old bytes at the end.
    ASSERT_TRUE(saveSettingsTo(path, defaultSettings()));
    EXPECT_EQ(*readFile(path), kDefaultFile);
    // Only the settings file stays in the folder: no temporary leftovers.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(u8path(joinPath(dir_, "keyferry")))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// The folder of the program wins if it is writable, then the keyferry folder under the
// configuration folder. Without a program path the writability answer does not matter, and with
// neither folder usable the bare file name remains, relative to the working directory.
TEST(Settings, FileLocationFollowsWritability) {
    const auto yes = [](const std::string&) { return true; };
    const auto no = [](const std::string&) { return false; };
    const std::string exe = joinPath(joinPath("/opt", "tools"), "keyferry.exe");
    const std::string conf = joinPath("/home", "cfg");
    EXPECT_EQ(chooseSettingsPath(exe, conf, yes),
              joinPath(joinPath("/opt", "tools"), "settings.json"));
    EXPECT_EQ(chooseSettingsPath(exe, conf, no),
              joinPath(joinPath(conf, "keyferry"), "settings.json"));
    EXPECT_EQ(chooseSettingsPath("", conf, yes),
              joinPath(joinPath(conf, "keyferry"), "settings.json"));
    EXPECT_EQ(chooseSettingsPath(exe, "", no), "settings.json");
    EXPECT_EQ(chooseSettingsPath("", "", yes), "settings.json");
}

// The empty folder at the end proves two things: the check removes whatever it wrote, and asking
// about a missing folder does not create it.
TEST_F(TempDir, WriteTestLeavesNothingBehind) {
    EXPECT_TRUE(dirIsWritable(dir_));
    EXPECT_FALSE(dirIsWritable(joinPath(dir_, "missing")));
    EXPECT_TRUE(std::filesystem::is_empty(u8path(dir_)));
}

}  // namespace
}  // namespace kf::keyferry
