#pragma once
// Running the OpenSSH client programs: one run is a Step; Upload sends a file
// with scp or an sftp batch and checks its md5 on the remote side;
// TestConnection runs one harmless command and reports the negotiation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "base/text.h"
#include "openssh/openssh.h"

namespace kf::transfer {

inline const Error ErrUploadFailed = Error::sentinel("the upload failed");
inline const Error ErrMismatch =
    Error::sentinel("the uploaded file does not have the expected md5");
inline const Error ErrRemoteFolder = Error::sentinel("a folder of that name is on the remote side");
inline const Error ErrPostCommand = Error::sentinel("the command after the upload failed");

using LogFn = std::function<void(const std::string&)>;

struct Step {
    std::string Name;
    std::string Command;  // for display only
    int64_t ExitCode = 0;
    std::string Stdout;
    std::string Stderr;
    kf::Duration Duration{0};
    bool Failed = false;

    // Stdout followed by Stderr, trimmed.
    std::string Output() const;
};

Step RunStepWith(const CancelToken& ctx, const std::string& name, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& input, const LogFn& log);
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);
std::vector<std::string> interestingLines(std::string_view output);
std::string describeStartError(const Error& err);

struct UploadCommand {
    std::string program;
    std::vector<std::string> args;
    std::function<void()> cleanup;
};

struct Request {
    std::optional<openssh::Client> Client;
    openssh::Target Target;
    std::string Local;
    std::string RemoteDir;
    std::string RemoteName;
    std::string PostCommand;
    bool Verify = false;
    std::string AskpassExe;
    Duration Timeout{0};
    bool NoTimeLimit = false;  // Timeout is ignored: the caller bounds the upload
    LogFn Log;

    Duration timeout() const;
    std::string remoteName() const;  // before it is made safe
    Expected<UploadCommand> uploadCommand(const std::string& remotePath) const;
    // Whether uploadCommand takes an sftp batch for this path.
    bool usesBatch(const std::string& remotePath) const;
    // The remote folder as the client programs take it: "~" and "~/x" become
    // the login folder and a folder below it (relative paths).
    std::string remoteDir() const;
};

struct Result {
    std::string RemotePath;
    std::string LocalMD5;
    int64_t LocalBytes = 0;
    std::string RemoteMD5;
    bool Verified = false;
    std::string VerifyNote;
    std::string PostOutput;
    std::vector<Step> Steps;
    std::vector<std::string> Notes;
    std::optional<openssh::Diagnosis> Diagnosis;
    kf::Duration Duration{0};
    bool Placed = false;     // the file is at RemotePath
    bool Replaced = false;   // a file of that name was there before
    std::string Incomplete;  // a partial copy that may be left on the remote side

    std::string Summary() const;
};

// What Upload and TestConnection give back: a result (once there is one) and
// the error, either or both.
template <class R>
struct Outcome {
    std::optional<R> result;
    Status status;
};

Outcome<Result> Upload(const CancelToken& ctx, Request req);

bool fileExists(const std::string& path);

std::string RemotePath(std::string_view dir, std::string_view name);
// Why a path cannot stand in an sftp batch line, or empty.
std::string batchProblem(std::string_view path);
// A sentinel for an upload that ended because its context was cancelled.
inline const Error ErrInterrupted = Error::sentinel("interrupted");

// ---- connection test ----

struct TestResult {
    bool OK = false;
    std::vector<Step> Steps;
    std::vector<std::string> Negotiation;
    std::string Note;
    std::optional<openssh::Diagnosis> Diagnosis;
};

Outcome<TestResult> TestConnection(const CancelToken& ctx,
                                   const std::optional<openssh::Client>& client,
                                   const std::string& askpassExe, const LogFn& log,
                                   const openssh::Target& t);

}  // namespace kf::transfer
