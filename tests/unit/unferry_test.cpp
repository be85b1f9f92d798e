// unferry's own codecs against the reference: zlib compresses what our
// inflater must read (every level and strategy, stored blocks, members one
// after another) and reads what our deflater writes; broken and cut data
// must fail cleanly, never crash or pass. Every codec streams, so each must
// give the same result whatever pieces its data arrives in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// Hands out data in pieces of the given sizes, taken in turn.
struct Pieces {
    const std::string* data;
    std::vector<size_t> sizes;
    size_t at = 0, turn = 0;
};

size_t pullPieces(void* ctx, const unsigned char** p) {
    auto* s = static_cast<Pieces*>(ctx);
    const size_t n = std::min(s->sizes[s->turn++ % s->sizes.size()], s->data->size() - s->at);
    *p = reinterpret_cast<const unsigned char*>(s->data->data()) + s->at;
    s->at += n;
    return n;
}

struct Collect {
    std::string out;
    size_t refuseAfter = SIZE_MAX;
};

int pushCollect(void* ctx, const unsigned char* p, size_t n) {
    auto* c = static_cast<Collect*>(ctx);
    if (c->out.size() + n > c->refuseAfter) return 0;
    c->out.append(reinterpret_cast<const char*>(p), n);
    return 1;
}

const std::vector<std::vector<size_t>> kPieceSizes = {{1}, {2, 7, 3}, {4096}, {65536, 1, 300000}};

TEST(UnferryGunzip, PiecesOfAnySizeGiveTheSameResult) {
    const std::string data = mixed(600000, 20) + std::string(400000, 'z') + randomBytes(100000, 21);
    const std::string gz = zlibGzip(data, 9, Z_DEFAULT_STRATEGY) + zlibGzip("tail", 0, 0);
    for (const auto& sizes : kPieceSizes) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        Pieces in{&gz, sizes};
        Collect out;
        uint64_t at = 0;
        const char* err = uf_gunzip_stream(pullPieces, &in, pushCollect, &out, &at);
        ASSERT_EQ(err, nullptr) << err;
        ASSERT_EQ(out.out, data + "tail");
    }
    // Cut short or refused: an error, never a quiet end.
    const std::string cut = gz.substr(0, gz.size() / 2);
    Pieces in{&cut, {1000}};
    Collect out;
    uint64_t at = 0;
    EXPECT_STREQ(uf_gunzip_stream(pullPieces, &in, pushCollect, &out, &at),
                 "unexpected end of data");
    EXPECT_LE(at, cut.size());
    Pieces again{&gz, {5000}};
    Collect refusing;
    refusing.refuseAfter = 100000;
    EXPECT_STREQ(uf_gunzip_stream(pullPieces, &again, pushCollect, &refusing, &at),
                 "output refused");
}

// Larger than the deflater's buffer, with runs long enough that blocks are
// cut by size: what zlib reads back is the data, added in any pieces.
TEST(UnferryGzip, AddedInPiecesZlibReadsTheData) {
    const std::string data =
        std::string(3000000, '\0') + mixed(2500000, 22) + randomBytes(600000, 23);
    const std::string whole = oursGzip(data);
    for (const auto& sizes : kPieceSizes) {
        if (sizes[0] < 4) continue;  // byte by byte is covered by the splits below
        SCOPED_TRACE(::testing::PrintToString(sizes));
        Collect out;
        UfGzip* g = uf_gzip_new(pushCollect, &out);
        ASSERT_NE(g, nullptr);
        Pieces in{&data, sizes};
        const unsigned char* p;
        for (size_t n; (n = pullPieces(&in, &p));) ASSERT_TRUE(uf_gzip_add(g, p, n));
        ASSERT_TRUE(uf_gzip_end(g));
        uf_gzip_free(g);
        EXPECT_EQ(out.out, whole);  // the pieces change nothing
        const auto back = zlibGunzip(out.out);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == data);
    }
    // A few bytes at a time near the start, the rest at once.
    const std::string small = mixed(70000, 24);
    Collect out;
    UfGzip* g = uf_gzip_new(pushCollect, &out);
    const auto* p = reinterpret_cast<const unsigned char*>(small.data());
    for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(uf_gzip_add(g, p + i, 1));
    ASSERT_TRUE(uf_gzip_add(g, p + 1000, small.size() - 1000));
    ASSERT_TRUE(uf_gzip_end(g));
    uf_gzip_free(g);
    EXPECT_EQ(zlibGunzip(out.out), small);
}

