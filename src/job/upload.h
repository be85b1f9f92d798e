#pragma once
// One upload as every front end makes it: the local file read and scanned
// once, each route it weighs prepared once, the route chosen, and the plan
// counted for that choice handed back as the plan to type.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "job/job.h"
#include "job/route.h"
#include "keys/keys.h"
#include "payload/payload.h"

namespace kf::job {

// The messages of these errors say what went wrong without naming the
// front end's fields or flags; each front end words them in its own way.
// The local file cannot be used: missing, unreadable, or not a regular file
// (a folder, a device or a pipe).
inline const Error ErrSource = Error::sentinel("the local file cannot be used");
// The payload cannot be made with the names and options given.
inline const Error ErrPayload = Error::sentinel("the payload cannot be made");
// The slices picked to type again are not in the payload.
inline const Error ErrSlices = Error::sentinel("the slices picked are not in the payload");
// The request makes no plan: a delay out of bounds, a command without keys.
inline const Error ErrPlan = Error::sentinel("the plan cannot be built");

// The names a route's payload gets. An empty Output is the local file's own
// name, made typeable.
struct RouteNames {
    std::string Remote;
    std::string Output;
};

struct UploadRequest {
    std::string Path;  // the local file
    // Read whole, the typed text kept (to type it or show it whole); else
    // read piece by piece once per route prepared, and never held.
    bool Hold = true;
    // Without Hold: where a route kept sends its typed files as they are
    // made; may be empty or give null.
    std::function<payload::TypedSink*(payload::Mode)> SinkFor;
    RouteAsk Ask;
    // Compression, line width, slices and self-extraction; the names and the
    // route are filled in per route.
    payload::Options Options;
    // The names of a route, asked once a route; an error refuses that route
    // (for the route only counted, it costs the hint only).
    std::function<Expected<RouteNames>(payload::Mode)> NamesFor;
    // What the plan is built from; its Payload is not read.
    Request Plan;
    // Whether the plan to type is wanted; without, the routes are only
    // counted and nothing about the plan can fail.
    bool Typed = true;
    // Asked between pieces of the file and between steps: true ends the
    // preparation with ErrCancelled (the caller no longer wants it).
    std::function<bool()> Stopped;
};

struct Upload {
    payload::Result Payload;
    payload::Options Options;  // what the payload was made with
    std::optional<RouteCost> Taken;
    std::optional<RouteCost> Other;  // a text file's other route
    // The plan request with its Payload left null: the payload moves with
    // the Upload, and its holder points the request at its own copy.
    Request PlanRequest;
    std::vector<keys::Item> Plan;  // empty unless Typed
    // The restored name the base64 route chose because the file's own
    // cannot be typed; empty otherwise.
    std::string Renamed;
    // Text with CRLF line ends, sent as base64 to keep them (Hold only).
    bool CrlfText = false;
};

// Prepares an upload. The errors of the local file wrap ErrSource, of the
// payload ErrPayload, of the slices ErrSlices and of the plan ErrPlan; the
// route's refusals and those of NamesFor are passed on as they are.
Expected<Upload> PrepareUpload(const UploadRequest& req);

}  // namespace kf::job
