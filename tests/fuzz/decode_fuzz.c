// The whole `unferry -d FILE [-z] [-s]` path, from the command line to its
// messages, against a reference written for clarity rather than speed: the
// file taken whole, split into lines, its base64 decoded with the position
// of the first fault, then gunzipped by zlib. Same bytes (by size and md5),
// or the same message, the position included; never a crash.
//
// The platform layer is this file's: the input file is the fuzz data, read
// in pieces of sizes the data chooses (so markers and groups fall across
// reads), and what the program writes to standard output and standard error
// is kept for the comparison. The first byte chooses -z, -s and the pieces.
#include <errno.h>
#include <inttypes.h>

#include "fuzz.h"

static const unsigned char* gData;
static size_t gSize, gAt, gTurn;
static unsigned gPick;
static UfBuf gOut, gErr;

int uf_in_open(const char* path, int* fd) {
    if (strcmp(path, "in")) return ENOENT;
    gAt = gTurn = 0;
    *fd = 3;
    return 0;
}

long uf_in_read(int fd, void* p, size_t n, int* err) {
    (void)err;
    FUZZ_CHECK(fd == 3, "read of fd %d", fd);
    const size_t piece = fuzz_piece(gPick, gTurn++), left = gSize - gAt;
    size_t k = piece < n ? piece : n;
    if (k > left) k = left;
    memcpy(p, gData + gAt, k);
    gAt += k;
    return (long)k;
}

void uf_in_close(int fd) {
    (void)fd;
}

int uf_write_fd(int fd, const void* p, size_t n) {
    FUZZ_CHECK(fd == 1 || fd == 2, "write to fd %d", fd);
    if (!uf_buf_append(fd == 1 ? &gOut : &gErr, p, n)) abort();
    return 0;
}

// Without -o nothing is written to a file.
int uf_out_open(UfOutFile* f, const char* path, unsigned mode, const char** step) {
    (void)f, (void)path, (void)mode, (void)step;
    abort();
}
int uf_out_write(UfOutFile* f, const void* p, size_t n) {
    (void)f, (void)p, (void)n;
    abort();
}
int uf_out_rewind(UfOutFile* f) {
    (void)f;
    abort();
}
int uf_out_commit(UfOutFile* f, unsigned mode, const char** step) {
    (void)f, (void)mode, (void)step;
    abort();
}
void uf_out_drop(UfOutFile* f) {
    (void)f;
}
const char* uf_strerror(int err) {
    return strerror(err);
}

/* The reference. */

typedef struct {
    uint64_t offset;
    size_t line, column;
} Where;

// The position of byte i of the text.
static Where whereOf(const unsigned char* t, size_t i) {
    Where w = {i, 1, 1};
    size_t start = 0;
    for (size_t k = 0; k < i; ++k)
        if (t[k] == '\n') w.line++, start = k + 1;
    w.column = i - start + 1;
    return w;
}

static int b64Value(unsigned char c) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = c ? strchr(alphabet, c) : NULL;
    return p ? (int)(p - alphabet) : -1;
}

