/*
 * Checks the keyboard layouts by typing characters through a table and reading the strokes back,
 * either through the same table or through a small model of the Linux console with its dead keys.
 * Known positions are also pinned by scan code, so an error that cancels itself out on the way
 * back still shows. Further tests cover the checks that name what a layout cannot type in a plan
 * or a text, and the comparison that tells what arrives when strokes meant for one layout reach
 * another. The helpers come first; the list of console keymaps is shared by two tests.
 */
#include "layouts/layouts.h"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kf::layouts {
namespace {

using ::testing::HasSubstr;

// The 95 characters from space to ~. Tab and line feed are not among them, so tests that need
// those add them.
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
        // The level is a number of two bits: Shift adds 1 and AltGr adds 2, so 0 is the bare key
        // and 3 is both together.
        const auto v = l.At(s.key.Scan, (s.key.Shift ? 1 : 0) + (s.AltGr ? 2 : 0));
        if (v.dead) {
            // Holds for the strokes of one character only: the dead key has to be the last stroke
            // but one. The accent is returned at once, without reading the stroke after it.
            EXPECT_EQ(i + 2, strokes.size()) << "a dead key must be followed by a space";
            return out + Utf8(v.cp);
        }
        out += Utf8(v.cp);
    }
    return out;
}

// The Linux console's keyboard: a dead key waits for the next character; a
// space makes its diacritic, a character of the accent table what that
// composes, any other both the diacritic and the character.
std::string onConsole(std::string_view keymap, const Strokes& strokes) {
    // The pairs a dead key composes are read from the raw definition, while the levels of the keys
    // come from the Layout found under the same name. Both are needed below.
    const data::LayoutDef* def = nullptr;
    for (const data::LayoutDef& d : data::Console())
        if (d.name == keymap) def = &d;
    EXPECT_NE(def, nullptr) << keymap;
    if (!def) return {};
    const Layout& l = *Find(keymap);
    std::string out;
    // The accent waiting for its next character; 0 means that none waits.
    uint32_t dead = 0;
    for (const Stroke& s : strokes) {
        const auto v = l.At(s.key.Scan, (s.key.Shift ? 1 : 0) + (s.AltGr ? 2 : 0));
        if (v.cp == 0) {
            // A position that makes nothing leaves a visible mark, so the comparison fails with
            // the place shown. A waiting accent goes on waiting.
            out += "<nothing>";
            continue;
        }
        // Only the first dead key starts to wait. A second one falls through and is handled as the
        // character that follows, which is how the same accent pressed twice comes out once.
        if (dead == 0 && v.dead) {
            dead = v.cp;
            continue;
        }
        uint32_t cp = v.cp;
        if (dead != 0) {
            uint32_t composed = 0;
            // Looks for the pair of waiting accent and character. With dead ~ and n a table that
            // has the pair gives ñ; composed stays 0 when there is none.
            for (size_t i = 0; i < def->composedCount; ++i)
                if (def->composed[i].accent == dead && def->composed[i].base == cp)
                    composed = def->composed[i].cp;
            // A composed character wins over the other two outcomes. Without one, a space or the
            // same accent gives the bare accent and is used up, and another character is written
            // after the accent.
            if (composed != 0 || cp == ' ' || cp == dead) {
                cp = composed != 0 ? composed : dead;
            } else {
                out += Utf8(dead);
            }
            dead = 0;
        }
        out += Utf8(cp);
    }
    // An accent still waiting when the strokes end is not written, so text whose last dead key was
    // not followed by anything reads back too short.
    return out;
}

Strokes strokesOf(const Layout& l, std::string_view text) {
    Strokes all;
    for (size_t i = 0; i < text.size();) {
        const auto [cp, n] = decodeRune(text, i);
        // The index moves on before the lookup, so the failure message has to step back by n to
        // show the character.
        i += n;
        auto s = l.For(char32_t(cp));
        EXPECT_TRUE(s) << text.substr(i - n, n);
        // A character the layout cannot type is recorded as a failure and skipped, so the rest of
        // the text still gets its strokes.
        if (s) all.insert(all.end(), s->begin(), s->end());
    }
    return all;
}

constexpr const char* kConsoleKeymaps[] = {
    "console-us",        "console-uk",        "console-de-latin1", "console-de-latin1-nodeadkeys",
    "console-fr-latin1", "console-fr-latin9", "console-es",        "console-it",
    "console-se-latin1", "console-sg-latin1",
};

