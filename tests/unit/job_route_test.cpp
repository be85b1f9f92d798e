/*
 * Checks how a file is given its route, as plain text or as base64, and what is reported about the
 * choice. PrepareRouted gets a function that prepares the content for a route, counts the
 * keystrokes of the plan built from it and returns payload, plan and costs; keystrokesOf builds
 * the same plan again to compare. Both counts have to start from shape(), because a switch set in
 * one and not in the other would change the number of keys. Other tests cover the option words,
 * the hint about a cheaper route and the refusals of payload::Prepare.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "job/route.h"
#include "support/licence.h"

namespace kf::job {
namespace {

using namespace std::chrono_literals;
using payload::Mode;

using test::licence;

// The payload is left unset: PrepareRouted is given this request without one, and keystrokesOf
// fills it in. Ctrl+C and the paste switch are on, so their keys are part of the totals compared.
Request shape() {
    Request r;
    r.Ready = 3s;
    r.SendCtrlC = true;
    r.VimPaste = true;
    r.Delays = DefaultDelays();
    return r;
}

// Prepares content the way the programs do: the route forced, a name per route.
PrepareOn preparer(const std::string& content, payload::Compression c, bool selfExtract) {
    // The content is captured by value, so the returned function does not depend on the caller's
    // string. The second argument is ignored, as each result here holds its whole payload.
    return [content, c, selfExtract](Mode m, bool) {
        payload::Options o;
        o.RemoteName = m == Mode::Text ? "f.txt" : "f.sh";
        o.OutputName = "f";
        o.Compress = c;
        o.SelfExtract = selfExtract;
        o.Route = m;
        return payload::Prepare(content, o);
    };
}

int64_t keystrokesOf(const payload::Result& p) {
    Request r = shape();
    r.Payload = &p;
    auto plan = Build(r);
    EXPECT_TRUE(plan) << plan.error().message();
    // The -1 can't equal a real count, so a plan that failed to build also fails the comparison in
    // the caller.
    return plan ? keys::Keystrokes(*plan) : -1;
}

// Case is ignored and an empty word means auto, but nothing is trimmed or completed: " auto" and
// "few" are refused.
TEST(Route, WordsAreReadLikeTheCompressWords) {
    const struct {
        const char* word;
        std::optional<Route> want;
    } cases[] = {
        {"", Route::Auto},       {"auto", Route::Auto},     {"AUTO", Route::Auto},
        {"text", Route::Text},   {"Base64", Route::Base64}, {"fewest", Route::Fewest},
        {" auto", std::nullopt}, {"gzip", std::nullopt},    {"base-64", std::nullopt},
        {"few", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RouteOf(c.word), c.want) << '"' << c.word << '"';
        // Each accepted word also goes through RouteName and back, so the name written for a route
        // has to be one that RouteOf reads.
        if (c.want) {
            EXPECT_EQ(RouteOf(RouteName(*c.want)), c.want);
        }
    }
}

// The compress words follow the same reading rules and have synonyms: yes and on stand for always,
// no and off for never.
TEST(Route, CompressWords) {
    const struct {
        const char* word;
        std::optional<payload::Compression> want;
    } cases[] = {
        {"", payload::CompressAuto},
        {"Auto", payload::CompressAuto},
        {"always", payload::CompressAlways},
        {"YES", payload::CompressAlways},
        {"on", payload::CompressAlways},
        {"never", payload::CompressNever},
        {"No", payload::CompressNever},
        {"off", payload::CompressNever},
        {" auto", std::nullopt},
        {"gzip", std::nullopt},
        {"maybe", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CompressionOf(c.word), c.want) << '"' << c.word << '"';
}

TEST(Route, ChoiceByFileAndAsk) {
    // The two texts pull "fewest" in opposite directions. The long one shrinks enough for gzip +
    // base64 to win, while for the three bytes of "hi\n" the gzip header and trailer alone are 18
    // bytes.
    const std::string text = licence(), shortText = "hi\n";
    // The literal is split after \x7f because E is a hex digit and would be read into the escape.
    // The length of 10 is given because the string ends in three zero bytes, where the usual
    // constructor would stop at the first.
    const std::string binary = std::string(
                                   "\x7f"
                                   "ELF\x02\x01\x01\0\0\0",
                                   10) +
                               licence();
    const struct {
        const char* name;
        // A reference to one of the three strings above, which therefore have to outlive the
        // table.
        const std::string& content;
        RouteAsk ask;
        std::string error;  // the start of the refusal, or empty
        Mode mode = Mode::Text;
        std::string codec = {};
        // For the binary cases this stays false: text can't carry them, so there is no second
        // route to weigh.
        bool other = false;       // the other route is counted
        std::string note = {};    // the start of the first note, or empty for none about the route
        // The -plain case turns this off, since a bare base64 file has no script around it to
        // restore itself.
        bool selfExtract = true;  // asked of the base64 route
    } cases[] = {
        {"text, auto", text, {}, "", Mode::Text, "text", true},
        {"text, text", text, {Route::Text}, "", Mode::Text, "text", true},
        {"text, base64", text, {Route::Base64}, "", Mode::Base64, "base64+gzip", true},
        {"text, fewest",
         text,
         {Route::Fewest},
         "",
         Mode::Base64,
         "base64+gzip",
         true,
         "route \"fewest\": gzip + base64 takes "},
        {"short text, fewest",
         shortText,
         {Route::Fewest},
         "",
         Mode::Text,
         "text",
         true,
         "route \"fewest\": the text as it stands takes "},
        {"text, compress always",
         text,
         {Route::Auto, payload::CompressAlways},
         "",
         Mode::Base64,
         "base64+gzip",
         true,
         "compress is \"always\", so this text file is sent as gzip + base64"},
        {"short text, compress always",
         shortText,
         {Route::Auto, payload::CompressAlways},
         "",
         Mode::Base64,
         "base64+gzip",
         true,
         "compress is \"always\""},
        {"text, plain",
         text,
         {Route::Auto, payload::CompressAuto, true},
         "",
         Mode::Base64,
         "base64+gzip",
         true,
         "-plain asks for a bare base64 file",
         false},
        {"text, fewest, compress never",
         text,
         {Route::Fewest, payload::CompressNever},
         "",
         Mode::Text,
         "text",
         true,
         "route \"fewest\": the text as it stands takes "},
        {"text, text and compress always",
         text,
         {Route::Text, payload::CompressAlways},
         "compress \"always\" and route \"text\" contradict each other"},
        {"text, text and plain",
         text,
         {Route::Text, payload::CompressAuto, true},
         "-plain asks for a bare base64 file, but route \"text\""},
        {"binary, auto", binary, {}, "", Mode::Base64, "base64+gzip"},
        {"binary, base64", binary, {Route::Base64}, "", Mode::Base64, "base64+gzip"},
        {"binary, fewest", binary, {Route::Fewest}, "", Mode::Base64, "base64+gzip"},
        {"binary, compress never",
         binary,
         {Route::Auto, payload::CompressNever},
         "",
         Mode::Base64,
         "base64"},
        {"binary, text", binary, {Route::Text}, "route \"text\" cannot carry this file"},
    };
    // A row with an error text has to be refused with a message that starts with it. Any other row
    // is checked for its route, codec, costs and notes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mode classified = payload::Classify(c.content);
        // No route is prepared twice.
        std::map<Mode, int> prepared;
        const PrepareOn prepare = preparer(c.content, c.ask.Compress, c.selfExtract);
        // The wrapper counts the calls per route before passing them on. With "fewest" both routes
        // are prepared to compare them, and the winner has to be handed back without preparing it
        // a second time.
        auto got = PrepareRouted(c.ask, classified, shape(), [&](Mode m, bool keep) {
            ++prepared[m];
            return prepare(m, keep);
        });
        for (const auto& [mode, times] : prepared) EXPECT_EQ(times, 1) << payload::String(mode);
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            // rfind with position 0 looks at the start alone, so this is a prefix test and the
            // rest of the message may change freely.
            EXPECT_EQ(got.error().message().rfind(c.error, 0), 0u) << got.error().message();
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        const payload::Result& p = got->Payload;
        EXPECT_EQ(p.Mode, c.mode);
        EXPECT_EQ(p.Codec, c.codec);
        EXPECT_EQ(p.SelfExtract, c.mode == Mode::Base64 && c.selfExtract);
        // The typed files carry the route's own name.
        EXPECT_EQ(p.Files.at(0).Name, c.mode == Mode::Text ? "f.txt" : "f.sh");
        ASSERT_TRUE(got->Taken);
        // The whole plan is counted, not just the payload.
        EXPECT_EQ(got->Taken->Keystrokes, keystrokesOf(p));
        // The plan counted is handed back, not built again.
        ASSERT_TRUE(got->Plan);
        EXPECT_EQ(keys::Keystrokes(*got->Plan), got->Taken->Keystrokes);
        // Opening vim, the mode keys and saving add keystrokes of their own, so the total has to
        // be above the payload and its command taken together.
        EXPECT_GT(got->Taken->Keystrokes, p.TypedChars() + int64_t(p.PostCommand.size()));
        EXPECT_EQ(got->Other.has_value(), c.other);
        if (got->Other) {
            EXPECT_NE(got->Other->Mode, c.mode);
        }
        // A tie is allowed, hence "not more" and not "fewer". The costs compared are those of
        // whole plans.
        if (c.ask.Route == Route::Fewest && got->Other) {
            EXPECT_LE(got->Taken->Keystrokes, got->Other->Keystrokes);
        }
        const std::string first = p.Notes.empty() ? "" : p.Notes.front();
        // An empty note in the table still lets the payload have notes; the first one just may not
        // speak of the route.
        if (c.note.empty()) {
            EXPECT_EQ(first.find("route"), std::string::npos) << first;
        } else {
            EXPECT_EQ(first.rfind(c.note, 0), 0u) << first;
        }
        // The base64 route's last note stays the md5 to expect.
        if (c.mode == Mode::Base64) {
            EXPECT_EQ(p.Notes.back().rfind("the restored file has to have md5 ", 0), 0u);
        }
    }
}

TEST(Route, HintOnlyForAFifthFewerOrMore) {
    const auto cost = [](Mode m, const char* codec, int64_t keys, kf::Duration t) {
        return std::optional<RouteCost>(RouteCost{m, codec, keys, t});
    };
    // From 35290 to 16400 keystrokes saves 18890, or 53.5 percent, which the hint shows as 53%.
    const auto text = cost(Mode::Text, "text", 35290, 440s);
    EXPECT_EQ(RouteHint(text, cost(Mode::Base64, "base64+gzip", 16400, 205s), "-route fewest"),
              "gzip + base64 would take 16400 keystrokes instead of 35290 (53% fewer, about "
              "3m25s instead of 7m20s): -route fewest");
    // 800 instead of 1000 is exactly a fifth fewer and still gives a hint. 801 in the next check
    // saves 19.9 percent and gives none.
    EXPECT_EQ(RouteHint(cost(Mode::Base64, "base64", 1000, 20s), cost(Mode::Text, "text", 800, 16s),
                        "how"),
              "the text as it stands would take 800 keystrokes instead of 1000 (20% fewer, about "
              "16.0s instead of 20.0s): how");
    EXPECT_EQ(RouteHint(cost(Mode::Text, "text", 1000, 20s), cost(Mode::Base64, "base64", 801, 16s),
                        "how"),
              "");
    // Without both costs there is nothing to compare, so either one missing gives an empty hint.
    EXPECT_EQ(RouteHint(text, std::nullopt, "how"), "");
    EXPECT_EQ(RouteHint(std::nullopt, text, "how"), "");
}

TEST(Route, PayloadRefusesTheTextRouteForAFileThatIsNotText) {
    payload::Options o;
    o.RemoteName = "f.txt";
    o.Route = Mode::Text;
    // Carriage returns and bytes beyond ASCII each make a file unfit for the text route. Forcing
    // that route has to fail and not quietly switch to base64.
    for (const std::string& content : {std::string("a\r\nb\r\n"), std::string("caf\xc3\xa9\n")}) {
        auto r = payload::Prepare(content, o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().rfind("the text route cannot carry this file", 0), 0u);
    }
    // The other way round is allowed: plain text may be forced through base64, which also needs a
    // name for the restored file.
    o.Route = Mode::Base64;
    o.OutputName = "f";
    auto r = payload::Prepare("plain text\n", o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Mode, Mode::Base64);
    EXPECT_EQ(r->RemoteMD5, r->SourceMD5);
}

}  // namespace
}  // namespace kf::job
