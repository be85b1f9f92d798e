/*
 * Checks the two text shapers with tables of input, limit and expected output. Both squeeze runs
 * of white space into one space; Wrap then breaks the text between words into lines, while Clip
 * keeps a single line and ends it with three dots when it is too long. Limits count bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "uitext/uitext.h"

namespace kf::uitext {
namespace {

struct WrapCase {
    const char* name;
    std::string text;
    // The line feed is not counted. With 3 raised to 8, "aaa bbb" takes 7 bytes and adding " ccc"
    // would make 11, so the third word moves down.
    int width;
    std::string want;
};

TEST(Wrap, FillsWordsIntoLines) {
    const WrapCase cases[] = {
        {"breaks are not kept", "a  b\n\nc", 64, "a b c"},
        {"seven words at ten", "one two three four five six seven", 10,
         "one two\nthree four\nfive six\nseven"},
        {"long word alone", "x " + std::string(100, 'w') + " y", 20,
         "x\n" + std::string(100, 'w') + "\ny"},
        {"width below eight counts as eight", "aaa bbb ccc", 3, "aaa bbb\nccc"},
        {"exact fit stays on the line", "abcd efghi", 10, "abcd efghi"},
        {"one byte over moves the word", "abcd efghij", 10, "abcd\nefghij"},
        {"blank text", " \t\r\n ", 20, ""},
        {"empty text", "", 20, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.name;
}

struct ClipCase {
    const char* name;
    std::string text;
    // The dots count towards the limit: at 46, at most 43 bytes of text remain. The first case
    // keeps 42 bytes, up to a word's end, and comes to 45.
    int max;
    std::string want;
};

TEST(Clip, ShortensAtABoundary) {
    const std::string t46(46, 'a');
    const ClipCase cases[] = {
        {"long file name cut after the name",
         "Uploading report_2024_final_version.tar.gz  -  stop key F9", 46,
         "Uploading report_2024_final_version.tar.gz..."},
        {"short title only collapses", "Uploading a.txt  -  stop key F9", 46,
         "Uploading a.txt - stop key F9"},
        {"46 bytes unchanged", t46, 46, t46},
        {"47 bytes without boundary cut at max-3", t46 + "b", 46, std::string(43, 'a') + "..."},
        {"max below eight keeps everything", "  one   two three four  ", 7, "one two three four"},
        {"boundary in the first half is not used", "ab " + std::string(40, 'c'), 20,
         "ab " + std::string(14, 'c') + "..."},
        {"trailing punctuation removed", "aaaaaaaaaa, - bbbbbbbbbbbbbbbbbbbb", 20, "aaaaaaaaaa..."},
        {"waiting text fits", "Waiting for the VNC viewer...", 46, "Waiting for the VNC viewer..."},
    };
    for (const auto& c : cases) {
        const std::string got = Clip(c.text, c.max);
        EXPECT_EQ(got, c.want) << c.name;
        // Below eight Clip doesn't shorten, so the result may exceed the limit, as 18 bytes do at
        // a limit of 7.
        if (c.max >= 8) {
            EXPECT_LE(got.size(), size_t(c.max)) << c.name;
        }
    }
}

}  // namespace
}  // namespace kf::uitext
