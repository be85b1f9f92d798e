// The route choice: the route asked for, the file's own, and the counts of
// both whole plans when the file could take either.
#include "job/route.h"

#include <utility>

#include <fmt/format.h>

namespace kf::job {
namespace {

using payload::Mode;

// The cost of typing p with the request's settings. The keystrokes do not
// depend on the delays, so bad ones (which the caller's own Build reports)
// are replaced by the defaults; none when no plan can be built.
std::optional<RouteCost> costOf(const payload::Result& p, Request req) {
    req.Payload = &p;
    req.Only.clear();
    if (!req.Delays.Validate()) req.Delays = DefaultDelays();
    auto plan = Build(req);
    if (!plan) return std::nullopt;
    return RouteCost{p.Mode, p.Codec, keys::Keystrokes(*plan), keys::Duration(*plan)};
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
    auto text = prepare(Mode::Text, false);
    if (!text) return fail(text.error());
    auto b64 = prepare(Mode::Base64, true);
    if (!b64) return fail(b64.error());
    const auto textCost = costOf(*text, shape);
    const auto b64Cost = costOf(*b64, shape);
    const bool takeB64 = textCost && b64Cost && b64Cost->Keystrokes < textCost->Keystrokes;
    Routed r;
    if (takeB64) {
        r.Payload = std::move(*b64);
        r.Taken = b64Cost;
        r.Other = textCost;
    } else {
        auto kept = prepare(Mode::Text, true);
        if (!kept) return fail(kept.error());
        r.Payload = std::move(*kept);
        r.Taken = textCost;
        r.Other = b64Cost;
    }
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
        Routed r;
        r.Payload = std::move(*p);
        r.Taken = costOf(r.Payload, shape);
        return r;
    }
    std::string why;
    auto first = routeOfText(ask, why);
    if (!first) return fail(first.error());
    if (!*first) return fewest(shape, prepare);
    auto p = prepare(**first, true);
    if (!p) return fail(p.error());
    Routed r;
    r.Payload = std::move(*p);
    r.Taken = costOf(r.Payload, shape);
    // The other route is only counted: a failure there costs the hint only.
    if (auto other = prepare(otherMode(**first), false)) r.Other = costOf(*other, shape);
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
