// Files and standard streams through the plain POSIX calls.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unferry.h"

int uf_read_file(const char* path, UfBuf* out, const char** step) {
    *step = "open";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Read straight into the buffer, sized from the file when it has a size.
    struct stat st;
    size_t hint = 65536;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) hint = (size_t)st.st_size + 1;
    if (!uf_buf_reserve(out, hint)) return close(fd), ENOMEM;
    *step = "read";
    for (;;) {
        if (out->len == out->cap && !uf_buf_reserve(out, out->cap)) return close(fd), ENOMEM;
        const ssize_t n = read(fd, out->data + out->len, out->cap - out->len);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return err;
        }
        out->len += (size_t)n;
    }
    close(fd);
    return 0;
}

int uf_write_fd(int fd, const void* p, size_t n) {
    const char* c = p;
    while (n) {
        const ssize_t k = write(fd, c, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        c += k;
        n -= (size_t)k;
    }
    return 0;
}

int uf_write_file(const char* path, const unsigned char* p, size_t n, unsigned mode,
                  const char** step) {
    *step = "open";
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    *step = "write";
    int err = uf_write_fd(fd, p, n);
    // An existing file keeps its old bits through O_CREAT; set them as asked,
    // but never on a device such as /dev/null.
    struct stat st;
    if (!err && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, mode);
    if (close(fd) != 0 && !err) {
        *step = "close";
        err = errno;
    }
    return err;
}

const char* uf_strerror(int err) {
    return strerror(err);
}
