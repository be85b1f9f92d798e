// The classifier: finds, in many columns, a blue mark, a block of red or green
// directly below it and a block of blue directly below that; checks that the
// blocks run unbroken across the picture's width; names the phase by the
// heights of the two blocks.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "watch/watch.h"

namespace kf::watch {
namespace {

enum Hue : uint8_t { kNone, kRed, kGreen, kBlue };

// Saturated, not dark pixels by hue. The buckets are wide: themes move green
// to olive (Solarized, hue ~68), blue to teal (Gruvbox, ~182) or violet
// (Dracula, ~265), and a viewer at 8 colours turns Solarized green into
// yellow and its blue into cyan. Green reaches 135 (Dracula) and blue starts
// at 180 (cyan): the split between them lies midway, where the noise of a
// lossy encoding moves neither across. Pale palettes (Nord's green has a
// chroma of 50) stay above the chroma floor; dark saturated backgrounds
// (Solarized dark, hue ~190 at a value of 0.21) stay below the value floor.
Hue classify(int r, int g, int b) {
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int c = mx - mn;
    if (mx < 80 || c < 30 || c * 100 < mx * 15) return kNone;
    double h;
    if (mx == r)
        h = 60.0 * double(g - b) / c;
    else if (mx == g)
        h = 60.0 * (2.0 + double(b - r) / c);
    else
        h = 60.0 * (4.0 + double(r - g) / c);
    if (h < 0) h += 360.0;
    if (h < 30 || h >= 330) return kRed;
    if (h >= 40 && h < 157) return kGreen;
    if (h >= 157 && h < 285) return kBlue;
    return kNone;
}

Hue classifyAt(const Image& img, int x, int y) {
    // A small horizontal average tames the speckle of lossy encodings.
    int r = 0, g = 0, b = 0, n = 0;
    const uint32_t* row = img.Pixels.data() + size_t(y) * size_t(img.Width);
    for (int xx = std::max(0, x - 2); xx <= std::min(img.Width - 1, x + 2); ++xx, ++n) {
        r += int((row[xx] >> 16) & 0xff);
        g += int((row[xx] >> 8) & 0xff);
        b += int(row[xx] & 0xff);
    }
    return classify(r / n, g / n, b / n);
}

struct Run {
    Hue hue;
    int start;
    int len;
};

// One column's sighting of a picture, in image rows.
struct Candidate {
    int column;  // index among the scanned columns
    int x;
    Hue verdict;
    int mark;      // top of the blue mark
    int top;       // top of the verdict block
    int boundary;  // where the verdict block meets the lower blue block
    int bottom;    // end of the lower blue block
};

std::vector<Run> columnRuns(const Image& img, int x) {
    std::vector<Hue> hues(size_t(img.Height));
    for (int y = 0; y < img.Height; ++y) hues[size_t(y)] = classifyAt(img, x, y);
    // A lone pixel that differs from both neighbours takes theirs.
    for (size_t y = 1; y + 1 < hues.size(); ++y)
        if (hues[y - 1] == hues[y + 1] && hues[y] != hues[y - 1]) hues[y] = hues[y - 1];
    std::vector<Run> runs;
    for (int y = 0; y < img.Height; ++y) {
        if (!runs.empty() && runs.back().hue == hues[size_t(y)])
            ++runs.back().len;
        else
            runs.push_back({hues[size_t(y)], y, 1});
    }
    return runs;
}

// True when most pixels of row y around x have this hue: a block, not a stroke
// of text.
bool solidAround(const Image& img, int x, int y, Hue hue) {
    const int reach = std::max(3, img.Width / 200);
    int same = 0, all = 0;
    for (int xx = std::max(0, x - reach); xx <= std::min(img.Width - 1, x + reach); ++xx, ++all)
        if (classifyAt(img, xx, y) == hue) ++same;
    return same * 5 >= all * 4;
}

bool solidBlock(const Image& img, int x, const Run& r) {
    for (int k = 1; k <= 3; ++k)
        if (!solidAround(img, x, r.start + r.len * k / 4, r.hue)) return false;
    return true;
}

// The blocks of a picture follow one another with at most a thin seam of
// blended colour between them. The index of the run after runs[i] beyond such
// a seam, with the seam's height.
std::optional<size_t> nextBlock(const std::vector<Run>& runs, size_t i, int& seam) {
    seam = 0;
    size_t j = i + 1;
    while (j < runs.size() && runs[j].len < 3 && seam + runs[j].len <= 3) seam += runs[j++].len;
    if (j >= runs.size() || runs[j].len < 3) return std::nullopt;
    return j;
}

void columnCandidates(const Image& img, int x, int column, std::vector<Candidate>& out) {
    const std::vector<Run> runs = columnRuns(img, x);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& mark = runs[i];
        if (mark.hue != kBlue) continue;
        int seamTop = 0, seamBottom = 0;
        const auto iv = nextBlock(runs, i, seamTop);
        if (!iv || (runs[*iv].hue != kRed && runs[*iv].hue != kGreen)) continue;
        const Run& v = runs[*iv];
        const auto ib = nextBlock(runs, *iv, seamBottom);
        if (!ib || runs[*ib].hue != kBlue) continue;
        const Run& b = runs[*ib];
        // A blue block cut by the image's edge is not known whole.
        if (b.start + b.len >= img.Height) continue;
        // Seams are split between the blocks they join.
        const Candidate c{column,
                          x,
                          v.hue,
                          mark.start,
                          v.start - seamTop / 2,
                          b.start - (seamBottom + 1) / 2,
                          b.start + b.len};
        const int markHeight = c.top - c.mark, hb = c.bottom - c.boundary;
        // The mark is one row, the lower block two. A mark much thinner than
        // half the lower block means colours bled too far to trust heights.
        if (hb < 6 || c.boundary - c.top < 4 || markHeight * 4 < hb || markHeight * 5 > hb * 4)
            continue;
        if (!solidBlock(img, x, mark) || !solidBlock(img, x, v) || !solidBlock(img, x, b)) continue;
        out.push_back(c);
    }
}

// The phase of a verdict block of height hv over a blue block of height hb, or
// -1 when the ratio lies too near the middle between two phases to be sure.
int phaseOfRatio(double hv, double hb) {
    if (hb <= 0) return -1;
    const double r = hv / hb;
    const double k = std::round(r);
    if (k < 1 || k > kPhases || std::abs(r - k) > 0.38) return -1;
    return int(k) - 1;
}

int median(std::vector<int> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Row y from x0 to x1 is one colour of this hue nearly everywhere, broken at
// most twice (a mouse pointer drawn over it): one block across the width, not
// a row of highlighted words, however a viewer blurs the gaps between them.
bool unbroken(const Image& img, int y, int x0, int x1, Hue hue) {
    const uint32_t* row = img.Pixels.data() + size_t(y) * size_t(img.Width);
    const int n = x1 - x0 + 1;
    int ref[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<int> v;
        for (int x = x0; x <= x1; ++x) v.push_back(int((row[x] >> (16 - 8 * c)) & 0xff));
        std::nth_element(v.begin(), v.begin() + n / 2, v.end());
        ref[c] = v[size_t(n / 2)];
    }
    if (classify(ref[0], ref[1], ref[2]) != hue) return false;
    int same = 0, breaks = 0, miss = 0;
    for (int x = x0; x <= x1; ++x) {
        int far = 0;
        for (int c = 0; c < 3; ++c)
            far = std::max(far, std::abs(int((row[x] >> (16 - 8 * c)) & 0xff) - ref[c]));
        const bool ok = far <= 48;
        same += ok;
        miss = ok ? 0 : miss + 1;
        if (miss == 2) ++breaks;
    }
    return breaks <= 2 && same * 20 >= n * 17;
}

struct Group {
    Hue verdict;
    int boundary;
    std::vector<const Candidate*> members;
};

// Columns that agree on the verdict and on where the blocks meet, largest first.
std::vector<Group> groupCandidates(const std::vector<Candidate>& found) {
    std::vector<Group> groups;
    for (const Candidate& c : found) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.verdict == c.verdict && std::abs(g.boundary - c.boundary) <= 3;
        });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{c.verdict, c.boundary, {}});
        g->members.push_back(&c);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.members.size() > b.members.size();
    });
    return groups;
}

