/*
 * Starts console programs and looks up process facts through POSIX calls and /proc; runMain passes
 * the body's exit code through finishStreams, so a failed write can still change it.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

#include "base/sys.h"

namespace kf {

int runMain(int argc, char** argv, int (*body)(const std::vector<std::string>& args, Io io)) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::ios::sync_with_stdio(false);
    Io io{std::cout, std::cerr};
    return finishStreams(body(args, io));
}

std::string executablePath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so n gives the length.
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::optional<std::string> getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool onWindows() {
    return false;
}

}  // namespace kf
