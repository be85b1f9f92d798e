#pragma once
// Process-wide facilities: the program's own path, environment variables, and
// the entry plumbing of console programs.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kf {

// Console streams of a command: commands never touch std::cout directly, so
// tests check exact output in memory.
struct Io {
    std::ostream& out;
    std::ostream& err;
};

// Runs body with the UTF-8 arguments after the program name and the process
// streams. On Windows the arguments come from the wide command line and
// stdout/stderr are switched to binary mode (lines end in \n).
// Flushes standard output and error; when standard output could not be
// written, says so and turns the exit code into 3.
int finishStreams(int code);
int runMain(int argc, char** argv, int (*body)(const std::vector<std::string>& args, Io io));

// The running program's full path (UTF-8).
std::string executablePath();
std::optional<std::string> getEnv(const std::string& name);
// Whether the program runs on Windows (a constant, for the few decisions that
// differ by platform and are kept out of #ifdefs).
bool onWindows();

}  // namespace kf
