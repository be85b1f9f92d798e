/*
 * Writes text and durations in the form console messages use, and reads durations back. decodeRune
 * underlies both quoting and UTF-8 repair: they step through the input by sequence, and an invalid
 * byte counts as one, so a bad byte never stops them. Durations are worked on as unsigned
 * magnitudes with the sign kept apart, which leaves room for the most negative value. Parsing eats
 * one view from the front, a number and then its unit, and reports errors with the whole input
 * quoted.
 */
#include "base/text.h"

#include <cstdint>
#include <optional>

namespace kf {
namespace {

// Printable in the sense of Go's strconv.IsPrint, for the code points that
// matter in file names and messages: letters, marks, digits, punctuation and
// symbols; spaces other than U+0020, format and private-use characters are not.
bool isPrint(int32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    // 0x80 to 0xA0 are control codes and the no-break space, and 0xAD is the soft hyphen.
    if (r < 0xA1 || r == 0xAD) return false;
    if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
        (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
        (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE000 && r <= 0xF8FF) || (r & 0xFFFE) == 0xFFFE ||
        r >= 0xF0000 || r == 0x1680 || r == 0x180E)
        return false;
    return true;
}

void appendHex(std::string& out, uint32_t v, int digits) {
    static const char* hex = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

// Writes the fraction of v / 10^prec without trailing zeros (and without the
// point when it is zero) in front of buf's end, as Go's duration text does.
std::string fracText(uint64_t& v, int prec) {
    std::string digits;
    bool print = false;
    // Digits come off the low end, zeros are skipped until the first other digit, and v is left
    // holding the whole part: 1500 with prec 3 returns ".5" and leaves 1.
    for (int i = 0; i < prec; ++i) {
        const uint64_t digit = v % 10;
        print = print || digit != 0;
        if (print) digits.insert(digits.begin(), char('0' + digit));
        v /= 10;
    }
    return print ? "." + digits : "";
}

}  // namespace

// i must be inside s. Every failure has length 1, even in a longer sequence, so the caller can
// pick up a good sequence at the very next byte.
std::pair<int32_t, size_t> decodeRune(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    size_t n = 0;
    int32_t r = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, r = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, r = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, r = c & 0x07, min = 0x10000;
    } else {
        return {-1, 1};
    }
    if (i + n > s.size()) return {-1, 1};
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
        r = (r << 6) | (b(i + k) & 0x3F);
    }
    // An overlong form falls below min: C0 80 decodes to 0, which is less than 0x80. Surrogates
    // and values above U+10FFFF are not valid UTF-8 either.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
    return {r, n};
}

char controlEscape(char c) {
    // The strings pair up by position. A view built from a literal leaves out the closing zero, so
    // a NUL finds no match and yields 0.
    constexpr std::string_view controls = "\a\b\f\n\r\t\v", letters = "abfnrtv";
    const size_t k = controls.find(c);
    return k == std::string_view::npos ? 0 : letters[k];
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        auto [r, n] = decodeRune(s, i);
        if (r < 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        if (r == '"' || r == '\\') {
            out += '\\';
            out += char(r);
        } else if (isPrint(r)) {
            out.append(s.substr(i, n));
        } else if (const char e = r < 0x80 ? controlEscape(char(r)) : 0; e) {
            // The r < 0x80 test comes before the narrowing to char: U+200A would otherwise shrink
            // to 0x0A and be written as \n.
            out += '\\';
            out += e;
        } else if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, uint32_t(r), 2);
        } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, uint32_t(r), 4);
        } else {
            out += "\\U";
            appendHex(out, uint32_t(r), 8);
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string durationText(Duration d) {
    const int64_t ns = d.count();
    const bool neg = ns < 0;
    // Negating after the conversion to unsigned also works for the smallest int64_t, whose
    // magnitude of 2^63 has no signed counterpart.
    uint64_t u = neg ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
    std::string out;
    if (u < 1000000000ULL) {
        if (u == 0) return "0s";
        int prec;
        std::string unit;
        if (u < 1000) {
            prec = 0, unit = "ns";
        } else if (u < 1000000) {
            prec = 3, unit = "\xC2\xB5s";
        } else {
            prec = 6, unit = "ms";
        }
        // This must run before u is printed, because it cuts u down to the whole part: 1500000
        // becomes 1 with ".5", giving "1.5ms".
        const std::string frac = fracText(u, prec);
        out = std::to_string(u) + frac + unit;
    } else {
        const std::string frac = fracText(u, 9);
        // u now counts whole seconds. For 3605 this writes "5s" and leaves 60 minutes, which
        // become "0m5s" and then "1h0m5s".
        out = std::to_string(u % 60) + frac + "s";
        u /= 60;
        if (u > 0) {
            out = std::to_string(u % 60) + "m" + out;
            u /= 60;
            if (u > 0) out = std::to_string(u) + "h" + out;
        }
    }
    return neg ? "-" + out : out;
}

namespace {

// One more than the largest int64_t: only a negative duration can have this magnitude.
constexpr uint64_t kMaxDurationNs = uint64_t(1) << 63;

// The nanoseconds of a duration's unit; 0 for a unit it does not know.
uint64_t unitNanos(std::string_view u) {
    if (u == "ns") return 1;
    // Both look-alike letters are accepted: the micro sign U+00B5 and the Greek mu U+03BC.
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
    if (u == "ms") return 1000000;
    if (u == "s") return 1000000000ULL;
    if (u == "m") return 60ULL * 1000000000ULL;
    if (u == "h") return 3600ULL * 1000000000ULL;
    return 0;
}

// One number of a duration ("12", "1.5", ".5"): the whole part, and the
// fraction's digits over scale. Fraction digits beyond what fits are
// dropped; nullopt for no digits or a whole part that overflows.
struct DurationNumber {
    uint64_t whole = 0;
    uint64_t frac = 0;
    double scale = 1;
};

// Takes the number off the front of s, so that its unit comes next for parseDuration. "1.5" gives
// whole 1, frac 5 and scale 10.
std::optional<DurationNumber> readNumber(std::string_view& s) {
    constexpr uint64_t kMax = kMaxDurationNs;
    DurationNumber n;
    size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Checked before the multiplication, so that whole * 10 + 9 still fits. The flag stays
        // set, whatever later digits do to whole.
        if (n.whole > (kMax - 9) / 10) overflow = true;
        n.whole = n.whole * 10 + uint64_t(s[i] - '0');
    }
    if (overflow) return std::nullopt;
    const bool pre = i != 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        size_t j = 0;
        for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
            // frac and scale grow together or not at all, so dropped digits cost precision but do
            // not shift the value.
            if (n.frac <= (kMax - 9) / 10) {
                n.frac = n.frac * 10 + uint64_t(s[j] - '0');
                n.scale *= 10;
            }
        }
        post = j != 0;
        s.remove_prefix(j);
    }
    if (!pre && !post) return std::nullopt;
    return n;
}

}  // namespace

