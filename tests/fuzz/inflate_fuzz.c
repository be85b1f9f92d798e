// unferry's gunzip against zlib's: on any input both give the same bytes,
// or both refuse. The first byte chooses the form of the rest (raw deflate
// data that is wrapped in a gzip member with the CRC of what zlib reads, so
// the fuzzer need not find CRCs; or a whole gzip stream), the pieces it
// arrives in, and whether the output is refused half-way.
#include "fuzz.h"

typedef struct {
    UfBuf got;
    size_t refuseAfter;
} Out;

static int push(void* ctx, const unsigned char* p, size_t n) {
    Out* o = ctx;
    if (o->got.len + n > o->refuseAfter) return 0;
    if (!uf_buf_append(&o->got, p, n)) abort();
    return 1;
}

static void le32(UfBuf* b, uint32_t v) {
    const unsigned char x[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 24)};
    uf_buf_append(b, x, 4);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned mode = data[0];
    ++data, --size;
    const int raw = mode & 1, refuse = mode & 0x10;
    UfBuf want = {0}, gz = {0};
    int readable;
    if (raw) {
        size_t used = 0;
        readable = fuzz_zlib_inflate(data, size, -15, &want, &used);
        static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        uf_buf_append(&gz, header, sizeof header);
        uf_buf_append(&gz, data, readable ? used : size);
        le32(&gz, readable ? (uint32_t)crc32(0, want.data, (uInt)want.len) : 0);
        le32(&gz, readable ? (uint32_t)want.len : 0);
    } else {
        readable = fuzz_zlib_gunzip(data, size, &want);
        uf_buf_append(&gz, data, size);
    }

    FuzzPieces in = {gz.data, gz.len, 0, 0, mode >> 1};
    Out out = {{0}, SIZE_MAX};
    if (refuse && readable && want.len) out.refuseAfter = want.len / 2;
    uint64_t at = 0;
    const char* err = uf_gunzip_stream(fuzz_pull, &in, push, &out, &at);
    FUZZ_CHECK(at <= gz.len, "error offset %llu past the %zu bytes", (unsigned long long)at,
               gz.len);
    if (out.refuseAfter != SIZE_MAX) {
        FUZZ_CHECK(err && !strcmp(err, "output refused"), "refused output gave %s",
                   err ? err : "success");
    } else if (readable) {
        FUZZ_CHECK(!err, "zlib reads it, unferry says %s", err);
        FUZZ_CHECK(fuzz_same(&out.got, want.data, want.len),
                   "unferry reads %zu bytes, zlib %zu other ones", out.got.len, want.len);
    } else if (raw) {
        // Our header and trailer are sound: only the deflate data may fail,
        // never the check of a member it finished.
        FUZZ_CHECK(
            err && strcmp(err, "incorrect data check") && strcmp(err, "incorrect length check"),
            "zlib refuses the deflate data, unferry finishes it (%s)", err ? err : "success");
    } else {
        FUZZ_CHECK(err, "zlib refuses it, unferry reads %zu bytes", out.got.len);
    }
    uf_buf_free(&want);
    uf_buf_free(&gz);
    uf_buf_free(&out.got);
    return 0;
}
