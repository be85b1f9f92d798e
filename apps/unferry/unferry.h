#pragma once
// The restore tool: decodes typed base64 payloads (optionally gzipped, or
// wrapped in a self-restoring script), encodes files to be typed back, and
// prints or checks md5 sums. It is carried to machines whose C library we
// cannot know, so it is plain C against a small static C library, with its
// own base64, md5 and deflate code; it shares only text formats with the
// other programs, never their code.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exit codes.
enum { UF_OK = 0, UF_CHECK_FAILED = 1, UF_USAGE = 2, UF_UNUSABLE = 3 };

// A growable byte buffer; every function that grows one returns 0 when
// memory runs out and leaves it as it was.
typedef struct {
    unsigned char* data;
    size_t len, cap;
} UfBuf;

int uf_buf_reserve(UfBuf* b, size_t extra);
int uf_buf_append(UfBuf* b, const void* p, size_t n);
int uf_buf_str(UfBuf* b, const char* s);
int uf_buf_i64(UfBuf* b, int64_t v);
void uf_buf_free(UfBuf* b);
// v in decimal.
void uf_number_text(int64_t v, char text[24]);

// MD5 over data that arrives in pieces.
typedef struct {
    uint32_t state[4];
    uint64_t bytes;
    unsigned char tail[64];
} UfMd5;

void uf_md5_init(UfMd5* m);
void uf_md5_add(UfMd5* m, const void* p, size_t n);
void uf_md5_done(UfMd5* m, char hex[33]);
void uf_md5_hex(const unsigned char* data, size_t n, char hex[33]);
// Whether the first 32 digits of expected, in any case, are md5.
int uf_same_md5(const char* md5, const char* expected);
uint32_t uf_crc32(uint32_t crc, const unsigned char* p, size_t n);

/* Base values and extra bits of deflate's length and distance codes (in
   inflate.c), read by the inflater and the deflater alike. */
extern const uint16_t uf_len_base[29];
extern const uint8_t uf_len_extra[29];
extern const uint16_t uf_dist_base[30];
extern const uint8_t uf_dist_extra[30];

// The stages of a stream hand bytes on through these. A source gives its
// next bytes and their count, 0 when it has no more; a sink takes bytes and
// returns 0 when it cannot (keeping the reason itself).
typedef size_t (*UfPull)(void* ctx, const unsigned char** p);
typedef int (*UfPush)(void* ctx, const unsigned char* p, size_t n);

// Where a byte of the input is: its offset in the input (from 0, as a file
// is searched), and its 1-based line and byte column.
typedef struct {
    uint64_t offset;
    size_t line, column;
} UfWhere;

// Base64 as it arrives after typing, decoded piece by piece: line by line,
// dropping surrounding white space, empty lines, lines that begin with '#',
// and blanks, tabs and carriage returns inside lines.
typedef struct {
    unsigned acc;
    int j;        // characters of the current group of four
    int wantPad;  // one '=' seen after two characters; a second must follow
    int closed;   // the padding ended the data
    int mode;     // at a line's start, in a comment line, in a data line
    int pendBad;  // a \v or \f inside a line: wrong unless the line ends blank
    size_t line;
    uint64_t lineStart;  // the input offset of the current line's first byte
    UfWhere pend, last, groupStart, firstPad;
} UfB64Dec;

// Starts decoding at a line's start: line is its number, at its offset.
void uf_b64dec_start(UfB64Dec* d, size_t line, uint64_t at);
// Decodes in[0..n), which starts at input offset `at`, into out (room for
// n / 4 * 3 + 3 bytes). Returns the bytes written, or SIZE_MAX and *bad.
size_t uf_b64dec_feed(UfB64Dec* d, const unsigned char* in, size_t n, uint64_t at,
                      unsigned char* out, UfWhere* bad);
// After the last piece: 1, or 0 and *bad for a cut group or padding.
int uf_b64dec_end(const UfB64Dec* d, UfWhere* bad);

// Standard padded base64 in lines of width characters, every line ending
// with a line feed, written piece by piece; empty data gives "\n".
typedef struct {
    size_t width, col;
    unsigned char rest[3];
    int nrest;
    int any;
} UfB64Enc;

void uf_b64enc_start(UfB64Enc* e, int64_t width);
// Room that feeding n bytes (or ending, with n = 0) may need in out.
size_t uf_b64enc_room(const UfB64Enc* e, size_t n);
size_t uf_b64enc_feed(UfB64Enc* e, const unsigned char* in, size_t n, unsigned char* out);
size_t uf_b64enc_end(UfB64Enc* e, unsigned char* out);