TEST(Layouts, EveryLayoutTypesAllPrintableAsciiAndReadsItBack) {
    // These names have to be found whatever Names() lists. The loop below adds the others it
    // lists, so a layout added later is tested without a change here.
    std::vector<std::string> want = {"us", "gb", "de", "fr", "es", "it", "ch", "se", "no",
                                     "dk", "fi", "be", "pt", "pl", "cz", "hu", "jp"};
    want.insert(want.end(), std::begin(kConsoleKeymaps), std::end(kConsoleKeymaps));
    const std::vector<std::string> names = Names();
    for (const std::string& name : names)
        if (std::ranges::find(want, name) == want.end()) want.push_back(name);
    for (const std::string& name : want) {
        SCOPED_TRACE(name);
        const Layout* l = Find(name);
        ASSERT_NE(l, nullptr);
        // Lacks returns the characters that cannot be typed; an empty answer means the whole set
        // can be. The loop below then checks that the strokes really make them.
        EXPECT_EQ(l->Lacks(printable()), "");
        for (char c : printable()) {
            auto strokes = l->For(c);
            ASSERT_TRUE(strokes) << c;
            EXPECT_EQ(readBack(*l, *strokes), std::string(1, c)) << c;
        }
    }
    // Comparing pointers shows that a name in other capitals leads to the very same layout, not to
    // a copy.
    EXPECT_EQ(Find("DE"), Find("de"));
    EXPECT_EQ(Find("console-fr_ch-latin1"), Find("console-fr_CH-latin1"));
    EXPECT_EQ(Find("xx"), nullptr);
}

TEST(Layouts, UsTableIsTheUsKeyMap) {
    for (char c : printable() + "\t\n") {
        auto want = keys::Char(c);
        auto got = Us().For(c);
        ASSERT_TRUE(want && got) << c;
        // No character of the US table needs a dead key, so one stroke is expected throughout, tab
        // and line feed included.
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].key, *want) << c;
        EXPECT_FALSE((*got)[0].AltGr);
    }
}

TEST(Layouts, KnownPositions) {
    // Gives the first stroke of each character and how many there are. Two means a dead key and a
    // space: ^ on de is 0x29 and then 0x39. Scan codes stand for places on the keyboard, so z on
    // de has 0x15, the place of y on the US layout.
    struct Case {
        const char* layout;
        char c;
        uint16_t scan;
        bool shift, altGr;
        size_t strokes;
    } cases[] = {
        {"de", 'z', 0x15, false, false, 1},
        {"de", 'y', 0x2C, false, false, 1},
        {"de", '@', 0x10, false, true, 1},
        {"de", '\\', 0x0C, false, true, 1},
        {"de", '^', 0x29, false, false, 2},
        {"de", '`', 0x0D, true, false, 2},
        {"de", ':', 0x34, true, false, 1},
        {"fr", 'a', 0x10, false, false, 1},
        {"fr", '1', 0x02, true, false, 1},
        {"ch", '~', 0x0D, false, true, 2},
        {"jp", '@', 0x1A, false, false, 1},
        {"jp", '_', 0x73, true, false, 1},
        {"gb", '"', 0x03, true, false, 1},
        {"gb", '#', 0x2B, false, false, 1},
        // The key beside left Shift, not a rarer level, where a keyboard has it.
        {"fr", '<', 0x56, false, false, 1},
        {"fr", '>', 0x56, true, false, 1},
        {"es", '<', 0x56, false, false, 1},
        {"pl", '<', 0x56, false, false, 1},
        {"us", '<', 0x33, true, false, 1},
        {"jp", '<', 0x33, true, false, 1},
        // The Linux console keymaps: AltGr is right Alt, and a dead key is
        // followed by a space.
        {"console-de-latin1", '~', 0x1B, false, true, 2},
        {"console-de-latin1", '^', 0x29, false, false, 2},
        {"console-de-latin1", '`', 0x0D, true, false, 2},
        {"console-de-latin1", '\'', 0x2B, true, false, 1},
        {"console-de-latin1", '@', 0x10, false, true, 1},
        {"console-de-latin1", '\\', 0x0C, false, true, 1},
        {"console-de-latin1", '|', 0x56, false, true, 1},
        {"console-de-latin1", '<', 0x56, false, false, 1},
        {"console-de-latin1", 'y', 0x2C, false, false, 1},
        {"console-de-latin1-nodeadkeys", '~', 0x1B, false, true, 1},
        {"console-de-latin1-nodeadkeys", '^', 0x29, false, false, 1},
        {"console-de-latin1-nodeadkeys", '`', 0x0D, true, false, 1},
        {"console-fr-latin1", '<', 0x56, false, false, 1},
        {"console-fr-latin1", '>', 0x56, true, false, 1},
        {"console-fr-latin1", '~', 0x03, false, true, 2},
        {"console-fr-latin1", '`', 0x08, false, true, 2},
        {"console-fr-latin1", '^', 0x1A, false, false, 2},
        {"console-fr-latin1", '@', 0x0B, false, true, 1},
        {"console-fr-latin1", '1', 0x02, true, false, 1},
        {"console-fr-latin1", 'a', 0x10, false, false, 1},
        {"console-fr-latin9", '`', 0x19, true, true, 1},
        {"console-us", '<', 0x33, true, false, 1},
        {"console-us", '~', 0x29, true, false, 1},
        {"console-uk", '\\', 0x56, false, false, 1},
        {"console-uk", '~', 0x2B, true, false, 1},
        {"console-uk", '@', 0x28, true, false, 1},
        {"console-es", '~', 0x05, false, true, 1},
        {"console-es", '\'', 0x0C, false, false, 1},
        {"console-it", '~', 0x0B, false, true, 1},
        {"console-it", '`', 0x0C, false, true, 1},
        {"console-se-latin1", '~', 0x1B, false, true, 1},
        {"console-se-latin1", '`', 0x0D, true, false, 2},
        {"console-sg-latin1", '~', 0x0D, false, true, 2},
        {"console-sg-latin1", '!', 0x1B, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.c);
        auto s = Find(c.layout)->For(c.c);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->size(), c.strokes);
        EXPECT_EQ((*s)[0].key.Scan, c.scan);
        EXPECT_EQ((*s)[0].key.Shift, c.shift);
        EXPECT_EQ((*s)[0].AltGr, c.altGr);
        // The first stroke was compared above; the second has to be the space bar, or the accent
        // would be joined to whatever is typed next.
        if (c.strokes == 2) {
            EXPECT_EQ((*s)[1].key.Scan, 0x39);
        }
    }
}

