/*
 * Turns a JSON tree into indented text by recursion: writeValue picks the form of a value by its
 * type, writeMembers walks arrays and objects and calls writeValue back one level deeper, and
 * writeString and formatFloat produce the leaves. Everything is appended to one string owned by
 * toJson. The templates let the ordered and the sorting JSON class share the same code.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace kf {
namespace {

// Invalid input is repaired first, so the byte checks below can rely on complete UTF-8 sequences.
// Bytes from 0x80 up pass through as they are, except for the two separators handled below.
void writeString(std::string& out, std::string_view raw) {
    const std::string s = validUtf8(raw);
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // JSON has the C escapes but \a and \v.
        const char e = c == '\a' || c == '\v' ? 0 : controlEscape(char(c));
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (e) {
            out += '\\';
            out += e;
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 break JavaScript string literals.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes; the loop's own ++i steps over the lead byte.
            i += 2;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// Declared ahead because writeMembers and writeValue call each other.
template <class J>
void writeValue(std::string& out, const J& v, int depth);

void newLine(std::string& out, int depth) {
    out += '\n';
    out.append(size_t(depth) * 2, ' ');
}

// An array or an object: one member a line, indented by two blanks a level.
template <class J>
void writeMembers(std::string& out, const J& v, int depth) {
    const bool object = v.is_object();
    // Returns before any line break, so an empty container stays on one line.
    if (v.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newLine(out, depth + 1);
        if (object) {
            writeString(out, it.key());
            out += ": ";
        }
        writeValue(out, it.value(), depth + 1);
    }
    newLine(out, depth);
    out += object ? '}' : ']';
}

template <class J>
void writeValue(std::string& out, const J& v, int depth) {
    switch (v.type()) {
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<int64_t>());
            break;
        // Kept apart from the signed case: values above the int64_t maximum would come out
        // negative there.
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            out += formatFloat(v.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            writeString(out, v.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            writeMembers(out, v, depth);
            break;
        default:  // null, and what JSON has no text for
            out += "null";
            break;
    }
}

}  // namespace

// Without a precision, std::to_chars gives the shortest digits that read back as the same double:
// 450.0 becomes "450". NaN and infinity have no JSON number, hence null.
std::string formatFloat(double v) {
    if (std::isnan(v) || std::isinf(v)) return "null";
    char buf[64];
    const double a = std::fabs(v);
    // Plain decimals between 1e-6 and 1e21, exponent form outside, as the
    // reports have always been written.
    const auto fmtKind = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                             : std::chars_format::fixed;
    auto res = std::to_chars(buf, buf + sizeof buf, v, fmtKind);
    std::string s(buf, res.ptr);
    if (fmtKind == std::chars_format::scientific) {
        // e-07 -> e-7
        auto e = s.find('e');
        // Drops the padding zero of a two-digit exponent: in "1e-07" the 'e' is at 1, four
        // characters remain from there and s[3] is '0', giving "1e-7". "1e+21" has no zero there
        // and stays.
        if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 2] == '0' && s.size() - e == 4)
            s.erase(e + 2, 1);
    }
    return s;
}

std::string toJson(const Json& value) {
    std::string out;
    writeValue(out, value, 0);
    return out;
}

std::string toJson(const nlohmann::json& value) {
    std::string out;
    writeValue(out, value, 0);
    return out;
}

Json stringList(const std::vector<std::string>& items) {
    // Starts as an array because a default Json is null and would be written as such when there
    // are no items.
    Json list = Json::array();
    for (const auto& s : items) list.push_back(s);
    return list;
}

}  // namespace kf
