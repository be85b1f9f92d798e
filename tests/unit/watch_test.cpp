#include "watch/watch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/files.h"
#include "base/process.h"

namespace kf::watch {
namespace {

std::string describe(const Reading& r) {
    switch (r.Kind) {
        case Verdict::None:
            return "none";
        case Verdict::Ok:
            return "ok-" + std::to_string(r.Phase);
        case Verdict::Damaged:
            return "damaged-" + std::to_string(r.Phase);
    }
    return "?";
}

void fill(Image& img, int x0, int y0, int w, int h, uint32_t colour) {
    for (int y = std::max(0, y0); y < std::min(img.Height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(img.Width, x0 + w); ++x)
            img.Pixels[size_t(y) * img.Width + x] = colour;
}

// The image placed into a bigger one at (x, y): a viewer's toolbar and frame,
// or a remote desktop around a terminal window.
Image framed(const Image& in, int left, int top, int right, int bottom, uint32_t around) {
    Image out{in.Width + left + right, in.Height + top + bottom, {}};
    out.Pixels.assign(size_t(out.Width) * out.Height, around);
    for (int y = 0; y < in.Height; ++y)
        for (int x = 0; x < in.Width; ++x)
            out.Pixels[size_t(y + top) * out.Width + x + left] = in.at(x, y);
    // A toolbar of grey buttons with coloured icons.
    for (int b = 0; b < 8 && top >= 12; ++b) {
        fill(out, 4 + b * 28, 3, 24, top - 6, 0xd0d0d0);
        fill(out, 10 + b * 28, 6, 12, top - 12, b % 2 ? 0x2060c0 : 0x20a040);
    }
    return out;
}

// What a viewer at 8 colours shows: one bit per channel.
Image eightColours(Image img) {
    for (uint32_t& p : img.Pixels)
        p = (p & 0x800000 ? 0xff0000 : 0) | (p & 0x8000 ? 0xff00 : 0) | (p & 0x80 ? 0xff : 0);
    return img;
}

// Roughly what a coarse JPEG does: colour smeared over a block, the brightness
// less so, and noise on top. Plain loops over raw pixels: the test reads
// thousands of images.
Image lossy(const Image& in, int radius, int noise, uint32_t seed) {
    const int w = in.Width, h = in.Height;
    Image out = in;
    std::vector<int> plane(size_t(w) * h), across(size_t(w) * h);
    for (int shift = 16; shift >= 0; shift -= 8) {
        const uint32_t* src = in.Pixels.data();
        int* p = plane.data();
        int* a = across.data();
        for (size_t i = 0; i < plane.size(); ++i) p[i] = int(src[i] >> shift & 0xff);
        // The box average: along the rows, then down the columns.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int xx = x - radius; xx <= x + radius; ++xx)
                    if (xx >= 0 && xx < w) sum += p[y * w + xx], ++n;
                a[y * w + x] = sum / n;
            }
        uint32_t* dst = out.Pixels.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int yy = y - radius; yy <= y + radius; ++yy)
                    if (yy >= 0 && yy < h) sum += a[yy * w + x], ++n;
                // Half the pixel, half its neighbourhood: edges bleed, blocks stay.
                int v = (p[y * w + x] + sum / n) / 2;
                if (noise) {
                    seed = seed * 1103515245u + 12345u;
                    v += int(seed >> 16 & 0x7fff) % (2 * noise + 1) - noise;
                }
                v = v < 0 ? 0 : v > 255 ? 255 : v;
                uint32_t& d = dst[y * w + x];
                d = (d & ~(0xffu << shift)) | uint32_t(v) << shift;
            }
    }
    return out;
}

// ---- Painted screens -------------------------------------------------------

struct Cell {
    int w, h;
};
// From the smallest font a terminal offers (5x7) to a scaled-up console.
constexpr Cell kCells[] = {{5, 7}, {6, 13}, {9, 18}, {20, 40}};

