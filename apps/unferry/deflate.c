// gzip at the strongest setting: lazy LZ77 matching over hash chains as
// long as gzip -9 searches, and for each block of symbols the smallest of a
// dynamic, the fixed or a stored encoding. The data is taken a piece at a
// time into a buffer that keeps the 32 KiB window and the current block.
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

enum {
    kWindow = 32768,
    kMask = kWindow - 1,
    kMinMatch = 3,
    kMaxMatch = 258,
    kMaxDist = kWindow - kMaxMatch - kMinMatch - 1,
    kMaxChain = 4096,
    kGoodMatch = 32,
    kBlockSymbols = 32767,
    kHashBits = 15,
    // A block's bytes stay in the buffer for a stored copy: blocks of very
    // repetitive data are cut at this size.
    kMaxSpan = 1 << 20,
    // Match search at a position reads this far ahead.
    kLookahead = kMaxMatch + kMinMatch + 1,
    kBufSize = 2 * kMaxSpan + 2 * kWindow,
};

typedef struct {
    UfBuf* out;
    uint64_t bits;
    int count;
    int oom;
} Writer;

// The output is reserved for the worst case of each block (its stored
// copy), so writing never grows it; a miscount shows as oom.
static void put(Writer* w, uint32_t value, int n) {
    w->bits |= (uint64_t)value << w->count;
    w->count += n;
    if (w->count >= 32) {
        if (w->out->cap - w->out->len < 4) {
            w->oom = 1;
        } else {
            unsigned char* o = w->out->data + w->out->len;
            for (int i = 0; i < 4; ++i) o[i] = (unsigned char)(w->bits >> (8 * i));
            w->out->len += 4;
        }
        w->bits >>= 32;
        w->count -= 32;
    }
}

// Pads to a byte boundary and writes out what is held.
static void align(Writer* w) {
    for (; w->count > 0; w->count -= 8, w->bits >>= 8) {
        if (w->out->cap == w->out->len)
            w->oom = 1;
        else
            w->out->data[w->out->len++] = (unsigned char)w->bits;
    }
    w->count = 0;
    w->bits = 0;
}

// Code lengths of at most maxBits for the frequencies; a symbol of
// frequency 0 gets none. Too deep a tree is rebuilt from flattened counts,
// which costs a little compression on rare inputs and keeps this short.
static void huffLengths(const uint32_t* freqIn, int n, int maxBits, uint8_t* lens) {
    uint32_t freq[286];
    memcpy(freq, freqIn, (size_t)n * sizeof *freq);
    for (;;) {
        // Leaves sorted by frequency, then nodes made in rising order: the
        // classic two-queue construction.
        int leaf[286], m = 0;
        for (int s = 0; s < n; ++s)
            if (freq[s]) {
                int k = m++;
                while (k > 0 && freq[leaf[k - 1]] > freq[s]) leaf[k] = leaf[k - 1], --k;
                leaf[k] = s;
            }
        memset(lens, 0, (size_t)n);
        if (m == 0) return;
        if (m == 1) {
            lens[leaf[0]] = 1;
            return;
        }
        uint32_t nodeFreq[286];
        int parent[286 * 2];  // leaves 0..m-1, then nodes m..2m-2
        int li = 0, ni = 0, made = 0;
        for (; made < m - 1; ++made) {
            int pick[2];
            for (int k = 0; k < 2; ++k) {
                if (li < m && (ni >= made || freq[leaf[li]] <= nodeFreq[ni])) {
                    pick[k] = li++;
                } else {
                    pick[k] = m + ni++;
                }
            }
            uint32_t f = 0;
            for (int k = 0; k < 2; ++k) {
                f += pick[k] < m ? freq[leaf[pick[k]]] : nodeFreq[pick[k] - m];
                parent[pick[k]] = m + made;
            }
            nodeFreq[made] = f;
        }
        int depth[286 * 2];
        depth[2 * m - 2] = 0;
        for (int k = 2 * m - 3; k >= 0; --k) depth[k] = depth[parent[k]] + 1;
        int deepest = 0;
        for (int k = 0; k < m; ++k) {
            lens[leaf[k]] = (uint8_t)depth[k];
            if (depth[k] > deepest) deepest = depth[k];
        }
        if (deepest <= maxBits) return;
        for (int s = 0; s < n; ++s)
            if (freq[s]) freq[s] = 1 + freq[s] / 2;
    }
}

