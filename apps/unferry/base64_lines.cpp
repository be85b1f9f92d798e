#include <array>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/text.h"
#include "unferry.h"

namespace kf::unferry {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kBad = 0xFF, kPad = 0xFE, kSkip = 0xFD;

constexpr auto kTable = [] {
    std::array<unsigned char, 256> t{};
    t.fill(kBad);
    for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    t['='] = kPad;
    // Blanks and tabs inside a line are typing artefacts; a stray carriage
    // return is one too (a line-ending leftover), never data.
    t[' '] = t['\t'] = t['\r'] = kSkip;
    return t;
}();

// Where a byte of the joined base64 text came from.
struct Where {
    size_t offset = 0;  // in the joined text
    size_t line = 0;    // 1-based, in the input
    size_t column = 0;  // 1-based byte column, in the input line
};

// Strict padded base64 fed one cleaned line at a time, so the joined text
// never has to exist as a copy. The bytes are written over the text already
// read: four characters make at most three bytes, so writing never overtakes
// reading, and a big payload needs no second buffer.
class LineDecoder {
  public:
    explicit LineDecoder(unsigned char* out) : start_(out), o_(out) {}

    Status feed(std::string_view s, size_t line, size_t firstColumn) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        for (size_t i = 0; i < n; ++i) {
            // Whole groups of four clean characters take the short way.
            if (j_ == 0 && !closed_ && i + 4 <= n) {
                const unsigned a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]],
                               d = kTable[p[i + 3]];
                if ((a | b | c | d) < 64) {
                    emit3(a << 18 | b << 12 | c << 6 | d);
                    offset_ += 4;
                    i += 3;
                    continue;
                }
            }
            const unsigned v = kTable[p[i]];
            if (v == kSkip) continue;
            last_ = {offset_++, line, firstColumn + i};
            if (Status st = step(p[i], v); !st) return st;
        }
        return {};
    }

    // The number of bytes written, or where the text ended too early.
    Expected<size_t> finish() const {
        if (wantPad_) return bad({offset_, last_.line, last_.column + 1});
        if (j_ != 0 && !closed_) return bad(groupStart_);
        return size_t(o_ - start_);
    }

  private:
    Status step(unsigned char ch, unsigned v) {
        if (closed_) return bad(last_);  // data after the padding
        if (wantPad_) {
            if (ch != '=') return bad(firstPad_);
            wantPad_ = false;
            closed_ = true;
            return {};
        }
        if (v < 64) {
            if (j_ == 0) groupStart_ = last_;
            acc_ = acc_ << 6 | v;
            if (++j_ == 4) {
                emit3(acc_);
                j_ = 0;
                acc_ = 0;
            }
            return {};
        }
        if (v != kPad || j_ < 2) return bad(last_);
        if (j_ == 2) {
            *o_++ = static_cast<unsigned char>(acc_ >> 4);
            wantPad_ = true;
            firstPad_ = last_;
        } else {
            *o_++ = static_cast<unsigned char>(acc_ >> 10);
            *o_++ = static_cast<unsigned char>(acc_ >> 2);
            closed_ = true;
        }
        return {};
    }

    void emit3(unsigned v) {
        o_[0] = static_cast<unsigned char>(v >> 16);
        o_[1] = static_cast<unsigned char>(v >> 8);
        o_[2] = static_cast<unsigned char>(v);
        o_ += 3;
    }

    static std::unexpected<Error> bad(const Where& w) {
        return failf("illegal base64 data at input byte {} (line {}, column {})", w.offset, w.line,
                     w.column);
    }

    unsigned char* start_;
    unsigned char* o_;
    unsigned acc_ = 0;
    int j_ = 0;             // characters of the current group of four
    bool wantPad_ = false;  // one '=' seen after two characters; a second must follow
    bool closed_ = false;   // the padding ended the data
    size_t offset_ = 0;     // characters of the joined text so far
    Where last_, groupStart_, firstPad_;
};

}  // namespace

Expected<std::string> decodeBase64(std::string buffer, size_t from, size_t firstLine) {
    const std::string_view text = std::string_view(buffer).substr(from);
    LineDecoder dec(reinterpret_cast<unsigned char*>(buffer.data()));
    size_t line = firstLine;
    for (size_t begin = 0;; ++line) {
        const size_t nl = text.find('\n', begin);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view raw = text.substr(begin, end - begin);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view s = trimSpace(raw);
        if (!s.empty() && s.front() != '#') {
            if (Status st = dec.feed(s, line, size_t(s.data() - raw.data()) + 1); !st)
                return fail(st.error());
        }
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    auto size = dec.finish();
    if (!size) return fail(size.error());
    buffer.resize(*size);
    return buffer;
}

std::string wrapBase64(std::string_view data, int64_t width) {
    const size_t w = width < 1 ? 76 : size_t(width);
    const std::string enc = base64Encode(data);
    if (enc.empty()) return "\n";
    std::string out;
    out.reserve(enc.size() + enc.size() / w + 1);
    for (size_t i = 0; i < enc.size(); i += w) {
        out.append(enc, i, w);
        out += '\n';
    }
    return out;
}

}  // namespace kf::unferry
