#pragma once
// The password hand-over: the OpenSSH client starts this program again as
// its askpass program, which finds the password in its environment, answers
// on standard output and ends. The password never stands on a command line.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kf::askpass {

// Whether this start is an askpass start: the secret variable is set, or an
// argument is --askpass, -askpass or /askpass (any letter case).
bool IsAskpassRun(const std::vector<std::string>& args);

// Answers the client: the password on standard output, messages on standard
// error. Returns the exit code (0 answered, 1 not).
int Run(const std::string& prompt);

// Writes all of data to standard output, or to standard error; false when
// it could not. Each platform has its own.
bool writeStd(bool toError, std::string_view data);

// The core of Run, with its inputs and outputs passed in. `out` returns
// whether the write succeeded.
int answer(const std::string& prompt, const std::string& secret, const std::string& marker,
           const std::function<bool(std::string_view)>& out,
           const std::function<void(std::string_view)>& err);

// NAME=VALUE entries for the client's environment; the marker entry is left
// out when there is no marker path.
std::vector<std::string> Env(const std::string& program, const std::string& password,
                             const std::string& marker);

struct ShortName {
    std::string path;
    bool ok = false;
};
using ShortNameFn = std::function<ShortName(const std::string&)>;

struct Planned {
    std::string path;    // the program path to name
    std::string copyTo;  // where a copy must be written, or empty
    std::string note;    // empty when the path needed no change
};
Planned Plan(const std::string& program, const ShortNameFn& shortName,
             const std::vector<std::string>& dirs);

struct Prepared {
    std::string path;
    std::function<void()> cleanup;  // removes the copy, if one was made
    std::string note;
};
// Never fails: every problem ends up in the note and the given path is used.
Prepared Prep(const std::string& program);
// Prep with the short-name function and the copy folders given.
Prepared prepWith(const std::string& program, const ShortNameFn& shortName,
                  const std::vector<std::string>& dirs);

// Windows: the 8.3 form through GetShortPathNameW; elsewhere none.
ShortName shortPathName(const std::string& path);
std::vector<std::string> candidateDirs();
Status copyFile(const std::string& from, const std::string& to);
bool IsASCII(std::string_view s);
// Windows: the password in the ANSI code page; elsewhere UTF-8. Ends with a
// line feed.
std::string encodeForClient(const std::string& password);
// Whether the client builds the askpass command line in a narrow code page,
// so that only an ASCII path is safe to name (the Windows port).
bool clientNeedsAsciiPath();

}  // namespace kf::askpass
