/*
 * Shares a box's length among its children and converts between logical and physical pixels. It is
 * pure arithmetic without state; sizes go in and out as plain integers, and the unit is the
 * caller's choice.
 */
#include "ui/layout.h"

#include <algorithm>

namespace kf::ui {

std::vector<int> distribute(const std::vector<Slot>& slots, int available) {
    std::vector<int> sizes;
    long used = 0;
    for (const Slot& s : slots) {
        sizes.push_back(s.min);
        used += s.min;
    }
    long extra = available - used;
    std::vector<size_t> open;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].weight > 0 && (slots[i].max == 0 || sizes[i] < slots[i].max))
            open.push_back(i);
    // Each round shares the rest among the slots still below their maximum. With minimum 10 and
    // weight 1 for both, a maximum of 15 on the second and 40 available, round one gives 20 and
    // 15, and round two adds the last 5 to the first. If the minima exceed the length, no round
    // runs.
    while (extra > 0 && !open.empty()) {
        long weights = 0;
        for (size_t i : open) weights += slots[i].weight;
        long handed = 0;
        std::vector<size_t> still;
        for (size_t k = 0; k < open.size(); ++k) {
            const size_t i = open[k];
            long share = extra * slots[i].weight / weights;
            if (k + 1 == open.size()) share = extra - handed;  // rounding rest to the last
            if (slots[i].max > 0 && sizes[i] + share >= slots[i].max) {
                share = slots[i].max - sizes[i];
            } else {
                still.push_back(i);
            }
            sizes[i] += int(share);
            handed += share;
        }
        extra -= handed;
        if (still.size() == open.size()) break;  // nobody was capped: all handed out
        open = std::move(still);
    }
    return sizes;
}

int scale(int v, int dpi) {
    // Halves round away from zero, alike on both sides: at 144 DPI, 5 becomes 8 and -5 becomes -8.
    const long long p = (long long)v * dpi;
    return int(p >= 0 ? (p + 48) / 96 : -((-p + 48) / 96));
}

int unscale(int v, int dpi) {
    if (dpi <= 0) return v;
    const long long p = (long long)v * 96;
    return int(p >= 0 ? (p + dpi / 2) / dpi : -((-p + dpi / 2) / dpi));
}

}  // namespace kf::ui
