/*
 * Answers two questions about folders on POSIX systems, whether one is writable and which holds
 * the user's configuration, by creating a file and by reading the environment.
 */
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "base/files.h"
#include "base/sys.h"
#include "settings.h"

namespace kf::keyferry {

bool dirIsWritable(const std::string& dir) {
    std::random_device rd;
    const std::string name = ".keyferry-write-test-" + std::to_string(rd());
    const std::string path = joinPath(dir, name);
    // O_EXCL: a file that exists already is never opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

std::string userConfigDir() {
    // An empty variable counts as unset, so it falls through to the next choice.
    if (auto x = getEnv("XDG_CONFIG_HOME"); x && !x->empty()) return *x;
    if (auto h = getEnv("HOME"); h && !h->empty()) return joinPath(*h, ".config");
    return {};
}

}  // namespace kf::keyferry
