#include <unistd.h>

#include <cerrno>

#include "askpass/askpass.h"
#include "base/sys.h"

namespace kf::askpass {
namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

int Run(const std::string& prompt) {
    return answer(
        prompt, getEnv("KEYFERRY_ASKPASS_SECRET").value_or(""),
        getEnv("KEYFERRY_ASKPASS_MARKER").value_or(""),
        [](std::string_view s) { return writeAll(STDOUT_FILENO, s); },
        [](std::string_view s) { writeAll(STDERR_FILENO, s); });
}

ShortName shortPathName(const std::string&) {
    return {};
}

// The client reads the answer as the bytes it gets: UTF-8 here.
std::string encodeForClient(const std::string& password) {
    return password + "\n";
}

bool clientNeedsAsciiPath() {
    return false;
}

}  // namespace kf::askpass