TEST(Layouts, PlanCheckNamesWhatALayoutCannotType) {
    // Knows only the characters of "vim :wq", with the strokes of the US layout, so what the check
    // should name is known beforehand.
    Layout partial("xx", "Partial");
    for (char c : std::string("vim :wq")) partial.Set(c, *Us().For(c));
    std::vector<keys::Item> plan = {keys::TypeStep("vim a", {}).value(),
                                    keys::TypeStep("~^~", {}).value()};
    auto st = CheckPlan(partial, plan);
    // The characters are gathered over both steps and named in code point order, ^ before a before
    // ~. The ~ stands twice in the plan and once in the message.
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr("xx (Partial) cannot type \"^\", \"a\" and \"~\""));
    // The same plan passes on a layout that has these characters, so the refusal comes from the
    // layout and not from the steps.
    EXPECT_TRUE(CheckPlan(*Find("de"), plan));
    // A payload step that is only counted is checked by its characters.
    plan[1] = keys::PayloadStep({.Head = "~", .Charset = "\n^~"}).value();
    st = CheckPlan(partial, plan);
    // The ~ stands in both Head and Charset and is still named once. The line feed is not named,
    // though this layout was never given one.
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr("xx (Partial) cannot type \"^\", \"a\" and \"~\""));
    // Characters beyond ASCII are named whole, each once, in code point order.
    plan = {keys::TypeStep("\xD1\x88"
                           "a\xD0\xB6",
                           {})
                .value(),
            keys::TypeStep("\xD0\xB6", {}).value()};
    // ж occurs in both steps and is U+0436, so it comes before ш, U+0448, though ш is typed first.
    // The literal is split before the a because a is a hex digit and would be read as part of the
    // escape.
    st = CheckPlan(partial, plan);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(),
                HasSubstr("cannot type \"a\", \"\xD0\xB6\" and \"\xD1\x88\"; nothing was typed"));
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
        // The strokes in the order typed. On de é is 0x0D, a dead key, then 0x12, the e. For È
        // both strokes carry Shift, the first to turn the accent into the grave one, the second
        // for the capital.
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
        {"console-de-latin1", "ä", {{0x28, false, false}}},
        {"console-de-latin1", "ñ", {{0x1B, false, true}, {0x31, false, false}}},
        {"console-de-latin1", "é", {{0x0D, false, false}, {0x12, false, false}}},
        {"console-de-latin1", "Ê", {{0x29, false, false}, {0x12, true, false}}},
        {"console-fr-latin1", "ê", {{0x1A, false, false}, {0x12, false, false}}},
        {"console-fr-latin1", "ï", {{0x1A, true, false}, {0x17, false, false}}},
        {"console-fr-latin1", "ç", {{0x0A, false, false}}},
        {"console-fr-latin9", "€", {{0x12, false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.c);
        const auto [cp, n] = decodeRune(c.c, 0);
        // The length shows that the text of the case is exactly one character, so nothing after it
        // goes untested.
        ASSERT_EQ(n, std::string_view(c.c).size());
        auto s = Find(c.layout)->For(char32_t(cp));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->size(), c.strokes.size());
        for (size_t i = 0; i < s->size(); ++i) {
            EXPECT_EQ((*s)[i].key.Scan, c.strokes[i].scan) << i;
            EXPECT_EQ((*s)[i].key.Shift, c.strokes[i].shift) << i;
            EXPECT_EQ((*s)[i].AltGr, c.strokes[i].altGr) << i;
        }
        // Lacks has to agree with For: what has strokes must not be reported as untypeable.
        EXPECT_EQ(Find(c.layout)->Lacks(c.c), "");
    }
}

