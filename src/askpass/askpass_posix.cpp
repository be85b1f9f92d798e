#include <unistd.h>

#include <cerrno>

#include "askpass/askpass.h"

namespace kf::askpass {

bool writeStd(bool toError, std::string_view data) {
    const int fd = toError ? STDERR_FILENO : STDOUT_FILENO;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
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
