// The command line and the three actions: decode, encode, check.
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

// The usage text below repeats this number in its first line, so the two must change together.
static const char kVersion[] = "0.1.0";

static const char kUsageText[] =
    "unferry 0.1.0 - decode, encode and check files that were typed through a keyboard\n"
    "\n"
    "usage:\n"
    "  unferry -d FILE [-o OUT] [-m MD5] [-z] [-s]   decode base64 (optionally gunzip) and verify\n"
    "  unferry -e FILE [-o OUT] [-z] [-w WIDTH]      encode a file to base64 for typing it back\n"
    "  unferry -c FILE [-m MD5]                      print (and check) the md5 of a file\n"
    "  unferry -v                                    print the version\n"
    "\n"
    "  -z  decode: gunzip after base64     encode: gzip before base64\n"
    "  -s  the input is a self extracting script; everything before the payload marker is "
    "skipped\n"
    "  -m  32 hexadecimal digits, or a line of md5sum, md5 or openssl md5\n"
    "  FILE may be - for standard input:  cat payload.b64 | unferry -d - -z -o OUT\n"
    "\n"
    "exit codes: 0 ok, 1 the check failed, 2 wrong command line, 3 a file or the environment is "
    "unusable\n";

// Writes to standard output; a failed write is an unusable environment,
// never a quiet success.
static int emitBuf(UfBuf* b) {
    // Takes over the buffer: it is freed whether or not the write worked, so callers must not use
    // it afterwards.
    const int err = uf_write_fd(1, b->data, b->len);
    uf_buf_free(b);
    if (!err) return UF_OK;
    return uf_complain(UF_UNUSABLE, "cannot write to standard output: ", uf_strerror(err), NULL);
}

static int openInput(const char* path, int* fd) {
    const int err = uf_in_open(path, fd);
    if (!err) return UF_OK;
    return uf_complain(UF_UNUSABLE, "cannot read ", path, ": open ", path, ": ", uf_strerror(err),
                       NULL);
}

static int readFailed(const char* path, int err) {
    return uf_complain(UF_UNUSABLE, "cannot read ", path, ": read ", path, ": ", uf_strerror(err),
                       NULL);
}

// The most input that is read, or fed to the base64 encoder, at one time. Encoder.text is sized
// for exactly this much.
enum { kPiece = 256 * 1024 };

// Base64 lines between the (gzip) data and where the text goes.
typedef struct {
    UfB64Enc enc;
    UfSink* sink;
    unsigned char* text;
} Encoder;

// Has the shape of UfPush, so the gzip stage can call it with its output and encodeFile can call
// it directly with plain data. As text has room for one encoded piece only, larger input is split:
// 600 KiB goes through as 256, 256 and 88 KiB.
static int encodePush(void* ctx, const unsigned char* p, size_t n) {
    Encoder* e = ctx;
    while (n) {
        const size_t part = n < kPiece ? n : kPiece;
        if (!uf_sink_push(e->sink, e->text, uf_b64enc_feed(&e->enc, p, part, e->text))) return 0;
        p += part;
        n -= part;
    }
    return 1;
}

