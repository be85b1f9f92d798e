// Growable byte buffers and the little formatting the messages need.
#include <stdlib.h>
#include <string.h>

#include "unferry.h"

// Relies on len never exceeding cap. Capacity starts at 256 and doubles: with len 250 and extra
// 600 it goes 256, 512, 1024.
int uf_buf_reserve(UfBuf* b, size_t extra) {
    if (b->cap - b->len >= extra) return 1;
    if (extra > SIZE_MAX - b->len) return 0;
    size_t cap = b->cap < 256 ? 256 : b->cap;
    while (cap - b->len < extra) cap = cap > SIZE_MAX / 2 ? b->len + extra : cap * 2;
    unsigned char* p = realloc(b->data, cap);
    // A failed realloc leaves the old block valid, so the buffer keeps its contents and the caller
    // still has to free it.
    if (!p) return 0;
    b->data = p;
    b->cap = cap;
    return 1;
}

int uf_buf_append(UfBuf* b, const void* p, size_t n) {
    if (!uf_buf_reserve(b, n)) return 0;
    // An empty append may come with null pointers, which memcpy must not be given.
    if (n) memcpy(b->data + b->len, p, n);
    b->len += n;
    return 1;
}

int uf_buf_str(UfBuf* b, const char* s) {
    return uf_buf_append(b, s, strlen(s));
}

int uf_buf_i64(UfBuf* b, int64_t v) {
    char digits[24];
    int i = sizeof digits;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart.
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do digits[--i] = (char)('0' + u % 10);
    while (u /= 10);
    if (v < 0) digits[--i] = '-';
    return uf_buf_append(b, digits + i, sizeof digits - (size_t)i);
}

void uf_buf_free(UfBuf* b) {
    free(b->data);
    b->data = NULL;
    b->len = b->cap = 0;
}

// The longest number takes 20 characters, so the final zero fits as well.
void uf_number_text(int64_t v, char text[24]) {
    UfBuf b = {0};
    uf_buf_i64(&b, v);
    memcpy(text, b.data, b.len);
    text[b.len] = 0;
    uf_buf_free(&b);
}
