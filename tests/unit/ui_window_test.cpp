// Real windows of the layer: layout, widgets and the function queue. They
// need a display (Wine inside an X server) and skip without one.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "ui/ui.h"

namespace kf::ui {
namespace {

// Gives the outer rectangle of a control, borders included, in its parent's client coordinates. A
// RECT is laid out as two POINTs, hence the count of 2.
RECT clientRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class Windows : public ::testing::Test {
  protected:
    void SetUp() override { init(); }

    // Returns null when the window can't be created and drops the error, so each test has to check
    // the result before it uses a widget pointer.
    std::unique_ptr<Window> make(Item content, Size size = {600, 400}) {
        WindowSpec spec;
        spec.title = "ui test";
        spec.size = size;
        spec.content = std::move(content);
        auto w = Window::create(std::move(spec));
        if (!w) return nullptr;
        return std::move(*w);
    }
};

TEST_F(Windows, BoxesHonourMarginsStretchAndLimits) {
    // These are set through the addresses handed to the builders below, so they may be read only
    // once make() has succeeded.
    Label* name = nullptr;
    Edit* edit = nullptr;
    Button* button = nullptr;
    TextView* log = nullptr;
    auto w = make(vbox({10, 10, 10, 8}, 8,
                       {
                           hbox({}, 6,
                                {label("Name:", &name), lineEdit(&edit).stretch(1),
                                 ui::button(
                                     "Go", [] {}, &button)
                                     .minWidth(100)}),
                           textView(&log).minHeight(110).maxHeight(200).stretch(1),
                           vspacer(),
                       }),
                  {600, 600});
    if (!w) GTEST_SKIP() << "no display";
    // The sizes in the spec are logical pixels while Windows reports real ones. Scaling each
    // expected value keeps the test independent of the display: a margin of 10 is 15 pixels at 144
    // dpi.
    const int dpi = w->dpi();
    RECT client{};
    GetClientRect(w->hwnd(), &client);
    // Comparing these with each other and with the client area works only while the controls are
    // direct children of the window, whatever box they sit in.
    const RECT n = clientRect(name->hwnd()), e = clientRect(edit->hwnd()),
               b = clientRect(button->hwnd()), l = clientRect(log->hwnd());
    EXPECT_EQ(n.left, scale(10, dpi));
    EXPECT_EQ(e.left, n.right + scale(6, dpi));
    EXPECT_EQ(b.right, client.right - scale(10, dpi));
    EXPECT_EQ(b.right - b.left, scale(100, dpi));
    EXPECT_EQ(b.left, e.right + scale(6, dpi));    // the edit takes the spare width
    EXPECT_EQ(l.bottom - l.top, scale(200, dpi));  // capped; the spacer takes the rest
    EXPECT_EQ(l.left, scale(10, dpi));
    // Labels are centred on the row's height.
    EXPECT_NEAR((n.top + n.bottom) / 2, (b.top + b.bottom) / 2, 1);
}

TEST_F(Windows, WidgetsKeepTheirValues) {
    NumberEdit* ready = nullptr;
    NumberEdit* gap = nullptr;
    Label* info = nullptr;
    CheckBox* check = nullptr;
    auto w =
        make(vbox({}, 4,
                  {numberEdit(0, 600, &ready).value(3), numberEdit(1, 5000, &gap).suffix(" ms"),
                   checkBox("Show", &check).checked(true), label("one line", &info)}));
    if (!w) GTEST_SKIP() << "no display";
    EXPECT_EQ(ready->value(), 3);
    // Above the field's range of 0 to 600, so the value is held at the upper limit.
    ready->setValue(99999);
    EXPECT_EQ(ready->value(), 600);
    gap->setValue(12);
    wchar_t text[32] = {};
    GetWindowTextW(gap->hwnd(), text, 32);
    // The suffix belongs to the displayed text only; value() must still read the number out of it.
    EXPECT_STREQ(text, L"12 ms");
    EXPECT_EQ(gap->value(), 12);
    EXPECT_TRUE(check->checked());
    const RECT before = clientRect(info->hwnd());
    info->setText("one line\nand a second one");
    // No message is dispatched after setText(), so the label must already have its new height when
    // that call returns.
    const RECT after = clientRect(info->hwnd());
    EXPECT_GT(after.bottom - after.top, before.bottom - before.top);
}

TEST_F(Windows, QueuedFunctionsRunInOrderOnTheWindowThread) {
    auto w = make(vbox({}, 0, {label("queue")}));
    if (!w) GTEST_SKIP() << "no display";
    // The window was created on this thread, which therefore owns it and has to run its loop.
    const DWORD uiThread = GetCurrentThreadId();
    std::vector<int> order;
    bool otherThread = false;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            w->post([&, i] {
                // No lock guards order and otherThread: the poster only queues, and this thread
                // reads them after the loop. The index is captured by value because the poster's
                // loop moves on before the function runs.
                order.push_back(i);
                otherThread |= GetCurrentThreadId() != uiThread;
                // Ends the loop of the thread it is called on, so it must come from the last
                // function, after the other 199 have run.
                if (i == 199) PostQuitMessage(0);
            });
    });
    runMessageLoop();
    // The loop can end while the poster is still returning from its last post(), and destroying a
    // joinable thread would terminate the program.
    poster.join();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(otherThread);
}

