#pragma once
// A captured picture of the remote screen, in a form every platform fills.
#include <cstdint>
#include <vector>

namespace kf::watch {

// Pixels row by row from the top left, each 0x00RRGGBB.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;

    uint32_t at(int x, int y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

}  // namespace kf::watch