struct Decoded {
    std::string data;
    bool ok = true;
    UfWhere bad{};
};

// The typed text decoded in pieces of the given sizes.
Decoded decodeInPieces(const std::string& text, const std::vector<size_t>& sizes) {
    UfB64Dec d;
    uf_b64dec_start(&d, 1, 0);
    Decoded r;
    Pieces in{&text, sizes};
    const unsigned char* p;
    std::string out;
    for (size_t n; (n = pullPieces(&in, &p));) {
        out.resize(n / 4 * 3 + 3);
        const size_t k = uf_b64dec_feed(&d, p, n, in.at - n,
                                        reinterpret_cast<unsigned char*>(out.data()), &r.bad);
        if (k == SIZE_MAX) return r.ok = false, r;
        r.data.append(out, 0, k);
    }
    r.ok = uf_b64dec_end(&d, &r.bad);
    return r;
}

TEST(UnferryBase64, TypedTextDecodesTheSameInAnyPieces) {
    const std::string data = randomBytes(3000, 25);
    UfB64Enc e;
    uf_b64enc_start(&e, 76);
    std::string b64(uf_b64enc_room(&e, data.size()), '\0');
    auto* o = reinterpret_cast<unsigned char*>(b64.data());
    size_t n =
        uf_b64enc_feed(&e, reinterpret_cast<const unsigned char*>(data.data()), data.size(), o);
    n += uf_b64enc_end(&e, o + n);
    b64.resize(n);
    // Comments, carriage returns, indents, blanks inside and white space
    // (vertical tab, form feed) that ends a line.
    std::string typed = "#!/bin/sh\n  # note\n\n";
    size_t line = 0;
    for (size_t i = 0; i < b64.size(); ++i) {
        if (b64[i] == '\n') {
            typed += (line % 3 == 0 ? " \v\r\n" : line % 3 == 1 ? "\r\n\f\n" : "\n\t");
            ++line;
            continue;
        }
        typed += b64[i];
        if (i % 11 == 5) typed += ' ';
    }
    for (const auto& sizes : kPieceSizes) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        const Decoded r = decodeInPieces(typed, sizes);
        ASSERT_TRUE(r.ok) << r.bad.line << ":" << r.bad.column;
        EXPECT_EQ(r.data, data);
    }
    struct Bad {
        std::string text;
        size_t offset, line, column;
    };
    // The offset is the input's, as a file is searched, never a count of
    // base64 characters.
    const Bad bad[] = {
        {"QUJD\n QU\vJD\n", 8, 2, 4},  // a vertical tab inside a line
        {"QUJD\nQUJD\nQ*\n", 11, 3, 2},   {"QUJD\nQQ=\n", 8, 2, 4},
        {"QUJD\r\nRA\r\n", 6, 2, 1},      {"# head\n\n  Q U J D\n\tQ\tU*D\n", 22, 4, 5},
        {"QUJD\nQQ==\nQUJD\n", 10, 3, 1},
    };
    for (const auto& b : bad) {
        for (const auto& sizes : kPieceSizes) {
            SCOPED_TRACE(b.text + ::testing::PrintToString(sizes));
            const Decoded r = decodeInPieces(b.text, sizes);
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.bad.offset, b.offset);
            EXPECT_EQ(r.bad.line, b.line);
            EXPECT_EQ(r.bad.column, b.column);
        }
    }
}

