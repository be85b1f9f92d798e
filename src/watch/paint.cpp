// A simulated terminal's screen: the picture a check paints, text, a prompt.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "watch/watch.h"

namespace kf::watch {
namespace {

constexpr std::array kThemes = {
    Theme{"xterm dark", 0x000000, 0xffffff, 0xcd0000, 0x00cd00, 0x0000ee},
    Theme{"xterm light", 0xffffff, 0x000000, 0xcd0000, 0x00cd00, 0x0000ee},
    Theme{"linux console", 0x000000, 0xaaaaaa, 0xaa0000, 0x00aa00, 0x0000aa},
    Theme{"tango dark", 0x2e3436, 0xd3d7cf, 0xcc0000, 0x4e9a06, 0x3465a4},
    Theme{"tango light", 0xffffff, 0x2e3436, 0xcc0000, 0x4e9a06, 0x3465a4},
    Theme{"solarized dark", 0x002b36, 0x839496, 0xdc322f, 0x859900, 0x268bd2},
    Theme{"solarized light", 0xfdf6e3, 0x657b83, 0xdc322f, 0x859900, 0x268bd2},
    Theme{"gruvbox dark", 0x282828, 0xebdbb2, 0xcc241d, 0x98971a, 0x458588},
};

// Clips at the right and bottom edges only, so col and row must not be negative. A block reaching
// past the last row is simply cut off.
void fillCells(Image& img, int col, int row, int ncols, int nrows, int cellW, int cellH,
               uint32_t colour) {
    const int x1 = std::min(img.Width, (col + ncols) * cellW);
    const int y1 = std::min(img.Height, (row + nrows) * cellH);
    for (int y = row * cellH; y < y1; ++y)
        for (int x = col * cellW; x < x1; ++x)
            img.Pixels[size_t(y) * size_t(img.Width) + x] = colour;
}

// A glyph-like mark: strokes one pixel wide within the cell, picked by code.
void drawGlyph(Image& img, int col, int row, int cellW, int cellH, uint32_t code, uint32_t colour) {
    // The insets keep neighbouring glyphs apart; right and bottom are exclusive. An 8 by 16 cell
    // at the origin gets strokes within x 1 to 6 and y 3 to 11.
    const int x0 = col * cellW, y0 = row * cellH;
    const int left = x0 + std::max(1, cellW / 6), right = x0 + cellW - std::max(1, cellW / 6);
    const int top = y0 + std::max(1, cellH / 5), bottom = y0 + cellH - std::max(1, cellH / 4);
    // Clipping is per pixel because in very small cells the insets can push a stroke outside its
    // cell.
    auto put = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < img.Width && y < img.Height)
            img.Pixels[size_t(y) * size_t(img.Width) + x] = colour;
    };
    const int mid = (top + bottom) / 2;
    if (code & 1)
        for (int y = top; y < bottom; ++y) put(left, y);
    if (code & 2)
        for (int y = top; y < bottom; ++y) put(right - 1, y);
    if (code & 4)
        for (int x = left; x < right; ++x) put(x, top);
    if (code & 8)
        for (int x = left; x < right; ++x) put(x, mid);
    if (code & 16)
        for (int x = left; x < right; ++x) put(x, bottom - 1);
    // A code with its five low bits clear would draw nothing, so it gets a short centre stroke
    // instead.
    if ((code & 31) == 0)
        for (int y = mid; y < bottom; ++y) put((left + right) / 2, y);
}

// A linear congruential step modulo 2^32. The low byte is dropped because the low bits of such a
// generator repeat after short periods.
uint32_t next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

}  // namespace

std::span<const Theme> KnownThemes() {
    return kThemes;
}

Image Paint(Verdict v, int64_t seq, const Theme& t, int cols, int rows, int cellW, int cellH) {
    Image img;
    img.Width = std::max(0, cols * cellW);
    img.Height = std::max(0, rows * cellH);
    img.Pixels.assign(size_t(img.Width) * size_t(img.Height), t.Background);
    // Everything random follows from seq, so equal arguments give an equal image. Adding or
    // reordering calls to next changes every later glyph.
    uint32_t s = uint32_t(seq) * 2654435761u + 7;
    int row = 0;
    if (v == Verdict::None) {
        // Lines of words, as a shell session leaves them.
        for (; row + 1 < rows; ++row) {
            int col = 0;
            // The max avoids a modulo by zero. A word begun before len may run past it, but stops
            // at cols.
            const int len = int(next(s) % uint32_t(std::max(1, cols)));
            while (col < len) {
                const int word = 1 + int(next(s) % 8);
                for (int i = 0; i < word && col < cols; ++i, ++col)
                    drawGlyph(img, col, row, cellW, cellH, next(s), t.Foreground);
                ++col;
            }
        }
    } else {
        // The three blocks must touch, since Read looks for blue directly above and below the
        // verdict. Phase 1 gives 4 rows; over a lower block of two rows, Read's ratio of 2 yields
        // phase 1 again.
        const int vr = VerdictRows(PhaseOf(seq));
        fillCells(img, 0, 0, cols, kMarkRows, cellW, cellH, t.Blue);
        fillCells(img, 0, kMarkRows, cols, vr, cellW, cellH, v == Verdict::Ok ? t.Green : t.Red);
        fillCells(img, 0, kMarkRows + vr, cols, kBlueRows, cellW, cellH, t.Blue);
        row = kMarkRows + vr + kBlueRows;
    }
    // The prompt with the cursor after it.
    if (row < rows) {
        const int prompt = std::min(cols - 1, 14);
        // With prompt at 14, glyphs fill columns 0 to 11 and 13, column 12 stays blank and the
        // cursor covers 14.
        for (int col = 0; col < prompt; ++col)
            if (col != prompt - 2) drawGlyph(img, col, row, cellW, cellH, next(s), t.Foreground);
        fillCells(img, prompt, row, 1, 1, cellW, cellH, t.Foreground);
    }
    return img;
}

// Binary PPM: a text header, then three bytes per pixel. A 2 by 1 image takes 11 header bytes plus
// 6.
std::string Ppm(const Image& image) {
    std::string out = fmt::format("P6\n{} {}\n255\n", image.Width, image.Height);
    out.reserve(out.size() + image.Pixels.size() * 3);
    for (const uint32_t p : image.Pixels) {
        out.push_back(char((p >> 16) & 0xff));
        out.push_back(char((p >> 8) & 0xff));
        out.push_back(char(p & 0xff));
    }
    return out;
}

}  // namespace kf::watch
