/*
 * Checks the US key map in both directions, then the plan steps built on it. Characters and names
 * are resolved to keys and compared with a table written out by hand, so a wrong code in the map
 * cannot confirm itself. Steps are then made from text, key names and chords: some are refused
 * with an exact message, others are measured for keystrokes, typing time and total duration. The
 * last tests cover how durations are printed and the steps that leave vim after an abort.
 */
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "keys/keys.h"

namespace kf::keys {
namespace {

using namespace std::chrono_literals;

// The US layout as printed on the keys: VK, scan code, the character without
// and with Shift (0: none).
struct UsRow {
    uint16_t vk, scan;
    char plain, shifted;
};
const UsRow kUsLayout[] = {
    {0x31, 0x02, '1', '!'},  {0x32, 0x03, '2', '@'},  {0x33, 0x04, '3', '#'},
    {0x34, 0x05, '4', '$'},  {0x35, 0x06, '5', '%'},  {0x36, 0x07, '6', '^'},
    {0x37, 0x08, '7', '&'},  {0x38, 0x09, '8', '*'},  {0x39, 0x0A, '9', '('},
    {0x30, 0x0B, '0', ')'},  {0xBD, 0x0C, '-', '_'},  {0xBB, 0x0D, '=', '+'},
    {0xC0, 0x29, '`', '~'},  {0x51, 0x10, 'q', 'Q'},  {0x57, 0x11, 'w', 'W'},
    {0x45, 0x12, 'e', 'E'},  {0x52, 0x13, 'r', 'R'},  {0x54, 0x14, 't', 'T'},
    {0x59, 0x15, 'y', 'Y'},  {0x55, 0x16, 'u', 'U'},  {0x49, 0x17, 'i', 'I'},
    {0x4F, 0x18, 'o', 'O'},  {0x50, 0x19, 'p', 'P'},  {0xDB, 0x1A, '[', '{'},
    {0xDD, 0x1B, ']', '}'},  {0xDC, 0x2B, '\\', '|'}, {0x41, 0x1E, 'a', 'A'},
    {0x53, 0x1F, 's', 'S'},  {0x44, 0x20, 'd', 'D'},  {0x46, 0x21, 'f', 'F'},
    {0x47, 0x22, 'g', 'G'},  {0x48, 0x23, 'h', 'H'},  {0x4A, 0x24, 'j', 'J'},
    {0x4B, 0x25, 'k', 'K'},  {0x4C, 0x26, 'l', 'L'},  {0xBA, 0x27, ';', ':'},
    {0xDE, 0x28, '\'', '"'}, {0x5A, 0x2C, 'z', 'Z'},  {0x58, 0x2D, 'x', 'X'},
    {0x43, 0x2E, 'c', 'C'},  {0x56, 0x2F, 'v', 'V'},  {0x42, 0x30, 'b', 'B'},
    {0x4E, 0x31, 'n', 'N'},  {0x4D, 0x32, 'm', 'M'},  {0xBC, 0x33, ',', '<'},
    {0xBE, 0x34, '.', '>'},  {0xBF, 0x35, '/', '?'},  {0x20, 0x39, ' ', 0},
};

// Reads a key back into the character it produces, through the layout.
char typedBy(const Key& k) {
    // Both the VK and the scan code have to match a row, so a key with one right code and one
    // wrong one reads back as 0, which equals no printable character.
    for (const UsRow& r : kUsLayout)
        if (r.vk == k.VK && r.scan == k.Scan) return k.Shift ? r.shifted : r.plain;
    return 0;
}

TEST(UsMap, EveryPrintableCharacterRoundTripsThroughItsKey) {
    // Holds the key and Shift state of each character met; a second character with the same three
    // values would not make the set grow, and the count after the loop would fall short.
    std::set<std::tuple<uint16_t, uint16_t, bool>> seen;
    for (int c = 0x20; c <= 0x7E; ++c) {
        auto k = Char(char(c));
        ASSERT_TRUE(k) << "character " << char(c) << ": " << k.error().message();
        EXPECT_EQ(typedBy(*k), char(c)) << "character " << char(c);
        EXPECT_FALSE(k->Ext);
        EXPECT_EQ(k->IsLetter(), (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        seen.insert({k->VK, k->Scan, k->Shift});
    }
    EXPECT_EQ(seen.size(), 95u);  // no two characters share a key and shift state
    for (const UsRow& r : kUsLayout) {
        EXPECT_EQ(Char(r.plain).value(), (Key{r.vk, r.scan, false, false}));
        // Space has no shifted character in the table; its 0 means none and must not be asked of
        // Char.
        if (r.shifted) {
            EXPECT_EQ(Char(r.shifted).value(), (Key{r.vk, r.scan, true, false}));
        }
    }
}

TEST(UsMap, NamedKeysHaveTheirCodes) {
    struct Case {
        const char* name;
        uint16_t vk, scan;
    };
    std::vector<Case> cases = {
        {"enter", 0x0D, 0x1C},     {"esc", 0x1B, 0x01},   {"tab", 0x09, 0x0F},
        {"backspace", 0x08, 0x0E}, {"space", 0x20, 0x39}, {"capslock", 0x14, 0x3A},
        {"f11", 0x7A, 0x57},       {"f12", 0x7B, 0x58},   {"shift", 0x10, 0x2A},
        {"ctrl", 0x11, 0x1D},      {"alt", 0x12, 0x38}};
    // The cases keep bare pointers into these strings, so the strings are static and outlive the
    // vector.
    static const std::string fnames[] = {"f1", "f2", "f3", "f4", "f5",
                                         "f6", "f7", "f8", "f9", "f10"};
    // F1 to F10 run on in both codes, from 0x70 and 0x3B up to 0x79 and 0x44. F11 and F12 keep the
    // VK run but have scan codes 0x57 and 0x58, so they are listed by hand above.
    for (int i = 0; i < 10; ++i)
        cases.push_back({fnames[i].c_str(), uint16_t(0x70 + i), uint16_t(0x3B + i)});
    ASSERT_EQ(cases.size(), 21u);
    for (const Case& c : cases) {
        // The Shift flag is false even for the key named shift: the flag tells that a key is
        // pressed together with Shift, not that it is Shift.
        const Key want{c.vk, c.scan, false, false};
        EXPECT_EQ(Named(c.name).value(), want) << c.name;
        EXPECT_EQ(Lookup(c.name).value(), want) << c.name;
    }
    // Tab and line feed lie below 0x20, outside the round trip over printable characters, and
    // share their keys with the names.
    EXPECT_EQ(Char('\t').value(), Named("tab").value());
    EXPECT_EQ(Char('\n').value(), Named("enter").value());
}

TEST(UsMap, UntypeableBytesAndUnknownNamesAreRefused) {
    struct Case {
        std::string input;
        bool byName;
        std::string message;
    };
    const Case cases[] = {
        {"\r", false, "carriage return is not typeable; normalise line endings first"},
        {"\x7f", false, "character \"\\x7f\" is not on a US keyboard"},
        {"\xc3", false,
         "byte 0xc3 cannot be typed on a US keyboard (transport it base64 encoded instead)"},
        {"\x05", false,
         "byte 0x05 cannot be typed on a US keyboard (transport it base64 encoded instead)"},
        {"F9", true, "unknown key name \"F9\""},
        {"Enter", true, "unknown key name \"Enter\""},
        {"", true, "unknown key name \"\""},
        {"\x7f", true, "unknown key name \"\\x7f\""},
    };
    for (const Case& c : cases) {
        // Char gets a single byte, so the first byte of a UTF-8 character is refused by its value,
        // while Lookup gets the whole name, which may be empty.
        auto k = c.byName ? Lookup(c.input) : Char(c.input[0]);
        ASSERT_FALSE(k) << c.input;
        EXPECT_EQ(k.error().message(), c.message);
    }
    // Named knows names only; Lookup also takes a single character, and for + that gives the = key
    // with Shift.
    EXPECT_EQ(Named("a").error().message(), "unknown key name \"a\"");
    EXPECT_EQ(Lookup("+").value(), (Key{0xBB, 0x0D, true, false}));
    EXPECT_EQ(Lookup("a").value(), (Key{0x41, 0x1E, false, false}));
}

Item withDelay(Expected<Item> it, kf::Duration delay) {
    it.value().Delay = delay;
    return *it;
}

TEST(PlanMeasures, KeystrokesTypingTimeAndDuration) {
    struct Case {
        Item item;
        int64_t keystrokes;
        kf::Duration typing;
    };
    // A chord counts each of its keys, so ctrl+shift+x is 3, but takes no typing time. Text takes
    // its gap once per character: 4 characters at 12ms are 48ms. The counted payload gives 7 times
    // 5ms plus 10ms for each of the 2 breaks between its 3 lines, 55ms. Delays stay out of the
    // typing time.
    const Case cases[] = {
        {ChordStep("ctrl+c").value(), 2, 0ms},
        {ChordStep("ctrl+shift+x").value(), 3, 0ms},
        {TypeStep("abc\n", 12ms).value(), 4, 48ms},
        {withDelay(TypeStep("0123456789", 12ms), 1s), 10, 120ms},
        {withDelay(PressStep("enter"), 400ms), 1, 0ms},
        {WaitStep(2s), 0, 0ms},
        {ClickStep(1, 2), 0, 0ms},
        {withDelay(FocusStep(), 1s), 0, 0ms},
        {PayloadStep({.Chars = 7, .Lines = 3, .Gap = 5ms, .LineGap = 10ms}).value(), 7, 55ms},
    };
    // Collects the same steps into one plan, so the sums below can be held against the single
    // values.
    std::vector<Item> plan;
    for (const Case& c : cases) {
        EXPECT_EQ(c.item.Keystrokes(), c.keystrokes) << c.item.Step().index();
        EXPECT_EQ(TypingTime(c.item), c.typing) << c.item.Step().index();
        plan.push_back(c.item);
    }
    EXPECT_EQ(Keystrokes(plan), 2 + 3 + 4 + 10 + 1 + 7);
    // Typing times plus every Delay, also those of type steps.
    EXPECT_EQ(Timeline(plan), 48ms + 120ms + 1s + 400ms + 2s + 1s + 55ms);
}

// A step that could not be typed is refused when it is made, with the
// reason; keys are resolved then.
TEST(PlanSteps, RefuseWhatCannotBeTypedWhenMade) {
    struct Case {
        std::string what;
        Status made;
        std::string message;  // empty: made
    };
    // Drops the step and keeps the error, so that makers of different kinds of step fit one column
    // of the table.
    const auto status = [](Expected<Item> it) { return it ? Status{} : fail(it.error()); };
    // Text needs only to be valid UTF-8 here, without carriage returns: é passes though Char
    // refuses its first byte, since it may be typeable on another layout. The lone byte 0xe9 is no
    // UTF-8 and is refused.
    const Case cases[] = {
        {"text with tab and LF", status(TypeStep("ok\tfine\n", 1ms)), ""},
        {"text in UTF-8 for a layout", status(TypeStep("caf\xc3\xa9", 1ms)), ""},
        {"text with CR", status(TypeStep("a\rb", 1ms)),
         "carriage return is not typeable; normalise line endings first"},
        {"text not UTF-8", status(TypeStep("caf\xe9", 1ms)), "the text to type is not valid UTF-8"},
        {"named key", status(PressStep("f9")), ""},
        {"one-character key", status(PressStep("q")), ""},
        {"key name in capitals", status(PressStep("Enter")), "unknown key name \"Enter\""},
        {"chord", status(ChordStep("ctrl+shift+Q")), ""},
        {"chord with spaces", status(ChordStep("ctrl + c")), ""},
        {"chord missing its key", status(ChordStep("ctrl+")), "unknown key name \"\""},
        {"empty chord", status(ChordStep("")), "unknown key name \"\""},
        {"counted payload", status(PayloadStep({.Charset = "ab\n"})), ""},
        {"counted payload with a control byte", status(PayloadStep({.Charset = "a\x01"})),
         "byte 0x01 cannot be typed on a US keyboard (transport it base64 encoded instead)"},
    };
    for (const Case& c : cases) {
        if (c.message.empty()) {
            EXPECT_TRUE(c.made) << c.what << ": " << c.made.error().message();
        } else {
            // An ASSERT, because the next line reads the error, which exists only when the step
            // was refused.
            ASSERT_FALSE(c.made) << c.what;
            EXPECT_EQ(c.made.error().message(), c.message) << c.what;
        }
    }
    // Spaces around the names are dropped and the order is kept. The capital Q brings its own
    // Shift flag along, besides the separate shift key before it.
    const Item chord = ChordStep("ctrl + shift+Q").value();
    EXPECT_EQ(
        chord.As<step::Chord>()->Keys,
        (std::vector<Key>{Named("ctrl").value(), Named("shift").value(), Lookup("Q").value()}));
}

TEST(PlanSteps, KeysAreNamedAsTheyWereWritten) {
    // C and c share one key and differ only in the Shift flag, so the name has to be told from
    // that flag. A space is shown by its word, since the bare character would not be seen.
    const std::pair<std::string, std::string> cases[] = {
        {"enter", "enter"}, {"f12", "f12"}, {"c", "c"},         {"C", "C"},
        {"+", "+"},         {" ", "space"}, {"space", "space"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(NameOf(Lookup(name).value()), shown) << name;
    EXPECT_EQ(NameOf(Enter), "enter");
    EXPECT_EQ(NameOf(Esc), "esc");
    EXPECT_EQ(NameOf(Backspace), "backspace");
}

TEST(PlanMeasures, DurationShort) {
    // Below a second the rest is cut, so 999.9ms gives 999ms. Below a minute the value is rounded
    // to a tenth, so 59.99s shows as 60.0s. From a minute on part seconds are cut, 125.7s giving
    // 2m05s, and minutes do not turn into hours.
    const std::pair<kf::Duration, std::string> cases[] = {
        {0ms, "0ms"},       {999900us, "999ms"}, {1s, "1.0s"},        {12340ms, "12.3s"},
        {59990ms, "60.0s"}, {60s, "1m00s"},      {125700ms, "2m05s"}, {1h, "60m00s"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(DurationShort(d), want) << d.count();
}

TEST(PlanMeasures, AbortCleanupLeavesVimWithoutSaving) {
    const auto steps = AbortCleanup();
    ASSERT_EQ(steps.size(), 3u);
    // The kinds are asserted first because the lines below dereference what As returns.
    ASSERT_TRUE(steps[0].Is<step::Press>() && steps[1].Is<step::Type>() &&
                steps[2].Is<step::Press>());
    // Esc has to come first: in insert mode the :q! that follows would be typed into the text
    // instead of being run as a command.
    EXPECT_EQ(
        std::tie(steps[0].As<step::Press>()->Pressed, steps[0].Delay, steps[0].Note, steps[0].Mark),
        std::tuple(Esc, kf::Duration(150ms), "abort: leave insert mode", "vim-quit"));
    const step::Type& quit = *steps[1].As<step::Type>();
    EXPECT_EQ(std::tie(quit.Text, quit.Gap, steps[1].Delay, steps[1].Note),
              std::tuple(":q!", kf::Duration(0), kf::Duration(0), "abort: discard the file"));
    EXPECT_EQ(std::tie(steps[2].As<step::Press>()->Pressed, steps[2].Delay, steps[2].Note),
              std::tuple(Enter, kf::Duration(150ms), "abort: back to the shell"));
    // Only the first of the three steps carries the mark, so the sequence is marked once, where it
    // begins.
    EXPECT_TRUE(steps[1].Mark.empty() && steps[2].Mark.empty());
}

}  // namespace
}  // namespace kf::keys