TEST(UnferryBase64, EncodedInPiecesLikeCoreutils) {
    const std::string data = randomBytes(10000, 26);
    for (const int64_t width : {76, 4, 1, 0}) {
        for (const auto& sizes : kPieceSizes) {
            UfB64Enc e;
            uf_b64enc_start(&e, width);
            std::string text;
            Pieces in{&data, sizes};
            const unsigned char* p;
            for (size_t n; (n = pullPieces(&in, &p));) {
                std::string part(uf_b64enc_room(&e, n), '\0');
                part.resize(
                    uf_b64enc_feed(&e, p, n, reinterpret_cast<unsigned char*>(part.data())));
                text += part;
            }
            std::string end(uf_b64enc_room(&e, 0), '\0');
            end.resize(uf_b64enc_end(&e, reinterpret_cast<unsigned char*>(end.data())));
            text += end;
            // The same lines as base64 -w WIDTH, each ending with a line feed.
            std::string want;
            const size_t w = width < 1 ? 76 : size_t(width);
            UfB64Enc one;
            uf_b64enc_start(&one, 1000000);
            std::string flat(uf_b64enc_room(&one, data.size()) + 8, '\0');
            auto* o = reinterpret_cast<unsigned char*>(flat.data());
            size_t n = uf_b64enc_feed(&one, reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size(), o);
            n += uf_b64enc_end(&one, o + n);
            flat.resize(n - 1);
            for (size_t i = 0; i < flat.size(); i += w) want += flat.substr(i, w) + "\n";
            ASSERT_EQ(text, want) << width << " " << ::testing::PrintToString(sizes);
        }
    }
}

TEST(UnferryMd5, PiecesOfAnySize) {
    const std::string data = randomBytes(1000, 27);
    char whole[33];
    uf_md5_hex(reinterpret_cast<const unsigned char*>(data.data()), data.size(), whole);
    for (size_t a = 0; a <= 130; a += 13) {
        for (size_t b = a; b <= 300; b += 29) {
            UfMd5 m;
            uf_md5_init(&m);
            const auto* p = reinterpret_cast<const unsigned char*>(data.data());
            uf_md5_add(&m, p, a);
            uf_md5_add(&m, p + a, b - a);
            uf_md5_add(&m, p + b, data.size() - b);
            char hex[33];
            uf_md5_done(&m, hex);
            ASSERT_STREQ(hex, whole) << a << " " << b;
        }
    }
}

// The type of a gzip member's first deflate block (0 stored, 1 fixed, 2
// dynamic), and whether it is the last; the headers here are 10 bytes.
std::pair<int, bool> firstBlock(const std::string& gz) {
    return {(static_cast<unsigned char>(gz.at(10)) >> 1) & 3, gz.at(10) & 1};
}

std::string shuffledBytes(unsigned seed) {
    std::string s = samples()[2].second;
    std::shuffle(s.begin(), s.end(), std::mt19937(seed));
    return s;
}

// Every byte value, then bytes of a skewed spread (value v about 1/(v+1) as
// often as 0): random enough to hold few matches, skewed enough that a code
// of its own pays.
std::string skewed(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> weights;
    for (int v = 0; v < 256; ++v) weights.push_back(1.0 / (v + 1));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::string s = shuffledBytes(seed);
    while (s.size() < n) s += char(pick(rng));
    return s;
}