// Runs the thread's messages until done() holds or two seconds passed.
bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        MSG m;
        // PeekMessageW returns at once on an empty queue, so the round count still limits the wait
        // when nothing arrives.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(10);
    }
    // Asked again because the last round may have met the condition.
    return done();
}

TEST_F(Windows, TimersRunOnTheWindowThreadUntilStoppedAndRestartTheirWait) {
    auto w = make(vbox({}, 0, {label("timers")}));
    if (!w) GTEST_SKIP() << "no display";
    int ticks = 0;
    DWORD thread = 0;
    w->startTimer(3, std::chrono::milliseconds(20), [&] {
        thread = GetCurrentThreadId();
        // The timer repeats until stopped, and here it is stopped from inside its own callback.
        if (++ticks == 3) w->stopTimer(3);
    });
    EXPECT_TRUE(pumpUntil([&] { return ticks == 3; })) << ticks;
    EXPECT_EQ(thread, GetCurrentThreadId());
    // A condition that never holds pumps for the full two seconds, time for about 100 more ticks
    // of 20 ms if the stop had failed.
    pumpUntil([] { return false; });
    EXPECT_EQ(ticks, 3);

    // A pause after typing: started again before it ends, it runs once.
    int rests = 0;
    auto rest = [&] {
        w->stopTimer(4);
        ++rests;
    };
    for (int i = 0; i < 5; ++i) {
        // Each start comes about 50 ms after the one before, well inside the 300 ms wait, so the
        // five starts must leave a single run pending.
        w->startTimer(4, std::chrono::milliseconds(300), rest);
        Sleep(50);
    }
    EXPECT_TRUE(pumpUntil([&] { return rests == 1; })) << rests;
    pumpUntil([] { return false; });
    EXPECT_EQ(rests, 1);
}

// Presses the keys in the given order and releases them in reverse, as a hand would: Ctrl, Alt, Q
// down, then Q, Alt, Ctrl up.
void pressChord(std::initializer_list<WORD> keys) {
    std::vector<INPUT> in;
    for (WORD vk : keys) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        in.push_back(i);
    }
    // The iterator starts past the last key and is stepped back where it is read, so the loop
    // header has no increment.
    for (auto it = keys.end(); it != keys.begin();) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = *--it;
        i.ki.dwFlags = KEYEVENTF_KEYUP;
        in.push_back(i);
    }
    // Sent in one call so that other keyboard input can't get in between the events of the chord.
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
}

TEST_F(Windows, HotKeysRunOnTheWindowThreadAndBelongToOneWindowAtATime) {
    auto a = make(vbox({}, 0, {label("a")}), {200, 100});
    if (!a) GTEST_SKIP() << "no display";
    auto b = make(vbox({}, 0, {label("b")}), {200, 100});
    // The first window has shown that there is a display, so a failure here is an error and no
    // reason to skip.
    ASSERT_TRUE(b);
    const HotKey key{true, true, false, false, 'Q'};
    int pressed = 0;
    DWORD thread = 0;
    ASSERT_TRUE(a->setHotKey(7, key, [&] {
        ++pressed;
        thread = GetCurrentThreadId();
    }));
    // Taken: refused with the system's reason, and the holder keeps it.
    const auto taken = b->setHotKey(7, key, [] {});
    ASSERT_FALSE(taken);
    EXPECT_FALSE(taken.error().message().empty());
    pressChord({VK_CONTROL, VK_MENU, 'Q'});
    EXPECT_TRUE(pumpUntil([&] { return pressed == 1; })) << pressed;
    EXPECT_EQ(thread, GetCurrentThreadId());

    // Cleared, or its window destroyed: free for another window.
    a->clearHotKey(7);
    pressChord({VK_CONTROL, VK_MENU, 'Q'});
    // Waits out the full time, since a callback that wrongly still ran would arrive only through
    // the message loop.
    pumpUntil([] { return false; });
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(b->setHotKey(7, key, [] {}));
    // Destroyed without clearing its key, so the next registration succeeds only if destruction
    // gives the key back.
    b.reset();
    EXPECT_TRUE(a->setHotKey(8, key, [&] { ++pressed; }));
    a->clearHotKey(8);
}

}  // namespace
}  // namespace kf::ui
