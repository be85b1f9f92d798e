// unferry's own codecs against the reference: zlib compresses what our
// inflater must read (every level and strategy, stored blocks, members one
// after another) and reads what our deflater writes; broken and cut data
// must fail cleanly, never crash or pass.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>

#include "unferry.h"

namespace {

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// Text-like data with repeats near and far, runs and a few random bytes.
std::string mixed(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    const char* words[] = {"ferry ", "key ", "payload ", "\n", "0123456789", "\t\t", "unferry -d "};
    while (s.size() < n) {
        const unsigned k = rng() % 10;
        if (k < 6) {
            s += words[rng() % 7];
        } else if (k < 8 && s.size() > 300) {
            const size_t from = rng() % (s.size() - 1), len = 3 + rng() % 300;
            for (size_t i = 0; i < len; ++i) s += s[from + i];  // may overlap itself
        } else if (k == 8) {
            s.append(rng() % 1000, char(rng()));
        } else {
            s += char(rng());
        }
    }
    s.resize(n);
    return s;
}

std::string zlibGzip(const std::string& data, int level, int strategy) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, strategy), Z_OK);
    std::string out(deflateBound(&zs, uLong(data.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// zlib's reading of a gzip stream; nullopt when zlib rejects it.
std::optional<std::string> zlibGunzip(const std::string& gz) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = uInt(gz.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        char buf[65536];
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_BUF_ERROR) break;
    }
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!whole) return std::nullopt;
    return out;
}

struct Gunzipped {
    std::string data;
    const char* error = nullptr;
};

Gunzipped ours(const std::string& gz) {
    UfBuf out{};
    size_t at = 0;
    Gunzipped r;
    r.error = uf_gunzip(reinterpret_cast<const unsigned char*>(gz.data()), gz.size(), &out, &at);
    if (!r.error) r.data.assign(reinterpret_cast<char*>(out.data), out.len);
    if (r.error) {
        EXPECT_LE(at, gz.size());
    }
    uf_buf_free(&out);
    return r;
}

std::string oursGzip(const std::string& data) {
    UfBuf out{};
    EXPECT_TRUE(uf_gzip(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &out));
    std::string s(reinterpret_cast<char*>(out.data), out.len);
    uf_buf_free(&out);
    return s;
}

const std::vector<std::pair<const char*, std::string>>& samples() {
    static const std::vector<std::pair<const char*, std::string>> s = {
        {"empty", ""},
        {"one byte", "x"},
        {"all byte values",
         [] {
             std::string a;
             for (int i = 0; i < 256; ++i) a += char(i);
             return a;
         }()},
        {"zeros", std::string(300000, '\0')},
        {"random", randomBytes(200000, 1)},
        {"mixed", mixed(400000, 2)},
        {"mixed then random", mixed(70000, 3) + randomBytes(70000, 4) + mixed(70000, 5)},
        {"long distances",
         [] {
             const std::string block = randomBytes(30000, 6);
             return block + std::string(2000, 'a') + block + block;
         }()},
    };
    return s;
}

TEST(UnferryGunzip, ReadsWhatZlibWritesAtEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const auto& [name, data] : samples()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                SCOPED_TRACE(std::string(name) + ", level " + std::to_string(level) +
                             ", strategy " + std::to_string(strategy));
                const Gunzipped r = ours(zlibGzip(data, level, strategy));
                ASSERT_EQ(r.error, nullptr) << r.error;
                ASSERT_EQ(r.data, data);
            }
        }
    }
}

TEST(UnferryGunzip, MembersOneAfterAnotherAndHeaderFields) {
    const std::string a = mixed(5000, 7), b = randomBytes(3000, 8);
    EXPECT_EQ(ours(zlibGzip(a, 9, 0) + zlibGzip(b, 1, 0) + zlibGzip("", 6, 0)).data, a + b);

    // A header with every optional field: extra, name, comment, header CRC.
    std::string gz = zlibGzip(a, 6, 0);
    std::string head = gz.substr(0, 10);
    head[3] = char(2 | 4 | 8 | 16);
    head += std::string("\x03\x00xyz", 5) + "name.bin" + '\0' + "a comment" + '\0';
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
    head += char(crc & 0xFF);
    head += char((crc >> 8) & 0xFF);
    EXPECT_EQ(ours(head + gz.substr(10)).data, a);
    head[head.size() - 1] ^= 1;
    EXPECT_STREQ(ours(head + gz.substr(10)).error, "header crc mismatch");
}

// Every cut and a sweep of flipped bits: ours must fail where zlib fails,
// and never return other bytes than the original.
TEST(UnferryGunzip, CutAndDamagedDataFails) {
    const std::string data = mixed(20000, 9);
    for (int level : {0, 1, 9}) {
        const std::string gz = zlibGzip(data, level, Z_DEFAULT_STRATEGY);
        for (size_t n = 0; n < gz.size(); ++n) {
            SCOPED_TRACE("level " + std::to_string(level) + ", cut at " + std::to_string(n));
            ASSERT_NE(ours(gz.substr(0, n)).error, nullptr);
        }
        for (size_t bit = 0; bit < gz.size() * 8; bit += 7) {
            std::string bad = gz;
            bad[bit / 8] ^= char(1 << (bit % 8));
            const Gunzipped r = ours(bad);
            SCOPED_TRACE("level " + std::to_string(level) + ", bit " + std::to_string(bit));
            if (r.error == nullptr) {
                // Only a flip that zlib also accepts (such as in the time stamp).
                ASSERT_TRUE(zlibGunzip(bad).has_value());
                ASSERT_EQ(r.data, data);
            }
        }
    }
    EXPECT_STREQ(ours(std::string("\x1f\x8b\x08\x00", 4) + std::string(6, '\0') + "\x07").error,
                 "invalid block type");
}

TEST(UnferryGzip, ZlibReadsWhatWeWriteAndItIsCompact) {
    for (const auto& [name, data] : samples()) {
        SCOPED_TRACE(name);
        const std::string gz = oursGzip(data);
        const auto back = zlibGunzip(gz);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, data);
        EXPECT_EQ(ours(gz).data, data);
        // The plain header: no name, time 0.
        EXPECT_EQ(gz.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
        // About what gzip -9 gets: a broken match finder or block choice
        // shows as a much bigger result.
        EXPECT_LE(gz.size(), zlibGzip(data, 9, Z_DEFAULT_STRATEGY).size() * 102 / 100 + 16);
    }
}

TEST(UnferryMd5, PublishedVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, want] : cases) {
        char hex[33];
        uf_md5_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hex);
        EXPECT_STREQ(hex, want) << text;
    }
}

TEST(UnferryCrc32, MatchesZlibAtEveryLengthAndSplit) {
    const std::string data = randomBytes(300, 10);
    for (size_t n = 0; n <= data.size(); n += 1) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        const uLong want = crc32(0, p, uInt(n));
        ASSERT_EQ(uf_crc32(0, p, n), want) << n;
        ASSERT_EQ(uf_crc32(uf_crc32(0, p, n / 3), p + n / 3, n - n / 3), want) << n;
    }
}

}  // namespace
