// The command line in the console's dialect, for the few options unferry has.
#include <string.h>

#include "unferry.h"

// A value as the console quotes it: printable text as it is, escapes for
// the rest, and \x.. for bytes that are not UTF-8.
static void quote(UfBuf* b, const char* s) {
    static const char hex[] = "0123456789abcdef";
    uf_buf_str(b, "\"");
    for (const unsigned char* p = (const unsigned char*)s; *p;) {
        const unsigned c = *p;
        int n = 1;
        if (c >= 0x80) {
            // The length of a well-formed sequence, or 0.
            n = c >= 0xC2 && c <= 0xDF   ? 2
                : c >= 0xE0 && c <= 0xEF ? 3
                : c >= 0xF0 && c <= 0xF4 ? 4
                                         : 0;
            for (int k = 1; k < n; ++k)
                if ((p[k] & 0xC0) != 0x80) n = 0;
        }
        const char* esc = c == '"'    ? "\\\""
                          : c == '\\' ? "\\\\"
                          : c == '\a' ? "\\a"
                          : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f"
                          : c == '\n' ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                          : c == '\v' ? "\\v"
                                      : NULL;
        if (esc) {
            uf_buf_str(b, esc);
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            const char x[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            uf_buf_append(b, x, 4);
            n = 1;
        } else {
            uf_buf_append(b, p, (size_t)n);
        }
        p += n;
    }
    uf_buf_str(b, "\"");
}

// Integers as the console reads them: decimal, or 0x / 0o / 0b / leading-0
// octal, with an optional sign.
static int parseInt(const char* s, int64_t* out) {
    int neg = 0;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    unsigned base = 10;
    if (s[0] == '0' && s[1]) {
        const char p = (char)(s[1] | 0x20);
        if (p == 'x')
            base = 16, s += 2;
        else if (p == 'o')
            base = 8, s += 2;
        else if (p == 'b')
            base = 2, s += 2;
        else
            base = 8, s += 1;
    }
    if (!*s) return 0;
    const uint64_t limit = neg ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1;
    uint64_t v = 0;
    for (; *s; ++s) {
        const char c = *s;
        const unsigned d = c >= '0' && c <= '9'   ? (unsigned)(c - '0')
                           : c >= 'a' && c <= 'z' ? (unsigned)(c - 'a' + 10)
                           : c >= 'A' && c <= 'Z' ? (unsigned)(c - 'A' + 10)
                                                  : 99;
        if (d >= base || v > (limit - d) / base) return 0;
        v = v * base + d;
    }
    *out = neg ? (int64_t)(0 - v) : (int64_t)v;
    return 1;
}

static int parseBool(const char* s, int* out) {
    static const char* const yes[] = {"1", "t", "T", "true", "TRUE", "True"};
    static const char* const no[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (int i = 0; i < 6; ++i) {
        if (!strcmp(s, yes[i])) return *out = 1, 1;
        if (!strcmp(s, no[i])) return *out = 0, 1;
    }
    return 0;
}

static int failed(UfBuf* err, const char* a, const char* b) {
    uf_buf_str(err, a);
    uf_buf_str(err, b);
    uf_buf_str(err, "\n");
    return UF_PARSE_ERROR;
}

static int badValue(UfBuf* err, const char* what, const char* value, const char* name,
                    const char* why) {
    uf_buf_str(err, what);
    quote(err, value);
    uf_buf_str(err, " for ");
    uf_buf_str(err, strcmp(what, "invalid value ") ? "-" : "flag -");
    uf_buf_str(err, name);
    uf_buf_str(err, why);
    uf_buf_str(err, "\n");
    return UF_PARSE_ERROR;
}

static int isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static int isHex32(const char* s, size_t n) {
    if (n != 32) return 0;
    for (size_t i = 0; i < 32; ++i)
        if (!isHex(s[i])) return 0;
    return 1;
}

// A file name as the tools print it: not empty and on one line; escaped
// (md5sum's leading backslash) it writes \\, \n and \r and no other escape.
static int nameOk(const char* s, size_t n, int escaped) {
    if (!n) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\n' || s[i] == '\r') return 0;
        if (escaped && s[i] == '\\' && (++i == n || !strchr("\\nr", s[i]))) return 0;
    }
    return 1;
}

static int startsWith(const char* s, size_t n, const char* prefix) {
    const size_t k = strlen(prefix);
    return n >= k && !memcmp(s, prefix, k);
}

// An md5 as the tools print it, with white space around: the bare hash, a
// line of md5sum (text, binary, escaped, --tag), of md5 and md5 -r, or of
// openssl md5. Its 32 digits, as given, go to digits.
static int md5Value(const char* s, char digits[33]) {
    while (isSpace(*s)) ++s;
    size_t n = strlen(s);
    while (n && isSpace(s[n - 1])) --n;
    const int escaped = n && *s == '\\';
    s += escaped, n -= (size_t)escaped;
    const char* hash = NULL;
    int ok = 0;
    if (n >= 32 && isHex32(s, 32)) {
        // HASH, "HASH NAME" (md5 -r), "HASH  NAME" and "HASH *NAME" (md5sum).
        const char* rest = s + 32;
        const size_t k = n - 32;
        hash = s;
        ok = escaped ? k >= 2 && rest[0] == ' ' && (rest[1] == ' ' || rest[1] == '*') &&
                           nameOk(rest + 2, k - 2, 1)
                     : k == 0 || (rest[0] == ' ' && nameOk(rest + 1, k - 1, 0));
    } else if (n >= 32 && isHex32(s + n - 32, 32)) {
        // The hash last: "MD5 (NAME) = HASH", "MD5(NAME)= HASH", "(stdin)= HASH".
        hash = s + n - 32;
        const size_t k = n - 32;
        if (k >= 9 && startsWith(s, k, "MD5 (") && !memcmp(hash - 4, ") = ", 4))
            ok = nameOk(s + 5, k - 9, escaped);
        else if (!escaped && k >= 7 && startsWith(s, k, "MD5(") && !memcmp(hash - 3, ")= ", 3))
            ok = nameOk(s + 4, k - 7, 0);
        else
            ok = !escaped && k == 9 && startsWith(s, k, "(stdin)= ");
    }
    if (!ok) return 0;
    memcpy(digits, hash, 32);
    digits[32] = 0;
    return 1;
}

// The switches that may stand between an action and its file.
static int* leadingSwitch(UfOptions* o, const char* arg) {
    if (arg[0] != '-') return NULL;
    const char* name = arg + 1 + (arg[1] == '-');
    return !strcmp(name, "s") ? &o->script : !strcmp(name, "z") ? &o->zip : NULL;
}

// The value of a text flag (where -m must be an md5) or of -w.
static int store(UfOptions* o, const char** text, const char* key, const char* value, UfBuf* err) {
    if (text == &o->md5) {
        // Given but empty is no md5 either: a script's unset variable
        // must not pass for "nothing to check".
        if (!md5Value(value, o->md5Digits))
            return badValue(err, "invalid value ", value, key,
                            ": not an md5 (32 hexadecimal digits, or a line of md5sum, md5 "
                            "or openssl md5)");
        o->md5 = o->md5Digits;
        return UF_PARSE_OK;
    }
    if (text) {
        *text = value;
        return UF_PARSE_OK;
    }
    if (!parseInt(value, &o->width))
        return badValue(err, "invalid value ", value, key, ": parse error");
    // 0 keeps its old meaning (the default width); below that is a mistake.
    if (o->width < 0)
        return badValue(err, "invalid value ", value, key, ": the width must not be negative");
    return UF_PARSE_OK;
}

int uf_parse(int argc, char** argv, UfOptions* o, UfBuf* err) {
    *o = (UfOptions){"", "", "", "", "", 0, 0, 0, 76, ""};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || !arg[1]) break;
        const char* name = arg + 1;
        if (*name == '-') {
            if (!name[1]) break;  // "--" ends the options
            ++name;
        }
        if (!*name || *name == '-' || *name == '=') return failed(err, "bad flag syntax: ", arg);
        const char* eq = strchr(name, '=');
        const size_t len = eq ? (size_t)(eq - name) : strlen(name);
        char key[8] = "";
        if (len < sizeof key) memcpy(key, name, len), key[len] = 0;
        const char** text = !strcmp(key, "d")   ? &o->decode
                            : !strcmp(key, "e") ? &o->encode
                            : !strcmp(key, "c") ? &o->check
                            : !strcmp(key, "o") ? &o->out
                            : !strcmp(key, "m") ? &o->md5
                                                : NULL;
        int* sw = !strcmp(key, "z")   ? &o->zip
                  : !strcmp(key, "s") ? &o->script
                  : !strcmp(key, "v") ? &o->version
                                      : NULL;
        const int width = !strcmp(key, "w");
        if (!text && !sw && !width) {
            if (!strcmp(key, "h") || !strcmp(key, "help")) return UF_PARSE_HELP;
            uf_buf_str(err, "flag provided but not defined: -");
            uf_buf_append(err, name, len);
            uf_buf_str(err, "\n");
            return UF_PARSE_ERROR;
        }
        if (sw) {
            if (eq && !parseBool(eq + 1, sw))
                return badValue(err, "invalid boolean value ", eq + 1, key, ": parse error");
            if (!eq) *sw = 1;
            continue;
        }
        const char* value = eq ? eq + 1 : NULL;
        if (!value && (text == &o->decode || text == &o->encode || text == &o->check)) {
            for (int* s; i + 2 < argc && (s = leadingSwitch(o, argv[i + 1])); ++i) *s = 1;
        }
        if (!value) {
            if (i + 1 >= argc) return failed(err, "flag needs an argument: -", key);
            value = argv[++i];
        }
        const int st = store(o, text, key, value, err);
        if (st != UF_PARSE_OK) return st;
    }
    return UF_PARSE_OK;
}
