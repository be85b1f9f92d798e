// Base64 as it arrives after typing, and wrapped base64 for typing it back,
// both a piece at a time so that no file is ever held whole.
#include <string.h>

#include "unferry.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// All three lie above 63, the largest digit value, and have high bits set, so a group can be
// tested by OR-ing its four table values together.
enum { kBad = 0xFF, kPad = 0xFE, kSkip = 0xFD };
// The mode is kept in the decoder between calls, so a comment or a data line may be split across
// pieces.
enum { kLineStart, kComment, kData };

static unsigned char table[256];

// Each decoder start calls this, so the feeding code can use the table without a check. The fill
// with kBad comes first because the later lines overwrite single entries.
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

// line is the 1-based number of the first line and at the input offset where that line begins;
// columns are counted from at, even if feeding starts further along the line.
void uf_b64dec_start(UfB64Dec* d, size_t line, uint64_t at) {
    initTable();
    memset(d, 0, sizeof *d);
    d->mode = kLineStart;
    d->line = line;
    d->lineStart = at;
}

// Writes the 24 bits of a full group, high byte first: "QUJD" has the digits 16, 20, 9 and 3,
// which make 0x414243, or "ABC".
static unsigned char* emit3(unsigned char* o, unsigned v) {
    o[0] = (unsigned char)(v >> 16);
    o[1] = (unsigned char)(v >> 8);
    o[2] = (unsigned char)v;
    return o + 3;
}

// One character that is not part of a clean group (strict padded base64);
// NULL and *bad on an error.
static unsigned char* step(UfB64Dec* d, unsigned char* o, unsigned char ch, unsigned v,
                           UfWhere* bad) {
    if (d->closed) return *bad = d->last, NULL;  // data after the padding
    if (d->wantPad) {
        // After "xx=" only a second '=' will do; anything else is reported at the first one.
        if (ch != '=') return *bad = d->firstPad, NULL;
        d->wantPad = 0;
        d->closed = 1;
        return o;
    }
    if (v < 64) {
        // Remembered so that uf_b64dec_end can point at the start of a group that was never
        // completed.
        if (d->j == 0) d->groupStart = d->last;
        d->acc = d->acc << 6 | v;
        if (++d->j == 4) {
            o = emit3(o, d->acc);
            d->j = 0;
            d->acc = 0;
        }
        return o;
    }
    // Padding needs at least two digits before it, since a single digit holds six bits and cannot
    // make a byte.
    if (v != kPad || d->j < 2) return *bad = d->last, NULL;
    // Two digits hold 12 bits, one byte and four spare: "QQ==" gives 1040, and 1040 >> 4 is 65,
    // 'A'. Three hold 18 bits, two bytes and two spare, and need just one '='.
    if (d->j == 2) {
        *o++ = (unsigned char)(d->acc >> 4);
        d->wantPad = 1;
        d->firstPad = d->last;
    } else {
        *o++ = (unsigned char)(d->acc >> 10);
        *o++ = (unsigned char)(d->acc >> 2);
        d->closed = 1;
    }
    return o;
}

static int isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// at is the input offset of in[0]. Returns the bytes written, where 0 is a normal result for a
// piece of comments, or SIZE_MAX with *bad set. Up to three digits may be held from the last
// piece, so a single input byte can yield three output bytes.
size_t uf_b64dec_feed(UfB64Dec* d, const unsigned char* in, size_t n, uint64_t at,
                      unsigned char* out, UfWhere* bad) {
    unsigned char* o = out;
    size_t i = 0;
    while (i < n) {
        const unsigned char ch = in[i];
        if (d->mode == kData) {
            // Whole groups of four clean characters take the short way.
            if (d->j == 0 && !d->closed && !d->pendBad) {
                // This path leaves d->last alone; it is read only after the slow path has set it.
                for (; i + 4 <= n; i += 4) {
                    const unsigned a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                                   e = table[in[i + 3]];
                    if ((a | b | c | e) >= 64) break;
                    o = emit3(o, a << 18 | b << 12 | c << 6 | e);
                }
                // The short way may have used up the piece, and in[i] below would then lie past
                // its end.
                if (i == n) break;
            }
            const unsigned char c = in[i];
            const unsigned v = table[c];
            const uint64_t pos = at + i;
            const size_t column = (size_t)(pos - d->lineStart) + 1;
            ++i;
            // A line feed ends the line but not the group: j and acc stay, so four digits may be
            // spread over two lines.
            if (c == '\n') {
                d->mode = kLineStart;
                d->pendBad = 0;
                d->line++;
                // i has already moved past the line feed, so this is the first byte of the next
                // line.
                d->lineStart = at + i;
            } else if (v == kSkip) {
                continue;
            } else if (c == '\v' || c == '\f') {
                // White space that ends a line is dropped; inside one it is wrong.
                if (!d->pendBad) d->pend = (UfWhere){pos, d->line, column};
                // Undecided until more is seen, perhaps in the next piece: a line feed clears it,
                // while any character but a blank, tab or carriage return makes the first such
                // position the error.
                d->pendBad = 1;
            } else if (d->pendBad) {
                return *bad = d->pend, SIZE_MAX;
            } else {
                d->last = (UfWhere){pos, d->line, column};
                o = step(d, o, c, v, bad);
                if (!o) return SIZE_MAX;
            }
            continue;
        }
        if (d->mode == kComment) {
            const unsigned char* nl = memchr(in + i, '\n', n - i);
            // The comment runs on into the next piece; the mode stays kComment and nothing more is
            // decoded here.
            if (!nl) break;
            i = (size_t)(nl - in) + 1;
            d->mode = kLineStart;
            d->line++;
            d->lineStart = at + i;
            continue;
        }
        if (ch == '\n') {
            ++i;
            d->line++;
            d->lineStart = at + i;
        } else if (isSpace(ch)) {
            // Leading white space leaves the mode at kLineStart, so an indented '#' still opens a
            // comment.
            ++i;
        } else if (ch == '#') {
            ++i;
            d->mode = kComment;  // comment and header lines
        } else {
            // i stays put, so the next round handles this same character as data.
            d->mode = kData;
        }
    }
    return (size_t)(o - out);
}

