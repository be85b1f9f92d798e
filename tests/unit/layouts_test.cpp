#include "layouts/layouts.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kf::layouts {
namespace {

using ::testing::HasSubstr;

std::string printable() {
    std::string s;
    for (int c = 0x20; c < 0x7F; ++c) s += char(c);
    return s;
}

// What the strokes make on a layout, read back through its table: a dead
// key followed by a space makes its accent.
std::string readBack(const Layout& l, const Strokes& strokes) {
    std::string out;
    for (size_t i = 0; i < strokes.size(); ++i) {
        const auto& s = strokes[i];
        const auto v = l.At(s.key.Scan, (s.key.Shift ? 1 : 0) + (s.AltGr ? 2 : 0));
        if (v.dead) {
            EXPECT_EQ(i + 2, strokes.size()) << "a dead key must be followed by a space";
            return out + Utf8(v.cp);
        }
        out += Utf8(v.cp);
    }
    return out;
}

TEST(Layouts, EveryLayoutTypesAllPrintableAsciiAndReadsItBack) {
    const std::vector<std::string> names = Names();
    for (const char* want : {"us", "gb", "de", "fr", "es", "it", "ch", "se", "no", "dk", "fi", "be",
                             "pt", "pl", "cz", "hu", "jp"}) {
        SCOPED_TRACE(want);
        const Layout* l = Find(want);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->Lacks(printable()), "");
        for (char c : printable()) {
            auto strokes = l->For(c);
            ASSERT_TRUE(strokes) << c;
            EXPECT_EQ(readBack(*l, *strokes), std::string(1, c)) << c;
        }
    }
    EXPECT_EQ(Find("DE"), Find("de"));
    EXPECT_EQ(Find("xx"), nullptr);
}

TEST(Layouts, UsTableIsTheUsKeyMap) {
    for (char c : printable() + "\t\n") {
        auto want = keys::Char(c);
        auto got = Us().For(c);
        ASSERT_TRUE(want && got) << c;
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].key, *want) << c;
        EXPECT_FALSE((*got)[0].AltGr);
    }
}

TEST(Layouts, KnownPositions) {
    struct Case {
        const char* layout;
        char c;
        uint16_t scan;
        bool shift, altGr;
        size_t strokes;
    } cases[] = {
        {"de", 'z', 0x15, false, false, 1}, {"de", 'y', 0x2C, false, false, 1},
        {"de", '@', 0x10, false, true, 1},  {"de", '\\', 0x0C, false, true, 1},
        {"de", '^', 0x29, false, false, 2}, {"de", '`', 0x0D, true, false, 2},
        {"de", ':', 0x34, true, false, 1},  {"fr", 'a', 0x10, false, false, 1},
        {"fr", '1', 0x02, true, false, 1},  {"ch", '~', 0x0D, false, true, 2},
        {"jp", '@', 0x1A, false, false, 1}, {"jp", '_', 0x73, true, false, 1},
        {"gb", '"', 0x03, true, false, 1},  {"gb", '#', 0x2B, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.c);
        auto s = Find(c.layout)->For(c.c);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->size(), c.strokes);
        EXPECT_EQ((*s)[0].key.Scan, c.scan);
        EXPECT_EQ((*s)[0].key.Shift, c.shift);
        EXPECT_EQ((*s)[0].AltGr, c.altGr);
        if (c.strokes == 2) {
            EXPECT_EQ((*s)[1].key.Scan, 0x39);
        }
    }
}

TEST(Layouts, PlanCheckNamesWhatALayoutCannotType) {
    Layout partial("xx", "Partial");
    for (char c : std::string("vim :wq")) partial.Set(c, *Us().For(c));
    std::vector<keys::Item> plan(2);
    plan[0].Text = "vim a";
    plan[1].Text = "~^~";
    auto st = CheckPlan(partial, plan);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr("xx (Partial) cannot type \"^\", \"a\" and \"~\""));
    EXPECT_TRUE(CheckPlan(*Find("de"), plan));
    // A payload step that is only counted is checked by its characters.
    plan[1].Kind = keys::KindPayload;
    plan[1].Text = "~";
    plan[1].Charset = "\n^~";
    st = CheckPlan(partial, plan);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr("xx (Partial) cannot type \"^\", \"a\" and \"~\""));
}

