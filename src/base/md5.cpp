// MD5 (RFC 1321), written out so every program hashes the same way on every
// platform without pulling in a crypto library.
#include <cstring>

#include "base/bytes.h"

namespace kf {
namespace {

// The four round functions in their branch-free forms.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Picks bit by bit: where z is 1 the result is the bit of x, where it is 0 the bit of y.
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
// One MD5 step: mixes a message word and a constant into a, rotates it left by s and adds b. The
// shifts used here run from 4 to 23, so neither shift count reaches 0 or 32, where the right or
// left shift would be undefined. It expands to three statements, so it can't be the body of an if
// or loop without braces.
#define STEP(f, a, b, c, d, x, t, s)    \
    a += f(b, c, d) + (x) + (t);        \
    a = (a << (s)) | (a >> (32 - (s))); \
    a += b

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// Written out round by round: hashing large files is on the upload's
// critical path, and the unrolled form runs several times faster.
void Md5::block(const unsigned char* p) {
    // Builds the words byte by byte, lowest byte first, so the result depends neither on the
    // host's byte order nor on the alignment of p.
    unsigned m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = unsigned(p[4 * i]) | unsigned(p[4 * i + 1]) << 8 | unsigned(p[4 * i + 2]) << 16 |
               unsigned(p[4 * i + 3]) << 24;
    // The rounds work on copies, since the old state is needed again for the sums at the end.
    unsigned a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Round one takes the words in order. The four registers change places from step to step, so
    // each is updated once in every four steps.
    STEP(F, a, b, c, d, m[0], 0xd76aa478, 7);
    STEP(F, d, a, b, c, m[1], 0xe8c7b756, 12);
    STEP(F, c, d, a, b, m[2], 0x242070db, 17);
    STEP(F, b, c, d, a, m[3], 0xc1bdceee, 22);
    STEP(F, a, b, c, d, m[4], 0xf57c0faf, 7);
    STEP(F, d, a, b, c, m[5], 0x4787c62a, 12);
    STEP(F, c, d, a, b, m[6], 0xa8304613, 17);
    STEP(F, b, c, d, a, m[7], 0xfd469501, 22);
    STEP(F, a, b, c, d, m[8], 0x698098d8, 7);
    STEP(F, d, a, b, c, m[9], 0x8b44f7af, 12);
    STEP(F, c, d, a, b, m[10], 0xffff5bb1, 17);
    STEP(F, b, c, d, a, m[11], 0x895cd7be, 22);
    STEP(F, a, b, c, d, m[12], 0x6b901122, 7);
    STEP(F, d, a, b, c, m[13], 0xfd987193, 12);
    STEP(F, c, d, a, b, m[14], 0xa679438e, 17);
    STEP(F, b, c, d, a, m[15], 0x49b40821, 22);
    // Round two starts at word 1 and moves on by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    STEP(G, a, b, c, d, m[1], 0xf61e2562, 5);
    STEP(G, d, a, b, c, m[6], 0xc040b340, 9);
    STEP(G, c, d, a, b, m[11], 0x265e5a51, 14);
    STEP(G, b, c, d, a, m[0], 0xe9b6c7aa, 20);
    STEP(G, a, b, c, d, m[5], 0xd62f105d, 5);
    STEP(G, d, a, b, c, m[10], 0x02441453, 9);
    STEP(G, c, d, a, b, m[15], 0xd8a1e681, 14);
    STEP(G, b, c, d, a, m[4], 0xe7d3fbc8, 20);
    STEP(G, a, b, c, d, m[9], 0x21e1cde6, 5);
    STEP(G, d, a, b, c, m[14], 0xc33707d6, 9);
    STEP(G, c, d, a, b, m[3], 0xf4d50d87, 14);
    STEP(G, b, c, d, a, m[8], 0x455a14ed, 20);
    STEP(G, a, b, c, d, m[13], 0xa9e3e905, 5);
    STEP(G, d, a, b, c, m[2], 0xfcefa3f8, 9);
    STEP(G, c, d, a, b, m[7], 0x676f02d9, 14);
    STEP(G, b, c, d, a, m[12], 0x8d2a4c8a, 20);
    // Round three starts at word 5 and moves on by 3 modulo 16: 5, 8, 11, 14, 1.
    STEP(H, a, b, c, d, m[5], 0xfffa3942, 4);
    STEP(H, d, a, b, c, m[8], 0x8771f681, 11);
    STEP(H, c, d, a, b, m[11], 0x6d9d6122, 16);
    STEP(H, b, c, d, a, m[14], 0xfde5380c, 23);
    STEP(H, a, b, c, d, m[1], 0xa4beea44, 4);
    STEP(H, d, a, b, c, m[4], 0x4bdecfa9, 11);
    STEP(H, c, d, a, b, m[7], 0xf6bb4b60, 16);
    STEP(H, b, c, d, a, m[10], 0xbebfbc70, 23);
    STEP(H, a, b, c, d, m[13], 0x289b7ec6, 4);
    STEP(H, d, a, b, c, m[0], 0xeaa127fa, 11);
    STEP(H, c, d, a, b, m[3], 0xd4ef3085, 16);
    STEP(H, b, c, d, a, m[6], 0x04881d05, 23);
    STEP(H, a, b, c, d, m[9], 0xd9d4d039, 4);
    STEP(H, d, a, b, c, m[12], 0xe6db99e5, 11);
    STEP(H, c, d, a, b, m[15], 0x1fa27cf8, 16);
    STEP(H, b, c, d, a, m[2], 0xc4ac5665, 23);
    // Round four starts at word 0 and moves on by 7 modulo 16: 0, 7, 14, 5, 12.
    STEP(I, a, b, c, d, m[0], 0xf4292244, 6);
    STEP(I, d, a, b, c, m[7], 0x432aff97, 10);
    STEP(I, c, d, a, b, m[14], 0xab9423a7, 15);
    STEP(I, b, c, d, a, m[5], 0xfc93a039, 21);
    STEP(I, a, b, c, d, m[12], 0x655b59c3, 6);
    STEP(I, d, a, b, c, m[3], 0x8f0ccc92, 10);
    STEP(I, c, d, a, b, m[10], 0xffeff47d, 15);
    STEP(I, b, c, d, a, m[1], 0x85845dd1, 21);
    STEP(I, a, b, c, d, m[8], 0x6fa87e4f, 6);
    STEP(I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
    STEP(I, c, d, a, b, m[6], 0xa3014314, 15);
    STEP(I, b, c, d, a, m[13], 0x4e0811a1, 21);
    STEP(I, a, b, c, d, m[4], 0xf7537e82, 6);
    STEP(I, d, a, b, c, m[11], 0xbd3af235, 10);
    STEP(I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
    STEP(I, b, c, d, a, m[9], 0xeb86d391, 21);
    // Adds the block's result to the state it started from, wrapping at 32 bits; this chains the
    // blocks together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

#undef F
#undef G
#undef H
#undef I
#undef STEP

// Accepts data in pieces of any size: buffer_ keeps the bytes that don't fill a block yet, and
// length_ modulo 64 tells how many there are.
void Md5::update(std::string_view data) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    size_t used = length_ % 64;
    length_ += n;
    if (used) {
        // Tops up a partly filled buffer first. With 60 bytes waiting and 10 arriving, 4 complete
        // the block and 6 are left for the code below.
        const size_t take = std::min(n, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take, n -= take, used += take;
        // Still not a full block, and all input is used up; going on would hash stale bytes.
        if (used < 64) return;
        block(buffer_);
    }
    // Whole blocks are hashed straight from the caller's memory without passing through the
    // buffer.
    for (; n >= 64; p += 64, n -= 64) block(p);
    std::memcpy(buffer_, p, n);
}

// Finishes the hash by sending the padding through update, which changes the state. Call it once,
// after the last update; a second call would hash the padding too.
std::string Md5::hex() {
    // Taken before the padding, because update advances length_ and the trailer must hold the
    // message's own length in bits.
    const unsigned long long bits = length_ * 8;
    const unsigned char pad = 0x80;
    update(std::string_view(reinterpret_cast<const char*>(&pad), 1));
    const unsigned char zero[64] = {};
    const size_t used = length_ % 64;
    // Fills up to 56 bytes modulo 64, leaving 8 for the length. For "abc" used is 4 after the 0x80
    // byte, so 52 zeros follow; with used at 60 there is no room left and 60 zeros run into a
    // second block. The most ever needed is 63, for used at 57.
    update(std::string_view(reinterpret_cast<const char*>(zero), (used <= 56 ? 56 : 120) - used));
    unsigned char len[8];
    // The length goes in lowest byte first: the 24 bits of "abc" start with 0x18.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(std::string_view(reinterpret_cast<const char*>(len), 8));
    static const char* hexd = "0123456789abcdef";
    std::string out;
    for (unsigned s : state_)
        for (int i = 0; i < 4; ++i) {
            // Each state word is also printed lowest byte first, so 0x67452301 would read
            // "01234567".
            const unsigned byte = (s >> (8 * i)) & 0xFF;
            out += hexd[byte >> 4];
            out += hexd[byte & 0xF];
        }
    return out;
}

std::string md5Hex(std::string_view data) {
    Md5 m;
    m.update(data);
    return m.hex();
}

}  // namespace kf
