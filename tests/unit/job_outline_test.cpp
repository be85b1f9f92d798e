// A plan of a streamed payload, whose texts are not held: it must count,
// time and show exactly what the plan of the held payload does.
#include <random>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "job/job.h"

namespace kf::job {
namespace {

using namespace std::chrono_literals;

TEST(Outline, CountsTimesAndShowsWhatTheWholePlanDoes) {
    // The fixed seed gives the same 20000 bytes on each run, so a mismatch can be repeated.
    std::mt19937 rng(11);
    std::string noise;
    for (int i = 0; i < 20000; ++i) noise.push_back(char(rng()));
    std::string text;
    // The lines run from 0 to 89 characters and use '!' to 'z', so the text has empty, short and
    // long lines and stays plain ASCII.
    for (int i = 0; i < 300; ++i) text += std::string(size_t(i % 90), char('!' + i % 90)) + "\n";
    // The contents differ mostly in how they end, because the last line feed of a file is not
    // typed and the outline has to leave it out of its counts as well. The slice sizes go down to
    // 1, which makes very many small files.
    const struct Case {
        std::string content;
        int64_t slice;
        bool self;
    } cases[] = {
        {"", 0, false},
        {"\n", 0, false},
        {"\n\n\n", 0, false},
        {"x\n\n", 0, false},
        {"short line\n", 0, false},
        {std::string(64, 'a') + "\n", 0, false},
        {std::string(65, 'a') + "\n", 0, false},
        {std::string(200, 'b'), 0, false},
        {std::string(200, 'b') + "\n\n", 0, false},
        {std::string(100, 'c') + "\n" + std::string(100, 'd') + "\n\n\n", 30, false},
        {text, 0, false},
        {text + "\n\n", 1000, false},
        {noise, 0, false},
        {noise, 0, true},
        {noise, 4096, true},
        {noise, 1, false},
    };
    for (const auto& c : cases) {
        payload::Options o;
        o.RemoteName = "r.b64";
        o.OutputName = "out.bin";
        o.SliceBytes = c.slice;
        o.SelfExtract = c.self;
        const std::string what = fmt::format("{} bytes, slice {}", c.content.size(), c.slice);
        const payload::Result held = payload::Prepare(c.content, o).value();
        const payload::Source src = payload::sourceOf(c.content);
        const payload::Result streamed =
            payload::PrepareStream(src, payload::ScanSource(src).value(), o, nullptr).value();
        for (const bool paste : {false, true}) {
            Request req;
            req.Ready = 3s;
            req.VimPaste = paste;
            // A line gap of its own makes a miscounted line show up in the timeline, even where
            // the number of characters is right.
            req.Delays.LineGap = 7ms;
            req.Payload = &held;
            const auto whole = Build(req).value();
            // The same request is built twice with just the payload pointer changed, so any
            // difference comes from the payload.
            req.Payload = &streamed;
            const auto outline = Build(req).value();
            // The outline may grow with the number of files but not with their lines: one file
            // allows at most 50 steps, although the text above has 300 lines.
            EXPECT_LE(outline.size(), 40 * held.Files.size() + 10) << what;
            EXPECT_EQ(keys::Keystrokes(outline), keys::Keystrokes(whole)) << what;
            EXPECT_EQ(keys::Timeline(outline), keys::Timeline(whole)) << what;
            EXPECT_EQ(keys::Transcript(outline, false), keys::Transcript(whole, false)) << what;
        }
    }
}

TEST(Outline, PayloadStepCountsItsLinesAndCharacters) {
    const keys::Item it =
        keys::PayloadStep(
            {.Charset = "ab\n", .Chars = 50, .Lines = 4, .Gap = 10ms, .LineGap = 100ms})
            .value();
    EXPECT_EQ(it.Keystrokes(), 50);
    // The line gap falls between lines, so four lines have three: 500ms for the characters and
    // 300ms for the gaps make 800ms.
    EXPECT_EQ(keys::TypingTime(it), 50 * 10ms + 3 * 100ms);
}

}  // namespace
}  // namespace kf::job
