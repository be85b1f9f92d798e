// The X sink against a real X server (the caller's DISPLAY, an Xvnc at the
// depth under test): the window chosen by its title, its pixels read back,
// and a target that goes away while it is typed into.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "runner/choose.h"
#include "support/run.h"
#include "xinput/x11_posix.h"
#include "xinput/xinput.h"

namespace kf::xinput {
namespace {

using namespace std::chrono_literals;

// The pixel value of 0xRRGGBB on a true-colour visual.
unsigned long pixelOf(const Visual* v, uint32_t rgb) {
    auto part = [](unsigned long mask, uint32_t c8) {
        if (!mask) return 0ul;
        const int shift = __builtin_ctzl(mask);
        const int bits = __builtin_popcountl(mask);
        const unsigned long v = bits >= 8 ? (unsigned long)c8 << (bits - 8) : c8 >> (8 - bits);
        return (v << shift) & mask;
    };
    return part(v->red_mask, rgb >> 16 & 0xFF) | part(v->green_mask, rgb >> 8 & 0xFF) |
           part(v->blue_mask, rgb & 0xFF);
}

// A window of the test's own connection, filled with four coloured
// quarters (or one colour) once it is on the screen.
class Painted {
  public:
    Painted(Display* dpy, const char* title, int x, int y, int w, int h, uint32_t tl, uint32_t tr,
            uint32_t bl, uint32_t br)
        : dpy_(dpy) {
        XSetWindowAttributes a{};
        a.override_redirect = False;
        a.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
        win_ = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
        XStoreName(dpy, win_, title);
        XSelectInput(dpy, win_, ExposureMask | StructureNotifyMask);
        XMapWindow(dpy, win_);
        // Drawn once it is shown, and again at every exposure until then.
        for (bool shown = false; !shown;) {
            XEvent e;
            XNextEvent(dpy, &e);
            shown = e.type == Expose && e.xexpose.count == 0;
        }
        const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
        GC gc = XCreateGC(dpy, win_, 0, nullptr);
        const int hw = w / 2, hh = h / 2;
        const struct {
            uint32_t rgb;
            int x, y, w, h;
        } parts[] = {{tl, 0, 0, hw, hh},
                     {tr, hw, 0, w - hw, hh},
                     {bl, 0, hh, hw, h - hh},
                     {br, hw, hh, w - hw, h - hh}};
        for (const auto& p : parts) {
            XSetForeground(dpy, gc, pixelOf(v, p.rgb));
            XFillRectangle(dpy, win_, gc, p.x, p.y, unsigned(p.w), unsigned(p.h));
        }
        XFreeGC(dpy, gc);
        XSync(dpy, False);
    }
    ~Painted() { destroy(); }
    void destroy() {
        if (win_ == None) return;
        XDestroyWindow(dpy_, win_);
        XSync(dpy_, False);
        win_ = None;
    }
    Window id() const { return win_; }

  private:
    Display* dpy_;
    Window win_ = None;
};

class XWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no DISPLAY";
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        depth_ = DefaultDepth(dpy_, DefaultScreen(dpy_));
        auto sink = Sink::Open();
        ASSERT_TRUE(sink) << sink.error().message();
        sink_ = std::move(*sink);
    }
    void TearDown() override {
        sink_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }
    // Each colour channel as close as the display's depth can hold it.
    void expectColour(const watch::Image& img, int x, int y, uint32_t want) {
        const uint32_t got = img.at(x, y);
        const int slack = depth_ >= 24 ? 0 : 4;
        for (int shift : {16, 8, 0})
            EXPECT_LE(std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)), slack)
                << fmt::format("at {},{}: {:06x}, expected {:06x} (depth {})", x, y, got, want,
                               depth_);
    }

    Display* dpy_ = nullptr;
    int depth_ = 0;
    std::unique_ptr<Sink> sink_;
};

TEST_F(XWindows, CaptureReadsTheWindowsPixels) {
    Painted w(dpy_, "kf-capture-quarters", 30, 40, 200, 120, 0xFF0000, 0x00FF00, 0x0000FF,
              0x336699);
    ASSERT_TRUE(sink_->SetTarget("kf-capture-quarters"));
    const auto img = sink_->CaptureTarget();
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->Width, 200);
    ASSERT_EQ(img->Height, 120);
    ASSERT_EQ(img->Pixels.size(), 200u * 120u);
    const struct {
        int x, y;
        uint32_t rgb;
    } probes[] = {{0, 0, 0xFF0000},    {99, 59, 0xFF0000},  {100, 0, 0x00FF00},
                  {199, 59, 0x00FF00}, {0, 60, 0x0000FF},   {99, 119, 0x0000FF},
                  {100, 60, 0x336699}, {199, 119, 0x336699}};
    for (const auto& p : probes) expectColour(*img, p.x, p.y, p.rgb);
}

// Only what is on the screen has pixels; the rest stays black, and the
// picture keeps the window's own coordinates.
TEST_F(XWindows, CaptureOfAWindowPartlyOffTheScreen) {
    const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_));
    Painted w(dpy_, "kf-capture-edge", sw - 60, 10, 100, 40, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
              0xFFFFFF);
    ASSERT_TRUE(sink_->SetTarget("kf-capture-edge"));
    const auto img = sink_->CaptureTarget();
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->Width, 100);
    expectColour(*img, 59, 20, 0xFFFFFF);
    expectColour(*img, 60, 20, 0x000000);
    expectColour(*img, 99, 39, 0x000000);
}

