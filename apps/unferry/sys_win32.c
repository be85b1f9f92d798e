// Files and standard streams through the C runtime's descriptor calls, in
// binary mode so no byte is translated.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>

#include "unferry.h"

int uf_read_file(const char* path, UfBuf* out, const char** step) {
    *step = "open";
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) return errno;
    *step = "read";
    for (;;) {
        if (out->cap - out->len < 65536 && !uf_buf_reserve(out, out->cap + 65536))
            return _close(fd), ENOMEM;
        const unsigned room =
            out->cap - out->len > (1u << 30) ? 1u << 30 : (unsigned)(out->cap - out->len);
        const int n = _read(fd, out->data + out->len, room);
        if (n == 0) break;
        if (n < 0) {
            const int err = errno;
            _close(fd);
            return err;
        }
        out->len += (size_t)n;
    }
    _close(fd);
    return 0;
}

int uf_write_fd(int fd, const void* p, size_t n) {
    _setmode(fd, _O_BINARY);
    const char* c = p;
    while (n) {
        const unsigned part = n > (1u << 30) ? 1u << 30 : (unsigned)n;
        const int k = _write(fd, c, part);
        if (k < 0) return errno;
        c += k;
        n -= (size_t)k;
    }
    return 0;
}

int uf_write_file(const char* path, const unsigned char* p, size_t n, unsigned mode,
                  const char** step) {
    (void)mode;  // Windows has no execute bits to set
    *step = "open";
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno;
    *step = "write";
    int err = uf_write_fd(fd, p, n);
    if (_close(fd) != 0 && !err) {
        *step = "close";
        err = errno;
    }
    return err;
}

const char* uf_strerror(int err) {
    return strerror(err);
}