// Beyond ASCII: a key of its own (with Shift or AltGr), or a dead key and
// the letter it composes with.
TEST(Layouts, CharactersBeyondAsciiByKeyOrDeadKey) {
    struct Stroke1 {
        uint16_t scan;
        bool shift, altGr;
    };
    struct Case {
        const char* layout;
        const char* c;
        std::vector<Stroke1> strokes;
    } cases[] = {
        {"de", "ä", {{0x28, false, false}}},
        {"de", "Ö", {{0x27, true, false}}},
        {"de", "ß", {{0x0C, false, false}}},
        {"de", "€", {{0x12, false, true}}},
        {"de", "µ", {{0x32, false, true}}},
        {"de", "é", {{0x0D, false, false}, {0x12, false, false}}},
        {"de", "È", {{0x0D, true, false}, {0x12, true, false}}},
        {"de", "ê", {{0x29, false, false}, {0x12, false, false}}},
        {"fr", "é", {{0x03, false, false}}},
        {"fr", "ê", {{0x1A, false, false}, {0x12, false, false}}},
        {"fr", "ï", {{0x1A, true, false}, {0x17, false, false}}},
        {"pl", "ą", {{0x1E, false, true}}},
        {"pl", "Ł", {{0x26, true, true}}},
        {"es", "ñ", {{0x27, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.c);
        const auto [cp, n] = decodeRune(c.c, 0);
        ASSERT_EQ(n, std::string_view(c.c).size());
        auto s = Find(c.layout)->For(char32_t(cp));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->size(), c.strokes.size());
        for (size_t i = 0; i < s->size(); ++i) {
            EXPECT_EQ((*s)[i].key.Scan, c.strokes[i].scan) << i;
            EXPECT_EQ((*s)[i].key.Shift, c.strokes[i].shift) << i;
            EXPECT_EQ((*s)[i].AltGr, c.strokes[i].altGr) << i;
        }
        EXPECT_EQ(Find(c.layout)->Lacks(c.c), "");
    }
}

// Text typed as it is: every character the layout cannot make is named once,
// control characters but tab and line feed included.
TEST(Layouts, TextCheckNamesEveryCharacterTheLayoutLacks) {
    struct Case {
        const char* layout;
        std::string text;
        const char* error;  // empty: typeable
    } cases[] = {
        {"us", "echo 'a|b' && x=${y:-\\z}\tok\n", ""},
        {"de", "Grüße, 5 € für café & crème brûlée\n", ""},
        {"us", "café crème\n",
         "the keyboard layout us (English (US)) cannot type \"è\" and \"é\"; nothing was typed"},
        {"de", "\x1bжx\r中ж\x7f\n",
         "the keyboard layout de (German) cannot type \"\\r\", \"\\x1b\", \"\\x7f\", \"ж\" "
         "and \"中\"; nothing was typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto st = CheckText(*Find(c.layout), c.text);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(st) << st.error().message();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().message(), c.error);
        }
    }
}

TEST(Layouts, GarblesOfUsPositionsOnAGermanKeyboard) {
    auto g = Garbles(Us(), *Find("de"));
    auto find = [&](char c) -> std::string {
        for (const auto& x : g)
            if (x.sent == c) return x.arrives;
        return "same";
    };
    EXPECT_EQ(find('y'), "z");
    EXPECT_EQ(find('z'), "y");
    EXPECT_EQ(find('@'), "\"");
    EXPECT_EQ(find('['), "ü");
    EXPECT_EQ(find(':'), "Ö");
    EXPECT_EQ(find('`'), "dead ^");
    EXPECT_EQ(find('a'), "same");
    EXPECT_TRUE(Garbles(*Find("de"), *Find("de")).empty());
}

}  // namespace
}  // namespace kf::layouts