static int isWhite(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Strict padded base64 over the data characters, given one at a time with
// their offsets.
typedef struct {
    unsigned acc;
    int j, wantPad, closed;
    size_t groupStart, firstPad, last;
    int failed;
    size_t bad;  // an offset, or SIZE_MAX for the byte after `last`
} Strict;

static void strictChar(Strict* s, unsigned char c, size_t at, UfBuf* out) {
    if (s->failed) return;
    if (s->closed) {
        s->failed = 1, s->bad = at;
        return;
    }
    s->last = at;
    if (s->wantPad) {
        if (c == '=') {
            s->wantPad = 0, s->closed = 1;
        } else {
            s->failed = 1, s->bad = s->firstPad;
        }
        return;
    }
    const int v = b64Value(c);
    if (v >= 0) {
        if (s->j == 0) s->groupStart = at;
        s->acc = s->acc << 6 | (unsigned)v;
        if (++s->j == 4) {
            const unsigned char b[3] = {(unsigned char)(s->acc >> 16), (unsigned char)(s->acc >> 8),
                                        (unsigned char)s->acc};
            uf_buf_append(out, b, 3);
            s->j = 0, s->acc = 0;
        }
        return;
    }
    if (c != '=' || s->j < 2) {
        s->failed = 1, s->bad = at;
        return;
    }
    if (s->j == 2) {
        const unsigned char b = (unsigned char)(s->acc >> 4);
        uf_buf_append(out, &b, 1);
        s->wantPad = 1, s->firstPad = at;
    } else {
        const unsigned char b[2] = {(unsigned char)(s->acc >> 10), (unsigned char)(s->acc >> 2)};
        uf_buf_append(out, b, 2);
        s->closed = 1;
    }
}

// Decodes t[from..n) as typed base64: line by line; a line that is empty
// or white, or whose first other character is '#', is skipped; blanks, tabs
// and carriage returns are dropped inside lines; a vertical tab or form
// feed may only end a line. 1, or 0 and the position of the first fault.
static int refBase64(const unsigned char* t, size_t from, size_t n, UfBuf* out, size_t* bad) {
    Strict s = {0};
    size_t i = from;
    while (i < n && !s.failed) {
        size_t end = i;
        while (end < n && t[end] != '\n') ++end;
        size_t k = i;
        while (k < end && isWhite(t[k])) ++k;
        if (k < end && t[k] != '#') {
            size_t pending = SIZE_MAX;  // a vertical tab or form feed inside the line
            for (; k < end && !s.failed; ++k) {
                const unsigned char c = t[k];
                if (c == ' ' || c == '\t' || c == '\r') continue;
                if (c == '\v' || c == '\f') {
                    if (pending == SIZE_MAX) pending = k;
                    continue;
                }
                if (pending != SIZE_MAX) {
                    s.failed = 1, s.bad = pending;
                    break;
                }
                strictChar(&s, c, k, out);
            }
        }
        i = end + 1;
    }
    if (!s.failed && s.wantPad) s.failed = 1, s.bad = s.last + 1;
    if (!s.failed && s.j != 0 && !s.closed) s.failed = 1, s.bad = s.groupStart;
    *bad = s.bad;
    return !s.failed;
}

static const char kMarker[] = "#--PAYLOAD--";

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int gunzip = data[0] & 1, script = (data[0] >> 1) & 1;
    gPick = data[0] >> 2;
    gData = data + 1;
    gSize = size - 1;
    gOut.len = gErr.len = 0;

    char* argv[] = {"unferry", "-d", "in", gunzip ? "-z" : "-v=0", script ? "-s" : "-v=0", NULL};
    const int rc = uf_run(5, argv);

    // What the reference expects.
    UfBuf want = {0}, err = {0};
    int wantRc = UF_OK;
    size_t from = 0;
    if (script) {
        const unsigned char* m = NULL;
        for (size_t i = 0; i + sizeof kMarker - 1 <= gSize; ++i)
            if (!memcmp(gData + i, kMarker, sizeof kMarker - 1)) m = gData + i;
        if (!m) {
            wantRc = UF_UNUSABLE;
            uf_buf_str(&err, "unferry: in does not contain the payload marker #--PAYLOAD--\n");
        } else {
            // The rest of the marker's line is dropped; with no line feed
            // after it, what follows the marker is the payload.
            from = (size_t)(m - gData) + sizeof kMarker - 1;
            const unsigned char* nl = memchr(gData + from, '\n', gSize - from);
            if (nl) from = (size_t)(nl - gData) + 1;
        }
    }
    size_t bad = 0;
    if (wantRc == UF_OK && !refBase64(gData, from, gSize, &want, &bad)) {
        wantRc = UF_UNUSABLE;
        // Past the end (a missing '=' after the last byte) still has its line.
        const size_t at = bad < gSize ? bad : gSize;
        Where w = whereOf(gData, at);
        w.column += bad - at;
        char text[200];
        snprintf(text, sizeof text,
                 "unferry: cannot decode the base64 data in in: illegal base64 data at input "
                 "byte %" PRIu64 " (line %zu, column %zu)\n",
                 (uint64_t)bad, w.line, w.column);
        uf_buf_str(&err, text);
    }
    if (wantRc == UF_OK && gunzip) {
        UfBuf plain = {0};
        if (fuzz_zlib_gunzip(want.data, want.len, &plain)) {
            uf_buf_free(&want);
            want = plain;
        } else {
            uf_buf_free(&plain);
            wantRc = UF_UNUSABLE;
            uf_buf_str(&err, "unferry: cannot gunzip the decoded data: gzip: ");
        }
    }

    FUZZ_CHECK(rc == wantRc, "exit %d, the reference says %d; stderr: %.*s", rc, wantRc,
               (int)gErr.len, (const char*)gErr.data);
    if (wantRc == UF_OK) {
        char md5[33], text[100];
        uf_md5_hex(want.data, want.len, md5);
        snprintf(text, sizeof text, "in  %zu bytes, md5 %s\n", want.len, md5);
        FUZZ_CHECK(fuzz_same(&gOut, (const unsigned char*)text, strlen(text)),
                   "printed %.*s, the reference %s", (int)gOut.len, (const char*)gOut.data, text);
        FUZZ_CHECK(gErr.len == 0, "stderr: %.*s", (int)gErr.len, (const char*)gErr.data);
    } else if (gunzip && !strncmp((const char*)err.data, "unferry: cannot gunzip", 22)) {
        // zlib's words differ from ours; the kind of fault is the same.
        FUZZ_CHECK(gErr.len > err.len && !memcmp(gErr.data, err.data, err.len) &&
                       gErr.data[gErr.len - 1] == '\n',
                   "stderr: %.*s", (int)gErr.len, (const char*)gErr.data);
        FUZZ_CHECK(gOut.len == 0, "stdout: %.*s", (int)gOut.len, (const char*)gOut.data);
    } else {
        FUZZ_CHECK(fuzz_same(&gErr, err.data, err.len), "stderr: %.*s\nthe reference: %.*s",
                   (int)gErr.len, (const char*)gErr.data, (int)err.len, (const char*)err.data);
        FUZZ_CHECK(gOut.len == 0, "stdout: %.*s", (int)gOut.len, (const char*)gOut.data);
    }
    uf_buf_free(&want);
    uf_buf_free(&err);
    return 0;
}
