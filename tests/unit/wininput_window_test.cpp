// The window helpers on real windows: the one window a title names, and its
// pixels read back. They need a display (Wine inside an X server) and skip
// without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "runner/choose.h"
#include "wininput/wininput.h"

namespace kf::wininput {
namespace {

// The colour of each quarter, as 0x00RRGGBB.
constexpr uint32_t kQuarters[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x336699};

// COLORREF keeps red in the low byte, so 0x336699 becomes 0x996633. Passing the value unchanged
// would swap red and blue.
COLORREF colorRef(uint32_t rgb) {
    return RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// Paints in WM_PAINT only, as most programs (and viewers) do: nothing
// answers WM_PRINTCLIENT.
LRESULT CALLBACK quartersProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_PAINT) return DefWindowProcW(h, msg, wp, lp);
    // BeginPaint also marks the window as painted. Without it Windows would keep producing
    // WM_PAINT and the loop in pump() would not end.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT rc{};
    GetClientRect(h, &rc);
    // FillRect leaves out the right and bottom edges, so the quarters meet without overlapping: at
    // 200 x 120 column 99 is left and column 100 is right.
    const int hw = rc.right / 2, hh = rc.bottom / 2;
    const RECT parts[4] = {{0, 0, hw, hh},
                           {hw, 0, rc.right, hh},
                           {0, hh, hw, rc.bottom},
                           {hw, hh, rc.right, rc.bottom}};
    for (int i = 0; i < 4; ++i) {
        HBRUSH b = CreateSolidBrush(colorRef(kQuarters[i]));
        FillRect(dc, &parts[i], b);
        DeleteObject(b);
    }
    EndPaint(h, &ps);
    return 0;
}

// Destroys the window when its owner goes out of scope, unless it is already gone. DestroyWindow
// works only on the thread that created the window, so the owner must stay on that thread.
struct WindowCloser {
    void operator()(HWND h) const {
        if (IsWindow(h)) DestroyWindow(h);
    }
};
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // A skip in SetUp also keeps the test's body from running.
        if (!display || !*display) GTEST_SKIP() << "no display";
        // SetUp runs before each test, but a class name can be registered only once per process.
        // The static keeps the first result for the later tests.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = quartersProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"kf-quarters";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
    }

    // A shown top-level window with a client area of w x h.
    OwnedWindow open(const wchar_t* title, int x, int y, int w, int h) {
        RECT r{0, 0, w, h};
        // Grows the client rectangle by the frame and caption. Left and top become negative, which
        // is why the window's size is taken as right - left and bottom - top.
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        HWND hwnd =
            CreateWindowW(L"kf-quarters", title, WS_OVERLAPPEDWINDOW, x, y, r.right - r.left,
                          r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!hwnd) return nullptr;
        ShowWindow(hwnd, SW_SHOWNORMAL);
        // Paints now instead of when the queue runs dry, and pump() then handles what showing the
        // window left behind, so a capture finds the quarters drawn.
        UpdateWindow(hwnd);
        pump();
        return OwnedWindow(hwnd);
    }

    // Handles the messages already waiting and returns once there are none; it never blocks for a
    // new one.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
};

TEST_F(Windows, CaptureReadsTheClientArea) {
    auto w = open(L"kf-capture-quarters", 40, 40, 200, 120);
    ASSERT_TRUE(w);
    const auto img = CaptureWindow(w.get());
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->Width, 200);
    ASSERT_EQ(img->Height, 120);
    // Pixels on both sides of each dividing line: (99, 59) is the last of quarter 0, while (100,
    // 0) and (0, 60) already belong to quarters 1 and 2. A picture shifted by one pixel or
    // including the frame would fail.
    const struct {
        int x, y, quarter;
    } probes[] = {{0, 0, 0},  {99, 59, 0},  {100, 0, 1},  {199, 59, 1},
                  {0, 60, 2}, {99, 119, 2}, {100, 60, 3}, {199, 119, 3}};
    for (const auto& p : probes)
        EXPECT_EQ(img->at(p.x, p.y), kQuarters[p.quarter]) << p.x << "," << p.y;
}

TEST_F(Windows, CaptureOfAClosedWindowSaysSo) {
    auto w = open(L"kf-capture-closed", 40, 200, 80, 40);
    ASSERT_TRUE(w);
    // Keeps the bare handle, since reset() destroys the window and empties the owner.
    HWND gone = w.get();
    w.reset();
    const auto img = CaptureWindow(gone);
    ASSERT_FALSE(img);
    EXPECT_TRUE(is(img.error(), runner::ErrWindowClosed)) << img.error().message();
}

// Two windows hold the title text: refused before anything, naming both; a
// longer text names one.
TEST_F(Windows, OnlyOneWindowMayMatchTheTitle) {
    auto one = open(L"kf-dup-one", 300, 40, 80, 40);
    auto two = open(L"kf-dup-two", 300, 140, 80, 40);
    ASSERT_TRUE(one && two);
    // The capitals show that case is ignored in the match, while the message quotes the text as it
    // was given.
    const auto both = FindWindowByTitle("KF-DUP");
    ASSERT_FALSE(both);
    EXPECT_TRUE(is(both.error(), runner::ErrSeveralWindows));
    const std::string& msg = both.error().message();
    EXPECT_TRUE(msg.starts_with("2 windows on the desktop have a title that contains \"KF-DUP\": "))
        << msg;
    // The titles are looked for one by one, so the order in which the windows are listed doesn't
    // matter.
    EXPECT_NE(msg.find("\"kf-dup-one\""), std::string::npos) << msg;
    EXPECT_NE(msg.find("\"kf-dup-two\""), std::string::npos) << msg;

    // Both windows are still open here; only the longer text makes the match unique.
    const auto found = FindWindowByTitle("kf-dup-two");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, two.get());
    EXPECT_EQ(WindowTitle(*found), "kf-dup-two");
}

}  // namespace
}  // namespace kf::wininput