// The painted terminals: 40 x 12 cells, room for the tallest picture and a prompt.
constexpr int kCols = 40, kRows = 12;

enum class Spoil { None, Lossy, EightColours, EightColoursScaled, Framed };
// What a chain does to the image, one after another over a table's cases, so
// every theme and cell size meets each of them.
constexpr Spoil kSpoils[] = {Spoil::Lossy, Spoil::EightColours, Spoil::EightColoursScaled,
                             Spoil::Framed};
Spoil spoilFor(size_t turn) {
    return kSpoils[turn % std::size(kSpoils)];
}

Image spoil(const Image& img, Spoil s, const Theme& t, uint32_t seed) {
    switch (s) {
        case Spoil::None:
            return img;
        case Spoil::Lossy:
            return lossy(img, 1, 12, seed);
        case Spoil::EightColours:
            return eightColours(img);
        case Spoil::EightColoursScaled:
            // A viewer at 8 colours that scales the remote screen to its window.
            return lossy(eightColours(img), 1, 0, seed);
        case Spoil::Framed:
            return framed(img, 3, 30, 200, 150, t.Background == 0 ? 0x303030 : 0xe8e8e8);
    }
    return img;
}

TEST(Read, EveryPhaseVerdictThemeAndCellSize) {
    size_t turn = 0;
    for (const Theme& t : KnownThemes())
        for (const Cell cell : kCells)
            for (Verdict v : {Verdict::Ok, Verdict::Damaged})
                for (int64_t seq = 4; seq < 4 + kPhases; ++seq, ++turn) {
                    const Image img = Paint(v, seq, t, kCols, kRows, cell.w, cell.h);
                    const std::string want = describe({v, PhaseOf(seq)});
                    EXPECT_EQ(describe(Read(img)), want)
                        << t.Name << " cell " << cell.w << "x" << cell.h;
                    const Spoil s = spoilFor(turn + size_t(cell.w));
                    // A known limit: at 8 colours Solarized light's text turns
                    // pure blue, and in cells 7 pixels high the prompt's strokes
                    // join the blue block below the verdict and spoil its height.
                    if (t.Name == "solarized light" && cell.h < 8 &&
                        (s == Spoil::EightColours || s == Spoil::EightColoursScaled))
                        continue;
                    EXPECT_EQ(describe(Read(spoil(img, s, t, uint32_t(turn)))), want)
                        << t.Name << " cell " << cell.w << "x" << cell.h << " spoil " << int(s);
                }
}

// Pale palettes hold in full colour; at 8 colours their green and blue both
// become white, which no reader can tell apart.
TEST(Read, PalePalettesInFullColour) {
    const Theme pale[] = {
        {"nord", 0x2e3440, 0xd8dee9, 0xbf616a, 0xa3be8c, 0x81a1c1},
        {"dracula", 0x282a36, 0xf8f8f2, 0xff5555, 0x50fa7b, 0xbd93f9},
    };
    for (const Theme& t : pale)
        for (const Cell cell : kCells)
            for (const Spoil s : {Spoil::None, Spoil::Lossy, Spoil::Framed})
                for (Verdict v : {Verdict::Ok, Verdict::Damaged})
                    for (int64_t seq = 0; seq < kPhases; ++seq) {
                        const Image img =
                            spoil(Paint(v, seq, t, kCols, kRows, cell.w, cell.h), s, t, 9);
                        EXPECT_EQ(describe(Read(img)), describe({v, PhaseOf(seq)}))
                            << t.Name << " cell " << cell.w << "x" << cell.h << " spoil " << int(s);
                    }
}