// Each byte value through each kind of block, both ways: a code table that
// is off for some values (as the fixed code once was for 144-255) shows as
// data that zlib reads differently, or refuses.
TEST(UnferryGzip, EveryByteValueInEveryBlockTypeBothWays) {
    struct Case {
        const char* name;
        std::string data;
        int ourType;    // the block our deflater must choose
        int zlibLevel;  // and zlib's settings that make that block type
        int zlibStrategy;
    };
    const std::string twice = shuffledBytes(30) + shuffledBytes(30);
    const Case cases[] = {
        {"stored", shuffledBytes(31) + randomBytes(4000, 32), 0, 0, Z_DEFAULT_STRATEGY},
        {"fixed", twice, 1, 9, Z_FIXED},
        {"dynamic", skewed(20000, 33), 2, 9, Z_DEFAULT_STRATEGY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int v = 0; v < 256; ++v) ASSERT_NE(c.data.find(char(v)), std::string::npos) << v;

        const std::string mine = oursGzip(c.data);
        EXPECT_EQ(firstBlock(mine), std::make_pair(c.ourType, true));
        const auto back = zlibGunzip(mine);
        ASSERT_TRUE(back.has_value()) << "zlib refuses our " << c.name << " block";
        EXPECT_TRUE(*back == c.data);
        EXPECT_TRUE(ours(mine).data == c.data);

        const std::string theirs = zlibGzip(c.data, c.zlibLevel, c.zlibStrategy);
        EXPECT_EQ(firstBlock(theirs).first, c.ourType);
        const Gunzipped r = ours(theirs);
        ASSERT_EQ(r.error, nullptr) << r.error;
        EXPECT_TRUE(r.data == c.data);
    }
}

// Deflate's bits, least significant first; a Huffman code goes most
// significant bit first.
struct BitWriter {
    std::string out;
    unsigned acc = 0;
    int n = 0;
    void put(unsigned value, int bits) {
        for (int i = 0; i < bits; ++i) {
            acc |= ((value >> i) & 1u) << n;
            if (++n == 8) out += char(acc), acc = 0, n = 0;
        }
    }
    void code(unsigned c, int len) {
        for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u, 1);
    }
    std::string bytes() const { return n ? out + char(acc) : out; }
};

// The canonical code of each length (0 for none).
std::vector<unsigned> canonical(const std::vector<int>& lens) {
    int count[16] = {0};
    for (int l : lens) count[l]++;
    count[0] = 0;
    unsigned next[16] = {0}, code = 0;
    for (int b = 1; b < 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
    std::vector<unsigned> codes(lens.size());
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = next[lens[s]]++;
    return codes;
}

// One gzip member of a single dynamic block with the given code lengths;
// the code lengths themselves are sent with `cl` (default: 4 bits for each of
// 0-15). `body` writes the symbols; `data` is what they stand for.
std::string dynamicMember(const std::vector<int>& lit, const std::vector<int>& dist,
                          const std::function<void(BitWriter&, const std::vector<unsigned>&,
                                                   const std::vector<unsigned>&)>& body,
                          const std::string& data, std::vector<int> cl = {}) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (cl.empty()) {
        cl.assign(19, 0);
        for (int s = 0; s < 16; ++s) cl[s] = 4;
    }
    BitWriter w;
    w.put(1, 1);  // the last block
    w.put(2, 2);  // dynamic
    w.put(unsigned(lit.size() - 257), 5);
    w.put(unsigned(dist.size() - 1), 5);
    w.put(19 - 4, 4);
    for (int k = 0; k < 19; ++k) w.put(unsigned(cl[order[k]]), 3);
    const auto clCodes = canonical(cl);
    for (const auto& lens : {lit, dist})
        for (int l : lens) w.code(clCodes[l], cl[l]);
    body(w, canonical(lit), canonical(dist));
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    gz += w.bytes();
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    for (const uLong v : {crc, uLong(data.size())})
        for (int i = 0; i < 4; ++i) gz += char((v >> (8 * i)) & 0xFF);
    return gz;
}

