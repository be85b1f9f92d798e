// Errors, %q quoting, durations and small text helpers.
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"

namespace kf {
namespace {

using namespace std::chrono_literals;

const Error ErrTest = Error::sentinel("test sentinel");

TEST(Error, SentinelsSurviveWrapping) {
    // The text given to wrap is the whole new message and the sentinel's own text is not added to
    // it, so the outer message holds "test sentinel" once.
    Error inner = Error::wrap(ErrTest, "typing: test sentinel");
    Error outer = wrapf(inner, "job failed: {}", inner.message());
    EXPECT_EQ(outer.message(), "job failed: typing: test sentinel");
    EXPECT_TRUE(is(outer, ErrTest));
    EXPECT_FALSE(is(Error("test sentinel"), ErrTest));  // same text, other identity
    // A second sentinel with the same text is another identity too, so code has to compare with
    // the one shared object and not make its own.
    EXPECT_FALSE(is(outer, Error::sentinel("test sentinel")));
}

TEST(Quote, GoEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a b", R"("a b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
        {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff", R"("\xff")"},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xe2\x80\x8b", R"("\u200b")"},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want);
}

TEST(Duration, TextLikeGo) {
    // Below one second a single smaller unit is used. From a minute on, zero parts in the middle
    // and at the end stay, so 1h + 5s reads 1h0m5s and two minutes read 2m0s.
    const std::pair<Duration, std::string> cases[] = {
        {0ns, "0s"},    {1ns, "1ns"},     {1100ns, "1.1\xc2\xb5s"}, {500us, "500\xc2\xb5s"},
        {15ms, "15ms"}, {1500ms, "1.5s"}, {2min, "2m0s"},           {1h + 5s, "1h0m5s"},
        {-1s, "-1s"},   {450ms, "450ms"}, {61s + 10ms, "1m1.01s"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(durationText(d), want);
}

TEST(Duration, ParseAcceptsGoSyntax) {
    // Zero is the one number accepted here without a unit. Digits may be missing on one side of
    // the point, as in .5s and 1.s, but not on both, which the error table below covers with .s.
    const std::pair<std::string, Duration> cases[] = {
        {"300ms", 300ms},
        {"1.5s", 1500ms},
        {"2m", 2min},
        {"1h2m3.5s", 1h + 2min + 3500ms},
        {"-1s", -1s},
        {"0", 0ns},
        {"+5s", 5s},
        {"500us", 500us},
        {"500\xc2\xb5s", 500us},
        {".5s", 500ms},
        {"1.s", 1s},
        {"12ms", 12ms},
    };
    for (const auto& [in, want] : cases) {
        auto d = parseDuration(in);
        ASSERT_TRUE(d) << in;
        EXPECT_EQ(*d, want) << in;
    }
}

TEST(Duration, ParseErrors) {
    // 3000000h is well formed but too large: it is about 1.08e19 nanoseconds and a signed 64-bit
    // count ends near 9.22e18, so it is refused instead of wrapping round.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"(time: invalid duration "")"},
        {"1", R"(time: missing unit in duration "1")"},
        {"1x", R"(time: unknown unit "x" in duration "1x")"},
        {"s", R"(time: invalid duration "s")"},
        {".s", R"(time: invalid duration ".s")"},
        {"3000000h", R"(time: invalid duration "3000000h")"},
    };
    for (const auto& [in, msg] : cases) {
        auto d = parseDuration(in);
        ASSERT_FALSE(d) << in;
        EXPECT_EQ(d.error().message(), msg);
    }
}

TEST(Text, TrimFoldSplitJoin) {
    EXPECT_EQ(trimSpace(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimSpace("   "), "");
    EXPECT_TRUE(equalFold("D41D8cd9", "d41d8CD9"));
    EXPECT_FALSE(equalFold("abc", "abcd"));
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    // firstLine passes over lines of white space alone and trims the one it returns; with nothing
    // but blank lines the result is empty.
    EXPECT_EQ(firstLine("\n  \n  x y \nz"), "x y");
    EXPECT_EQ(firstLine("\r\n\t\n"), "");
    EXPECT_EQ(validUtf8("ok\xff!"), "ok\xef\xbf\xbd!");
}

}  // namespace
}  // namespace kf
