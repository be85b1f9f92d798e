// MD5 (RFC 1321), written out so every program hashes the same way on every
// platform without pulling in a crypto library.
#include <cstring>

#include "base/bytes.h"

namespace kf {
namespace {

constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr unsigned kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

inline unsigned rotl(unsigned x, unsigned c) { return (x << c) | (x >> (32 - c)); }

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const unsigned char* p) {
    unsigned m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = unsigned(p[4 * i]) | unsigned(p[4 * i + 1]) << 8 | unsigned(p[4 * i + 2]) << 16 |
               unsigned(p[4 * i + 3]) << 24;
    unsigned a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (unsigned i = 0; i < 64; ++i) {
        unsigned f, g;
        if (i < 16) {
            f = (b & c) | (~b & d), g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d, g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d), g = (7 * i) % 16;
        }
        f = f + a + kSine[i] + m[g];
        a = d;
        d = c;
        c = b;
        b = b + rotl(f, kShift[i]);
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(std::string_view data) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    size_t used = length_ % 64;
    length_ += n;
    if (used) {
        const size_t take = std::min(n, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take, n -= take, used += take;
        if (used < 64) return;
        block(buffer_);
    }
    for (; n >= 64; p += 64, n -= 64) block(p);
    std::memcpy(buffer_, p, n);
}

std::string Md5::hex() {
    const unsigned long long bits = length_ * 8;
    const unsigned char pad = 0x80;
    update(std::string_view(reinterpret_cast<const char*>(&pad), 1));
    const unsigned char zero[64] = {};
    const size_t used = length_ % 64;
    update(std::string_view(reinterpret_cast<const char*>(zero), (used <= 56 ? 56 : 120) - used));
    unsigned char len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(std::string_view(reinterpret_cast<const char*>(len), 8));
    static const char* hexd = "0123456789abcdef";
    std::string out;
    for (unsigned s : state_)
        for (int i = 0; i < 4; ++i) {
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
