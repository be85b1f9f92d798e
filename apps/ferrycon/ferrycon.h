#pragma once
// Shared parts of the console program: the report envelope, the options of
// the payload commands and their preparation step.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "base/json.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/version.h"
#include "job/job.h"
#include "job/route.h"
#include "job/upload.h"
#include "layouts/layouts.h"
#include "payload/payload.h"

namespace kf::ferrycon {

inline constexpr const char* kTool = "ferrycon";
inline constexpr const char* kSchema = "ferrycon/1";
using payload::kDefaultLineWidth;

enum ExitCode : int { ExitOK = 0, ExitFindings = 1, ExitUsage = 2, ExitTool = 3 };

struct artifact {
    std::string Path;
    int64_t Bytes = 0;
    std::string MD5;
};

struct problem {
    std::string Severity;
    std::string Message;
};

// One per run; written at most once, by finish.
struct envelope {
    std::string Schema = kSchema;
    std::string Tool = kTool;
    std::string Version = kVersion;
    std::string Revision;
    std::string Command;
    int ExitCode = 0;
    int64_t DurationMs = 0;
    std::vector<artifact> Artifacts;
    std::vector<problem> Problems;
    std::vector<std::string> Messages;
    std::optional<Json> Plan;       // the plan report
    std::optional<Json> Rehearsal;  // the rehearsal record
    std::optional<Json> SFTP;       // the sftp record
    std::optional<Json> Typing;     // the type record
    bool JSON = false;              // never written

    void addError(const std::string& message) { Problems.push_back({"error", message}); }
    Json toJson() const;
};

// What a command function returns: the exit code, and an error that the
// dispatch prints after the command word.
struct CommandResult {
    int code = 0;
    std::optional<Error> err;
};
inline CommandResult ok(int code = ExitOK) {
    return {code, std::nullopt};
}
inline CommandResult failed(int code, Error err) {
    return {code, std::move(err)};
}

// The options record shared by plan, encode and rehearse.
struct options {
    std::string file;
    std::string dir;
    std::string remote;
    std::string output;
    std::string compress;
    std::string route;  // -route: auto, text, base64 or fewest
    int64_t sliceBytes = 0;
    bool selfExtract = false;
    bool plain = false;
    int64_t lineWidth = 0;
    int64_t x = 0, y = 0;
    Duration ready{0}, charGap{0}, lineGap{0};
    bool paste = false, ctrlC = false, full = false, json = false;
    std::string title;
    std::string only;      // slices to type again, "7,12" or "3-5"
    std::string layout;    // -layout: auto or a layout name
    bool watched = false;  // the remote screen is read after each file (-watch of type)
};

// A prepared payload, the plan request that points into it and its plan.
struct Prepared {
    std::shared_ptr<const payload::Result> payload;
    job::Request request;
    std::vector<keys::Item> plan;  // empty when only the routes were counted
    payload::Options opts;         // what it was prepared with
    job::Route route = job::Route::Auto;
    std::optional<job::RouteCost> taken, other;  // the whole plans of the two routes

    // The saving the route not taken would bring, or empty.
    std::string routeHint() const;
};

void addPayloadFlags(FlagSet& fs, options& o);
// An error for an -only list that cannot be read or that comes without the
// -remote of the first run: a command-line matter (exit 2).
Status checkOnly(const options& o);
// How prepare reads the file and what it makes.
struct PrepareHow {
    // The typed text is kept (to be typed or shown whole); else the file is
    // never held: scanned once, then read once more for each route made.
    bool hold = true;
    bool plan = true;  // the plan to type is built; else the routes are only counted
    // Without hold: where a route kept sends its typed files as they are made.
    std::function<payload::TypedSink*(payload::Mode)> sinkFor = {};
};
// Reads the file, prepares the payload and builds its plan; a failure ends
// the command with the exit code prepareExit gives.
Expected<Prepared> prepare(const options& o, FlagSet& fs, const PrepareHow& how = {});
// 2 for a plan that the command line makes impossible, else 3.
int prepareExit(const Error& err);
// The plan request from the plan options (plan.cpp).
job::Request makeRequest(const options& o, const payload::Result& result);
// The plan options' defaults, for a command that has none (plan.cpp).
void planDefaults(options& o);

// The plan options (plan.cpp): the payload options, then those of the plan.
void addPlanFlags(FlagSet& fs, options& o);

// The plan report (plan.cpp), members in the order they are written.
struct planReport {
    std::string Mode;
    std::string Codec;
    std::string RemoteFile;  // the typed files' names joined by ","
    std::string OutputName;
    int64_t SourceBytes = 0;
    std::string SourceMD5;
    std::string RemoteMD5;
    std::vector<std::string> Files;
    std::vector<std::string> FileMD5s;
    int64_t TypedChars = 0;
    int64_t TypedLines = 0;
    double LinePauseMs = 0;
    int64_t Keystrokes = 0;
    double Seconds = 0;
    std::string PostCommand;
    std::vector<std::string> Notes;  // written as null when empty
    std::string Transcript;          // never filled; left out when empty

    Json toJson() const;
};

// The plan report of a payload, a request and a plan (which may be empty:
// its counts are then 0), as the envelope writes it.
Json buildPlanReport(const payload::Result& result, const job::Request& req,
                     const std::vector<keys::Item>& plan);
// The same with the route asked for and the counts of both routes.
Json buildPlanReport(const Prepared& p, const std::vector<keys::Item>& plan);

// Command functions: the envelope and the arguments after the command word.
CommandResult cmdEncode(envelope& env, const std::vector<std::string>& args, Io io);
CommandResult cmdVerify(envelope& env, const std::vector<std::string>& args, Io io);
CommandResult cmdPlan(envelope& env, const std::vector<std::string>& args, Io io);
CommandResult cmdRehearse(envelope& env, const std::vector<std::string>& args, Io io);
CommandResult cmdSFTP(envelope& env, const std::vector<std::string>& args, Io io);
CommandResult cmdType(envelope& env, const std::vector<std::string>& args, Io io);

// The -layout value: null for auto, else the layout of that name.
Expected<const layouts::Layout*> layoutOption(const std::string& value);

// The usage text, and the help object or the usage text to a destination.
std::string usageText();
void printHelp(std::ostream& dest, bool toStdout, bool json);

int run(const std::vector<std::string>& args, Io io);

}  // namespace kf::ferrycon
