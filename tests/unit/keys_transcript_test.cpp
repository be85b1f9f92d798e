/*
 * Checks the text a plan is printed as: a line per step with its time, the folding of payload
 * lines, and the shortening of long text. Small helpers build steps with a chosen Delay and note,
 * and the expected transcripts are written out whole, so times, padding and notes are all compared
 * at once. Durations in words are checked separately.
 */
#include <gtest/gtest.h>

#include "keys/keys.h"

namespace kf::keys {
namespace {

using namespace std::chrono_literals;

// Overwrites the step's Delay as well as its note, so a wait has to be given its length a second
// time or it would take no time.
Item noted(Item it, kf::Duration delay, std::string note) {
    it.Delay = delay;
    it.Note = std::move(note);
    return it;
}

Item typed(std::string text, kf::Duration gap, std::string note = {}) {
    return noted(TypeStep(std::move(text), gap).value(), {}, std::move(note));
}

TEST(Transcript, LinesOfEveryKind) {
    const std::vector<Item> plan = {
        noted(WaitStep(3s), 3s, "bring the VNC viewer to the front"),
        noted(ClickStep(100, 200), {}, "the remote terminal"),
        noted(WaitStep(500ms), 500ms, "give the click time to arrive"),
        ChordStep("ctrl+c").value(),
        typed("x", 20ms, "insert mode"),
        typed("hello\n", 0ms),
        noted(FocusStep(), 2s, "bring the window to the front"),
        noted(PressStep(Enter), 400ms, ""),
        WaitStep(125700ms),
    };
    // A stamp is the time at which a step acts, its own Delay included but not its own typing.
    // Focus prints no line, yet its 2s count: 3.52s plus 2s plus 400ms puts enter at 5.9s, and
    // 125.7s more give 131.6s.
    EXPECT_EQ(Transcript(plan, false),
              "[   3.0s] wait     : 3.0s   # bring the VNC viewer to the front\n"
              "[   3.0s] mouse    : move to 100,200 and left click   # the remote terminal\n"
              "[   3.5s] wait     : 500ms   # give the click time to arrive\n"
              "[   3.5s] chord    : ctrl+c\n"
              "[   3.5s] type 20ms : \"x\"   # insert mode\n"
              "[   3.5s] type 0ms  : \"hello\\n\"\n"
              "[   5.9s] key      : enter\n"
              "[ 131.6s] wait     : 2m05s\n");
    EXPECT_EQ(Transcript({}, false), "");
}

// Without -full a file's payload is one line: a large file would list every
// line of it. A payload of one line keeps its preview.
TEST(Transcript, PayloadLinesFoldIntoOneUnlessFull) {
    Item line2 = typed("two\n", 10ms);
    line2.Delay = 15ms;
    Item line3 = typed("three", 10ms);
    line3.Delay = 15ms;
    const Item esc = noted(PressStep(Esc), {}, "leave insert mode");
    const std::vector<Item> plan = {typed("one\n", 10ms, "payload of f"), line2, line3, esc,
                                    typed("solo", 10ms, "payload of g"),  esc};
    // The fold adds up characters and pauses: 13 characters at 10ms plus two delays of 15ms are
    // 160ms.
    EXPECT_EQ(Transcript(plan, false),
              "[   0.0s] type 160ms : 3 lines, 13 characters   # payload of f\n"
              "[   0.2s] key      : esc   # leave insert mode\n"
              "[   0.2s] type 40ms : \"solo\"   # payload of g\n"
              "[   0.2s] key      : esc   # leave insert mode\n");
    // Line two starts at 40 + 15 = 55ms and line three at 95 + 15 = 110ms; both round to 0.1s.
    EXPECT_EQ(Transcript(plan, true),
              "[   0.0s] type 40ms : \"one\\n\"   # payload of f\n"
              "[   0.1s] type 40ms : \"two\\n\"\n"
              "[   0.1s] type 50ms : \"three\"\n"
              "[   0.2s] key      : esc   # leave insert mode\n"
              "[   0.2s] type 40ms : \"solo\"   # payload of g\n"
              "[   0.2s] key      : esc   # leave insert mode\n");
}

TEST(DurationWords, HoursAndDaysAsPeopleSayThem) {
    // Under an hour the short form stays; from an hour the seconds are cut, and from a day the
    // minutes.
    struct Case {
        kf::Duration d;
        std::string want;
    } cases[] = {
        {59min, "59m00s"},
        {1h, "1 hour 0 minutes"},
        {2h + 5min + 59s, "2 hours 5 minutes"},
        {24h, "1 day 0 hours"},
        {9 * 24h + 12h + 30min, "9 days 12 hours"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationWords(c.d), c.want);
}

TEST(Transcript, TextPreview) {
    const std::string b64(76, 'Q');
    struct Case {
        std::string text;
        bool full;
        std::string want;
    };
    // The cut comes after 64 characters. In the last case the second line is first replaced by its
    // note, giving 61 + 19 = 80 characters; the total counts that text, not the 62 characters
    // passed in.
    const Case cases[] = {
        {"hello\n", false, "hello\n"},
        {"hello\n", true, "hello\n"},
        {"one\ntwo\n", false, "one\n(more lines follow)"},
        {"one\ntwo\n", true, "one\ntwo\n"},
        {b64 + "\n", false, std::string(64, 'Q') + "... (77 characters in total)"},
        {b64 + "\n", true, b64 + "\n"},
        {std::string(64, 'a'), false, std::string(64, 'a')},
        {std::string(60, 'a') + "\nb", false,
         std::string(60, 'a') + "\n(mo... (80 characters in total)"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextPreview(c.text, c.full), c.want) << c.text;
    EXPECT_EQ(noteSuffix(""), "");
    EXPECT_EQ(noteSuffix("x"), "   # x");
}

}  // namespace
}  // namespace kf::keys
