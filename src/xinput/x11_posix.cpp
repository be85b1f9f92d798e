/*
 * Keeps one record per followed display, filled by the Xlib error handlers and read by Lost and
 * Trap, and reads a window's pixels. The records sit in one map behind one mutex, since the
 * handlers get nothing but a Display pointer to find their state by. Follow has to come first:
 * without a record, errors are dropped and Lost answers false. Capture joins the two halves, using
 * a Trap and Lost to tell a closed window from other failures.
 */
#include "xinput/x11_posix.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <map>
#include <mutex>

#include "runner/choose.h"

namespace kf::xinput::x11 {
namespace {

// What the handlers learnt of one display.
struct Record {
    unsigned long count = 0;         // errors so far
    // With 40 errors and 32 kept, this holds numbers 9 to 40.
    std::deque<XErrorEvent> recent;  // the latest, numbered count-size+1 .. count
    bool lost = false;
};

constexpr size_t kRecent = 32;

// Not recursive, and the handlers take it from inside Xlib calls: an Xlib call made while holding
// it would deadlock as soon as it reported an error.
std::mutex gMu;
std::map<Display*, Record>& records() {
    static std::map<Display*, Record> r;
    return r;
}

int onError(Display* dpy, XErrorEvent* e) {
    std::lock_guard lock(gMu);
    auto it = records().find(dpy);
    if (it == records().end()) return 0;
    Record& r = it->second;
    ++r.count;
    r.recent.push_back(*e);
    if (r.recent.size() > kRecent) r.recent.pop_front();
    return 0;
}

// Xlib calls this handler, then the exit handler; with both returning, the
// display answers every later call with nothing, and the sink says why.
int onIOError(Display* dpy) {
    std::lock_guard lock(gMu);
    if (auto it = records().find(dpy); it != records().end()) it->second.lost = true;
    return 0;
}

void onIOExit(Display* dpy, void*) {
    onIOError(dpy);
}

// One colour's bits in a pixel, scaled to 8 bits.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    int bits = 0;
    // The mask's set bits must be adjacent. 0xF800 gives shift 11 and 5 bits; an empty mask gives
    // 0 bits, which of() answers with 0.
    explicit Channel(unsigned long m)
        : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
    uint32_t of(unsigned long pixel) const {
        if (bits == 0) return 0;
        const unsigned long v = (pixel & mask) >> shift;
        // Wide channels keep their top 8 bits: 1023 of 10 bits becomes 255.
        if (bits >= 8) return uint32_t(v >> (bits - 8));
        const unsigned long max = (1ul << bits) - 1;
        // Rounded to the nearest, so that full intensity reaches 255: for 5 bits, 16 becomes (4080
        // + 15) / 31 = 132 and 31 becomes 255.
        return uint32_t((v * 255 + max / 2) / max);
    }
};

// A pixel value as 0x00RRGGBB through a visual's colour masks.
struct Colours {
    Channel r, g, b;
    explicit Colours(const Visual& v) : r(v.red_mask), g(v.green_mask), b(v.blue_mask) {}
    uint32_t rgb(unsigned long pixel) const {
        return r.of(pixel) << 16 | g.of(pixel) << 8 | b.of(pixel);
    }
};

// A pixel of the image straight from its bytes for the common layouts, by
// XGetPixel for the rest.
unsigned long pixelAt(XImage* img, int x, int y) {
    // Rows are bytes_per_line apart, which may include padding, so the width cannot stand in for
    // it.
    const auto* row =
        reinterpret_cast<const unsigned char*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
    // The image's byte order need not be this machine's, so the value is put together byte by
    // byte.
    const bool lsb = img->byte_order == LSBFirst;
    switch (img->bits_per_pixel) {
        case 32: {
            const unsigned char* p = row + size_t(x) * 4;
            return lsb ? (unsigned long)p[0] | (unsigned long)p[1] << 8 |
                             (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24
                       : (unsigned long)p[3] | (unsigned long)p[2] << 8 |
                             (unsigned long)p[1] << 16 | (unsigned long)p[0] << 24;
        }
        case 16: {
            const unsigned char* p = row + size_t(x) * 2;
            return lsb ? (unsigned long)p[0] | (unsigned long)p[1] << 8
                       : (unsigned long)p[1] | (unsigned long)p[0] << 8;
        }
        default:
            return XGetPixel(img, x, y);
    }
}

}  // namespace

void Follow(Display* dpy) {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(onError);
        XSetIOErrorHandler(onIOError);
    });
    {
        std::lock_guard lock(gMu);
        // Starts afresh, since a new connection may get the address of a closed one.
        records()[dpy] = Record{};
    }
    XSetIOErrorExitHandler(dpy, onIOExit, nullptr);
}

