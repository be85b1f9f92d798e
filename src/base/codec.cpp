/*
 * Encodes bytes as base64 and packs and unpacks gzip with zlib. gzipBytes compresses a whole
 * string into one buffer sized up front; Gzip works piece by piece, with update and finish both
 * going through run, which hands each piece of output to the out_ callback. finish must come last,
 * as it writes the end of the stream. gunzipBytes takes the output of either, and several such
 * streams joined together.
 */
#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/bytes.h"

namespace kf {
namespace {

// The position of a character is the 6-bit value it stands for, so the order must not change.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::string_view data) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8, and
    // empty input gives 0.
    out.resize((data.size() + 2) / 3 * 4);
    auto in = reinterpret_cast<const unsigned char*>(data.data());
    size_t i = 0, o = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const size_t rest = data.size() - i;
    // One or two bytes are left over; the missing ones count as zero bits and '=' fills the group.
    // "Ma" (77, 97) splits into 19, 22 and 4, which gives "TWE=".
    if (rest) {
        unsigned v = unsigned(in[i]) << 16;
        if (rest == 2) v |= unsigned(in[i + 1]) << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

Expected<std::string> gzipBytes(std::string_view data) {
    z_stream zs{};
    // windowBits 15 + 16 asks zlib for a gzip wrapper with a plain header:
    // no name, no comment, time stamp 0.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return failf("gzip: cannot start the compressor");
    std::string out;
    // The output must fit at once, because deflate is called a single time below and there is no
    // loop to give it more room. Any result but Z_STREAM_END is therefore an error.
    out.resize(deflateBound(&zs, uLong(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return failf("gzip: compression failed");
    out.resize(produced);
    return out;
}

// The stream sits on the heap because zlib keeps a pointer back to it, so its address must not
// change. A failed start is only noted in ok_, as a constructor has no result; run reports it.
Gzip::Gzip(Out out)
    : out_(std::move(out)), zs_(std::make_unique<z_stream>()), buf_(256 * 1024, '\0') {
    // The parameters of gzipBytes, so both make the same bytes.
    ok_ = deflateInit2(zs_.get(), 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
}

Gzip::~Gzip() {
    // Only a stream that was started has zlib state to release.
    if (ok_) deflateEnd(zs_.get());
}

// Feeds data to deflate and empties buf_ into out_ as often as needed. The first error of out_
// ends the run, even with input still unread.
Status Gzip::run(std::string_view data, int flush) {
    if (!ok_) return failf("gzip: cannot start the compressor");
    zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_->avail_in = uInt(data.size());
    for (;;) {
        zs_->next_out = reinterpret_cast<Bytef*>(buf_.data());
        zs_->avail_out = uInt(buf_.size());
        const int rc = deflate(zs_.get(), flush);
        if (rc == Z_STREAM_ERROR) return failf("gzip: compression failed");
        const size_t made = buf_.size() - zs_->avail_out;
        if (made > 0) {
            total_ += int64_t(made);
            if (auto st = out_(std::string_view(buf_.data(), made)); !st) return st;
        }
        // Finishing lasts until zlib reports the end of the stream. Otherwise the input must be
        // used up and the buffer must have room left: a full buffer may mean that more output is
        // waiting. If none was, the extra round makes nothing and ends here, which is why
        // Z_BUF_ERROR is not treated as a failure above.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_->avail_in == 0 && zs_->avail_out != 0)
            return {};
    }
}

Status Gzip::update(std::string_view data) {
    // avail_in is 32 bits wide.
    constexpr size_t kStep = size_t(1) << 30;
    for (size_t at = 0; at < data.size(); at += kStep)
        if (auto st = run(data.substr(at, kStep), Z_NO_FLUSH); !st) return st;
    return {};
}

Status Gzip::finish() {
    // No input is left to give, but zlib may still hold back data; this call drives it out
    // together with the gzip trailer.
    return run({}, Z_FINISH);
}

Expected<std::string> gunzipBytes(std::string_view data) {
    std::string out;
    // The trailer holds the size of the last member modulo 2^32: a good
    // first guess that saves growing the buffer step by step.
    if (data.size() >= 18) {
        const auto* t = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
        const size_t isize =
            size_t(t[0]) | size_t(t[1]) << 8 | size_t(t[2]) << 16 | size_t(t[3]) << 24;
        // deflate cannot expand more than about 1032:1, so a damaged trailer
        // cannot make us reserve absurd amounts
        out.reserve(std::min(isize, data.size() * 1032));
    }
    size_t used = 0;
    size_t offset = 0;
    // One member after the other: a concatenation of gzip streams is one
    // valid gzip file.
    do {
        z_stream zs{};
        if (inflateInit2(&zs, 15 + 16) != Z_OK) return failf("gzip: cannot start the decompressor");
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
        zs.avail_in = uInt(data.size() - offset);
        int rc;
        do {
            // Also true on the first pass, when out is still empty: it then takes the whole
            // reserved capacity, or at least 65536 bytes. Later growth doubles the size and adds
            // 65536, so 65536 becomes 196608.
            if (used == out.size())
                out.resize(std::max<size_t>(out.capacity(), out.size() * 2 + 65536));
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            zs.avail_out = uInt(std::min<size_t>(out.size() - used, 1u << 30));
            const uInt before = zs.avail_out;
            rc = inflate(&zs, Z_NO_FLUSH);
            used += before - zs.avail_out;
            // There is always room for output here, so Z_BUF_ERROR can only mean that the input
            // has run out. Empty input ends this way too, at byte 0.
            if (rc != Z_OK && rc != Z_STREAM_END) {
                const std::string msg = rc == Z_BUF_ERROR ? "unexpected end of data"
                                        : zs.msg          ? zs.msg
                                                          : "invalid data";
                const size_t at = offset + zs.total_in;
                inflateEnd(&zs);
                return failf("gzip: {} at byte {}", msg, at);
            }
        } while (rc != Z_STREAM_END);
        // total_in counts this member alone, so the sum is where the next one starts. Bytes after
        // the last member must form another gzip stream, or the whole call fails.
        offset += zs.total_in;
        inflateEnd(&zs);
    } while (offset < data.size());
    out.resize(used);
    return out;
}

}  // namespace kf