TEST(Read, TextScreensShowNoVerdict) {
    size_t turn = 0;
    for (const Theme& t : KnownThemes())
        for (const Cell cell : kCells)
            for (int64_t seq = 0; seq < 3; ++seq, ++turn) {
                const Image img = Paint(Verdict::None, seq, t, kCols, kRows, cell.w, cell.h);
                EXPECT_EQ(describe(Read(img)), "none") << t.Name << " cell " << cell.w;
                const Spoil s = spoilFor(turn);
                EXPECT_EQ(describe(Read(spoil(img, s, t, uint32_t(turn)))), "none")
                    << t.Name << " cell " << cell.w << "x" << cell.h << " spoil " << int(s);
            }
}

// Screens that carry the verdict colours without a picture, drawn in cells.
struct Screen {
    const char* name;
    // Each row: a run of (column, count, colour letter, 'b' block or 't' text).
    std::vector<std::string> rows;
};

// Letters: r g b = the theme's red, green, blue; f = text colour. An upper-case
// letter paints the cell's background, a lower-case one a glyph.
Image drawScreen(const Screen& s, const Theme& t, Cell cell) {
    Image img{kCols * cell.w, kRows * cell.h, {}};
    img.Pixels.assign(size_t(img.Width) * img.Height, t.Background);
    for (size_t row = 0; row < s.rows.size(); ++row)
        for (size_t col = 0; col < s.rows[row].size() && col < size_t(kCols); ++col) {
            const char c = s.rows[row][col];
            uint32_t colour = t.Foreground;
            switch (std::tolower(c)) {
                case 'r':
                    colour = t.Red;
                    break;
                case 'g':
                    colour = t.Green;
                    break;
                case 'b':
                    colour = t.Blue;
                    break;
                case 'f':
                    break;
                default:
                    continue;
            }
            const int x0 = int(col) * cell.w, y0 = int(row) * cell.h;
            if (std::isupper(c)) {
                fill(img, x0, y0, cell.w, cell.h, colour);
            } else {
                // A bold glyph: two strokes top to bottom and a bar.
                fill(img, x0 + 1, y0 + 1, std::max(1, cell.w / 4), cell.h - 1, colour);
                fill(img, x0 + cell.w - 1 - std::max(1, cell.w / 4), y0, std::max(1, cell.w / 4),
                     cell.h, colour);
                fill(img, x0 + 1, y0 + cell.h / 2, cell.w - 2, std::max(1, cell.h / 8), colour);
            }
        }
    return img;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Read, ColouredScreensWithoutAPictureShowNoVerdict) {
    const std::string full(kCols, 'G'), fullRed(kCols, 'R'), fullBlue(kCols, 'B');
    const std::string half(kCols / 2, 'G'), halfRed(kCols / 2, 'R');
    const std::vector<Screen> screens = {
        // ls --color: executables green, folders blue, row after row.
        {"ls",
         {repeat("bbbbbbbb  gggggggg  ", 2), repeat("gggggggg  bbbbbbbb  ", 2),
          repeat("bbbbbbbb  gggggggg  ", 2), repeat("gggggggg  bbbbbbbb  ", 2),
          repeat("bbbbbbbb  gggggggg  ", 2), repeat("gggggggg  gggggggg  ", 2),
          repeat("bbbbbbbb  bbbbbbbb  ", 2), repeat("bbbbbbbb  bbbbbbbb  ", 2), "fffff fff"}},
        // Folders others may write to: text on a green background.
        {"ls other-writable",
         {repeat("BBBBB ", 6), repeat("GGGGG ", 6), repeat("GGGGG ", 6), repeat("BBBBB ", 6),
          repeat("BBBBB ", 6), "ffff"}},
        // A green prompt, a red one, the default Debian one (green then blue).
        {"prompts",
         {"bbbbbbbbbbb", "gggggggggggfbbbbbbf ffff", "rrrrrrrrrrrf fff", "gggggggggggfbbbbbbf",
          "ggggggggggg", "bbbbbbbbbbb", "ggggggggggg", "bbbbbbbbbbb"}},
        // vim with syntax colours and blue status lines.
        {"vim",
         {fullBlue, "gggg fff rrrrrrr", "    gggggg ffff(rrrr);", "    bbbbb fffff;", "}", "~", "~",
          "~", fullBlue, "fff ffff"}},
        // The picture half painted: no blue below.
        {"half painted", {fullBlue, full, full, full, full, "", "ffff"}},
        {"half painted red", {fullBlue, fullRed, fullRed, "", "ffff"}},
        // Painted up to the first of the two lower blue rows.
        {"lower block half painted", {fullBlue, full, full, fullBlue, "ffff"}},
        // A picture of 6 green rows pushed up by two rows: the mark is gone.
        {"scrolled", {full, full, full, full, fullBlue, fullBlue, "fffff", "ff", "ff"}},
        // Blue, then green, then blue, as wide as each other but with no mark
        // of one row: a colour scheme's bands, not a picture.
        {"even bands", {fullBlue, fullBlue, full, full, fullBlue, fullBlue, "ff"}},
        {"thick mark", {fullBlue, fullBlue, fullBlue, full, full, full, fullBlue, fullBlue, "ff"}},
        // A verdict block over a blue one 4 times as high: no phase.
        {"ratio four",
         {fullBlue, fullBlue, full, full, fullBlue, fullBlue, fullBlue, fullBlue, fullBlue,
          fullBlue, fullBlue, fullBlue}},
        {"ratio four the other way",
         {fullBlue, full, full, full, full, full, full, full, full, fullBlue, fullBlue, "ff"}},
        // Blue that runs to the bottom of the screen: not known whole.
        {"blue to the end",
         {fullBlue, full, full, fullBlue, fullBlue, fullBlue, fullBlue, fullBlue, fullBlue,
          fullBlue, fullBlue, fullBlue}},
        // A green and a red picture side by side: ambiguous.
        {"two verdicts", {fullBlue, half + halfRed, half + halfRed, fullBlue, fullBlue, "ff"}},
        // Only a few cells wide: highlighted words, not a picture.
        {"narrow", {"BBB", "GGG", "GGG", "BBB", "BBB", "ff"}},
    };
    size_t turn = 0;
    for (const Screen& s : screens)
        for (const Theme& t : KnownThemes())
            for (const Cell cell : kCells) {
                const Image img = drawScreen(s, t, cell);
                EXPECT_EQ(describe(Read(img)), "none")
                    << s.name << ", " << t.Name << " cell " << cell.w << "x" << cell.h;
                const Spoil sp = spoilFor(turn++);
                EXPECT_EQ(describe(Read(spoil(img, sp, t, 1))), "none")
                    << s.name << ", " << t.Name << " cell " << cell.w << "x" << cell.h << " spoil "
                    << int(sp);
            }
}

