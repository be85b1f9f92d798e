/*
 * Reads and writes whole files, reads standard input and creates temporary files directly with
 * POSIX system calls. The transfer loops repeat a call that a signal interrupted (EINTR) and go on
 * after a short read or write.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"

namespace kf {

Expected<std::string> readStandardInput() {
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) return data;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failf("read standard input: {}", errnoText(errno));
        }
        data.append(buf, size_t(n));
    }
}

Expected<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failf("open {}: {}", path, errnoText(errno));
    // Read straight into the result: files are held whole, and an extra
    // copy of a large one costs as much as the read itself.
    std::string data;
    struct stat st {};
    size_t size = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size = size_t(st.st_size);
    // The size is only a hint, and the spare byte saves growing the buffer. For 100 bytes the
    // buffer has 101: one read brings 100, the next has room for one, gets 0 and ends the loop. A
    // file that reports size 0 starts with one byte, then 65536, then doubles.
    data.resize(size + 1);
    size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() < 65536 ? 65536 : data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, as close may change errno.
            const int err = errno;
            ::close(fd);
            return failf("read {}: {}", path, errnoText(err));
        }
        used += size_t(n);
    }
    ::close(fd);
    data.resize(used);
    return data;
}

Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return failf("open {}: {}", path, errnoText(errno));
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data; done marks where the next call goes on.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failf("write {}: {}", path, errnoText(err));
        }
        done += size_t(n);
    }
    // An existing file keeps its old bits through O_CREAT; set them as asked,
    // but never on a device such as /dev/null.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, mode);
    // Some file systems report a failed write only on close, so its result counts.
    if (::close(fd) != 0) return failf("close {}: {}", path, errnoText(errno));
    return {};
}

Expected<std::string> makeTempFile(std::string_view pattern) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    std::string p(pattern);
    std::string suffix;
    if (auto star = p.rfind('*'); star != std::string::npos) {
        suffix = p.substr(star + 1);
        p = p.substr(0, star);
    }
    std::string tmpl = pathText(base / u8path(p)) + "XXXXXX" + suffix;
    // mkstemps replaces the six X in place, so tmpl then holds the real name. It needs the length
    // of what follows them: "keyferry-*.sftp" becomes "keyferry-XXXXXX.sftp" with a suffix of 5.
    const int fd = ::mkstemps(tmpl.data(), int(suffix.size()));
    if (fd < 0) return failf("cannot create a temporary file: {}", errnoText(errno));
    ::close(fd);
    return tmpl;
}

// "/a/b/" gives "b", "/" stays "/", and an empty path gives ".".
std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return ".";
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : (p.size() == 1 ? p : p.substr(slash + 1));
}

}  // namespace kf