// The most neighbouring scanned columns in the group (one skipped column is
// still neighbouring).
int longestStreak(const Group& g) {
    std::vector<int> cols;
    for (const Candidate* m : g.members) cols.push_back(m->column);
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    int streak = 1, longest = 1;
    for (size_t i = 1; i < cols.size(); ++i) {
        streak = cols[i] - cols[i - 1] <= 2 ? streak + 1 : 1;
        longest = std::max(longest, streak);
    }
    return longest;
}

}  // namespace

Reading Read(const Image& image) {
    if (image.Width < 8 || image.Height < 16 ||
        image.Pixels.size() != size_t(image.Width) * size_t(image.Height))
        return {};
    const int columns = std::min(image.Width / 4, 64);
    std::vector<Candidate> found;
    for (int c = 0; c < columns; ++c)
        columnCandidates(image, int((c + 0.5) * image.Width / columns), c, found);
    if (found.empty()) return {};
    const std::vector<Group> groups = groupCandidates(found);
    const Group& best = groups.front();
    // A picture spans the terminal's width: many neighbouring columns see it.
    if (longestStreak(best) < std::max(4, columns / 8)) return {};
    // Anything else that looks like a picture makes the image ambiguous.
    if (groups.size() > 1 && groups[1].members.size() * 3 > best.members.size()) return {};
    std::vector<int> marks, tops, boundaries, bottoms, xs;
    for (const Candidate* m : best.members) {
        marks.push_back(m->mark);
        tops.push_back(m->top);
        boundaries.push_back(m->boundary);
        bottoms.push_back(m->bottom);
        xs.push_back(m->x);
    }
    const int mark = median(marks), top = median(tops), boundary = median(boundaries);
    const int bottom = median(bottoms);
    const auto [x0, x1] = std::minmax_element(xs.begin(), xs.end());
    if (!unbroken(image, (mark + top) / 2, *x0, *x1, kBlue) ||
        !unbroken(image, (top + boundary) / 2, *x0, *x1, best.verdict) ||
        !unbroken(image, (boundary + bottom) / 2, *x0, *x1, kBlue))
        return {};
    const int phase = phaseOfRatio(boundary - top, bottom - boundary);
    if (phase < 0) return {};
    // Most columns must see that phase on their own.
    size_t agree = 0;
    for (const Candidate* m : best.members)
        if (phaseOfRatio(m->boundary - m->top, m->bottom - m->boundary) == phase) ++agree;
    if (agree * 4 < best.members.size() * 3) return {};
    return {best.verdict == kGreen ? Verdict::Ok : Verdict::Damaged, phase};
}

}  // namespace kf::watch
