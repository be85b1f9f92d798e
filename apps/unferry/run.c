// The command line and the three actions: decode, encode, check.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

static const char kVersion[] = "0.1.0";
static const char kMarker[] = "#--PAYLOAD--";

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
    "\n"
    "exit codes: 0 ok, 1 the check failed, 2 wrong command line, 3 a file or the environment is "
    "unusable\n";

// Appends the texts up to the NULL that ends the list.
static void addv(UfBuf* b, va_list ap) {
    for (const char* s; (s = va_arg(ap, const char*));) uf_buf_str(b, s);
}

// "unferry: " and the texts as one line on standard error; returns code.
static int complain(int code, ...) {
    UfBuf b = {0};
    uf_buf_str(&b, "unferry: ");
    va_list ap;
    va_start(ap, code);
    addv(&b, ap);
    va_end(ap);
    uf_buf_str(&b, "\n");
    uf_write_fd(2, b.data, b.len);
    uf_buf_free(&b);
    return code;
}

// Writes to standard output; a failed write is an unusable environment,
// never a quiet success.
static int emit(const void* p, size_t n) {
    const int err = uf_write_fd(1, p, n);
    if (!err) return UF_OK;
    return complain(UF_UNUSABLE, "cannot write to standard output: ", uf_strerror(err), NULL);
}

static int emitBuf(UfBuf* b) {
    const int rc = emit(b->data, b->len);
    uf_buf_free(b);
    return rc;
}

static int readInput(const char* path, UfBuf* in) {
    const char* step;
    const int err = uf_read_file(path, in, &step);
    if (!err) return UF_OK;
    uf_buf_free(in);
    return complain(UF_UNUSABLE, "cannot read ", path, ": ", step, " ", path, ": ",
                    uf_strerror(err), NULL);
}

static int writeOutput(const char* path, const unsigned char* p, size_t n, unsigned mode) {
    const char* step;
    const int err = uf_write_file(path, p, n, mode, &step);
    if (!err) return UF_OK;
    return complain(UF_UNUSABLE, "cannot write ", path, ": ", step, " ", path, ": ",
                    uf_strerror(err), NULL);
}

static int isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The expected md5 with surrounding white space removed, as a new string.
static char* trimmed(const char* s) {
    size_t a = 0, b = strlen(s);
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    char* t = malloc(b - a + 1);
    if (!t) abort();
    memcpy(t, s + a, b - a);
    t[b - a] = 0;
    return t;
}

static int sameMd5(const char* md5, const char* expected) {
    if (strlen(expected) != 32) return 0;
    for (int i = 0; i < 32; ++i) {
        char c = expected[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != md5[i]) return 0;
    }
    return 1;
}

static void numberText(int64_t v, char* text) {
    UfBuf b = {0};
    uf_buf_i64(&b, v);
    memcpy(text, b.data, b.len);
    text[b.len] = 0;
    uf_buf_free(&b);
}

static int decodeFile(const char* input, const char* out, const char* expected, int gunzip,
                      int script) {
    UfBuf in = {0};
    int rc = readInput(input, &in);
    if (rc) return rc;
    size_t from = 0;
    if (script) {
        const size_t m = sizeof kMarker - 1;
        size_t at = in.len >= m ? in.len - m + 1 : 0;
        while (at > 0 && memcmp(in.data + at - 1, kMarker, m) != 0) --at;
        if (at == 0) {
            uf_buf_free(&in);
            return complain(UF_UNUSABLE, input, " does not contain the payload marker ", kMarker,
                            NULL);
        }
        from = at - 1 + m;
        // Whatever follows the marker on its own line is not payload.
        const unsigned char* nl = memchr(in.data + from, '\n', in.len - from);
        if (nl) from = (size_t)(nl - in.data) + 1;
    }
    size_t line = 1;
    for (size_t i = 0; i < from; ++i) line += in.data[i] == '\n';
    size_t size = 0;
    UfWhere bad;
    if (!uf_base64_decode(in.data, from, in.len, line, &size, &bad)) {
        char at[24], ln[24], col[24];
        numberText((int64_t)bad.offset, at);
        numberText((int64_t)bad.line, ln);
        numberText((int64_t)bad.column, col);
        uf_buf_free(&in);
        return complain(UF_UNUSABLE, "cannot decode the base64 data in ", input,
                        ": illegal base64 data at input byte ", at, " (line ", ln, ", column ", col,
                        ")", NULL);
    }
    in.len = size;
    if (gunzip) {
        UfBuf plain = {0};
        // The trailer holds the size of the last member modulo 2^32: a good
        // first guess, bounded by how far deflate can expand at most.
        if (size >= 18) {
            const unsigned char* t = in.data + size - 4;
            size_t isize = t[0] | (size_t)t[1] << 8 | (size_t)t[2] << 16 | (size_t)t[3] << 24;
            if (isize / 1032 > size) isize = size * 1032;
            uf_buf_reserve(&plain, isize + 512);
        }
        size_t at = 0;
        const char* err = uf_gunzip(in.data, size, &plain, &at);
        uf_buf_free(&in);
        if (err) {
            char pos[24];
            numberText((int64_t)at, pos);
            uf_buf_free(&plain);
            return complain(UF_UNUSABLE, "cannot gunzip the decoded data: gzip: ", err, " at byte ",
                            pos, NULL);
        }
        in = plain;
    }
    char md5[33], bytes[24];
    uf_md5_hex(in.data, in.len, md5);
    numberText((int64_t)in.len, bytes);
    if (*expected) {
        char* want = trimmed(expected);
        const int same = sameMd5(md5, want);
        if (!same) {
            uf_buf_free(&in);
            rc = complain(UF_CHECK_FAILED, "md5 mismatch: the decoded data has ", md5,
                          ", expected ", want, " (", bytes, " bytes)", NULL);
        }
        free(want);
        if (!same) return rc;
    }
    UfBuf say = {0};
    if (!*out) {
        uf_buf_free(&in);
        uf_buf_str(&say, input);
        uf_buf_str(&say, "  ");
    } else {
        rc = writeOutput(out, in.data, in.len, 0755);
        uf_buf_free(&in);
        if (rc) return rc;
        uf_buf_str(&say, "wrote ");
        uf_buf_str(&say, out);
        uf_buf_str(&say, " (");
    }
    uf_buf_str(&say, bytes);
    uf_buf_str(&say, " bytes, md5 ");
    uf_buf_str(&say, md5);
    uf_buf_str(&say, *out ? ")\n" : "\n");
    return emitBuf(&say);
}