// Canonical codes for the lengths, bit-reversed for writing LSB first.
static void huffCodes(const uint8_t* lens, int n, uint16_t* codes) {
    int count[16] = {0}, next[16];
    for (int s = 0; s < n; ++s) count[lens[s]]++;
    count[0] = 0;
    int code = 0;
    for (int len = 1; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
    for (int s = 0; s < n; ++s) {
        if (!lens[s]) continue;
        unsigned c = (unsigned)next[lens[s]]++, r = 0;
        for (int k = 0; k < lens[s]; ++k) r = r << 1 | (c & 1), c >>= 1;
        codes[s] = (uint16_t)r;
    }
}

static const uint8_t kClOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

static uint8_t lenSym[kMaxMatch + 1], distSym[512];

static void symbolTables(void) {
    static int ready;
    if (ready) return;
    ready = 1;
    for (int s = 0, len = 3; len <= kMaxMatch; ++len) {
        while (s < 28 && uf_len_base[s + 1] <= len) ++s;
        lenSym[len] = (uint8_t)s;
    }
    // Distances up to 256 one by one, longer ones by 128s.
    for (int s = 0, d = 1; d <= 32768; ++d) {
        while (s < 29 && uf_dist_base[s + 1] <= d) ++s;
        if (d <= 256)
            distSym[d - 1] = (uint8_t)s;
        else
            distSym[256 + ((d - 1) >> 7)] = (uint8_t)s;
    }
}

static int lenSymbol(unsigned len) {
    return lenSym[len];
}

static int distSymbol(unsigned dist) {
    return dist <= 256 ? distSym[dist - 1] : distSym[256 + ((dist - 1) >> 7)];
}

typedef struct {
    uint8_t litLen[286], distLen[30], clLen[19];
    uint16_t litCode[286], distCode[30], clCode[19];
    uint8_t rle[286 + 30];  // code length symbols, with extra values alongside
    uint8_t rleExtra[286 + 30];
    int nrle, hlit, hdist, hclen;
} Trees;

// A block of symbols: literals, and matches as dist << 16 | length.
typedef struct {
    uint32_t sym[kBlockSymbols];
    int n;
    size_t start;  // the block's first input byte, for a stored copy
    uint32_t litFreq[286], distFreq[30];
    Trees trees;
} Block;

static uint64_t symbolBits(const Block* b, const uint8_t* litLen, const uint8_t* distLen) {
    uint64_t bits = 0;
    for (int s = 0; s < 286; ++s)
        bits += (uint64_t)b->litFreq[s] * (litLen[s] + (s > 256 ? uf_len_extra[s - 257] : 0));
    for (int s = 0; s < 30; ++s) bits += (uint64_t)b->distFreq[s] * (distLen[s] + uf_dist_extra[s]);
    return bits;
}

// Run-length codes for the code lengths (16: repeat the last 3-6 times,
// 17: zeros 3-10 times, 18: zeros 11-138 times) and the lengths' own code.
static void putLength(Trees* t, uint32_t clFreq[19], int sym, int extra) {
    t->rle[t->nrle] = (uint8_t)sym;
    t->rleExtra[t->nrle++] = (uint8_t)extra;
    clFreq[sym]++;
}

// The code lengths of both trees, run-length encoded as the block header
// carries them (16: repeat the last, 17 and 18: runs of zeros), counting
// each symbol in clFreq.
static void encodeLengths(Trees* t, const uint8_t* all, int total, uint32_t clFreq[19]) {
    t->nrle = 0;
    for (int i = 0; i < total;) {
        int run = 1;
        while (i + run < total && all[i + run] == all[i]) ++run;
        int left = run;
        if (all[i] == 0) {
            while (left >= 3) {
                const int take = left > 138 ? 138 : left;
                const int sym = take >= 11 ? 18 : 17;
                putLength(t, clFreq, sym, take - (sym == 18 ? 11 : 3));
                left -= take;
            }
        } else {
            putLength(t, clFreq, all[i], 0);
            left--;
            while (left >= 3) {
                const int take = left > 6 ? 6 : left;
                putLength(t, clFreq, 16, take - 3);
                left -= take;
            }
        }
        for (; left > 0; --left) putLength(t, clFreq, all[i], 0);
        i += run;
    }
}

static uint64_t makeTrees(Block* b, Trees* t) {
    // At least two codes in each tree, so every decoder accepts them.
    for (int k = 0, used = 0; k < 30 && used < 2; ++k)
        used += b->distFreq[k] ? 1 : (b->distFreq[k] = 1);
    if (b->n == 0) b->litFreq[0] = 1;
    huffLengths(b->litFreq, 286, 15, t->litLen);
    huffLengths(b->distFreq, 30, 15, t->distLen);
    t->hlit = 286;
    while (t->hlit > 257 && !t->litLen[t->hlit - 1]) --t->hlit;
    t->hdist = 30;
    while (t->hdist > 1 && !t->distLen[t->hdist - 1]) --t->hdist;
    uint8_t all[286 + 30];
    memcpy(all, t->litLen, (size_t)t->hlit);
    memcpy(all + t->hlit, t->distLen, (size_t)t->hdist);
    const int total = t->hlit + t->hdist;
    uint32_t clFreq[19] = {0};
    encodeLengths(t, all, total, clFreq);
    huffLengths(clFreq, 19, 7, t->clLen);
    t->hclen = 19;
    while (t->hclen > 4 && !t->clLen[kClOrder[t->hclen - 1]]) --t->hclen;
    huffCodes(t->litLen, 286, t->litCode);
    huffCodes(t->distLen, 30, t->distCode);
    huffCodes(t->clLen, 19, t->clCode);
    uint64_t bits = 3 + 14 + 3 * (uint64_t)t->hclen;
    for (int s = 0; s < 19; ++s) bits += (uint64_t)clFreq[s] * t->clLen[s];
    bits += 2 * (uint64_t)clFreq[16] + 3 * (uint64_t)clFreq[17] + 7 * (uint64_t)clFreq[18];
    return bits + symbolBits(b, t->litLen, t->distLen);
}

static void writeSymbols(Writer* w, const Block* b, const uint8_t* litLen, const uint16_t* litCode,
                         const uint8_t* distLen, const uint16_t* distCode) {
    for (int i = 0; i < b->n; ++i) {
        const uint32_t s = b->sym[i];
        if (s < 256) {
            put(w, litCode[s], litLen[s]);
            continue;
        }
        const unsigned len = s & 0xFFFF, dist = s >> 16;
        const int ls = lenSymbol(len), ds = distSymbol(dist);
        put(w, litCode[257 + ls], litLen[257 + ls]);
        put(w, len - uf_len_base[ls], uf_len_extra[ls]);
        put(w, distCode[ds], distLen[ds]);
        put(w, dist - uf_dist_base[ds], uf_dist_extra[ds]);
    }
    put(w, litCode[256], litLen[256]);
}

static void flushBlock(Writer* w, Block* b, const unsigned char* in, size_t end, int last) {
    b->litFreq[256] = 1;
    Trees* t = &b->trees;
    const uint64_t dynamicBits = makeTrees(b, t);
    // The fixed code is canonical over all 288 literal and 32 distance
    // lengths; leaving out the two unused 8-bit literals shifts every 9-bit code.
    uint8_t fixedLit[288], fixedDist[32];
    memset(fixedLit, 8, 144);
    memset(fixedLit + 144, 9, 112);
    memset(fixedLit + 256, 7, 24);
    memset(fixedLit + 280, 8, 8);
    memset(fixedDist, 5, 32);
    const uint64_t fixedBits = 3 + symbolBits(b, fixedLit, fixedDist);
    const size_t bytes = end - b->start;
    const uint64_t storedBits = 8 * ((uint64_t)bytes + 5 * (bytes / 65535 + 1)) + 7;
    if (storedBits <= fixedBits && storedBits <= dynamicBits) {
        size_t at = b->start;
        do {
            const size_t n = end - at > 65535 ? 65535 : end - at;
            put(w, last && at + n == end, 1);
            put(w, 0, 2);
            align(w);
            const unsigned char head[4] = {(unsigned char)n, (unsigned char)(n >> 8),
                                           (unsigned char)~n, (unsigned char)(~n >> 8)};
            if (w->out->cap - w->out->len < n + 4) {
                w->oom = 1;
                return;
            }
            memcpy(w->out->data + w->out->len, head, 4);
            memcpy(w->out->data + w->out->len + 4, in + at, n);
            w->out->len += n + 4;
            at += n;
        } while (at < end);
    } else if (fixedBits <= dynamicBits) {
        uint16_t litCode[288], distCode[32];
        huffCodes(fixedLit, 288, litCode);
        huffCodes(fixedDist, 32, distCode);
        put(w, (unsigned)last | 2, 3);
        writeSymbols(w, b, fixedLit, litCode, fixedDist, distCode);
    } else {
        put(w, (unsigned)last | 4, 3);
        put(w, (unsigned)t->hlit - 257, 5);
        put(w, (unsigned)t->hdist - 1, 5);
        put(w, (unsigned)t->hclen - 4, 4);
        for (int k = 0; k < t->hclen; ++k) put(w, t->clLen[kClOrder[k]], 3);
        static const uint8_t extraBits[3] = {2, 3, 7};
        for (int k = 0; k < t->nrle; ++k) {
            const int s = t->rle[k];
            put(w, t->clCode[s], t->clLen[s]);
            if (s >= 16) put(w, t->rleExtra[k], extraBits[s - 16]);
        }
        writeSymbols(w, b, t->litLen, t->litCode, t->distLen, t->distCode);
    }
    b->n = 0;
    b->start = end;
    memset(b->litFreq, 0, sizeof b->litFreq);
    memset(b->distFreq, 0, sizeof b->distFreq);
}

typedef struct {
    const unsigned char* in;
    size_t n;
    int32_t head[1 << kHashBits];
    int32_t prev[kWindow];
} Matcher;

// Puts position i on its hash chain and returns the previous head.
static inline int32_t insert(Matcher* m, size_t i) {
    const unsigned char* p = m->in + i;
    const unsigned h =
        ((unsigned)p[0] << 10 ^ (unsigned)p[1] << 5 ^ p[2]) & ((1u << kHashBits) - 1);
    const int32_t old = m->head[h];
    m->head[h] = (int32_t)i;
    m->prev[i & kMask] = old;
    return old;
}

// The longest match for position pos longer than `best`, searching the chain
// from cand; its length (or `best`) and distance.
static unsigned longest(const Matcher* m, size_t pos, int32_t cand, unsigned best, unsigned* dist) {
    const size_t left = m->n - pos;
    const unsigned maxLen = left < kMaxMatch ? (unsigned)left : kMaxMatch;
    if (best >= maxLen) return best;
    unsigned chain = best >= kGoodMatch ? kMaxChain / 4 : kMaxChain;
    const size_t limit = pos > kMaxDist ? pos - kMaxDist : 0;
    const unsigned char* p = m->in + pos;
    for (; cand >= 0 && (size_t)cand >= limit && chain--; cand = m->prev[cand & kMask]) {
        const unsigned char* q = m->in + cand;
        if (q[best] != p[best] || q[0] != p[0] || q[1] != p[1]) continue;
        unsigned len = 2;
        while (len < maxLen && q[len] == p[len]) ++len;
        if (len > best) {
            best = len;
            *dist = (unsigned)(pos - (size_t)cand);
            if (len >= maxLen) break;
        }
    }
    return best;
}

static void literal(Block* b, unsigned char c) {
    b->sym[b->n++] = c;
    b->litFreq[c]++;
}

static void match(Block* b, unsigned len, unsigned dist) {
    b->sym[b->n++] = (uint32_t)dist << 16 | len;
    b->litFreq[257 + lenSymbol(len)]++;
    b->distFreq[distSymbol(dist)]++;
}

static void le32(Writer* w, uint32_t v) {
    put(w, v, 32);
}

struct UfGzip {
    Matcher m;
    Block b;
    Writer w;
    UfBuf out;
    UfPush push;
    void* ctx;
    unsigned char* buf;
    size_t avail;  // bytes in buf
    size_t i;      // the next position to match
    unsigned prevLen, prevDist;
    int pending;  // a literal at i - 1 waits for the lazy decision
    uint32_t crc, size;
    int failed;
};

// Writes a block ending at end and pushes on the whole bytes made.
static int emitBlock(UfGzip* g, size_t end, int last) {
    const size_t bytes = end - g->b.start;
    if (!uf_buf_reserve(&g->out, bytes + 5 * (bytes / 65535 + 1) + 64)) return g->failed = 1, 0;
    flushBlock(&g->w, &g->b, g->buf, end, last);
    if (last) {
        align(&g->w);
        le32(&g->w, g->crc);
        le32(&g->w, g->size);
        align(&g->w);
    }
    if (g->w.oom || !g->push(g->ctx, g->out.data, g->out.len)) return g->failed = 1, 0;
    g->out.len = 0;
    return 1;
}

// Matches as far as the data allows: up to the end when final, else while
// a whole look-ahead is there.
static int compress(UfGzip* g, int final) {
    Matcher* m = &g->m;
    Block* b = &g->b;
    const unsigned char* in = g->buf;
    const size_t n = g->avail;
    m->in = in;
    m->n = n;
    size_t i = g->i;
    // Lazy matching: a match found at i is taken only when the one at i + 1
    // is not longer.
    for (;;) {
        if (!final && n - i < kLookahead) break;
        unsigned len = kMinMatch - 1, dist = 0;
        if (i + kMinMatch <= n) {
            const int32_t cand = insert(m, i);
            if (cand >= 0 && g->prevLen < kMaxMatch) len = longest(m, i, cand, g->prevLen, &dist);
            if (len == kMinMatch && dist > 4096) len = kMinMatch - 1;  // too far to pay off
        }
        if (g->prevLen >= kMinMatch && len <= g->prevLen) {
            match(b, g->prevLen, g->prevDist);
            const size_t end = i - 1 + g->prevLen;
            for (size_t k = i + 1; k < end; ++k)
                if (k + kMinMatch <= n) insert(m, k);
            i = end;
            g->pending = 0;
            g->prevLen = kMinMatch - 1;
        } else {
            if (g->pending) literal(b, in[i - 1]);
            if (i >= n) break;
            g->pending = 1;
            g->prevLen = len;
            g->prevDist = dist;
            ++i;
        }
        const size_t blockEnd = i - (size_t)g->pending;
        if ((b->n >= kBlockSymbols - 1 || blockEnd - b->start >= kMaxSpan) &&
            !emitBlock(g, blockEnd, 0)) {
            g->i = i;
            return 0;
        }
    }
    g->i = i;
    return 1;
}

// Drops what neither the window nor the current block needs; the hash
// chains move along (by whole windows, so the chain slots keep their places).
static void slide(UfGzip* g) {
    const size_t back = g->i > kWindow ? g->i - kWindow : 0;
    const size_t base = (g->b.start < back ? g->b.start : back) & ~(size_t)kMask;
    if (!base) return;
    memmove(g->buf, g->buf + base, g->avail - base);
    g->avail -= base;
    g->i -= base;
    g->b.start -= base;
    const int32_t d = (int32_t)base;
    for (int k = 0; k < (1 << kHashBits); ++k)
        g->m.head[k] = g->m.head[k] >= d ? g->m.head[k] - d : -1;
    for (int k = 0; k < kWindow; ++k) g->m.prev[k] = g->m.prev[k] >= d ? g->m.prev[k] - d : -1;
}

UfGzip* uf_gzip_new(UfPush push, void* ctx) {
    UfGzip* g = calloc(1, sizeof *g);
    if (!g || !(g->buf = malloc(kBufSize))) return free(g), NULL;
    symbolTables();
    memset(g->m.head, 0xFF, sizeof g->m.head);  // every chain empty (-1)
    g->w.out = &g->out;
    g->push = push;
    g->ctx = ctx;
    g->prevLen = kMinMatch - 1;
    static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    if (!uf_buf_append(&g->out, header, sizeof header)) return uf_gzip_free(g), NULL;
    return g;
}

int uf_gzip_add(UfGzip* g, const unsigned char* p, size_t n) {
    g->crc = uf_crc32(g->crc, p, n);
    g->size += (uint32_t)n;
    while (n && !g->failed) {
        if (g->avail == kBufSize) slide(g);
        const size_t part = kBufSize - g->avail < n ? kBufSize - g->avail : n;
        memcpy(g->buf + g->avail, p, part);
        g->avail += part;
        p += part;
        n -= part;
        compress(g, 0);
    }
    return !g->failed;
}

int uf_gzip_end(UfGzip* g) {
    if (!g->failed && compress(g, 1)) emitBlock(g, g->avail, 1);
    return !g->failed;
}

void uf_gzip_free(UfGzip* g) {
    if (!g) return;
    free(g->buf);
    uf_buf_free(&g->out);
    free(g);
}

static int pushBuf(void* ctx, const unsigned char* p, size_t n) {
    return uf_buf_append(ctx, p, n);
}

int uf_gzip(const unsigned char* in, size_t n, UfBuf* out) {
    UfGzip* g = uf_gzip_new(pushBuf, out);
    const int ok = g && uf_gzip_add(g, in, n) && uf_gzip_end(g);
    uf_gzip_free(g);
    return ok;
}
