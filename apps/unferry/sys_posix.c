// Files and standard streams through the plain POSIX calls.
#define _GNU_SOURCE  // mkostemp
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unferry.h"

int uf_in_open(const char* path, int* fd) {
    // Descriptor 0 is handed out without being opened, which is why uf_in_close leaves it alone.
    if (!strcmp(path, "-")) return *fd = 0, 0;
    *fd = open(path, O_RDONLY | O_CLOEXEC);
    return *fd < 0 ? errno : 0;
}

long uf_in_read(int fd, void* p, size_t n, int* err) {
    for (;;) {
        const ssize_t k = read(fd, p, n);
        if (k >= 0) return (long)k;
        // A read interrupted by a signal is simply tried again; other errors end the loop.
        if (errno != EINTR) return *err = errno, -1;
    }
}

void uf_in_close(int fd) {
    // Skips standard input and also the -1 of a failed open.
    if (fd > 0) close(fd);
}

int uf_write_fd(int fd, const void* p, size_t n) {
    const char* c = p;
    while (n) {
        const ssize_t k = write(fd, c, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than asked: if 4096 of 10000 go out, the next round offers
        // the other 5904.
        c += k;
        n -= (size_t)k;
    }
    return 0;
}

int uf_out_open(UfOutFile* f, const char* path, unsigned mode, const char** step) {
    *f = (UfOutFile){-1, 0, path, NULL, NULL};
    *step = "open";
    struct stat st;
    const int there = stat(path, &st) == 0;
    // Devices, pipes and folders are written in place (a folder fails there,
    // as it should); a link to a regular file has the file replaced.
    if (there && !S_ISREG(st.st_mode)) {
        f->direct = 1;
        f->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        return f->fd < 0 ? errno : 0;
    }
    // Resolving links makes the later rename replace the file a link points to, not the link
    // itself. A path that does not exist yet is used as given.
    f->target = there ? realpath(path, NULL) : NULL;
    if (!f->target) f->target = strdup(path);
    const size_t n = f->target ? strlen(f->target) : 0;
    // The suffix is 15 characters, and its closing zero makes 16. A missing target leaves temp
    // NULL too, so one test covers both allocations.
    f->temp = f->target ? malloc(n + 16) : NULL;
    if (!f->temp) return uf_out_drop(f), ENOMEM;
    memcpy(f->temp, f->target, n);
    memcpy(f->temp + n, ".unferry-XXXXXX", 16);
    f->fd = mkostemp(f->temp, O_CLOEXEC);
    // No file was made under this name, so it is freed without an unlink.
    return f->fd < 0 ? uf_out_abandon(f, errno) : 0;
}

int uf_out_rewind(UfOutFile* f) {
    if (f->direct) return ESPIPE;
    // Truncating does not move the file position; without the seek the next write would leave a
    // gap of zeros.
    if (ftruncate(f->fd, 0) != 0 || lseek(f->fd, 0, SEEK_SET) != 0) return errno;
    return 0;
}

int uf_sys_close(int fd) {
    return close(fd) != 0 ? errno : 0;
}

int uf_sys_replace(const char* temp, const char* target) {
    return rename(temp, target) != 0 ? errno : 0;
}

void uf_sys_unlink(const char* path) {
    unlink(path);
}

void uf_sys_chmod(int fd, unsigned mode) {
    // mkostemp creates the file for its owner alone, so a mode such as 0644 has to be set here.
    fchmod(fd, mode);
}