// Text typed as it is: every character the layout cannot make is named once,
// control characters but tab and line feed included.
TEST(Layouts, TextCheckNamesEveryCharacterTheLayoutLacks) {
    // The message is compared whole. Control characters are shown as escapes and sort first by
    // code point, \r, \x1b, \x7f, then ж and 中; the second ж adds nothing and the x between them
    // is typeable.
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
    // The first layout is the one the strokes are made for, the second the one that receives them.
    auto g = Garbles(Us(), *Find("de"));
    auto find = [&](char c) -> std::string {
        // The result lists only characters that arrive changed, so one without an entry counts as
        // the same, as a does.
        for (const auto& x : g)
            if (x.sent == c) return x.arrives;
        return "same";
    };
    EXPECT_EQ(find('y'), "z");
    EXPECT_EQ(find('z'), "y");
    // On the US layout @ is Shift with 0x03, a place where the German keyboard has the double
    // quote.
    EXPECT_EQ(find('@'), "\"");
    EXPECT_EQ(find('['), "ü");
    EXPECT_EQ(find(':'), "Ö");
    // The US ` is key 0x29, a dead key on de: nothing appears until the next character, so it is
    // told as dead and not as ^.
    EXPECT_EQ(find('`'), "dead ^");
    EXPECT_EQ(find('a'), "same");
    EXPECT_TRUE(Garbles(*Find("de"), *Find("de")).empty());
}

// Every console keymap types all printable characters, the dead keys' own
// and the pairs they compose included, and the console makes the same text.
TEST(Layouts, ConsoleKeymapsTypeTextTheConsoleMakesExactly) {
    // The pairs are ones a dead key could join: typed carelessly, ~n would arrive as ñ. The
    // accents followed by spaces check that the space which ends a dead key is typed in addition
    // to the space of the text.
    const std::string text = printable() + "~n ~a ^e `a 'e \"a ~~ ^^ `` ^ ~ ` ~ ";
    for (const char* keymap : kConsoleKeymaps) {
        SCOPED_TRACE(keymap);
        EXPECT_EQ(onConsole(keymap, strokesOf(*Find(keymap), text)), text);
    }
}

// What the XKB tables typed into those consoles: on de-latin1 AltGr and +
// is a dead tilde, on fr-latin1 there is no Shift+AltGr level.
TEST(Layouts, XkbKeyPositionsOnConsoleKeymaps) {
    // The de table sends no space after ~, so the console's dead tilde takes the n and makes ñ.
    // The console's own table sends the space, which uses up the accent before the n arrives.
    EXPECT_EQ(onConsole("console-de-latin1", strokesOf(*Find("de"), "~n")), "ñ");
    EXPECT_EQ(onConsole("console-de-latin1", strokesOf(*Find("console-de-latin1"), "~n")), "~n");
    const auto fr = Garbles(*Find("fr"), *Find("console-fr-latin1"));
    EXPECT_THAT(fr, ::testing::Not(::testing::IsEmpty()));
    // A keymap compared with itself changes nothing, so the differences found above come from the
    // two French tables and not from the comparison.
    EXPECT_TRUE(Garbles(*Find("console-fr-latin1"), *Find("console-fr-latin1")).empty());
}

// Characters beyond ASCII that a console keymap cannot make are refused,
// not typed as something else.
TEST(Layouts, ConsoleKeymapsRefuseWhatTheyCannotMake) {
    // Without dead keys é and ñ cannot be composed, while ä has a key of its own. The answer is in
    // code point order, not in that of the text: é is U+00E9, ñ U+00F1 and € U+20AC.
    EXPECT_EQ(Find("console-de-latin1-nodeadkeys")->Lacks("ñé€ä"), "éñ€");
    // The keymap with dead keys types the same ñ and é as an accent followed by the letter.
    EXPECT_EQ(Find("console-de-latin1")->Lacks("ñéä"), "");
    EXPECT_EQ(Find("console-us")->Lacks("é"), "é");
}

}  // namespace
}  // namespace kf::layouts
