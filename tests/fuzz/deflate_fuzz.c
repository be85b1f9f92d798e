// unferry's gzip writer: whatever the data, zlib and unferry's own gunzip
// read back exactly the data, and the pieces it is added in change nothing.
// The first byte chooses those pieces and whether the rest is repeated into
// a larger input (long matches, far distances, many blocks); the
// second how often.
#include "fuzz.h"

enum { kMaxInput = 300000 };

static int push(void* ctx, const unsigned char* p, size_t n) {
    if (!uf_buf_append(ctx, p, n)) abort();
    return 1;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned mode = data[0], times = data[1];
    data += 2, size -= 2;
    UfBuf input = {0};
    uf_buf_append(&input, data, size);
    if ((mode & 1) && size) {
        const size_t goal = (size_t)times * 1200 < kMaxInput ? (size_t)times * 1200 : kMaxInput;
        while (input.len < goal) uf_buf_append(&input, data, size);
    }

    UfBuf whole = {0};
    FUZZ_CHECK(uf_gzip(input.data, input.len, &whole), "out of memory");
    static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    FUZZ_CHECK(whole.len >= 18 && !memcmp(whole.data, header, 10), "not our plain header");
    // Never much bigger than stored blocks would be.
    FUZZ_CHECK(whole.len <= input.len + 6 * (input.len / 16000 + 1) + 19, "%zu bytes for %zu",
               whole.len, input.len);

    UfBuf pieces = {0};
    UfGzip* g = uf_gzip_new(push, &pieces);
    FUZZ_CHECK(g, "out of memory");
    FuzzPieces in = {input.data, input.len, 0, 0, mode >> 1};
    const unsigned char* p;
    for (size_t n; (n = fuzz_pull(&in, &p));) FUZZ_CHECK(uf_gzip_add(g, p, n), "add failed");
    FUZZ_CHECK(uf_gzip_end(g), "end failed");
    uf_gzip_free(g);
    FUZZ_CHECK(fuzz_same(&pieces, whole.data, whole.len), "added in pieces: other bytes");

    UfBuf back = {0};
    FUZZ_CHECK(fuzz_zlib_gunzip(whole.data, whole.len, &back), "zlib refuses what we wrote");
    FUZZ_CHECK(fuzz_same(&back, input.data, input.len), "zlib reads other bytes (%zu of %zu)",
               back.len, input.len);
    back.len = 0;
    size_t at = 0;
    const char* err = uf_gunzip(whole.data, whole.len, &back, &at);
    FUZZ_CHECK(!err, "our gunzip refuses what we wrote: %s", err);
    FUZZ_CHECK(fuzz_same(&back, input.data, input.len), "our gunzip reads other bytes");

    uf_buf_free(&input);
    uf_buf_free(&whole);
    uf_buf_free(&pieces);
    uf_buf_free(&back);
    return 0;
}