// Decompresses one gzip member after another from pull into push, holding
// only a window of the output. Returns NULL, or what is wrong and, in *at,
// the offset in the compressed data where it was found; "output refused"
// when push said no.
const char* uf_gunzip_stream(UfPull pull, void* in, UfPush push, void* out, uint64_t* at);
// The same on data in memory, appending to out.
const char* uf_gunzip(const unsigned char* in, size_t n, UfBuf* out, size_t* at);

// One gzip member at the strongest setting (no name, time 0), written to
// push as the data is added. NULL when memory runs out.
typedef struct UfGzip UfGzip;
UfGzip* uf_gzip_new(UfPush push, void* ctx);
// 0 when push said no.
int uf_gzip_add(UfGzip* g, const unsigned char* p, size_t n);
int uf_gzip_end(UfGzip* g);
void uf_gzip_free(UfGzip* g);
// The same on data in memory, appending to out; 0 when memory runs out.
int uf_gzip(const unsigned char* in, size_t n, UfBuf* out);

// The platform. Functions return 0 or the errno value; *step names the call
// that failed ("open", "read", "write", "close", "rename").
// Input: a file, or standard input for "-".
int uf_in_open(const char* path, int* fd);
// The bytes read (0 at the end), or -1 and *err.
long uf_in_read(int fd, void* p, size_t n, int* err);
void uf_in_close(int fd);

// An output file. A regular file is written beside its place and renamed
// over it when done, so a failure or a failed check leaves nothing behind
// and an earlier file as it was; devices and pipes are written directly.
typedef struct {
    int fd;
    int direct;
    const char* path;  // as given, for messages
    char* target;      // the regular file to replace (a symbolic link resolved)
    char* temp;
} UfOutFile;

int uf_out_open(UfOutFile* f, const char* path, unsigned mode, const char** step);
int uf_out_write(UfOutFile* f, const void* p, size_t n);
// Empties what was written so far; ESPIPE where that cannot be done.
int uf_out_rewind(UfOutFile* f);
int uf_out_commit(UfOutFile* f, unsigned mode, const char** step);
void uf_out_drop(UfOutFile* f);

int uf_write_fd(int fd, const void* p, size_t n);
const char* uf_strerror(int err);

// The system calls under the output files (sys_posix.c, sys_win32.c); the
// result is 0 or an errno value.
int uf_sys_close(int fd);
// Puts temp in target's place, replacing it.
int uf_sys_replace(const char* temp, const char* target);
void uf_sys_unlink(const char* path);
void uf_sys_chmod(int fd, unsigned mode);
// A temporary file that was not made: frees its name, drops f, returns err.
int uf_out_abandon(UfOutFile* f, int err);

// "unferry: " and the texts up to a NULL, as one line on standard error;
// returns code.
int uf_complain(int code, ...);

// Where an action's result goes: nowhere, standard output or a file,
// counted and hashed on the way.
enum { UF_TO_NOTHING, UF_TO_STDOUT, UF_TO_FILE };

typedef struct {
    int kind;
    UfOutFile file;
    unsigned char* buf;
    size_t len;
    uint64_t written;  // bytes handed to the file
    int hash;          // keep the md5 (on unless turned off)
    UfMd5 md5;
    uint64_t size;
    int err;           // the first failure
    const char* step;  // and the call that failed
} UfSink;

// Opens path for writing (created or replaced with mode), or standard
// output for NULL; an exit code, with the message said.
int uf_sink_open(UfSink* s, int kind, const char* path, unsigned mode);
int uf_sink_push(void* sink, const unsigned char* p, size_t n);
// Starts again from nothing: the data so far turned out not to count.
int uf_sink_reset(UfSink* s);
// Writes what is held; 0 when that, or an earlier write, failed.
int uf_sink_flush(UfSink* s);
// The message for the failure, and its exit code.
int uf_sink_complain(const UfSink* s);
// Puts the file in its place; an exit code, with the message said.
int uf_sink_commit(UfSink* s, unsigned mode);
void uf_sink_drop(UfSink* s);

int uf_decode(const char* input, const char* out, const char* expected, int gunzip, int script);

// The options; text options are "" when not given.
typedef struct {
    const char *decode, *encode, *check, *out, *md5;
    int zip, script, version;
    int64_t width;
    char md5Digits[33];  // the md5 of -m: its 32 digits as given
} UfOptions;

enum { UF_PARSE_OK, UF_PARSE_HELP, UF_PARSE_ERROR };

// Reads the options in the console's dialect: -name value, -name=value, one
// or two dashes, switches -x / -x=true / -x=false, parsing stops at "--" or
// the first argument that is not an option. The file of -d, -e or -c may
// follow switches written after the option (-d -s FILE). On an error its
// message (one line) is in err.
int uf_parse(int argc, char** argv, UfOptions* o, UfBuf* err);

int uf_run(int argc, char** argv);

#ifdef __cplusplus
}
#endif
