#pragma once
// What the fuzz targets share: zlib as the reference gunzip, and data handed
// out in pieces of sizes the input chooses, as files and pipes hand it out.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "unferry.h"

// A disagreement with the reference: said, then the run ends as a crash so
// that libFuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                          \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                              \
            fputc('\n', stderr);                                       \
            abort();                                                   \
        }                                                              \
    } while (0)

static inline int fuzz_same(const UfBuf* a, const unsigned char* b, size_t n) {
    return a->len == n && (n == 0 || !memcmp(a->data, b, n));
}

// Sizes of the pieces data arrives in, one pattern per value of `pick`:
// whole, byte by byte, small odd sizes, and a mix of small and large.
static inline size_t fuzz_piece(unsigned pick, size_t turn) {
    static const size_t patterns[8][4] = {
        {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX},
        {1, 1, 1, 1},
        {2, 7, 3, 5},
        {13, 1, 64, 9},
        {4096, 1, 3, 4096},
        {255, 256, 257, 1},
        {31, 33, 1, 2},
        {100000, 1, 2, 100000},
    };
    return patterns[pick & 7][turn & 3];
}

typedef struct {
    const unsigned char* p;
    size_t n, at, turn;
    unsigned pick;
} FuzzPieces;

static inline size_t fuzz_pull(void* ctx, const unsigned char** p) {
    FuzzPieces* s = ctx;
    const size_t want = fuzz_piece(s->pick, s->turn++), left = s->n - s->at;
    const size_t n = want < left ? want : left;
    if (!n) return 0;
    *p = s->p + s->at;
    s->at += n;
    return n;
}

// zlib's reading of raw deflate data: 1 and the output, and in *used the
// bytes the stream took, or 0 when zlib refuses it or it is cut short.
static inline int fuzz_zlib_inflate(const unsigned char* in, size_t n, int windowBits, UfBuf* out,
                                    size_t* used) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, windowBits) != Z_OK) abort();
    zs.next_in = (Bytef*)in;
    zs.avail_in = (uInt)n;
    int rc = Z_OK;
    unsigned char buf[16384];
    while (rc == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (!uf_buf_append(out, buf, sizeof buf - zs.avail_out)) abort();
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_BUF_ERROR;
    }
    *used = n - zs.avail_in;
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

// gzip members one after another, nothing else: zlib's verdict on a whole
// stream. 0 when a member is broken, cut short, or followed by other bytes.
static inline int fuzz_zlib_gunzip(const unsigned char* in, size_t n, UfBuf* out) {
    if (n == 0) return 0;
    while (n) {
        size_t used = 0;
        if (!fuzz_zlib_inflate(in, n, 15 + 16, out, &used)) return 0;
        in += used;
        n -= used;
    }
    return 1;
}
