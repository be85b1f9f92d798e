// Decoding as a stream: the input is read in pieces, the base64 decoded
// (and gunzipped) on the way, and the result hashed and written as it comes.
//
// A self-restoring script names the payload marker in its own text, so the
// payload follows the last marker; in a stream that is known only at the
// end. Each marker therefore starts the result again, and a base64 error
// after a marker is held until the end, since a later marker voids it.
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

static const char kMarker[] = "#--PAYLOAD--";
enum {
    kMarkerLen = sizeof kMarker - 1,
    kCarry = kMarkerLen - 1,  // a marker may straddle two pieces
    kPiece = 256 * 1024,
};
enum { kSeek, kRestOfMarkerLine, kData };

typedef struct {
    int fd;
    int script;
    int state;
    int seen;     // a marker was found
    int restart;  // a later marker: what came out so far does not count
    int stopped;  // the source said it has no more, until restarted
    int eof;
    int failed;  // the base64 is broken at bad
    UfWhere bad;
    int readErr;
    UfB64Dec dec;
    unsigned char* raw;  // kCarry bytes carried over, then the piece
    size_t carried;
    unsigned char* out;
    size_t ready;
    uint64_t at;      // the input offset of the next piece
    size_t lines;     // line feeds before the next piece
    uint64_t lineAt;  // the input offset where the last line read so far starts
} Source;

static size_t countLf(const unsigned char* p, const unsigned char* e) {
    size_t n = 0;
    while ((p = memchr(p, '\n', (size_t)(e - p)))) ++n, ++p;
    return n;
}

// The last marker in [p, e), or NULL.
static const unsigned char* lastMarker(const unsigned char* p, const unsigned char* e) {
    const unsigned char* found = NULL;
    for (; (p = memchr(p, '#', (size_t)(e - p))); ++p)
        if (e - p >= kMarkerLen && !memcmp(p, kMarker, kMarkerLen)) found = p;
    return found;
}

// Decodes c[from..n), which starts at input offset at, after what is ready.
static void decode(Source* s, const unsigned char* c, size_t from, size_t n, uint64_t at) {
    if (!s->failed) {
        const size_t k =
            uf_b64dec_feed(&s->dec, c + from, n - from, at + from, s->out + s->ready, &s->bad);
        if (k != SIZE_MAX) {
            s->ready += k;
            s->lines = s->dec.line - 1;
            return;
        }
        s->failed = 1;
        if (s->state == kData) s->state = kSeek;
    }
    s->lines += countLf(c + from, c + n);
}

// Starts the result again on line s->lines + 1, which starts at input
// offset lineStart.
static void restart(Source* s, uint64_t lineStart, int state) {
    s->restart = 1;
    s->failed = 0;
    s->ready = 0;
    s->state = state;
    uf_b64dec_start(&s->dec, s->lines + 1, lineStart);
}

static void piece(Source* s, const unsigned char* c, size_t n) {
    const unsigned char* e = c + n;
    const uint64_t at = s->at;
    s->at += n;
    if (s->script) {
        const unsigned char* m = lastMarker(c - s->carried, e);
        if (m) {
            s->seen = 1;
            const unsigned char* end = m + kMarkerLen;
            s->lines += countLf(c, end);
            // The rest of the marker's line is dropped; with no line feed
            // after the marker, what follows it is the payload.
            const unsigned char* nl = memchr(end, '\n', (size_t)(e - end));
            if (nl) {
                s->lines++;
                restart(s, at + (size_t)(nl + 1 - c), kData);
                decode(s, c, (size_t)(nl + 1 - c), n, at);
            } else {
                // Columns count from the start of the marker's line.
                uint64_t lineStart = s->lineAt;
                for (const unsigned char* q = m; q > c;)
                    if (*--q == '\n') {
                        lineStart = at + (size_t)(q + 1 - c);
                        break;
                    }
                restart(s, lineStart, kRestOfMarkerLine);
                decode(s, c, (size_t)(end - c), n, at);
            }
            return;
        }
    }
    if (s->state == kSeek) {
        s->lines += countLf(c, e);
    } else if (s->state == kRestOfMarkerLine && memchr(c, '\n', n)) {
        const size_t from = (size_t)((const unsigned char*)memchr(c, '\n', n) + 1 - c);
        s->lines++;
        restart(s, at + from, kData);
        decode(s, c, from, n, at);
    } else {
        decode(s, c, 0, n, at);
    }
}

static void finish(Source* s) {
    s->eof = 1;
    if (!s->failed && s->state != kSeek && !uf_b64dec_end(&s->dec, &s->bad)) s->failed = 1;
}

