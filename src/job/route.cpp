// The route choice: the route asked for, the file's own, and the counts of
// both whole plans when the file could take either.
#include "job/route.h"

#include <utility>

#include <fmt/format.h>

namespace kf::job {
namespace {

using payload::Mode;

// A route's whole plan and its cost; both none when no plan can be built.
struct Counted {
    std::optional<RouteCost> Cost;
    std::optional<std::vector<keys::Item>> Plan;  // when it is the plan to type
};

// The cost of typing p with the request's settings. The keystrokes do not
// depend on the delays, so bad ones (which the plan's own build reports) are
// replaced by the defaults. With the request's own delays and no slices
// picked, the plan counted is the one to type, and is kept.
Counted count(const payload::Result& p, Request req) {
    req.Payload = &p;
    const bool whole = req.Only.empty();
    req.Only.clear();
    const bool own = req.Delays.Validate().has_value();
    if (!own) req.Delays = DefaultDelays();
    auto plan = Build(req);
    if (!plan) return {};
    Counted c{RouteCost{p.Mode, p.Codec, keys::Keystrokes(*plan), keys::Estimate(*plan)}, {}};
    if (whole && own) c.Plan = std::move(*plan);
    return c;
}

// The route taken: its payload, cost and plan.
Routed taken(payload::Result p, Counted c) {
    Routed r;
    r.Payload = std::move(p);
    r.Taken = c.Cost;
    r.Plan = std::move(c.Plan);
    return r;
}

Mode otherMode(Mode m) {
    return m == Mode::Text ? Mode::Base64 : Mode::Text;
}

// The route a text file takes before anything is counted; none for fewest.
Expected<std::optional<Mode>> routeOfText(const RouteAsk& ask, std::string& why) {
    const bool gzipAlways = ask.Compress == payload::CompressAlways;
    switch (ask.Route) {
        case Route::Text:
            if (gzipAlways)
                return failf(
                    "compress \"always\" and route \"text\" contradict each other: the text route "
                    "types the file as it stands, without gzip");
            if (ask.Plain)
                return failf(
                    "-plain asks for a bare base64 file, but route \"text\" types the file as it "
                    "stands");
            return Mode::Text;
        case Route::Base64:
            return Mode::Base64;
        case Route::Fewest:
            return std::nullopt;
        case Route::Auto:
            break;
    }
    if (gzipAlways)
        why =
            "compress is \"always\", so this text file is sent as gzip + base64 instead of being "
            "typed as it stands";
    else if (ask.Plain)
        why =
            "-plain asks for a bare base64 file, so this text file is sent base64 encoded "
            "instead of being typed as it stands";
    return gzipAlways || ask.Plain ? Mode::Base64 : Mode::Text;
}

// Fewest on a text file: both routes are counted, the one with fewer
// keystrokes is kept; a tie keeps the text, which stays readable remotely.
Expected<Routed> fewest(const Request& shape, const PrepareOn& prepare) {
    auto text = prepare(Mode::Text, true);
    if (!text) return fail(text.error());
    auto b64 = prepare(Mode::Base64, true);
    if (!b64) return fail(b64.error());
    Counted textCount = count(*text, shape);
    Counted b64Count = count(*b64, shape);
    const auto textCost = textCount.Cost, b64Cost = b64Count.Cost;
    const bool takeB64 = textCost && b64Cost && b64Cost->Keystrokes < textCost->Keystrokes;
    Routed r = takeB64 ? taken(std::move(*b64), std::move(b64Count))
                       : taken(std::move(*text), std::move(textCount));
    r.Other = takeB64 ? textCost : b64Cost;
    if (r.Taken && r.Other)
        r.Payload.Notes.insert(
            r.Payload.Notes.begin(),
            fmt::format("route \"fewest\": {} takes {} keystrokes, {} would take {}",
                        RouteWords(*r.Taken), r.Taken->Keystrokes, RouteWords(*r.Other),
                        r.Other->Keystrokes));
    return r;
}

}  // namespace

std::optional<Route> RouteOf(std::string_view word) {
    const std::string w = toLowerAscii(word);
    if (w.empty() || w == "auto") return Route::Auto;
    if (w == "text") return Route::Text;
    if (w == "base64") return Route::Base64;
    if (w == "fewest") return Route::Fewest;
    return std::nullopt;
}

std::string RouteName(Route r) {
    switch (r) {
        case Route::Text:
            return "text";
        case Route::Base64:
            return "base64";
        case Route::Fewest:
            return "fewest";
        case Route::Auto:
            break;
    }
    return "auto";
}

std::optional<payload::Compression> CompressionOf(std::string_view word) {
    const std::string w = toLowerAscii(word);
    if (w.empty() || w == "auto") return payload::CompressAuto;
    if (w == "always" || w == "yes" || w == "on") return payload::CompressAlways;
    if (w == "never" || w == "no" || w == "off") return payload::CompressNever;
    return std::nullopt;
}

std::string RouteWords(const RouteCost& c) {
    if (c.Mode == Mode::Text) return "the text as it stands";
    return c.Codec == "base64+gzip" ? "gzip + base64" : "base64";
}

Expected<Routed> PrepareRouted(const RouteAsk& ask, Mode classified, const Request& shape,
                               const PrepareOn& prepare) {
    if (classified != Mode::Text) {
        if (ask.Route == Route::Text)
            return failf(
                "route \"text\" cannot carry this file: it holds carriage returns, control bytes "
                "or bytes above 126, which only the base64 route keeps byte for byte");
        auto p = prepare(Mode::Base64, true);
        if (!p) return fail(p.error());
        Counted c = count(*p, shape);
        return taken(std::move(*p), std::move(c));
    }
    std::string why;
    auto first = routeOfText(ask, why);
    if (!first) return fail(first.error());
    if (!*first) return fewest(shape, prepare);
    auto p = prepare(**first, true);
    if (!p) return fail(p.error());
    Counted c = count(*p, shape);
    Routed r = taken(std::move(*p), std::move(c));
    // The other route is only counted: a failure there costs the hint only.
    if (auto other = prepare(otherMode(**first), false)) r.Other = count(*other, shape).Cost;
    if (!why.empty()) r.Payload.Notes.insert(r.Payload.Notes.begin(), why);
    return r;
}

std::string RouteHint(const std::optional<RouteCost>& taken, const std::optional<RouteCost>& other,
                      std::string_view how) {
    if (!taken || !other || taken->Keystrokes <= 0) return {};
    // At least a fifth fewer, in whole numbers: other <= 0.8 * taken.
    if (other->Keystrokes * 5 > taken->Keystrokes * 4) return {};
    const int64_t fewer = (taken->Keystrokes - other->Keystrokes) * 100 / taken->Keystrokes;
    return fmt::format(
        "{} would take {} keystrokes instead of {} ({}% fewer, about {} instead of "
        "{}): {}",
        RouteWords(*other), other->Keystrokes, taken->Keystrokes, fewer,
        keys::DurationWords(other->Time), keys::DurationWords(taken->Time), how);
}

}  // namespace kf::job
