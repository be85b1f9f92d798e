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

void uf_md5_hex(const unsigned char* data, size_t n, char hex[33]);
uint32_t uf_crc32(uint32_t crc, const unsigned char* p, size_t n);

// Where a byte of the joined base64 text came from: its offset in the joined
// text, and its 1-based line and byte column in the input.
typedef struct {
    size_t offset, line, column;
} UfWhere;

// Decodes the base64 in buf[from..len) the way it arrives after typing: line
// by line, dropping a carriage return at the end, surrounding white space,
// empty lines, lines that begin with '#', and blanks and tabs inside lines.
// The bytes are written over buf from its start; firstLine numbers the line
// at `from`. Returns 1 and the decoded size, or 0 and where it went wrong.
int uf_base64_decode(unsigned char* buf, size_t from, size_t len, size_t firstLine, size_t* size,
                     UfWhere* bad);

// Standard padded base64 cut into lines of width characters (76 when width
// is below 1), every line ending with a line feed; empty input gives "\n".
int uf_base64_wrap(UfBuf* out, const unsigned char* data, size_t n, int64_t width);

// Decompresses one gzip member after another into out (appending). Returns
// NULL, or what is wrong with the data and, in *at, the offset of the member
// or byte where it was found.
const char* uf_gunzip(const unsigned char* in, size_t n, UfBuf* out, size_t* at);

// One gzip member of the data at the strongest setting: no name, time 0.
// Returns 0 when memory runs out.
int uf_gzip(const unsigned char* in, size_t n, UfBuf* out);

// The platform: whole files, and writes that report every failure. They
// return 0 or the errno value; *step names the call that failed ("open",
// "read", "write", "close").
int uf_read_file(const char* path, UfBuf* out, const char** step);
int uf_write_file(const char* path, const unsigned char* p, size_t n, unsigned mode,
                  const char** step);
int uf_write_fd(int fd, const void* p, size_t n);
const char* uf_strerror(int err);

// The options; text options are "" when not given.
typedef struct {
    const char *decode, *encode, *check, *out, *md5;
    int zip, script, version;
    int64_t width;
} UfOptions;

enum { UF_PARSE_OK, UF_PARSE_HELP, UF_PARSE_ERROR };

// Reads the options in the console's dialect: -name value, -name=value, one
// or two dashes, switches -x / -x=true / -x=false, parsing stops at "--" or
// the first argument that is not an option. On an error its message (one
// line) is in err.
int uf_parse(int argc, char** argv, UfOptions* o, UfBuf* err);

int uf_run(int argc, char** argv);

#ifdef __cplusplus
}
#endif