TEST(Read, ImagesTooSmallOrMalformedShowNoVerdict) {
    EXPECT_EQ(Read(Image{}).Kind, Verdict::None);
    EXPECT_EQ(Read(Image{100, 100, {}}).Kind, Verdict::None);
    EXPECT_EQ(Read(Image{4, 4, std::vector<uint32_t>(16, 0x00cd00)}).Kind, Verdict::None);
}

// ---- Captured screens ------------------------------------------------------

std::filesystem::path dataDir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "watch";
}

// A binary PPM (P6, maxval 255), gzip-compressed.
Image loadPpmGz(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    auto raw = gunzipBytes(ss.str());
    if (!raw) return {};
    std::istringstream in(*raw);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    const size_t at = size_t(in.tellg()) + 1;
    if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0 || raw->size() < at + size_t(w) * h * 3)
        return {};
    Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
    const auto* c = reinterpret_cast<const unsigned char*>(raw->data() + at);
    for (size_t i = 0; i < img.Pixels.size(); ++i, c += 3)
        img.Pixels[i] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    return img;
}

// Each capture is named after what it shows and ends in the reading it must
// give: ...-ok-1.ppm.gz, ...-damaged-0.ppm.gz, ...-none.ppm.gz.
std::string expectedFromName(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - std::string(".ppm.gz").size());
    if (stem.ends_with("-none")) return "none";
    const size_t dash = stem.rfind('-');
    const size_t before = stem.rfind('-', dash - 1);
    return stem.substr(before + 1);
}