static int encodeFile(const char* input, const char* out, int gzip, int64_t width) {
    UfBuf data = {0};
    int rc = readInput(input, &data);
    if (rc) return rc;
    UfBuf packed = {0};
    int zipped = 0;
    if (gzip) {
        if (uf_gzip(data.data, data.len, &packed) && packed.len < data.len) {
            zipped = 1;
        } else if (packed.len) {
            UfBuf note = {0};
            uf_buf_str(&note, "note: gzip would not shrink ");
            uf_buf_str(&note, input);
            uf_buf_str(&note, ", sending it as it is\n");
            uf_write_fd(2, note.data, note.len);
            uf_buf_free(&note);
        }
    }
    UfBuf text = {0};
    if (zipped)
        uf_buf_str(&text, "# unferry: gzip + base64, decode with:  unferry -d NAME -o OUT -z\n");
    const UfBuf* src = zipped ? &packed : &data;
    if (!uf_base64_wrap(&text, src->data, src->len, width)) {
        uf_buf_free(&data), uf_buf_free(&packed), uf_buf_free(&text);
        return complain(UF_UNUSABLE, "cannot encode ", input, ": out of memory", NULL);
    }
    uf_buf_free(&packed);
    if (!*out) {
        uf_buf_free(&data);
        return emitBuf(&text);
    }
    rc = writeOutput(out, text.data, text.len, 0644);
    if (rc) {
        uf_buf_free(&data), uf_buf_free(&text);
        return rc;
    }
    char fileMd5[33], dataMd5[33], size[24];
    uf_md5_hex(text.data, text.len, fileMd5);
    uf_md5_hex(data.data, data.len, dataMd5);
    numberText((int64_t)text.len, size);
    uf_buf_free(&data), uf_buf_free(&text);
    UfBuf say = {0};
    const char* parts[] = {
        "wrote ", out,  " (", size, " bytes, md5 of the file ", fileMd5, ", md5 of the data ",
        dataMd5,  ")\n"};
    for (size_t i = 0; i < sizeof parts / sizeof *parts; ++i) uf_buf_str(&say, parts[i]);
    return emitBuf(&say);
}

static int checkFile(const char* input, const char* expected) {
    UfBuf data = {0};
    const int rc = readInput(input, &data);
    if (rc) return rc;
    char md5[33];
    uf_md5_hex(data.data, data.len, md5);
    uf_buf_free(&data);
    UfBuf say = {0};
    uf_buf_str(&say, md5);
    uf_buf_str(&say, "  ");
    uf_buf_str(&say, input);
    uf_buf_str(&say, "\n");
    if (emitBuf(&say)) return UF_UNUSABLE;
    if (!*expected) return UF_OK;
    char* want = trimmed(expected);
    int code = UF_OK;
    if (!sameMd5(md5, want))
        code = complain(UF_CHECK_FAILED, "md5 mismatch: ", input, " has ", md5, ", expected ", want,
                        NULL);
    free(want);
    return code;
}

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
    if (*o.decode) return decodeFile(o.decode, o.out, o.md5, o.zip, o.script);
    if (*o.encode) return encodeFile(o.encode, o.out, o.zip, o.width);
    if (*o.check) return checkFile(o.check, o.md5);
    uf_write_fd(2, kUsageText, sizeof kUsageText - 1);
    return UF_USAGE;
}
