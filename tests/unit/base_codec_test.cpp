// md5, base64 and gzip against published vectors and round trips.
#include <gtest/gtest.h>

#include <random>

#include "base/bytes.h"
#include "support/base64.h"

namespace kf {
namespace {

// The last two inputs, of 62 and 80 bytes, need a second block. With 62 bytes the data would fit
// in one block of 64, but the padding byte and the 8 length bytes bring it to 71.
TEST(Md5, Rfc1321Suite) {
    const std::pair<std::string, std::string> cases[] = {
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
    for (const auto& [in, want] : cases) EXPECT_EQ(md5Hex(in), want) << in;
}

TEST(Md5, StreamingMatchesOneShotAcrossBlockBoundaries) {
    std::string data(1000, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char& c : data) c = char(rng());
    // The sizes sit around the 64-byte block and around 56, where the length field no longer fits
    // behind the data. With 333 the cuts fall in mid-block, and the fourth piece is a single byte
    // because substr stops at the end of the data.
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 333u}) {
        Md5 m;
        for (size_t i = 0; i < data.size(); i += piece)
            m.update(std::string_view(data).substr(i, piece));
        EXPECT_EQ(m.hex(), md5Hex(data)) << piece;
    }
}

// The lengths 0 to 6 go through all three endings twice: one byte over a multiple of three gives
// "==", two give "=", and none gives no padding.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [raw, enc] : cases) {
        EXPECT_EQ(base64Encode(raw), enc);
        auto dec = test::base64Decode(enc);
        // Stops the test on a failed decode, since the next line reads the value.
        ASSERT_TRUE(dec) << enc;
        EXPECT_EQ(*dec, raw);
    }
}

TEST(Base64, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // The lengths run from 250 to 256, so all three remainders modulo 3 occur: 250 leaves 1, 251
    // leaves 2 and 252 leaves 0. The last round is the one that holds all 256 byte values.
    for (size_t n = 0; n < 7; ++n) {
        const std::string data = all.substr(0, 250 + n);
        auto back = test::base64Decode(base64Encode(data));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, data);
    }
}

// The offset counts from 0. It names the character that is out of place, as with "!" at 4, the
// start of an incomplete last group, as with the lone "Y" at 4, or the first "=" when the padding
// is short or more text follows it. Blanks are errors too and are not skipped.
TEST(Base64, StrictDecodingNamesTheOffendingByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v!mFy", "illegal base64 data at input byte 4"},
        {"Zm9vY", "illegal base64 data at input byte 4"},
        {"Zg=", "illegal base64 data at input byte 2"},
        {"Zg==Zg==", "illegal base64 data at input byte 2"},
        {"Zm9v YmFy", "illegal base64 data at input byte 4"},
    };
    for (const auto& [in, msg] : cases) {
        auto r = test::base64Decode(in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().message(), msg) << in;
    }
}

TEST(Gzip, PlainHeaderAndRoundTrip) {
    const std::string data(10000, 'x');
    auto z = gzipBytes(data);
    ASSERT_TRUE(z);
    ASSERT_GT(z->size(), 10u);
    // magic, deflate, no flags (no name or comment), time stamp 0
    EXPECT_EQ(z->substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    // Ten thousand equal bytes shrink to almost nothing, so a result of 100 bytes or more would
    // mean the data was not really compressed.
    EXPECT_LT(z->size(), 100u);
    auto back = gunzipBytes(*z);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
}

// Gzip allows several members in a row, which decode to their joined contents. The empty one in
// the middle adds nothing and must not be taken for the end of the data.
TEST(Gzip, ConcatenatedMembersAndEmptyInput) {
    auto a = gzipBytes("hello ");
    auto b = gzipBytes("");
    auto c = gzipBytes("world");
    ASSERT_TRUE(a && b && c);
    auto back = gunzipBytes(*a + *b + *c);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "hello world");
}

// The streamed compressor must make gzipBytes' bytes however the input is
// cut: the md5 in a self-restoring script is computed before either runs.
TEST(Gzip, StreamingMakesTheSameBytesWhateverThePieces) {
    std::mt19937 rng(7);
    // Numbers as text compress well and the random bytes after them hardly at all, so the
    // compressor meets both kinds of data in one stream. The whole is far larger than the small
    // pieces it is cut into.
    std::string mixed;
    for (int i = 0; i < 40000; ++i) mixed += std::to_string(i) + (i % 7 ? " " : "\n");
    for (int i = 0; i < 300000; ++i) mixed.push_back(char(rng()));
    const struct Case {
        std::string data;
        size_t piece;
    } cases[] = {
        {"", 1},       {"a", 1},         {std::string(100000, 'z'), 1}, {mixed, 1}, {mixed, 3},
        {mixed, 4096}, {mixed, 1 << 20},
    };
    for (const auto& c : cases) {
        std::string out;
        Gzip gz([&out](std::string_view z) {
            out.append(z);
            return Status{};
        });
        // With empty data this loop does not run at all, so finish alone has to produce the
        // complete stream, header and trailer included.
        for (size_t at = 0; at < c.data.size(); at += c.piece)
            ASSERT_TRUE(gz.update(std::string_view(c.data).substr(at, c.piece)));
        ASSERT_TRUE(gz.finish());
        EXPECT_EQ(out, gzipBytes(c.data).value()) << c.data.size() << " in " << c.piece;
        // The total counts compressed bytes handed to the output, not the input taken in.
        EXPECT_EQ(gz.total(), int64_t(out.size()));
    }
}

TEST(Gzip, StreamingStopsAtTheFirstErrorOfItsOutput) {
    int calls = 0;
    Gzip gz([&calls](std::string_view) -> Status {
        ++calls;
        return failf("disk full");
    });
    std::mt19937 rng(1);
    // Two million random bytes cannot be held back as a small result, so the compressor has to
    // pass on output during update and meets the error there, before finish.
    std::string noise;
    for (int i = 0; i < 2000000; ++i) noise.push_back(char(rng()));
    auto st = gz.update(noise);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "disk full");
    // More output was waiting after the first failure, so a count of 1 shows that the callback is
    // not tried again.
    EXPECT_EQ(calls, 1);
}

TEST(Gzip, BrokenStreamsAreErrors) {
    auto z = gzipBytes(std::string(5000, 'q') + "tail");
    ASSERT_TRUE(z);
    std::string corrupt = *z;
    // The exclusive or with 0x55 flips four bits, so the byte is sure to differ from what it was.
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x55);
    // The third case lacks its last five bytes. The gzip trailer has eight, a checksum and the
    // length, so the data is all there but cannot be confirmed.
    const std::string cases[] = {"", "not gzip at all", z->substr(0, z->size() - 5), corrupt};
    for (const auto& in : cases) {
        auto r = gunzipBytes(in);
        EXPECT_FALSE(r) << in.size();
        if (!r) {
            EXPECT_TRUE(r.error().message().starts_with("gzip: ")) << r.error().message();
        }
    }
}

}  // namespace
}  // namespace kf