void Forget(Display* dpy) {
    std::lock_guard lock(gMu);
    records().erase(dpy);
}

bool Lost(Display* dpy) {
    std::lock_guard lock(gMu);
    auto it = records().find(dpy);
    return it != records().end() && it->second.lost;
}

// Notes the error count so far; error() compares against it, so traps can nest without disturbing
// each other.
Trap::Trap(Display* dpy) : dpy_(dpy), before_(0) {
    std::lock_guard lock(gMu);
    if (auto it = records().find(dpy); it != records().end()) before_ = it->second.count;
}

std::optional<XErrorEvent> Trap::error() const {
    std::lock_guard lock(gMu);
    auto it = records().find(dpy_);
    if (it == records().end()) return std::nullopt;
    const Record& r = it->second;
    if (r.count == before_) return std::nullopt;
    // The first one after the trap was set, or the oldest still kept.
    const unsigned long since = r.count - before_;
    // At least 1 here, and no more than are kept. With before_ 5 and count 7, back is 2 and the
    // sixth error is returned; with 40 new errors and 32 kept, it is the oldest kept.
    const size_t back = std::min<size_t>(since, r.recent.size());
    return r.recent[r.recent.size() - back];
}

std::string Trap::text(const XErrorEvent& e) const {
    char buf[256] = {};
    XGetErrorText(dpy_, e.error_code, buf, sizeof buf);
    return buf;
}

Expected<watch::Image> Capture(Display* dpy, Window w) {
    if (Lost(dpy)) return fail(runner::ErrWindowClosed);
    const Trap trap(dpy);
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(dpy, w, &wa)) return fail(runner::ErrWindowClosed);
    if (wa.map_state != IsViewable)
        return failf(
            "the window is not shown (minimised or hidden), so its picture cannot be read");
    const Visual* v = wa.visual;
    if (!v || !v->red_mask || !v->green_mask || !v->blue_mask)
        return failf("the window's colours are not true colour, so its picture cannot be read");
    int rx = 0, ry = 0;
    Window child = None;
    if (!XTranslateCoordinates(dpy, w, wa.root, 0, 0, &rx, &ry, &child))
        return fail(runner::ErrWindowClosed);
    // Only the part on the screen can be read: the rest of a window without
    // backing store has no pixels.
    const int x0 = std::max(0, -rx), y0 = std::max(0, -ry);
    // rx and ry are the window's corner on the root. An 800 wide window at -100 on a 1920 wide
    // screen gives columns 100 to 799; at 1500 it gives 0 to 419.
    const int x1 = std::min(wa.width, WidthOfScreen(wa.screen) - rx);
    const int y1 = std::min(wa.height, HeightOfScreen(wa.screen) - ry);
    // Must precede the unsigned casts below, which would turn a negative size into a huge one.
    if (x1 <= x0 || y1 <= y0) return failf("the window is outside the screen");
    XImage* img =
        XGetImage(dpy, w, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    // XGetImage waits for its reply, so the error is already recorded without an XSync.
    if (!img) {
        const auto e = trap.error();
        if (Lost(dpy) || (e && e->error_code == BadWindow)) return fail(runner::ErrWindowClosed);
        return failf("could not read the window's picture: {}",
                     e ? trap.text(*e) : std::string("the X server sent none"));
    }
    watch::Image out;
    out.Width = wa.width;
    out.Height = wa.height;
    out.Pixels.assign(size_t(wa.width) * size_t(wa.height), 0);
    const Colours colours(*v);
    // x and y count in the window, the image starts at x0, y0; hence the subtraction for reading
    // but not for writing.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            out.Pixels[size_t(y) * size_t(wa.width) + size_t(x)] =
                colours.rgb(pixelAt(img, x - x0, y - y0));
    XDestroyImage(img);
    return out;
}

}  // namespace kf::xinput::x11
