// Files and standard streams through the C runtime's descriptor calls, in
// binary mode so no byte is translated.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "unferry.h"

int uf_in_open(const char* path, int* fd) {
    if (!strcmp(path, "-")) {
        // In text mode the runtime would turn CR LF into LF and take Ctrl-Z as the end of the
        // input.
        _setmode(0, _O_BINARY);
        return *fd = 0, 0;
    }
    *fd = _open(path, _O_RDONLY | _O_BINARY);
    return *fd < 0 ? errno : 0;
}

long uf_in_read(int fd, void* p, size_t n, int* err) {
    // _read returns an int, so the count is capped at 1 GiB to keep the result in range. A larger
    // request just comes back short, and callers read until they get 0.
    const int k = _read(fd, p, n > (1u << 30) ? 1u << 30 : (unsigned)n);
    if (k < 0) return *err = errno, -1;
    return k;
}

void uf_in_close(int fd) {
    if (fd > 0) _close(fd);
}

int uf_write_fd(int fd, const void* p, size_t n) {
    // Standard output and standard error start in text mode, where each line feed would gain a
    // carriage return.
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

int uf_out_open(UfOutFile* f, const char* path, unsigned mode, const char** step) {
    (void)mode;  // Windows has no execute bits to set
    *f = (UfOutFile){-1, 0, path, NULL, NULL};
    *step = "open";
    const size_t n = strlen(path);
    f->target = malloc(n + 1);
    f->temp = malloc(n + 16);
    if (!f->target || !f->temp) return uf_out_drop(f), ENOMEM;
    memcpy(f->target, path, n + 1);
    memcpy(f->temp, path, n);
    memcpy(f->temp + n, ".unferry-XXXXXX", 16);
    // This only makes up an unused name; the file itself is created by the _open below.
    if (_mktemp_s(f->temp, n + 16) != 0) return uf_out_drop(f), EEXIST;
    // _O_EXCL makes the call fail if a file of that name has appeared in the meantime, instead of
    // writing into it.
    f->fd = _open(f->temp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    // After such a failure the name may belong to someone else's file, so uf_out_abandon frees it
    // without deleting anything.
    return f->fd < 0 ? uf_out_abandon(f, errno) : 0;
}

int uf_out_rewind(UfOutFile* f) {
    // Both calls are needed: changing the size leaves the file position where it was.
    if (_chsize_s(f->fd, 0) != 0 || _lseeki64(f->fd, 0, SEEK_SET) != 0) return errno;
    return 0;
}

int uf_sys_close(int fd) {
    return _close(fd) != 0 ? errno : 0;
}

int uf_sys_replace(const char* temp, const char* target) {
    // Without the flag the move fails when the target exists. MoveFileExA does not report through
    // errno, so every failure is given as EACCES.
    return MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING) ? 0 : EACCES;
}

void uf_sys_unlink(const char* path) {
    _unlink(path);
}

// Does nothing, but has to exist because uf_out_commit calls it on every system.
void uf_sys_chmod(int fd, unsigned mode) {
    (void)fd;  // Windows has no execute bits to set
    (void)mode;
}