// Tells whether the text ended on a whole group. "QQ=" fails at column 4, where the second '='
// belongs; "QUJDRA" fails at column 5, where the open group starts.
int uf_b64dec_end(const UfB64Dec* d, UfWhere* bad) {
    if (d->wantPad) {
        *bad = (UfWhere){d->last.offset + 1, d->last.line, d->last.column + 1};
        return 0;
    }
    // j keeps its 2 or 3 after padding, so closed has to be tested as well.
    if (d->j != 0 && !d->closed) {
        *bad = d->groupStart;
        return 0;
    }
    return 1;
}

void uf_b64enc_start(UfB64Enc* e, int64_t width) {
    memset(e, 0, sizeof *e);
    e->width = width < 1 ? 76 : (size_t)width;
}

// Enough for n more bytes plus two held ones, the closing group and the line feeds. The width must
// have been set by uf_b64enc_start, as it is the divisor.
size_t uf_b64enc_room(const UfB64Enc* e, size_t n) {
    const size_t chars = (n + 5) / 3 * 4 + 4;
    return chars + chars / e->width + 4;
}

size_t uf_b64enc_feed(UfB64Enc* e, const unsigned char* in, size_t n, unsigned char* out) {
    if (n) e->any = 1;
    unsigned char* o = out;
    size_t col = e->col;
    const size_t w = e->width;
#define PUT(c)                                \
    do {                                      \
        *o++ = (unsigned char)(c);            \
        if (++col == w) *o++ = '\n', col = 0; \
    } while (0)
    // Bytes held from the last piece complete a group first.
    while (e->nrest && e->nrest < 3 && n) e->rest[e->nrest++] = *in++, --n;
    // If the group is still short here, n is 0 and nothing below runs. Otherwise nrest is 0
    // afterwards, so at most two bytes are held at the end.
    if (e->nrest == 3) {
        const unsigned v = (unsigned)e->rest[0] << 16 | (unsigned)e->rest[1] << 8 | e->rest[2];
        PUT(kAlphabet[v >> 18]);
        PUT(kAlphabet[(v >> 12) & 63]);
        PUT(kAlphabet[(v >> 6) & 63]);
        PUT(kAlphabet[v & 63]);
        e->nrest = 0;
    }
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
        PUT(kAlphabet[v >> 18]);
        PUT(kAlphabet[(v >> 12) & 63]);
        PUT(kAlphabet[(v >> 6) & 63]);
        PUT(kAlphabet[v & 63]);
    }
    for (; i < n; ++i) e->rest[e->nrest++] = in[i];
    e->col = col;
    return (size_t)(o - out);
}

size_t uf_b64enc_end(UfB64Enc* e, unsigned char* out) {
    unsigned char* o = out;
    size_t col = e->col;
    const size_t w = e->width;
    if (e->nrest) {
        const int two = e->nrest == 2;
        // The absent bytes count as zero: "A" gives 0x410000 and "QQ==", "AB" gives 0x414200 and
        // "QUI=".
        const unsigned v = (unsigned)e->rest[0] << 16 | (two ? (unsigned)e->rest[1] << 8 : 0);
        PUT(kAlphabet[v >> 18]);
        PUT(kAlphabet[(v >> 12) & 63]);
        PUT(two ? kAlphabet[(v >> 6) & 63] : '=');
        PUT('=');
        e->nrest = 0;
    }
#undef PUT
    // A full line already got its line feed from PUT, so one is added only to a partial line, or
    // when no byte was ever fed.
    if (col || !e->any) *o++ = '\n';
    e->col = 0;
    return (size_t)(o - out);
}
