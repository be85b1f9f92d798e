// The classifier: finds a full-width block of red or green directly above a
// block of blue, in several columns, and names the phase by their heights.
#include <algorithm>
#include <cmath>
#include <vector>

#include "watch/watch.h"

namespace kf::watch {
namespace {

enum Hue : uint8_t { kNone, kRed, kGreen, kBlue };

// Saturated, not dark pixels by hue. The buckets are wide: themes move green
// to olive (Solarized, hue ~68) and a viewer at 8 colours turns that into
// yellow and Solarized blue into cyan. Dark saturated backgrounds (Solarized
// dark, hue ~190 at a value of 0.21) stay below the value floor.
Hue classify(int r, int g, int b) {
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int c = mx - mn;
    if (mx < 80 || c < 40 || c * 100 < mx * 22) return kNone;
    double h;
    if (mx == r)
        h = 60.0 * double(g - b) / c;
    else if (mx == g)
        h = 60.0 * (2.0 + double(b - r) / c);
    else
        h = 60.0 * (4.0 + double(r - g) / c);
    if (h < 0) h += 360.0;
    if (h < 30 || h >= 330) return kRed;
    if (h >= 40 && h < 165) return kGreen;
    if (h >= 170 && h < 270) return kBlue;
    return kNone;
}

Hue classifyAt(const Image& img, int x, int y) {
    // A small horizontal average tames the speckle of lossy encodings.
    int r = 0, g = 0, b = 0, n = 0;
    for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx;
        if (xx < 0 || xx >= img.Width) continue;
        const uint32_t p = img.at(xx, y);
        r += int((p >> 16) & 0xff);
        g += int((p >> 8) & 0xff);
        b += int(p & 0xff);
        ++n;
    }
    return classify(r / n, g / n, b / n);
}

struct Run {
    Hue hue;
    int start;
    int len;
};

// One column's candidate: a verdict block directly above a blue block.
struct Candidate {
    int column;  // index among the scanned columns
    Hue verdict;
    int top, boundary, bottom;  // verdict block top, the boundary, blue block end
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

bool solidBlock(const Image& img, int x, int start, int len, Hue hue) {
    for (int k = 1; k <= 3; ++k)
        if (!solidAround(img, x, start + len * k / 4, hue)) return false;
    return true;
}

void columnCandidates(const Image& img, int x, int column, std::vector<Candidate>& out) {
    const std::vector<Run> runs = columnRuns(img, x);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& v = runs[i];
        if (v.hue != kRed && v.hue != kGreen) continue;
        // Between the blocks only a thin seam of blended colour.
        size_t j = i + 1;
        int seam = 0;
        while (j < runs.size() && runs[j].hue != kBlue && runs[j].hue != v.hue && seam < 8)
            seam += runs[j++].len;
        if (j >= runs.size() || runs[j].hue != kBlue) continue;
        const Run& b = runs[j];
        if (seam > std::max(2, std::min(v.len, b.len) / 4)) continue;
        // A blue block cut by the image's edge is not known whole.
        if (b.start + b.len >= img.Height) continue;
        if (b.len < 6 || v.len < 4) continue;
        if (!solidBlock(img, x, v.start, v.len, v.hue) ||
            !solidBlock(img, x, b.start, b.len, kBlue))
            continue;
        out.push_back({column, v.hue, v.start, (v.start + v.len + b.start) / 2, b.start + b.len});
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

double median(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

Reading Read(const Image& image) {
    if (image.Width < 8 || image.Height < 16 ||
        image.Pixels.size() != size_t(image.Width) * size_t(image.Height))
        return {};
    const int columns = std::min(image.Width / 4, 64);
    std::vector<Candidate> found;
    for (int c = 0; c < columns; ++c) {
        const int x = int((c + 0.5) * image.Width / columns);
        columnCandidates(image, x, c, found);
    }
    if (found.empty()) return {};
    // Group the columns that agree on the verdict and on where the blocks meet.
    struct Group {
        Hue verdict;
        int boundary;
        std::vector<const Candidate*> members;
    };
    std::vector<Group> groups;
    for (const Candidate& c : found) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.verdict == c.verdict && std::abs(g.boundary - c.boundary) <= 3;
        });
        if (g == groups.end()) groups.push_back({c.verdict, c.boundary, {}}), g = groups.end() - 1;
        g->members.push_back(&c);
    }
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return a.members.size() > b.members.size(); });
    const Group& best = groups.front();
    // A picture spans the terminal's width: many neighbouring columns see it.
    std::vector<int> cols;
    for (const Candidate* m : best.members) cols.push_back(m->column);
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    int streak = 1, longest = 1;
    for (size_t i = 1; i < cols.size(); ++i) {
        streak = cols[i] - cols[i - 1] <= 2 ? streak + 1 : 1;
        longest = std::max(longest, streak);
    }
    if (longest < std::max(4, columns / 8)) return {};
    // Anything else that looks like a picture makes the image ambiguous.
    if (groups.size() > 1 && groups[1].members.size() * 3 > best.members.size()) return {};
    std::vector<int> hv, hb;
    for (const Candidate* m : best.members) {
        hv.push_back(m->boundary - m->top);
        hb.push_back(m->bottom - m->boundary);
    }
    const int phase = phaseOfRatio(median(hv), median(hb));
    if (phase < 0) return {};
    // Most columns must see that phase on their own.
    size_t agree = 0;
    for (const Candidate* m : best.members)
        if (phaseOfRatio(m->boundary - m->top, m->bottom - m->boundary) == phase) ++agree;
    if (agree * 4 < best.members.size() * 3) return {};
    return {best.verdict == kGreen ? Verdict::Ok : Verdict::Damaged, phase};
}

}  // namespace kf::watch