// Two windows share the title text: refused, naming both; the terminal this
// program runs in ($WINDOWID) is left out, and the other one is then chosen.
TEST_F(XWindows, SeveralMatchingWindowsAreRefusedButOwnTerminalIsLeftOut) {
    Painted one(dpy_, "kf-dup-one", 0, 200, 60, 40, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000);
    Painted two(dpy_, "kf-dup-two", 100, 200, 60, 40, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF);
    const auto both = sink_->SetTarget("KF-DUP");
    ASSERT_FALSE(both);
    EXPECT_TRUE(is(both.error(), runner::ErrSeveralWindows));
    EXPECT_EQ(both.error().message(),
              "2 windows on the display have a title that contains \"KF-DUP\": \"kf-dup-two\", "
              "\"kf-dup-one\"");

    setenv("WINDOWID", std::to_string(one.id()).c_str(), 1);
    const auto other = sink_->SetTarget("kf-dup");
    unsetenv("WINDOWID");
    ASSERT_TRUE(other) << other.error().message();
    const auto img = sink_->CaptureTarget();
    ASSERT_TRUE(img) << img.error().message();
    expectColour(*img, 30, 20, 0x0000FF);
}

// The window closes under the sink: every call that would touch it says so
// (where Xlib's own handler used to end the process), a run is asked to stop,
// and keys no longer go down while releases still go out.
TEST_F(XWindows, ClosedTargetIsAnErrorNotTheEndOfTheProcess) {
    Painted w(dpy_, "kf-closing", 300, 300, 80, 40, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00);
    ASSERT_TRUE(sink_->SetTarget("kf-closing"));
    ASSERT_TRUE(sink_->FocusTarget());
    const runner::Handle target = sink_->Foreground().handle;
    EXPECT_EQ(target, runner::Handle(w.id()));
    EXPECT_FALSE(sink_->StopKeyDown());
    EXPECT_FALSE(sink_->Gone());
    w.destroy();

    // Told before any event was read, by the server's refusal...
    const auto focus = sink_->SetForeground(target);
    ASSERT_FALSE(focus);
    EXPECT_TRUE(is(focus.error(), runner::ErrWindowClosed));
    EXPECT_EQ(focus.error().message(), "the window \"kf-closing\" closed while it was typed into");
    // ...and from then on by every call.
    EXPECT_TRUE(sink_->StopKeyDown());
    ASSERT_TRUE(sink_->Gone());
    EXPECT_EQ(sink_->Gone()->message(), focus.error().message());
    for (const auto& st : {sink_->FocusTarget(), sink_->MouseClick(5, 5)})
        EXPECT_TRUE(!st && is(st.error(), runner::ErrWindowClosed));
    const auto img = sink_->CaptureTarget();
    EXPECT_TRUE(!img && is(img.error(), runner::ErrWindowClosed));
    const keys::Key a = *keys::Char('a');
    EXPECT_FALSE(sink_->Key(a, true));
    EXPECT_TRUE(sink_->Key(a, false));
}

// Closed while nothing touched it: the sink learns it from the server's
// event, as a run's watch for the stop key reads it.
TEST_F(XWindows, ClosedTargetIsNoticedByTheStopWatch) {
    Painted w(dpy_, "kf-closing-quietly", 300, 400, 80, 40, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00);
    ASSERT_TRUE(sink_->SetTarget("kf-closing-quietly"));
    EXPECT_FALSE(sink_->StopKeyDown());
    w.destroy();
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; ++i) {
        stopped = sink_->StopKeyDown();
        if (!stopped) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(sink_->Gone());
    EXPECT_EQ(sink_->Gone()->message(),
              "the window \"kf-closing-quietly\" closed while it was typed into");
}

// ferrycon type -raw with -x/-y: the window is clicked at that point inside
// it, and only then typed into (a web console takes keys only after a
// click). Without them nothing is clicked.
TEST_F(XWindows, RawTypingClicksAtTheGivenPointFirst) {
    const char* ferrycon = std::getenv("KF_FERRYCON");
    if (!ferrycon || !*ferrycon) GTEST_SKIP() << "KF_FERRYCON names no program";
    Painted w(dpy_, "kf-click-here", 50, 50, 400, 300, 0x808080, 0x808080, 0x808080, 0x808080);
    XSelectInput(dpy_, w.id(), ButtonPressMask | KeyPressMask);
    XSync(dpy_, False);
    auto typeWith = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv{ferrycon, "type",          "-raw",   "-file", "-",
                                      "-title", "kf-click-here", "-ready", "100ms"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = kf::test::run({argv, "q\n", "", {}});
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> seen;  // "click x,y" and "key", in order
        XSync(dpy_, False);
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == ButtonPress)
                seen.push_back(fmt::format("click {},{}", e.xbutton.x, e.xbutton.y));
            if (e.type == KeyPress) seen.push_back("key");
        }
        return seen;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(typeWith({}), (V{"key", "key"}));
    EXPECT_EQ(typeWith({"-x", "300", "-y", "200"}), (V{"click 300,200", "key", "key"}));
}

}  // namespace
}  // namespace kf::xinput
