#pragma once
// The arithmetic of box layouts, apart from any window, so that it can be
// checked on its own.
#include <vector>

namespace kf::ui {

// One child along a box's main direction: its minimum, its maximum (0: none)
// and its share of the spare room (0: none).
struct Slot {
    int min = 0;
    int max = 0;
    int weight = 0;
};

// The sizes of the slots for the available length: every slot gets at least
// its minimum; the rest is shared by weight, never past a slot's maximum (what
// a capped slot cannot take goes to the others).
std::vector<int> distribute(const std::vector<Slot>& slots, int available);

// v logical pixels (96 per inch) at dpi.
int scale(int v, int dpi);
// v physical pixels at dpi in logical pixels.
int unscale(int v, int dpi);

}  // namespace kf::ui
