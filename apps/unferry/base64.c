// Base64 as it arrives after typing, and wrapped base64 for typing it back.
#include "unferry.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
enum { kBad = 0xFF, kPad = 0xFE, kSkip = 0xFD };

static unsigned char table[256];

static void initTable(void) {
    static int ready;
    if (ready) return;
    ready = 1;
    for (int i = 0; i < 256; ++i) table[i] = kBad;
    for (unsigned i = 0; i < 64; ++i) table[(unsigned char)kAlphabet[i]] = (unsigned char)i;
    table['='] = kPad;
    // Blanks and tabs inside a line are typing artefacts; a stray carriage
    // return is one too (a line-ending leftover), never data.
    table[' '] = table['\t'] = table['\r'] = kSkip;
}

// Strict padded base64 fed one cleaned line at a time, so the joined text
// never has to exist as a copy. The bytes are written over the text already
// read: four characters make at most three bytes, so writing never overtakes
// reading.
typedef struct {
    unsigned char* start;
    unsigned char* o;
    unsigned acc;
    int j;        // characters of the current group of four
    int wantPad;  // one '=' seen after two characters; a second must follow
    int closed;   // the padding ended the data
    size_t offset;
    UfWhere last, groupStart, firstPad;
} Decoder;

static void emit3(Decoder* d, unsigned v) {
    d->o[0] = (unsigned char)(v >> 16);
    d->o[1] = (unsigned char)(v >> 8);
    d->o[2] = (unsigned char)v;
    d->o += 3;
}

// One character that is not part of a clean group; 0 and *bad on an error.
static int step(Decoder* d, unsigned char ch, unsigned v, UfWhere* bad) {
    if (d->closed) return *bad = d->last, 0;  // data after the padding
    if (d->wantPad) {
        if (ch != '=') return *bad = d->firstPad, 0;
        d->wantPad = 0;
        d->closed = 1;
        return 1;
    }
    if (v < 64) {
        if (d->j == 0) d->groupStart = d->last;
        d->acc = d->acc << 6 | v;
        if (++d->j == 4) {
            emit3(d, d->acc);
            d->j = 0;
            d->acc = 0;
        }
        return 1;
    }
    if (v != kPad || d->j < 2) return *bad = d->last, 0;
    if (d->j == 2) {
        *d->o++ = (unsigned char)(d->acc >> 4);
        d->wantPad = 1;
        d->firstPad = d->last;
    } else {
        *d->o++ = (unsigned char)(d->acc >> 10);
        *d->o++ = (unsigned char)(d->acc >> 2);
        d->closed = 1;
    }
    return 1;
}

static int feed(Decoder* d, const unsigned char* p, size_t n, size_t line, size_t firstColumn,
                UfWhere* bad) {
    for (size_t i = 0; i < n; ++i) {
        // Whole groups of four clean characters take the short way.
        if (d->j == 0 && !d->closed && i + 4 <= n) {
            const unsigned a = table[p[i]], b = table[p[i + 1]], c = table[p[i + 2]],
                           e = table[p[i + 3]];
            if ((a | b | c | e) < 64) {
                emit3(d, a << 18 | b << 12 | c << 6 | e);
                d->offset += 4;
                i += 3;
                continue;
            }
        }
        const unsigned v = table[p[i]];
        if (v == kSkip) continue;
        d->last = (UfWhere){d->offset++, line, firstColumn + i};
        if (!step(d, p[i], v, bad)) return 0;
    }
    return 1;
}

static int isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int uf_base64_decode(unsigned char* buf, size_t from, size_t len, size_t firstLine, size_t* size,
                     UfWhere* bad) {
    initTable();
    Decoder d = {.start = buf, .o = buf};
    size_t line = firstLine;
    for (size_t begin = from;; ++line) {
        size_t end = begin;
        while (end < len && buf[end] != '\n') ++end;
        size_t a = begin, b = end;
        if (b > a && buf[b - 1] == '\r') --b;
        while (a < b && isSpace(buf[a])) ++a;
        while (b > a && isSpace(buf[b - 1])) --b;
        if (a < b && buf[a] != '#' && !feed(&d, buf + a, b - a, line, a - begin + 1, bad)) return 0;
        if (end == len) break;
        begin = end + 1;
    }
    if (d.wantPad) {
        *bad = (UfWhere){d.offset, d.last.line, d.last.column + 1};
        return 0;
    }
    if (d.j != 0 && !d.closed) {
        *bad = d.groupStart;
        return 0;
    }
    *size = (size_t)(d.o - d.start);
    return 1;
}

int uf_base64_wrap(UfBuf* out, const unsigned char* data, size_t n, int64_t width) {
    const size_t w = width < 1 ? 76 : (size_t)width;
    const size_t chars = (n + 2) / 3 * 4;
    if (!uf_buf_reserve(out, chars + chars / w + 2)) return 0;
    if (n == 0) return uf_buf_append(out, "\n", 1);
    unsigned char* o = out->data + out->len;
    size_t col = 0;
#define PUT(c)                                \
    do {                                      \
        *o++ = (unsigned char)(c);            \
        if (++col == w) *o++ = '\n', col = 0; \
    } while (0)
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned)data[i] << 16 | (unsigned)data[i + 1] << 8 | data[i + 2];
        PUT(kAlphabet[v >> 18]);
        PUT(kAlphabet[(v >> 12) & 63]);
        PUT(kAlphabet[(v >> 6) & 63]);
        PUT(kAlphabet[v & 63]);
    }
    if (i < n) {
        const int two = n - i == 2;
        const unsigned v = (unsigned)data[i] << 16 | (two ? (unsigned)data[i + 1] << 8 : 0);
        PUT(kAlphabet[v >> 18]);
        PUT(kAlphabet[(v >> 12) & 63]);
        PUT(two ? kAlphabet[(v >> 6) & 63] : '=');
        PUT('=');
    }
#undef PUT
    if (col) *o++ = '\n';
    out->len = (size_t)(o - out->data);
    return 1;
}
