#pragma once
// Which route a file takes, typed as it stands or as (gzip +) base64, and
// what the route not taken would have cost in keystrokes and time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "job/job.h"
#include "keys/keys.h"
#include "payload/payload.h"

namespace kf::job {

// auto: the text route for plain ASCII text, unless gzip or a bare base64
// file is asked for; fewest: whichever whole plan has fewer keystrokes.
enum class Route : int { Auto, Text, Base64, Fewest };
// The word in any letter case; empty is auto; anything else is none.
std::optional<Route> RouteOf(std::string_view word);
std::string RouteName(Route r);  // "auto", "text", "base64", "fewest"
// auto, always or never, also as yes/on and no/off, in any letter case;
// empty is auto; anything else is none.
std::optional<payload::Compression> CompressionOf(std::string_view word);

struct RouteAsk {
    job::Route Route = Route::Auto;
    // Always means gzip, which only the base64 route does.
    payload::Compression Compress = payload::CompressAuto;
    // A bare base64 file was asked for by name (-plain), not by a default.
    bool Plain = false;
};

// One route's whole plan, counted: payload, script header, vim commands and
// the restore command.
struct RouteCost {
    payload::Mode Mode = payload::Mode::Text;
    std::string Codec;
    int64_t Keystrokes = 0;
    kf::Duration Time{0};
};

struct Routed {
    payload::Result Payload;
    std::optional<RouteCost> Taken;  // none when the plan cannot be built
    std::optional<RouteCost> Other;  // a text file's other route
    // The plan the route taken was counted with, when that is the plan to
    // type: the shape's own delays and no slices picked.
    std::optional<std::vector<keys::Item>> Plan;
};

// Prepares the payload on one route; called at most once a route. keep is
// false when only the counts of the result are used, so its typed text need
// not go anywhere. Route fewest keeps both until one is chosen: a preparer
// that sends typed text somewhere keeps each route's apart.
using PrepareOn = std::function<Expected<payload::Result>(payload::Mode route, bool keep)>;

// Prepares the payload on the route asked for, and a text file on the other
// route too, to count it. shape is the request the payload will be typed
// with (its Payload and Only are not used). An explanation of a route other
// than the file's usual one leads the payload's notes. Fails for the text
// route on a file that is not plain text, and for the text route together
// with gzip always or -plain.
Expected<Routed> PrepareRouted(const RouteAsk& ask, payload::Mode classified, const Request& shape,
                               const PrepareOn& prepare);

// "gzip + base64 would take 16400 keystrokes instead of 35290 (53% fewer,
// about 3m25s instead of 7m20s): HOW" when the route not taken needs at
// least a fifth fewer keystrokes; empty otherwise.
std::string RouteHint(const std::optional<RouteCost>& taken, const std::optional<RouteCost>& other,
                      std::string_view how);

// How a route's payload is named to the user: "the text as it stands",
// "gzip + base64", "base64".
std::string RouteWords(const RouteCost& c);

}  // namespace kf::job
