// Output files, the same on every system: written beside their place and
// renamed over it when complete. The system calls are in sys_posix.c and
// sys_win32.c.
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

int uf_out_write(UfOutFile* f, const void* p, size_t n) {
    return uf_write_fd(f->fd, p, n);
}

int uf_out_abandon(UfOutFile* f, int err) {
    free(f->temp);
    f->temp = NULL;
    uf_out_drop(f);
    return err;
}

int uf_out_commit(UfOutFile* f, unsigned mode, const char** step) {
    // The bits exactly as asked, whatever the umask; never on a device.
    if (!f->direct) uf_sys_chmod(f->fd, mode);
    *step = "close";
    int err = uf_sys_close(f->fd);
    f->fd = -1;
    if (!err && f->temp) {
        *step = "rename";
        err = uf_sys_replace(f->temp, f->target);
    }
    if (err) return uf_out_drop(f), err;
    free(f->temp);
    f->temp = NULL;
    uf_out_drop(f);
    return 0;
}

void uf_out_drop(UfOutFile* f) {
    if (f->fd >= 0) uf_sys_close(f->fd);
    if (f->temp) uf_sys_unlink(f->temp);
    free(f->temp);
    free(f->target);
    *f = (UfOutFile){-1, 0, f->path, NULL, NULL};
}

const char* uf_strerror(int err) {
    return strerror(err);
}
