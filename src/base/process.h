#pragma once
// Child processes: a program path and an argument vector (never a shell), an
// environment overlay, standard input from a text or the null device, both
// output streams captured separately, and a cancellation token that kills the
// child together with everything it started.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace kf {

inline const Error ErrCancelled = Error::sentinel("the run was cancelled");
inline const Error ErrDeadline = Error::sentinel("the time limit passed");
inline const Error ErrCannotStart = Error::sentinel("the program could not be started");

// A cancellation signal with an optional deadline. Copies share one state;
// a derived token ends when its parent ends, when its own deadline passes, or
// when it is cancelled itself. Safe to cancel from any thread.
class CancelToken {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    CancelToken();  // never ends unless cancelled

    // A token that also ends `timeout` from now.
    CancelToken withTimeout(Duration timeout) const;
    // A token that can be cancelled without cancelling this one.
    CancelToken child() const;

    void cancel() const;
    bool done() const;
    // Why the token ended: ErrCancelled or ErrDeadline; nothing while it runs.
    std::optional<Error> reason() const;
    // The earliest deadline along the chain, if any.
    std::optional<TimePoint> deadline() const;

  private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> s);
    std::shared_ptr<State> s_;
};

struct ProcessSpec {
    std::string program;            // path of the program, started directly
    std::vector<std::string> args;  // arguments after the program name
    // NAME=VALUE entries appended to the inherited environment; a repeated
    // name takes the later value (names compared without case on Windows).
    // Empty: the child inherits the environment unchanged.
    std::vector<std::string> env;
    std::string input;        // fed to standard input; empty: the null device
    bool hideWindow = false;  // Windows: start the console window hidden
    CancelToken cancel;
};

struct ProcessResult {
    // The exit status; -1 when the child was ended by a signal (POSIX).
    int exitCode = 0;
    std::string out;
    std::string err;
    // Set when the child was killed because the token ended (the reason).
    std::optional<Error> stopped;
};

// Runs the program to its end. The error (wrapping ErrCannotStart) means the
// program could not be started; its text carries the system's message.
// When runProcess returns, the child and its descendants have ended.
Expected<ProcessResult> runProcess(const ProcessSpec& spec);

// The environment for a child: `base` entries, then `overlay`, where a later
// entry replaces an earlier one of the same name. `ignoreCase` compares the
// names without letter case (Windows). Entries keep their first position.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overlay, bool ignoreCase);

}  // namespace kf