Expected<Duration> parseDuration(std::string_view text) {
    const std::string orig(text);
    const auto invalid = [&] { return failf("time: invalid duration {}", quote(orig)); };
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Zero is the one number that needs no unit; the sign is already off, so "-0" passes too.
    if (s == "0") return Duration(0);
    if (s.empty()) return invalid();
    uint64_t total = 0;
    constexpr uint64_t kMax = kMaxDurationNs;
    while (!s.empty()) {
        if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
        const auto n = readNumber(s);
        if (!n) return invalid();
        // The unit runs up to the next digit or point, so "1h2m" gives "h" here and "m" on the
        // next round.
        size_t k = 0;
        while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
        if (k == 0) return failf("time: missing unit in duration {}", quote(orig));
        const std::string_view u = s.substr(0, k);
        s.remove_prefix(k);
        const uint64_t unit = unitNanos(u);
        if (unit == 0) return failf("time: unknown unit {} in duration {}", quote(u), quote(orig));
        // Dividing the limit avoids a product that could wrap around before it is compared.
        if (n->whole > kMax / unit) return invalid();
        uint64_t v = n->whole * unit;
        if (n->frac > 0) {
            // For "1.5s" this adds 5 * (1e9 / 10), or 500000000; what is left below one nanosecond
            // is cut off.
            v += uint64_t(double(n->frac) * (double(unit) / n->scale));
            if (v > kMax) return invalid();
        }
        total += v;
        if (total > kMax) return invalid();
    }
    if (!neg && total > kMax - 1) return invalid();
    // Subtracting 1 before the conversion and again after the negation lets a total of 2^63 reach
    // the smallest int64_t without overflow. A total of 0 wraps to -1 and comes back as 0.
    const int64_t signedTotal = neg ? -int64_t(total - 1) - 1 : int64_t(total);
    return Duration(signedTotal);
}

// The result points into the caller's text and must not outlive it.
std::string_view trimSpace(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.starts_with(p);
}
bool endsWith(std::string_view s, std::string_view p) {
    return s.ends_with(p);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // Running to i == s.size() emits the last field as well: "a," gives "a" and "", and an empty
    // text gives one empty field.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string validUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto [r, n] = decodeRune(s, i);
        if (r < 0) {
            // Each bad byte gets its own mark, so a sequence cut off after E2 82 becomes two of
            // them.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string firstLine(std::string_view text) {
    // Trimming the whole text first drops leading blank lines; trimming each line also removes the
    // \r of a CRLF ending.
    for (const auto& line : split(trimSpace(text), '\n')) {
        const auto t = trimSpace(line);
        if (!t.empty()) return std::string(t);
    }
    return "";
}

}  // namespace kf
