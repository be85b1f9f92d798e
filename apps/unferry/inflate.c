// gunzip: gzip members one after another, each checked against its CRC-32
// and length. A table lookup decodes the common short codes in one step;
// the rare long ones are decoded bit by bit from the canonical code. Input
// is pulled as it is needed and output pushed on from a window that holds
// the last 32 KiB, so the size of the data never matters.
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

// CRC-32 eight bytes at a time; the tables are made at start-up so they cost
// nothing in the binary's size.
static uint32_t crcTable[8][256];

static void crcInit(void) {
    static int ready;
    if (ready) return;
    ready = 1;
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[0][n] = c;
    }
    for (int t = 1; t < 8; ++t)
        for (int n = 0; n < 256; ++n)
            crcTable[t][n] = (crcTable[t - 1][n] >> 8) ^ crcTable[0][crcTable[t - 1][n] & 0xFF];
}

uint32_t uf_crc32(uint32_t crc, const unsigned char* p, size_t n) {
    crcInit();
    uint32_t c = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t lo = c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                 (uint32_t)p[3] << 24);
        c = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^
            crcTable[5][(lo >> 16) & 0xFF] ^ crcTable[4][lo >> 24] ^ crcTable[3][p[4]] ^
            crcTable[2][p[5]] ^ crcTable[1][p[6]] ^ crcTable[0][p[7]];
    }
    while (n--) c = crcTable[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

enum { kFastBits = 10, kMaxBits = 15 };

// A canonical Huffman code: symbols by code length (for the slow path) and a
// table of kFastBits-bit prefixes, each entry the symbol << 4 | the length,
// 0 where the code is longer.
typedef struct {
    uint16_t count[kMaxBits + 1];
    uint16_t symbol[320];
    uint16_t fast[1 << kFastBits];
} Huffman;

static unsigned reverse(unsigned code, int len) {
    unsigned r = 0;
    while (len--) r = r << 1 | (code & 1), code >>= 1;
    return r;
}

// 1 for a usable code: not over-subscribed, and complete; as zlib reads
// deflate, a literal/length or distance code (`lone`) may instead be one
// code of one bit, and a code of none fails only when it is read.
static int build(Huffman* h, const uint8_t* lengths, int n, int lone) {
    memset(h->count, 0, sizeof h->count);
    for (int s = 0; s < n; ++s) h->count[lengths[s]]++;
    if (h->count[0] == n) {
        memset(h->fast, 0, sizeof h->fast);
        return 1;  // no codes: only an error if one is ever read
    }
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = (left << 1) - h->count[len];
        if (left < 0) return 0;
    }
    if (left > 0 && !(lone && h->count[1] == 1 && n - h->count[0] == 1)) return 0;
    uint16_t offs[kMaxBits + 2];
    offs[1] = 0;
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + h->count[len];
    for (int s = 0; s < n; ++s)
        if (lengths[s]) h->symbol[offs[lengths[s]]++] = (uint16_t)s;
    memset(h->fast, 0, sizeof h->fast);
    unsigned code = 0;
    int k = 0;
    for (int len = 1; len <= kFastBits; ++len, code <<= 1)
        for (int i = 0; i < h->count[len]; ++i, ++code, ++k) {
            const unsigned r = reverse(code, len);
            for (unsigned f = r; f < (1u << kFastBits); f += 1u << len)
                h->fast[f] = (uint16_t)(h->symbol[k] << 4 | len);
        }
    return 1;
}

typedef struct {
    const unsigned char* p;
    const unsigned char* end;
    uint64_t bits;
    int count;
    size_t over;  // zero bytes fed past the end of the input
    UfPull pull;
    void* ctx;
    const unsigned char* start;  // the piece being read
    uint64_t before;             // the bytes of the pieces before it
    int done;                    // the source has no more
} Bits;

// The next piece of input, when the current one is used up.
static int nextPiece(Bits* b) {
    if (b->done) return 0;
    b->before += (uint64_t)(b->end - b->start);
    const unsigned char* q = NULL;
    const size_t n = b->pull(b->ctx, &q);
    if (!n) {
        b->done = 1;
        b->p = b->start = b->end = NULL;
        return 0;
    }
    b->p = b->start = q;
    b->end = q + n;
    return 1;
}

// What runs once a block or a member is kept out of line: the hot loops
// stay in the cache and the program stays small.
#ifdef __GNUC__
#define COLD __attribute__((noinline))
#else
#define COLD
#endif