// Data flows from the input through the optional gzip stage into encodePush, and from there as
// text into the sink. After the setup, failures do not return at once but fall through to the
// shared cleanup, and only then is the message chosen.
static int encodeFile(const char* input, const char* out, int gzip, int64_t width) {
    int fd;
    int rc = openInput(input, &fd);
    if (rc) return rc;
    UfSink sink;
    rc = uf_sink_open(&sink, *out ? UF_TO_FILE : UF_TO_STDOUT, out, 0644);
    // A sink that failed to open has cleaned up after itself and said why, so only the input is
    // left to close.
    if (rc) return uf_in_close(fd), rc;
    sink.hash = *out != 0;  // the md5 of the text is told only with -o
    Encoder e = {.sink = &sink};
    uf_b64enc_start(&e.enc, width);
    unsigned char* data = malloc(kPiece);
    // The room depends on the line width, so uf_b64enc_start has to come first.
    e.text = malloc(uf_b64enc_room(&e.enc, kPiece));
    UfGzip* g = gzip ? uf_gzip_new(encodePush, &e) : NULL;
    if (!data || !e.text || (gzip && !g)) rc = uf_complain(UF_UNUSABLE, "out of memory", NULL);
    // The header tells how to decode; gzip is kept whenever it is asked for.
    static const char kHeader[] =
        "# unferry: gzip + base64, decode with:  unferry -d NAME -o OUT -z\n";
    // Goes straight to the sink, not through the encoder, so it stays readable; the decoder drops
    // lines that begin with '#'. The result can be ignored because the sink remembers a failure in
    // err, which is looked at below.
    if (!rc && gzip) uf_sink_push(&sink, (const unsigned char*)kHeader, sizeof kHeader - 1);
    UfMd5 dataMd5;
    uf_md5_init(&dataMd5);
    int readErr = 0, ok = !rc;
    long k = 0;
    while (ok && (k = uf_in_read(fd, data, kPiece, &readErr)) > 0) {
        if (*out) uf_md5_add(&dataMd5, data, (size_t)k);
        ok = g ? uf_gzip_add(g, data, (size_t)k) : encodePush(&e, data, (size_t)k);
    }
    // Only a clean end of input (k is 0, not -1) finishes the text. The order matters: uf_gzip_end
    // still pushes compressed bytes through encodePush, and only after them may uf_b64enc_end
    // write the last group and its padding.
    if (ok && k == 0)
        ok = (!g || uf_gzip_end(g)) && uf_sink_push(&sink, e.text, uf_b64enc_end(&e.enc, e.text));
    uf_in_close(fd);
    uf_gzip_free(g);
    free(data);
    free(e.text);
    // The cause is picked from the most specific down. encodePush fails only when the sink does,
    // so a failure with neither a read error nor a sink error came from the gzip stage running out
    // of memory.
    if (!rc && readErr)
        rc = readFailed(input, readErr);
    else if (!rc && sink.err)
        rc = uf_sink_complain(&sink);
    else if (!rc && !ok)
        rc = uf_complain(UF_UNUSABLE, "out of memory", NULL);
    // Dropping the sink removes the temporary file, so an earlier file at out stays as it was.
    if (rc) return uf_sink_drop(&sink), rc;

    char fileMd5[33], dataHex[33], size[24];
    // The sink hashes and counts bytes as they are pushed, not as they are written, so both values
    // are complete before the commit flushes the rest.
    uf_md5_done(&sink.md5, fileMd5);
    uf_md5_done(&dataMd5, dataHex);
    uf_number_text((int64_t)sink.size, size);
    rc = uf_sink_commit(&sink, 0644);
    // With standard output the result is the text itself, and a report there would end up inside
    // it.
    if (rc || !*out) return rc;
    UfBuf say = {0};
    const char* parts[] = {
        "wrote ", out,  " (", size, " bytes, md5 of the file ", fileMd5, ", md5 of the data ",
        dataHex,  ")\n"};
    for (size_t i = 0; i < sizeof parts / sizeof *parts; ++i) uf_buf_str(&say, parts[i]);
    return emitBuf(&say);
}

// Prints the sum before comparing, so the user sees the actual value on a mismatch too.
static int checkFile(const char* input, const char* expected) {
    int fd;
    const int rc = openInput(input, &fd);
    if (rc) return rc;
    unsigned char* data = malloc(kPiece);
    if (!data) return uf_in_close(fd), uf_complain(UF_UNUSABLE, "out of memory", NULL);
    UfMd5 m;
    uf_md5_init(&m);
    int err = 0;
    // The loop ends on 0 as well as on -1; err, which only a failed read sets, tells the two apart
    // afterwards.
    for (long k; (k = uf_in_read(fd, data, kPiece, &err)) > 0;) uf_md5_add(&m, data, (size_t)k);
    uf_in_close(fd);
    free(data);
    if (err) return readFailed(input, err);
    char md5[33];
    uf_md5_done(&m, md5);
    UfBuf say = {0};
    uf_buf_str(&say, md5);
    uf_buf_str(&say, "  ");
    uf_buf_str(&say, input);
    uf_buf_str(&say, "\n");
    // A failed print outranks the comparison: the exit code is then 3, even if the sums differ.
    if (emitBuf(&say)) return UF_UNUSABLE;
    if (!*expected || uf_same_md5(md5, expected)) return UF_OK;
    return uf_complain(UF_CHECK_FAILED, "md5 mismatch: ", input, " has ", md5, ", expected ",
                       expected, NULL);
}

// Asking for help is a success and goes to standard output; a wrong command line gets the same
// text on standard error with exit code 2. After that -v comes before -d, -d before -e and -e
// before -c.
int uf_run(int argc, char** argv) {
    UfOptions o;
    UfBuf err = {0};
    const int parsed = uf_parse(argc, argv, &o, &err);
    if (parsed == UF_PARSE_HELP) {
        UfBuf text = {0};
        uf_buf_str(&text, kUsageText);
        return emitBuf(&text);
    }
    if (parsed == UF_PARSE_ERROR) {
        // The parser's message is already in err, so it appears above the usage text in a single
        // write.
        uf_buf_str(&err, kUsageText);
        uf_write_fd(2, err.data, err.len);
        uf_buf_free(&err);
        return UF_USAGE;
    }
    if (o.version) {
        UfBuf text = {0};
        uf_buf_str(&text, "unferry ");
        uf_buf_str(&text, kVersion);
        uf_buf_str(&text, "\n");
        return emitBuf(&text);
    }
    if (*o.decode) return uf_decode(o.decode, o.out, o.md5, o.zip, o.script);
    if (*o.encode) return encodeFile(o.encode, o.out, o.zip, o.width);
    if (*o.check) return checkFile(o.check, o.md5);
    uf_write_fd(2, kUsageText, sizeof kUsageText - 1);
    return UF_USAGE;
}