// The decoded bytes of the next piece; 0 at the end, at a base64 error
// (when no later marker can void it) and when the result starts again.
static size_t pull(void* ctx, const unsigned char** p) {
    Source* s = ctx;
    while (!s->stopped) {
        if (s->ready) {
            const size_t n = s->ready;
            s->ready = 0;
            *p = s->out;
            return n;
        }
        if (s->eof || s->readErr || (s->failed && !s->script)) break;
        const long k = uf_in_read(s->fd, s->raw + kCarry, kPiece, &s->readErr);
        if (k < 0) break;
        if (k == 0) {
            finish(s);
            break;
        }
        piece(s, s->raw + kCarry, (size_t)k);
        for (size_t i = (size_t)k; i > 0; --i)
            if (s->raw[kCarry + i - 1] == '\n') {
                s->lineAt = s->at - (size_t)k + i;
                break;
            }
        // Keep the tail, where a marker may begin.
        const size_t have = s->carried + (size_t)k, keep = have < kCarry ? have : kCarry;
        memmove(s->raw + kCarry - keep, s->raw + kCarry + k - keep, keep);
        s->carried = keep;
        if (s->restart) break;
    }
    s->stopped = 1;
    return 0;
}

static int report(Source* s, const char* input, const char* zerr, uint64_t zat) {
    if (s->readErr)
        return uf_complain(UF_UNUSABLE, "cannot read ", input, ": read ", input, ": ",
                           uf_strerror(s->readErr), NULL);
    if (s->script && !s->seen)
        return uf_complain(UF_UNUSABLE, input, " does not contain the payload marker ", kMarker,
                           NULL);
    if (s->failed) {
        char at[24], ln[24], col[24];
        uf_number_text((int64_t)s->bad.offset, at);
        uf_number_text((int64_t)s->bad.line, ln);
        uf_number_text((int64_t)s->bad.column, col);
        return uf_complain(UF_UNUSABLE, "cannot decode the base64 data in ", input,
                           ": illegal base64 data at input byte ", at, " (line ", ln, ", column ",
                           col, ")", NULL);
    }
    char pos[24];
    uf_number_text((int64_t)zat, pos);
    return uf_complain(UF_UNUSABLE, "cannot gunzip the decoded data: gzip: ", zerr, " at byte ",
                       pos, NULL);
}

// Runs the stages until the input ends; 0, or the exit code of a failure
// that was said.
static int run(Source* s, UfSink* sink, const char* input, int gunzip) {
    for (;;) {
        const char* zerr = NULL;
        uint64_t zat = 0;
        const unsigned char* p;
        if (gunzip) {
            zerr = uf_gunzip_stream(pull, s, uf_sink_push, sink, &zat);
        } else {
            for (size_t n; (n = pull(s, &p)) && uf_sink_push(sink, p, n);) {
            }
        }
        if (sink->err) return uf_sink_complain(sink);
        // A later marker may still void a gzip error; so may a base64 error.
        if (zerr)
            while (pull(s, &p)) {
            }
        if (s->restart) {
            s->restart = s->stopped = 0;
            if (!uf_sink_reset(sink)) return uf_sink_complain(sink);
            continue;
        }
        if (zerr || s->readErr || s->failed || (s->script && !s->seen))
            return report(s, input, zerr, zat);
        return UF_OK;
    }
}

int uf_decode(const char* input, const char* out, const char* expected, int gunzip, int script) {
    Source s = {0};
    s.script = script;
    s.state = script ? kSeek : kData;
    uf_b64dec_start(&s.dec, 1, 0);
    const int err = uf_in_open(input, &s.fd);
    if (err)
        return uf_complain(UF_UNUSABLE, "cannot read ", input, ": open ", input, ": ",
                           uf_strerror(err), NULL);
    UfSink sink;
    int rc = uf_sink_open(&sink, *out ? UF_TO_FILE : UF_TO_NOTHING, out, 0755);
    s.raw = malloc(kCarry + kPiece);
    s.out = malloc(kPiece + 16);
    if (!rc && (!s.raw || !s.out)) rc = uf_complain(UF_UNUSABLE, "out of memory", NULL);
    if (!rc) rc = run(&s, &sink, input, gunzip);
    uf_in_close(s.fd);
    free(s.raw);
    free(s.out);
    if (rc) return uf_sink_drop(&sink), rc;

    char md5[33], bytes[24];
    uf_md5_done(&sink.md5, md5);
    uf_number_text((int64_t)sink.size, bytes);
    if (*expected && !uf_same_md5(md5, expected)) {
        uf_sink_drop(&sink);
        char want[33];
        memcpy(want, expected, 32);
        want[32] = 0;
        return uf_complain(UF_CHECK_FAILED, "md5 mismatch: the decoded data has ", md5,
                           ", expected ", want, " (", bytes, " bytes)", NULL);
    }
    if (*out && (rc = uf_sink_commit(&sink, 0755))) return rc;
    uf_sink_drop(&sink);
    UfBuf say = {0};
    const char* parts[] = {
        *out ? "wrote " : input, *out ? out : "  ", *out ? " (" : "", bytes, " bytes, md5 ", md5,
        *out ? ")\n" : "\n"};
    for (size_t i = 0; i < sizeof parts / sizeof *parts; ++i) uf_buf_str(&say, parts[i]);
    const int werr = uf_write_fd(1, say.data, say.len);
    uf_buf_free(&say);
    if (werr)
        return uf_complain(UF_UNUSABLE, "cannot write to standard output: ", uf_strerror(werr),
                           NULL);
    return UF_OK;
}
