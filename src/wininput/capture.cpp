// Reading a window's pixels, for reading back what the remote screen shows.
#include <algorithm>

#include "base/winstr.h"
#include "runner/choose.h"
#include "wininput/wininput.h"

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace kf::wininput {
namespace {

// The GDI objects of one capture, released in reverse order.
struct Canvas {
    HWND window = nullptr;
    HDC screen = nullptr;
    HDC mem = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;

    ~Canvas() {
        if (old) SelectObject(mem, old);
        if (dib) DeleteObject(dib);
        if (mem) DeleteDC(mem);
        if (screen) ReleaseDC(window, screen);
    }
};

bool uniform(const watch::Image& image) {
    return std::ranges::all_of(image.Pixels, [&](uint32_t p) { return p == image.Pixels.front(); });
}

watch::Image pixelsOf(const Canvas& c, int width, int height) {
    watch::Image image;
    image.Width = width;
    image.Height = height;
    image.Pixels.resize(size_t(width) * size_t(height));
    // A 32-bit DIB holds B, G, R and an unused byte: 0x00RRGGBB as a word.
    for (size_t i = 0; i < image.Pixels.size(); ++i) image.Pixels[i] = c.bits[i] & 0x00FFFFFFu;
    return image;
}

}  // namespace

Expected<watch::Image> CaptureWindow(HWND window) {
    if (!window || !IsWindow(window)) return fail(runner::ErrWindowClosed);
    const Error closed = runner::WindowClosed(WindowTitle(window));
    if (IsIconic(window)) return failf("the window is minimised, so its picture cannot be read");
    RECT rc{};
    if (!GetClientRect(window, &rc)) {
        if (!IsWindow(window)) return fail(closed);
        return failf("could not read the window's size: {}", lastErrorText());
    }
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0) return failf("the window has no area to read");

    Canvas c;
    c.window = window;
    c.screen = GetDC(window);
    if (!c.screen) return failf("could not reach the window's pixels: {}", lastErrorText());
    c.mem = CreateCompatibleDC(c.screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    c.dib = CreateDIBSection(c.screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!c.mem || !c.dib || !bits)
        return failf("could not make room for the window's pixels: {}", lastErrorText());
    c.bits = static_cast<uint32_t*>(bits);
    c.old = SelectObject(c.mem, c.dib);

    // The window draws itself, also when it is covered or drawn with
    // DirectX, where the system can; a window that does not answer leaves
    // one colour, and the screen's copy of it is taken instead.
    const bool printed = PrintWindow(window, c.mem, PW_CLIENTONLY | PW_RENDERFULLCONTENT);
    GdiFlush();
    watch::Image image = pixelsOf(c, width, height);
    if (printed && !uniform(image)) return image;
    if (!BitBlt(c.mem, 0, 0, width, height, c.screen, 0, 0, SRCCOPY)) {
        if (!IsWindow(window)) return fail(closed);
        if (printed) return image;
        return failf("could not copy the window's pixels: {}", lastErrorText());
    }
    GdiFlush();
    if (!IsWindow(window)) return fail(closed);
    return pixelsOf(c, width, height);
}

}  // namespace kf::wininput
