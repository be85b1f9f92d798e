/*
 * Checks the layout arithmetic with plain numbers, so no window or display is needed. The first
 * test runs a table of slot lists through distribute(), the second pins scale() and unscale() at
 * several dpi values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/layout.h"

namespace kf::ui {
namespace {

TEST(Layout, DistributesSpareRoomByWeight) {
    const struct {
        const char* name;
        // A slot reads minimum, maximum, weight, and a maximum of 0 sets no cap.
        std::vector<Slot> slots;
        int available;
        std::vector<int> want;
    } cases[] = {
        {"no room: minimums", {{10, 0, 1}, {20, 0, 1}}, 5, {10, 20}},
        {"nobody grows", {{10, 0, 0}, {20, 0, 0}}, 100, {10, 20}},
        {"equal weights", {{10, 0, 1}, {10, 0, 1}}, 100, {50, 50}},
        {"weights 1 and 3", {{0, 0, 1}, {0, 0, 3}}, 100, {25, 75}},
        {"fixed beside a spacer", {{70, 0, 0}, {0, 0, 1}, {130, 0, 0}}, 400, {70, 200, 130}},
        {"capped slot gives its rest away", {{110, 200, 1}, {100, 0, 1}}, 600, {200, 400}},
        {"cap already reached", {{200, 200, 1}, {100, 0, 1}}, 400, {200, 200}},
        {"rounding rest to the last", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, 10, {3, 3, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(distribute(c.slots, c.available), c.want) << c.name;
}

TEST(Layout, ScalesLogicalPixels) {
    EXPECT_EQ(scale(460, 96), 460);
    EXPECT_EQ(scale(460, 144), 690);
    // 10 * 120 / 96 is 12.5, so a half rounds up here.
    EXPECT_EQ(scale(10, 120), 13);
    EXPECT_EQ(unscale(690, 144), 460);
    EXPECT_EQ(unscale(1920, 96), 1920);
    EXPECT_EQ(scale(-484, 144), -726);
}

}  // namespace
}  // namespace kf::ui
