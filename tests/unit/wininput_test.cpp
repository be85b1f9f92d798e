/*
 * Exercises the sink's own state and the keyboard records built for it. The stop key starts as F9
 * and changes only when a name is accepted, a stop request stays up until it is cleared, and a
 * noted Caps Lock state hides the keyboard's until it is forgotten. The last test checks the
 * fields of single press and release records.
 */
#include <gtest/gtest.h>

#include "wininput/wininput.h"

namespace kf::wininput {
namespace {

TEST(Sink, StopKeyNames) {
    const struct {
        const char* name;
        bool ok;
        const char* after;  // the stop key's text afterwards
        const char* error;  // start of the refusal
    } cases[] = {
        {"ESC", false, "F9", "Esc cannot be the stop key"},
        {"esc", false, "F9", "Esc cannot be the stop key"},
        {"f10", true, "F10", ""},
        {"F10", false, "F9", "unknown key name \"F10\""},
        {"f12", true, "F12", ""},
        {"zz", false, "F9", "unknown key name \"zz\""},
        {"enter", false, "F9", "\"enter\" cannot be the stop key: the plan types it itself"},
        {"q", false, "F9", "\"q\" cannot be the stop key"},
    };
    // Each row gets a new sink, so the F9 expected after a refusal is the default and not a key
    // left by an earlier row.
    for (const auto& c : cases) {
        Sink s;
        const Status st = s.SetStopKey(c.name);
        EXPECT_EQ(st.has_value(), c.ok) << c.name;
        if (!st) {
            // rfind from position 0 matches only at the start, so the table holds just the
            // beginning of each message.
            EXPECT_EQ(st.error().message().rfind(c.error, 0), 0u) << st.error().message();
        }
        EXPECT_EQ(s.StopKey(), c.after) << c.name;
    }
}

TEST(Sink, StopRequestHoldsUntilWithdrawn) {
    auto s = New();
    EXPECT_EQ(s->StopKey(), "F9");
    EXPECT_FALSE(s->StopKeyDown());
    s->RequestStop();
    EXPECT_TRUE(s->StopKeyDown());
    // Asked twice on purpose: reading the request must not use it up.
    EXPECT_TRUE(s->StopKeyDown());
    s->ClearStop();
    EXPECT_FALSE(s->StopKeyDown());
}

TEST(Sink, CapsLockNoteWinsOverTheKeyboard) {
    Sink s;
    // The real state may be on or off, so the note is its opposite and can't be confused with it.
    const bool keyboard = s.CapsLockOn();
    s.NoteCapsLock(!keyboard);
    EXPECT_EQ(s.CapsLockOn(), !keyboard);
    s.ForgetCapsLock();
    EXPECT_EQ(s.CapsLockOn(), keyboard);
}

TEST(Sink, KeyRecordsCarryScanCodeFlags) {
    const keys::Key a = *keys::Char('a');
    keys::Key ext = *keys::Named("f9");
    ext.Ext = true;
    const struct {
        keys::Key key;
        bool down;
        // Sums of KEYEVENTF bits: 8 scan code, 2 key up, 1 extended. Releasing the extended key
        // gives 8 + 2 + 1 = 0x000B.
        DWORD flags;
    } cases[] = {{a, true, 0x0008}, {a, false, 0x000A}, {ext, true, 0x0009}, {ext, false, 0x000B}};
    for (const auto& c : cases) {
        const INPUT in = keyRecord(c.key, c.down);
        EXPECT_EQ(in.type, DWORD(INPUT_KEYBOARD));
        EXPECT_EQ(in.ki.dwFlags, c.flags);
        EXPECT_EQ(in.ki.wVk, c.key.VK);
        EXPECT_EQ(in.ki.wScan, c.key.Scan);
        EXPECT_EQ(in.ki.time, 0u);
        EXPECT_EQ(in.ki.dwExtraInfo, 0u);
    }
}

}  // namespace
}  // namespace kf::wininput
