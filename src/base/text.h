#pragma once
// Text helpers that reproduce the console conventions: Go-style %q quoting,
// duration text and parsing, blank trimming and ASCII case folding.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kf {

using Duration = std::chrono::nanoseconds;

// The letter of C's backslash escape of a control character ('n' for a
// line feed), or 0 when it has none.
char controlEscape(char c);
// %q: the text in double quotes with Go's backslash escapes (\" \\ \n \t
// \a \b \f \r \v, \x.. for other control bytes and invalid UTF-8, \u.. for
// non-printable code points).
std::string quote(std::string_view s);

// %v of a duration: 1h0m5s, 1.5s, 500µs, 15ms, 0s.
std::string durationText(Duration d);

// Go's duration syntax: "300ms", "1.5s", "2m", "1h2m3.5s", "-1s", "0".
Expected<Duration> parseDuration(std::string_view s);

// Removes ASCII white space (blank, \t, \n, \v, \f, \r) at both ends.
std::string_view trimSpace(std::string_view s);
// The first line that is not blank, trimmed; "" when there is none.
std::string firstLine(std::string_view text);
std::string toLowerAscii(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);  // ASCII, case-insensitive
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string> split(std::string_view s, char sep);

// Decodes one UTF-8 sequence at s[i]: the code point and its length, or -1
// and length 1 for an invalid byte.
std::pair<int32_t, size_t> decodeRune(std::string_view s, size_t i);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string validUtf8(std::string_view s);

}  // namespace kf
