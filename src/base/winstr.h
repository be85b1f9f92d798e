#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary. Defined only in the Windows build.
#include <string>
#include <string_view>

namespace kf {

// Invalid UTF-8 becomes U+FFFD.
std::wstring toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view utf16);

// The system's text for an error code (trimmed), or "system error N".
std::string systemMessage(unsigned long code);
// systemMessage of the calling thread's last error.
std::string lastErrorText();

}  // namespace kf