// Byte by byte near the end of a piece.
COLD static void refillSlow(Bits* b) {
    while (b->count <= 56) {
        if (b->p == b->end) nextPiece(b);
        if (b->p < b->end)
            b->bits |= (uint64_t)*b->p++ << b->count;
        else
            b->over++;
        b->count += 8;
    }
}

static inline void refill(Bits* b) {
    if (b->end - b->p < 8) {
        refillSlow(b);
        return;
    }
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= (uint64_t)b->p[i] << (8 * i);
    b->bits |= w << b->count;
    b->p += (63 - b->count) >> 3;
    b->count |= 56;
}

static inline unsigned take(Bits* b, int n) {
    if (b->count < n) refill(b);
    const unsigned v = (unsigned)(b->bits & ((1ull << n) - 1));
    b->bits >>= n;
    b->count -= n;
    return v;
}

COLD static unsigned takeCold(Bits* b, int n) {
    return take(b, n);
}

COLD static uint32_t takeLe32(Bits* b) {
    const uint32_t low = take(b, 16);
    return low | (uint32_t)take(b, 16) << 16;
}

// Past the end of the data: more zero bytes read than the bit buffer holds.
static int overrun(const Bits* b) {
    return b->over * 8 > (size_t)b->count;
}

// The next symbol, or -1 for a bit sequence that is no code.
static inline int decode(Bits* b, const Huffman* h) {
    if (b->count < kMaxBits) refill(b);
    const unsigned e = h->fast[b->bits & ((1u << kFastBits) - 1)];
    if (e) {
        b->bits >>= e & 15;
        b->count -= (int)(e & 15);
        return (int)(e >> 4);
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code |= (int)(b->bits & 1);
        b->bits >>= 1;
        b->count--;
        const int count = h->count[len];
        if (code - count < first) return h->symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

/* The length and distance codes of deflate, for both directions. */
const uint16_t uf_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t uf_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t uf_dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t uf_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

typedef struct {
    Huffman lit, dist;
} Codes;

static const char* fixedCodes(Codes* c) {
    uint8_t l[288];
    memset(l, 8, 144);
    memset(l + 144, 9, 112);
    memset(l + 256, 7, 24);
    memset(l + 280, 8, 8);
    build(&c->lit, l, 288, 1);
    // 32 distance codes, so the code is complete; 30 and 31 are never valid.
    memset(l, 5, 32);
    build(&c->dist, l, 32, 1);
    return NULL;
}

static const char* dynamicCodes(Bits* b, Codes* c) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int nlen = (int)take(b, 5) + 257, ndist = (int)take(b, 5) + 1,
              ncode = (int)take(b, 4) + 4;
    if (nlen > 286 || ndist > 30) return "too many length or distance symbols";
    uint8_t l[320] = {0};
    for (int i = 0; i < ncode; ++i) l[order[i]] = (uint8_t)take(b, 3);
    Huffman cl;
    if (!build(&cl, l, 19, 0)) return "invalid code lengths set";
    memset(l, 0, sizeof l);
    for (int i = 0; i < nlen + ndist;) {
        const int sym = decode(b, &cl);
        if (sym < 0) return "invalid code lengths set";
        if (sym < 16) {
            l[i++] = (uint8_t)sym;
            continue;
        }
        int rep, val = 0;
        if (sym == 16) {
            if (i == 0) return "invalid bit length repeat";
            val = l[i - 1];
            rep = 3 + (int)take(b, 2);
        } else if (sym == 17) {
            rep = 3 + (int)take(b, 3);
        } else {
            rep = 11 + (int)take(b, 7);
        }
        if (i + rep > nlen + ndist) return "invalid bit length repeat";
        while (rep--) l[i++] = (uint8_t)val;
    }
    if (l[256] == 0) return "invalid code -- missing end-of-block";
    if (!build(&c->lit, l, nlen, 1)) return "invalid literal/lengths set";
    if (!build(&c->dist, l + nlen, ndist, 1)) return "invalid distances set";
    return NULL;
}

// The output window: the last 32 KiB that matches may reach back into,
// then room for new output, pushed on whenever it fills.
enum { kWindow = 32768, kRoom = 256 * 1024, kSlack = 258 + 16 };

typedef struct {
    unsigned char* data;
    size_t len, cap;
    size_t member;  // where the current member's output starts, 0 once it is older
    UfPush push;
    void* ctx;
    uint32_t crc;   // of the member's output pushed so far
    uint32_t size;  // and its length, modulo 2^32
    int refused;
} Window;

static const char kRefused[] = "output refused";

// Pushes on what is new and keeps the last 32 KiB in front.
static int flush(Window* w, size_t sent) {
    if (w->len > sent) {
        w->crc = uf_crc32(w->crc, w->data + sent, w->len - sent);
        w->size += (uint32_t)(w->len - sent);
        if (!w->push(w->ctx, w->data + sent, w->len - sent)) return w->refused = 1, 0;
    }
    return 1;
}

// Room for need more bytes (at most kRoom); 0 when the output refused.
static int room(Window* w, size_t* sent, size_t need) {
    if (w->cap - w->len >= need) return 1;
    if (!flush(w, *sent)) return 0;
    const size_t keep = w->len < kWindow ? w->len : kWindow, drop = w->len - keep;
    memmove(w->data, w->data + drop, keep);
    w->member = w->member > drop ? w->member - drop : 0;
    w->len = *sent = keep;
    return 1;
}

static const char* blockData(Bits* b, const Codes* c, Window* w, size_t* sent) {
    for (;;) {
        if (!room(w, sent, kSlack)) return kRefused;
        unsigned char* o = w->data + w->len;
        unsigned char* const limit = w->data + w->cap - kSlack;
        // Symbols until the window needs room or the block ends.
        while (o <= limit) {
            const int sym = decode(b, &c->lit);
            if (sym < 256) {
                if (sym < 0) return w->len = (size_t)(o - w->data), "invalid literal/length code";
                *o++ = (unsigned char)sym;
                continue;
            }
            if (sym == 256) {
                w->len = (size_t)(o - w->data);
                return overrun(b) ? "unexpected end of data" : NULL;
            }
            if (sym > 285) return "invalid literal/length code";
            const int li = sym - 257;
            const size_t len = uf_len_base[li] + take(b, uf_len_extra[li]);
            const int ds = decode(b, &c->dist);
            if (ds < 0 || ds > 29) return "invalid distance code";
            const size_t dist = uf_dist_base[ds] + take(b, uf_dist_extra[ds]);
            if (dist > (size_t)(o - w->data) - w->member) return "invalid distance too far back";
            const unsigned char* from = o - dist;
            if (dist >= 8) {
                // Word-wide copies may write past the match; the slack holds it.
                for (size_t i = 0; i < len; i += 8) memcpy(o + i, from + i, 8);
            } else {
                for (size_t i = 0; i < len; ++i) o[i] = from[i];
            }
            o += len;
        }
        w->len = (size_t)(o - w->data);
        if (overrun(b)) return "unexpected end of data";
    }
}

static const char* storedBlock(Bits* b, Window* w, size_t* sent) {
    // A stored block starts at the next byte boundary.
    take(b, b->count & 7);
    const unsigned len = take(b, 16), nlen = take(b, 16);
    if (overrun(b)) return "unexpected end of data";
    if (len != (~nlen & 0xFFFF)) return "invalid stored block lengths";
    // What the bit buffer holds goes first, then the rest in copies.
    if (!room(w, sent, len)) return kRefused;
    unsigned n = 0;
    for (; n < len && b->count >= 8; ++n) w->data[w->len++] = (unsigned char)take(b, 8);
    if (overrun(b)) return "unexpected end of data";
    // The bit buffer is empty now: drop the look-ahead bits of the bytes
    // that the copies below pass over.
    if (n < len) b->bits = 0;
    while (n < len) {
        if (b->p == b->end && !nextPiece(b)) return "unexpected end of data";
        const size_t have = (size_t)(b->end - b->p), part = have < len - n ? have : len - n;
        memcpy(w->data + w->len, b->p, part);
        w->len += part;
        b->p += part;
        n += (unsigned)part;
    }
    return NULL;
}

// The bits of one deflate stream.
static const char* inflateStream(Bits* b, Window* w, size_t* sent) {
    int last;
    do {
        last = (int)take(b, 1);
        const unsigned type = take(b, 2);
        if (type == 0) {
            const char* err = storedBlock(b, w, sent);
            if (err) return err;
            continue;
        }
        Codes c;
        const char* err = type == 1   ? fixedCodes(&c)
                          : type == 2 ? dynamicCodes(b, &c)
                                      : "invalid block type";
        if (!err && overrun(b)) err = "unexpected end of data";
        if (!err) err = blockData(b, &c, w, sent);
        if (err) return err;
    } while (!last);
    return NULL;
}

// The offset of the first input byte not yet consumed.
static uint64_t used(const Bits* b) {
    const size_t held = (size_t)(b->count / 8);
    return b->before + (uint64_t)(b->p - b->start) - (held > b->over ? held - b->over : 0);
}

// A byte of a member's header, folded into its CRC.
COLD static unsigned headerByte(Bits* b, uint32_t* crc) {
    const unsigned char c = (unsigned char)takeCold(b, 8);
    *crc = uf_crc32(*crc, &c, 1);
    return c;
}

// Reads a member's header up to its deflate data; NULL or why not.
COLD static const char* header(Bits* b, uint64_t* at) {
    uint32_t crc = 0;
    unsigned char h[10];
    for (int i = 0; i < 10; ++i) h[i] = (unsigned char)headerByte(b, &crc);
    if (overrun(b)) return "unexpected end of data";
    if (h[0] != 0x1f || h[1] != 0x8b) return "incorrect header check";
    if (h[2] != 8) return "unknown compression method";
    const unsigned flags = h[3];
    if (flags & 0xE0) return "unknown header flags set";
    if (flags & 4) {  // extra field
        unsigned xlen = headerByte(b, &crc);
        xlen |= headerByte(b, &crc) << 8;
        while (xlen-- && !overrun(b)) headerByte(b, &crc);
    }
    for (unsigned f = 8; f <= 16; f <<= 1) {  // name, then comment: zero-terminated
        if (!(flags & f)) continue;
        unsigned c;
        do c = headerByte(b, &crc);
        while (c && !overrun(b));
    }
    if (flags & 2) {  // header CRC
        const unsigned want = takeCold(b, 16);
        if (!overrun(b) && (crc & 0xFFFF) != want) return *at = used(b) - 2, "header crc mismatch";
    }
    if (overrun(b)) return *at = used(b), "unexpected end of data";
    return NULL;
}

// Whether input is left after a member.
static int more(Bits* b) {
    if ((size_t)(b->count / 8) > b->over) return 1;
    return b->p < b->end || nextPiece(b);
}

const char* uf_gunzip_stream(UfPull pull, void* in, UfPush push, void* out, uint64_t* at) {
    Window w = {
        malloc(kWindow + kRoom + kSlack), 0, kWindow + kRoom + kSlack, 0, push, out, 0, 0, 0};
    if (!w.data) return *at = 0, "out of memory";
    Bits b = {0};
    b.pull = pull;
    b.ctx = in;
    const char* err = NULL;
    do {
        *at = used(&b);
        err = header(&b, at);
        if (err) break;
        size_t sent = w.len;
        w.member = w.len;
        w.crc = 0;
        w.size = 0;
        err = inflateStream(&b, &w, &sent);
        if (!err && !flush(&w, sent)) err = kRefused;
        *at = used(&b);
        if (err) break;
        // The trailer: CRC-32 and length of the member's output.
        takeCold(&b, b.count & 7);
        const uint32_t crc = takeLe32(&b), size = takeLe32(&b);
        if (overrun(&b)) {
            err = "unexpected end of data";
            *at = used(&b);
            break;
        }
        if (crc != w.crc) {
            err = "incorrect data check";
            *at = used(&b) - 8;
            break;
        }
        if (size != w.size) {
            err = "incorrect length check";
            *at = used(&b) - 4;
            break;
        }
    } while (more(&b));
    free(w.data);
    if (err && w.refused) err = kRefused;
    return err;
}

typedef struct {
    const unsigned char* p;
    size_t n;
} Memory;

static size_t pullMemory(void* ctx, const unsigned char** p) {
    Memory* m = ctx;
    const size_t n = m->n;
    *p = m->p;
    m->n = 0;
    return n;
}

static int pushBuf(void* ctx, const unsigned char* p, size_t n) {
    return uf_buf_append(ctx, p, n);
}

const char* uf_gunzip(const unsigned char* in, size_t n, UfBuf* out, size_t* at) {
    Memory m = {in, n};
    uint64_t where = 0;
    const char* err = uf_gunzip_stream(pullMemory, &m, pushBuf, out, &where);
    *at = where < n ? (size_t)where : n;
    return err;
}
