/*
 * Checks how a hotkey typed by the user is parsed and how clipboard text is made ready for typing,
 * with plain strings passed in and no real clipboard read. ParseHotkey has three outcomes, an
 * error, success without a hotkey, and a hotkey, and the tests tell them apart. The result of
 * PrepareClip feeds clipRisks and clipQuestion, so the table also ties the wording to the risks: a
 * question is asked exactly when a risk was found.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "clipboard.h"

namespace kf::keyferry {
namespace {

// Accepted rows stop after the key code, so error stays empty; refused rows give an empty name and
// 0 before the message part.
struct HotkeyCase {
    const char* text;
    const char* name;  // empty: refused
    uint16_t vk = 0;
    const char* error = "";  // part of the refusal
};

// Modifiers may come in any order and case, but the name comes back in one fixed form. A bare f11
// passes while v and shift+v do not, since those two are ordinary typing. Letters and digits use
// their own character code; F11 is 0x7A, ten above F1 at 0x70.
TEST(ClipboardHotkey, ParsesWhatUsersWriteAndRefusesWhatWouldStealKeys) {
    const HotkeyCase cases[] = {
        {"ctrl+alt+v", "Ctrl+Alt+V", 'V'},
        {" Ctrl + ALT + V ", "Ctrl+Alt+V", 'V'},
        {"alt+ctrl+v", "Ctrl+Alt+V", 'V'},
        {"control+shift+1", "Ctrl+Shift+1", '1'},
        {"win+f11", "Win+F11", 0x7A},
        {"f11", "F11", 0x7A},
        {"ctrl+alt+space", "Ctrl+Alt+Space", 0x20},
        {"v", "", 0, "needs Ctrl, Alt or Win"},
        {"shift+v", "", 0, "needs Ctrl, Alt or Win"},
        {"ctrl+alt", "", 0, "names no key"},
        {"ctrl+v+alt", "", 0, "\"v\" in the hotkey \"ctrl+v+alt\" is not a modifier"},
        {"ctrl++v", "", 0, "empty part"},
        {"ctrl+alt+", "", 0, "empty part"},
        {"ctrl+alt+[", "", 0, "use a letter, a digit or a named key"},
        {"ctrl+alt+zz", "", 0, "unknown key name \"zz\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto h = ParseHotkey(c.text);
        if (*c.name) {
            ASSERT_TRUE(h) << h.error().message();
            // Success alone does not mean a hotkey exists, so the inner optional is checked before
            // it is dereferenced below.
            ASSERT_TRUE(h->has_value());
            EXPECT_EQ((*h)->Name, c.name);
            EXPECT_EQ((*h)->VK, c.vk);
        } else {
            ASSERT_FALSE(h);
            EXPECT_NE(h.error().message().find(c.error), std::string::npos) << h.error().message();
        }
    }
}

// A blank setting is a valid way to have no hotkey, unlike "ctrl+alt", which is an error because
// it names no key.
TEST(ClipboardHotkey, EmptyMeansNone) {
    for (const char* text : {"", "   "}) {
        auto h = ParseHotkey(text);
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->has_value());
    }
}

struct ClipCase {
    const char* name;
    std::string clipboard;
    std::string typed;
    int64_t characters;
    int64_t lines;
    bool manyLines;
    bool longText;
};

// Counts are taken from the typed text, not the clipboard: "a\r\nb\nc" becomes a, Enter, b, Enter,
// c, so 5 characters on 3 lines. Two lines already count as many; 2000 characters are still not
// long, 2001 are.
TEST(ClipboardText, LineEndsAreOneEnterAndRisksAreFound) {
    const std::string longLine(2000, 'a');
    const std::string wide(2000, 'x');
    std::string umlauts;
    for (int i = 0; i < 2000; ++i) umlauts += "\xC3\xA4";  // 4000 bytes, 2000 characters
    const ClipCase cases[] = {
        {"one line", "ls -la", "ls -la", 6, 1, false, false},
        {"a final line end starts no line", "ls -la\r\n", "ls -la\n", 7, 1, false, false},
        {"CRLF and LF alike", "a\r\nb\nc", "a\nb\nc", 5, 3, true, false},
        {"a lone CR is a line end", "a\rb", "a\nb", 3, 2, true, false},
        {"an empty line counts", "a\n\nb\n", "a\n\nb\n", 5, 3, true, false},
        {"byte-order mark dropped", "\xEF\xBB\xBFpw", "pw", 2, 1, false, false},
        {"2000 characters", longLine, longLine, 2000, 1, false, false},
        {"2001 characters", longLine + "b", longLine + "b", 2001, 1, false, true},
        {"characters, not bytes", umlauts, umlauts, 2000, 1, false, false},
        {"long and many lines", wide + "\n" + wide, wide + "\n" + wide, 4001, 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = PrepareClip(c.clipboard);
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(t->Text, c.typed);
        EXPECT_EQ(t->Characters, c.characters);
        EXPECT_EQ(t->Lines, c.lines);
        const ClipRisks r = clipRisks(*t);
        EXPECT_EQ(r.manyLines, c.manyLines);
        EXPECT_EQ(r.longText, c.longText);
        EXPECT_EQ(clipQuestion(*t, "w", Duration(0), "F9").empty(), !r.any());
    }
}

// The second text holds nothing but a byte-order mark, so emptiness has to be judged after the
// mark is dropped.
TEST(ClipboardText, NothingToTypeIsRefused) {
    for (const char* text : {"", "\xEF\xBB\xBF"}) {
        auto t = PrepareClip(text);
        ASSERT_FALSE(t);
    }
}

TEST(ClipboardText, TheQuestionNamesEachRiskAndTheWindow) {
    auto many = PrepareClip("cd /\nrm -rf tmp\n");
    ASSERT_TRUE(many);
    const std::string q = clipQuestion(*many, "root@host: ~", std::chrono::seconds(2), "F9");
    EXPECT_NE(q.find("holds 2 lines"), std::string::npos) << q;
    EXPECT_NE(q.find("a shell runs each line as a command"), std::string::npos) << q;
    // Two short lines raise the line risk alone, so the advice for long text must stay out.
    EXPECT_EQ(q.find("file route"), std::string::npos) << q;
    EXPECT_NE(q.find("Type it into \"root@host: ~\" now? Hold F9 to stop."), std::string::npos)
        << q;

    // One line of 2500 characters is the opposite case: long but not many lines. The empty window
    // title makes the question speak of the window in front instead of quoting a name.
    auto big = PrepareClip(std::string(2500, 'z'));
    ASSERT_TRUE(big);
    const std::string b = clipQuestion(*big, "", std::chrono::seconds(30), "F10");
    EXPECT_NE(b.find("holds 2500 characters (about 30.0s of typing)"), std::string::npos) << b;
    EXPECT_NE(b.find("file route"), std::string::npos) << b;
    EXPECT_NE(b.find("Upload on the typing page"), std::string::npos) << b;
    EXPECT_EQ(b.find("lines"), std::string::npos) << b;
    EXPECT_NE(b.find("Type it into the window in front now? Hold F10 to stop."), std::string::npos)
        << b;
}

}  // namespace
}  // namespace kf::keyferry
