// Messages, and where results go: every byte is counted and hashed, and
// written out in large pieces.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

enum { kBufSize = 256 * 1024 };

// The arguments must end with NULL, since the loop has no other way to find the end. The line is
// built first and written in one go.
int uf_complain(int code, ...) {
    UfBuf b = {0};
    uf_buf_str(&b, "unferry: ");
    va_list ap;
    va_start(ap, code);
    for (const char* s; (s = va_arg(ap, const char*));) uf_buf_str(&b, s);
    va_end(ap);
    uf_buf_str(&b, "\n");
    uf_write_fd(2, b.data, b.len);
    uf_buf_free(&b);
    return code;
}

// With UF_TO_NOTHING there is no buffer and no file, yet pushes are still counted and hashed,
// which is enough for a mere check.
int uf_sink_open(UfSink* s, int kind, const char* path, unsigned mode) {
    *s = (UfSink){.kind = kind, .hash = 1};
    // The initializer leaves 0 here, which is a real descriptor; uf_out_drop would close standard
    // input.
    s->file.fd = -1;
    uf_md5_init(&s->md5);
    if (kind == UF_TO_NOTHING) return UF_OK;
    s->buf = malloc(kBufSize);
    if (!s->buf) return uf_complain(UF_UNUSABLE, "out of memory", NULL);
    if (kind == UF_TO_FILE) {
        s->err = uf_out_open(&s->file, path, mode, &s->step);
        if (s->err) {
            const int code = uf_sink_complain(s);
            uf_sink_drop(s);
            return code;
        }
    }
    return UF_OK;
}

// Keeps the first failure, as later ones tend to be its consequences. Returns 0 so that callers
// can return it directly.
static int failed(UfSink* s, int err, const char* step) {
    if (!s->err) s->err = err, s->step = step;
    return 0;
}

int uf_sink_flush(UfSink* s) {
    if (s->err) return 0;
    if (!s->len) return 1;
    const int err = s->kind == UF_TO_FILE ? uf_out_write(&s->file, s->buf, s->len)
                                          : uf_write_fd(1, s->buf, s->len);
    // Counted even when the write failed, because part of the piece may have reached the file and
    // uf_sink_reset must then rewind it.
    s->written += s->len;
    s->len = 0;
    return err ? failed(s, err, "write") : 1;
}

int uf_sink_push(void* sink, const unsigned char* p, size_t n) {
    UfSink* s = sink;
    if (s->hash) uf_md5_add(&s->md5, p, n);
    s->size += n;
    if (s->kind == UF_TO_NOTHING) return 1;
    while (n) {
        // A full buffer is written only when more bytes come. With 262000 of 262144 bytes held, a
        // push of 200 copies 144, flushes, then copies the other 56.
        if (s->len == kBufSize && !uf_sink_flush(s)) return 0;
        const size_t part = kBufSize - s->len < n ? kBufSize - s->len : n;
        memcpy(s->buf + s->len, p, part);
        s->len += part;
        p += part;
        n -= part;
    }
    return !s->err;
}

int uf_sink_reset(UfSink* s) {
    uf_md5_init(&s->md5);
    s->size = 0;
    s->len = 0;
    // While nothing was written, emptying the buffer is enough, so even a target that cannot be
    // rewound may start again.
    if (s->kind != UF_TO_FILE || !s->written) return !s->err;
    s->written = 0;
    const int err = uf_out_rewind(&s->file);
    return err ? failed(s, err, "rewind") : !s->err;
}

int uf_sink_complain(const UfSink* s) {
    if (s->kind == UF_TO_STDOUT)
        return uf_complain(UF_UNUSABLE, "cannot write to standard output: ", uf_strerror(s->err),
                           NULL);
    const char* p = s->file.path;
    // The system's text for ESPIPE would not tell the user that a second payload marker is the
    // cause.
    if (s->err == ESPIPE && *s->step == 'r')
        return uf_complain(UF_UNUSABLE, "cannot write ", p,
                           ": a later payload marker voids what was written, and ", p,
                           " cannot be rewound", NULL);
    return uf_complain(UF_UNUSABLE, "cannot write ", p, ": ", s->step, " ", p, ": ",
                       uf_strerror(s->err), NULL);
}

int uf_sink_commit(UfSink* s, unsigned mode) {
    int code = UF_OK;
    if (!uf_sink_flush(s))
        code = uf_sink_complain(s);
    else if (s->kind == UF_TO_FILE && (s->err = uf_out_commit(&s->file, mode, &s->step)))
        code = uf_sink_complain(s);
    // Needed on both paths: after a failure it removes the temporary file, after a success
    // uf_out_commit has left only the buffer to free.
    uf_sink_drop(s);
    return code;
}

void uf_sink_drop(UfSink* s) {
    if (s->kind == UF_TO_FILE) uf_out_drop(&s->file);
    free(s->buf);
    s->buf = NULL;
}
