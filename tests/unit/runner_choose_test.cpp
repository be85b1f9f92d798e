/*
 * Checks how a window is picked by a part of its title: a single match is returned, while none or
 * several give an error whose whole text is compared. The helper turns titles into a window list
 * with predictable handles, so a test can name the expected window by number. The last test covers
 * the error for a window that closes during typing.
 */
#include "runner/choose.h"

#include <gtest/gtest.h>

namespace kf::runner {
namespace {

// Windows as a system lists them, topmost first.
std::vector<Window> windows(std::initializer_list<const char*> titles) {
    std::vector<Window> out;
    // Handles count up from 100 in list order, so the fourth title has handle 103. None is 0,
    // which leaves 0 free to mean a refusal in the table below.
    Handle h = 100;
    for (const char* t : titles) out.push_back({h++, t});
    return out;
}

TEST(ChooseWindow, OnlyOneMatchIsTypedInto) {
    // Case is ignored: "kfB" finds "KFB-two - TigerVNC", while "kfA" fits handles 101 and 104 and
    // is refused.
    const auto shown = windows({"bash", "kfA-one", "", "KFB-two - TigerVNC", "kfA-two"});
    const struct {
        const char* part;
        Handle chosen;      // 0: refused
        const char* error;  // the refusal, whole
    } cases[] = {
        {"kfB", 103, ""},
        {"tigervnc", 103, ""},
        {"kfA-two", 104, ""},
        {"kfA", 0,
         "2 windows on the display have a title that contains \"kfA\": \"kfA-one\", \"kfA-two\""},
        {"-", 0,
         "3 windows on the display have a title that contains \"-\": \"kfA-one\", \"KFB-two - "
         "TigerVNC\", \"kfA-two\""},
        {"vim", 0, "no window on the display has a title that contains \"vim\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        const auto w = ChooseWindow(shown, c.part, "display");
        if (c.chosen) {
            ASSERT_TRUE(w) << w.error().message();
            EXPECT_EQ(w->handle, c.chosen);
            continue;
        }
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().message(), c.error);
        // The none-found text says "no window on", in the singular, so it must not carry
        // ErrSeveralWindows.
        EXPECT_EQ(is(w.error(), ErrSeveralWindows), std::string(c.error).contains("windows on"));
    }
}

// Two viewers of one server carry the same title: no longer title tells
// them apart, so the refusal says what will.
TEST(ChooseWindow, SameTitlesAndLongListsAreSaidSo) {
    const auto same = ChooseWindow(windows({"srv - TigerVNC", "srv - TigerVNC"}), "srv", "desktop");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message(),
              "2 windows on the desktop have a title that contains \"srv\": \"srv - TigerVNC\", "
              "\"srv - TigerVNC\" (some titles are the same: close all but one of those windows)");

    // Ten titles match: eight are quoted and the other two are counted.
    const auto many = ChooseWindow(
        windows({"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}), "t", "display");
    ASSERT_FALSE(many);
    EXPECT_TRUE(many.error().message().ends_with("\"t7\", \"t8\" and 2 more"))
        << many.error().message();
}

// The terminal the program runs in often shows the command line, -title
// text and all: it is never the window typed into.
TEST(ChooseWindow, NeverTheProgramsOwnTerminal) {
    const auto shown = windows({"ferrycon type -title vnc", "vnc - TigerVNC"});
    // Both titles contain "vnc"; passing 100 as the program's own terminal leaves 101 as the
    // single match.
    const auto other = ChooseWindow(shown, "vnc", "display", 100);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->handle, 101u);

    const auto alone = ChooseWindow(windows({"ferrycon type -title vnc"}), "vnc", "display", 100);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().message(),
              "no window on the display has a title that contains \"vnc\", other than the "
              "terminal this program runs in (which is never typed into)");
}

TEST(ChooseWindow, ClosedWindowIsRecognisedAndNamed) {
    const Error e = WindowClosed("srv - TigerVNC");
    EXPECT_TRUE(is(e, ErrWindowClosed));
    EXPECT_EQ(e.message(), "the window \"srv - TigerVNC\" closed while it was typed into");
    // An empty title must still give an error that callers can recognise by its sentinel.
    EXPECT_TRUE(is(WindowClosed(""), ErrWindowClosed));
}

}  // namespace
}  // namespace kf::runner