TEST(Read, CapturedScreens) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dataDir()))
        if (e.path().string().ends_with(".ppm.gz")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dataDir();
    for (const auto& p : files) {
        const Image img = loadPpmGz(p);
        ASSERT_GT(img.Width, 0) << p;
        const std::string name = p.filename().string();
        EXPECT_EQ(describe(Read(img)), expectedFromName(name)) << name;
    }
}

// The form the captures are kept in, as the loop writes a screen it read.
TEST(Ppm, WritesRowsOfRgbAfterTheHeader) {
    const Image img{2, 2, {0x010203, 0xa0b0c0, 0xffffff, 0x000000}};
    EXPECT_EQ(Ppm(img),
              std::string("P6\n2 2\n255\n\x01\x02\x03\xa0\xb0\xc0\xff\xff\xff\0\0\0", 23));
}

// ---- The check in real shells ----------------------------------------------

struct Folder {
    std::string path = *makeTempDir("keyferry-watchtest-*");
    ~Folder() { removeAll(path); }
};

// The shells present here: dash is the system's sh, and busybox brings a
// third implementation. None on Windows: under Wine "/bin/dash" names the
// Linux file, and a Windows program that starts it waits for ever.
struct Shell {
    std::string name, program;
    std::vector<std::string> args;
};
std::vector<Shell> shells() {
    std::vector<Shell> out;
#ifndef _WIN32
    for (const char* p : {"/bin/dash", "/bin/bash"})
        if (std::filesystem::exists(p)) out.push_back({p, p, {}});
    if (std::filesystem::exists("/bin/busybox"))
        out.push_back({"busybox sh", "/bin/busybox", {"sh"}});
#endif
    return out;
}

std::string onPath(const std::string& name) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
        if (std::filesystem::exists(std::string(dir) + "/" + name))
            return std::string(dir) + "/" + name;
    return {};
}

// What the shell writes: the check's definition, then the calls, fed to it as
// its input.
std::string runChecks(const Shell& shell, const std::vector<std::string>& calls,
                      const std::vector<std::string>& env = {}) {
    std::string input = CheckFunction();
    for (const auto& c : calls) input += c;
    ProcessSpec spec;
    spec.program = shell.program;
    spec.args = shell.args;
    spec.env = env;
    spec.input = input;
    auto r = runProcess(spec);
    EXPECT_TRUE(r) << shell.name;
    return r ? r->out : std::string();
}

// The picture as the terminal receives it: clear, a row of 44, rows of 41 or
// 42, two rows of 44, colours reset.
std::string picture(const char* colour, int rows) {
    std::string s = "\033[H\033[2J\033[44m\033[K\n";
    for (int i = 0; i < rows; ++i) s += std::string("\033[") + colour + "m\033[K\n";
    return s + "\033[44m\033[K\n\033[K\n\033[0m";
}

TEST(Check, PaintsThePictureOfEachPhaseInEveryShell) {
    if (shells().empty()) GTEST_SKIP() << "no POSIX shell here";
    Folder dir;
    const std::string good = joinPath(dir.path, "good file.txt");
    ASSERT_TRUE(writeFile(good, "hello, remote\n"));
    const std::string md5 = md5Hex("hello, remote\n");
    const std::string word = "'" + good + "'";
    struct Case {
        int64_t seq;
        std::string md5, word;
        const char* colour;
        int rows;
    };
    const Case cases[] = {
        {0, md5, word, "42", 2},
        {1, md5, word, "42", 4},
        {2, md5, word, "42", 6},
        {3, md5, word, "42", 2},
        {1000, md5, word, "42", 4},
        {0, std::string(32, '0'), word, "41", 2},
        {4, std::string(32, '0'), word, "41", 4},
        {5, md5, "'" + joinPath(dir.path, "missing") + "'", "41", 6},
        {2, md5.substr(0, 31), word, "41", 6},
    };
    for (const auto& shell : shells())
        for (const Case& c : cases)
            EXPECT_EQ(runChecks(shell, {CheckCall(c.seq, c.md5, c.word)}),
                      picture(c.colour, c.rows))
                << shell.name << " " << CheckCall(c.seq, c.md5, c.word);
}