// A code may be incomplete only as zlib allows it: a literal/length or
// distance code of one 1-bit code. Ours reads what zlib reads and refuses
// what zlib refuses.
TEST(UnferryGunzip, IncompleteCodesAsZlibReadsThem) {
    const auto lengths = [](size_t n, std::vector<std::pair<int, int>> set) {
        std::vector<int> v(n, 0);
        for (const auto& [s, l] : set) v[size_t(s)] = l;
        return v;
    };
    // 'a' 1 bit, 'b' and end-of-block 2 bits: a complete literal code.
    const std::vector<int> ab = lengths(257, {{'a', 1}, {'b', 2}, {256, 2}});
    // 'a', end-of-block and a match of length 3.
    const std::vector<int> aMatch = lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    using Codes = const std::vector<unsigned>&;
    const auto abBody = [&](BitWriter& w, Codes lc, Codes) {
        w.code(lc['a'], 1);
        w.code(lc['b'], 2);
        w.code(lc[256], 2);
    };
    // 'a', then 3 bytes from distance 1 (distance symbol 0, its 1-bit code 0).
    const auto matchBody = [&](BitWriter& w, Codes lc, Codes dc) {
        w.code(lc['a'], 1);
        w.code(lc[257], 2);
        w.code(dc[0], 1);
        w.code(lc[256], 2);
    };
    // The same, but the distance is the 1-bit code that has no symbol.
    const auto missingBody = [&](BitWriter& w, Codes lc, Codes) {
        w.code(lc['a'], 1);
        w.code(lc[257], 2);
        w.put(1, 1);
        w.code(lc[256], 2);
    };
    const auto eobBody = [&](int len) {
        return [len](BitWriter& w, Codes lc, Codes) { w.code(lc[256], len); };
    };
    struct Case {
        const char* name;
        std::string gz;
        bool readable;
    };
    const Case cases[] = {
        {"distance code: one 1-bit code, unused",
         dynamicMember(ab, lengths(1, {{0, 1}}), abBody, "ab"), true},
        {"distance code: one 1-bit code, used",
         dynamicMember(aMatch, lengths(1, {{0, 1}}), matchBody, "aaaa"), true},
        {"distance code: one 1-bit code for the last symbol",
         dynamicMember(ab, lengths(30, {{29, 1}}), abBody, "ab"), true},
        {"distance code: one 1-bit code, the missing code read",
         dynamicMember(aMatch, lengths(1, {{0, 1}}), missingBody, "aaaa"), false},
        {"distance code: two 1-bit codes",
         dynamicMember(ab, lengths(2, {{0, 1}, {1, 1}}), abBody, "ab"), true},
        {"distance code: one 2-bit code", dynamicMember(ab, lengths(1, {{0, 2}}), abBody, "ab"),
         false},
        {"distance code: one 15-bit code", dynamicMember(ab, lengths(30, {{7, 15}}), abBody, "ab"),
         false},
        {"distance code: a 1-bit and a 2-bit code",
         dynamicMember(ab, lengths(2, {{0, 1}, {1, 2}}), abBody, "ab"), false},
        {"distance code: none", dynamicMember(ab, lengths(1, {}), abBody, "ab"), true},
        {"literal code: end-of-block alone in 1 bit",
         dynamicMember(lengths(257, {{256, 1}}), lengths(1, {}), eobBody(1), ""), true},
        {"literal code: end-of-block alone in 2 bits",
         dynamicMember(lengths(257, {{256, 2}}), lengths(1, {}), eobBody(2), ""), false},
        {"literal code: end-of-block alone in 9 bits",
         dynamicMember(lengths(257, {{256, 9}}), lengths(1, {}), eobBody(9), ""), false},
        {"code lengths' code: one 1-bit code",
         dynamicMember(lengths(257, {{256, 1}}), lengths(1, {}), eobBody(1), "",
                       lengths(19, {{1, 1}})),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zlibGunzip(c.gz).has_value(), c.readable)
            << "the case does not say what zlib does";
        const Gunzipped r = ours(c.gz);
        EXPECT_EQ(r.error == nullptr, c.readable) << (r.error ? r.error : "read");
        if (c.readable) {
            EXPECT_EQ(r.data, *zlibGunzip(c.gz));
        }
    }
}

}  // namespace
