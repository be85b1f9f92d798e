#include "keys/stop_key.h"

#include <gtest/gtest.h>

namespace kf::keys {
namespace {

// One rule on every platform: only a function key stops a run, since every
// other key may be one the plan types.
TEST(StopKey, OnlyFunctionKeysOfTheTable) {
    const struct {
        const char* name;
        const char* error;  // start of the refusal; empty: accepted
    } cases[] = {
        {"f1", ""},
        {"f9", ""},
        {"f12", ""},
        {"esc", "Esc cannot be the stop key: the plan sends it itself"},
        {"ESC", "Esc cannot be the stop key"},
        {"a", "\"a\" cannot be the stop key: the plan types it itself; use a function key"},
        {"1", "\"1\" cannot be the stop key"},
        {"enter", "\"enter\" cannot be the stop key"},
        {"tab", "\"tab\" cannot be the stop key"},
        {"space", "\"space\" cannot be the stop key"},
        {"shift", "\"shift\" cannot be the stop key"},
        {"F9", "unknown key name \"F9\""},
        {"f13", "unknown key name \"f13\""},
        {"", "unknown key name \"\""},
    };
    for (const auto& c : cases) {
        const auto key = StopKey(c.name);
        SCOPED_TRACE(c.name);
        if (*c.error == 0) {
            ASSERT_TRUE(key) << key.error().message();
            EXPECT_EQ(*key, *Named(c.name));
        } else {
            ASSERT_FALSE(key);
            EXPECT_TRUE(key.error().message().starts_with(c.error)) << key.error().message();
        }
    }
}

TEST(StopKey, FunctionKeysAreF1ToF24) {
    EXPECT_FALSE(IsFunctionKey(0x6F));
    EXPECT_TRUE(IsFunctionKey(0x70));
    EXPECT_TRUE(IsFunctionKey(0x87));
    EXPECT_FALSE(IsFunctionKey(0x88));
}

}  // namespace
}  // namespace kf::keys
