#pragma once
// A strict base64 decoder for checking what the programs encode: only the
// alphabet and correct padding. The error names the position of the first
// offending byte: "illegal base64 data at input byte N".
#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kf::test {

inline Expected<std::string> base64Decode(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr auto kDecodeTable = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = char(i);
        return t;
    }();
    const auto bad = [](size_t pos) { return failf("illegal base64 data at input byte {}", pos); };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    size_t i = 0;
    for (; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const size_t pos = i + k;
            if (pos >= text.size()) return bad(i);  // an incomplete last group
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c == '=' && k >= 2) {
                // Padding is allowed only at the very end: "xx==" or "xxx=".
                if (pos + (k == 2 ? 2 : 1) != text.size()) return bad(pos);
                if (k == 2 && text[pos + 1] != '=') return bad(pos + 1);
                pad = int(4 - k);
                v <<= 6 * (4 - k);
                break;
            }
            const int d = kDecodeTable[c];
            if (d < 0) return bad(pos);
            v = (v << 6) | unsigned(d);
        }
        out += char(v >> 16);
        if (pad < 2) out += char((v >> 8) & 0xFF);
        if (pad < 1) out += char(v & 0xFF);
        if (pad) break;
    }
    return out;
}

}  // namespace kf::test