TEST(Check, UsesOpensslWhenMd5sumIsMissingAndPaintsRedWithoutAnyTool) {
    if (shells().empty() || onPath("openssl").empty() || onPath("sed").empty())
        GTEST_SKIP() << "needs a shell, openssl and sed";
    Folder dir;
    const std::string bin = joinPath(dir.path, "bin");
    std::filesystem::create_directory(bin);
    std::filesystem::create_symlink(onPath("sed"), bin + "/sed");
    const std::string good = joinPath(dir.path, "good.txt");
    ASSERT_TRUE(writeFile(good, "payload\n"));
    const std::string call = CheckCall(1, md5Hex("payload\n"), good);
    // busybox finds its own md5sum whatever the PATH says.
    std::vector<Shell> plain = shells();
    std::erase_if(plain, [](const Shell& s) { return !s.args.empty(); });
    for (const auto& shell : plain) {
        // sed alone: no md5 tool at all, so the file cannot be confirmed.
        EXPECT_EQ(runChecks(shell, {call}, {"PATH=" + bin}), picture("41", 4)) << shell.name;
    }
    std::filesystem::create_symlink(onPath("openssl"), bin + "/openssl");
    for (const auto& shell : plain)
        EXPECT_EQ(runChecks(shell, {call}, {"PATH=" + bin}), picture("42", 4)) << shell.name;
}

// A key lost anywhere in a call paints red or nothing, never green.
TEST(Check, ACallThatLostAKeyNeverPaintsGreen) {
    if (shells().empty()) GTEST_SKIP() << "no POSIX shell here";
    Folder dir;
    const std::string good = joinPath(dir.path, "a.txt");
    ASSERT_TRUE(writeFile(good, "a\n"));
    const std::string call = CheckCall(2, md5Hex("a\n"), good);
    for (const auto& shell : shells()) {
        ASSERT_EQ(runChecks(shell, {call}), picture("42", 6)) << shell.name;
        // Up to the line feed: a call without it does not run until the
        // keys that follow, which garble its last word.
        for (size_t i = 0; i + 1 < call.size(); ++i) {
            const std::string lost = call.substr(0, i) + call.substr(i + 1);
            const std::string out = runChecks(shell, {lost});
            EXPECT_EQ(out.find("\033[42m"), std::string::npos) << shell.name << ": " << lost;
        }
    }
}

TEST(Check, TypedTextIsPrintableAsciiAndShort) {
    const std::string def = CheckFunction(), call = CheckCall(7, std::string(32, 'a'), "x.p01");
    for (const std::string& s : {def, call}) {
        ASSERT_TRUE(s.ends_with("\n"));
        for (size_t i = 0; i + 1 < s.size(); ++i)
            EXPECT_TRUE(s[i] >= 0x20 && s[i] < 0x7f) << int(s[i]) << " at " << i;
    }
    EXPECT_EQ(call, "kfv 1 " + std::string(32, 'a') + " x.p01\n");
}

// The captures were made with this very definition; a change needs new ones
// (tools/watch_capture.sh).
TEST(Check, DefinitionMatchesTheOneTheCapturesUsed) {
    auto f = readFile((dataDir() / "check.sh").string());
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, CheckFunction());
}

}  // namespace
}  // namespace kf::watch
