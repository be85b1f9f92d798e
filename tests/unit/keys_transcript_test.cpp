#include <gtest/gtest.h>

#include "keys/keys.h"

namespace kf::keys {
namespace {

using namespace std::chrono_literals;

Item make(ItemKind kind, kf::Duration delay, std::string note) {
    Item it;
    it.Kind = kind;
    it.Delay = delay;
    it.Note = std::move(note);
    return it;
}

Item typed(std::string text, kf::Duration gap, std::string note = {}) {
    Item it = make(KindType, {}, std::move(note));
    it.Text = std::move(text);
    it.Gap = gap;
    return it;
}

TEST(Transcript, LinesOfEveryKind) {
    Item click = make(KindClick, {}, "the remote terminal");
    click.X = 100;
    click.Y = 200;
    Item chord = make(KindChord, {}, "");
    chord.Key = "ctrl+c";
    Item enter = make(KindKey, 400ms, "");
    enter.Key = "enter";
    const std::vector<Item> plan = {
        make(KindWait, 3s, "bring the VNC viewer to the front"),
        click,
        make(KindWait, 500ms, "give the click time to arrive"),
        chord,
        typed("x", 20ms, "insert mode"),
        typed("hello\n", 0ms),
        make(ItemKind(9), 2s, "never shown"),
        enter,
        make(KindWait, 125700ms, ""),
    };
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

TEST(Transcript, TextPreview) {
    const std::string b64(76, 'Q');
    struct Case {
        std::string text;
        bool full;
        std::string want;
    };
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
