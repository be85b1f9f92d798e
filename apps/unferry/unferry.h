#pragma once
// The restore tool: decodes typed base64 payloads (optionally gzipped, or
// wrapped in a self-restoring script), encodes files to be typed back, and
// prints or checks md5 sums. It shares only text formats with the other
// programs, never their code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sys.h"

namespace kf::unferry {

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kMarker = "#--PAYLOAD--";

// Exit codes.
inline constexpr int kOk = 0;
inline constexpr int kCheckFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kUnusable = 3;

int run(const std::vector<std::string>& args, Io io);

int decodeFile(Io io, const std::string& input, const std::string& out, const std::string& expected,
               bool gunzip, bool script);
int encodeFile(Io io, const std::string& input, const std::string& out, bool gzip, int64_t width);
int checkFile(Io io, const std::string& input, const std::string& expected);

// Decodes base64 the way it arrives after typing: line by line, dropping a
// carriage return at the end, surrounding white space, empty lines, lines
// that begin with '#', and blanks and tabs inside lines. The text is
// buffer from offset `from` on (input line firstLine); the bytes reuse the
// buffer. An error names the offset of the first bad byte in the joined
// base64 text and, for people, its line and column in the input.
Expected<std::string> decodeBase64(std::string buffer, size_t from = 0, size_t firstLine = 1);

// Standard padded base64 cut into lines of width characters (76 when width
// is below 1), every line ending with a line feed; empty input gives "\n".
std::string wrapBase64(std::string_view data, int64_t width);

}  // namespace kf::unferry
