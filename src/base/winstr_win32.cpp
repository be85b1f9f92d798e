/*
 * Converts between UTF-8 and UTF-16 by asking for the length first and then filling a string of
 * that size, and builds error messages on top of that. A conversion the system refuses yields an
 * empty string.
 */
#include <windows.h>

#include "base/text.h"

#include "base/winstr.h"

namespace kf {

std::wstring toWide(std::string_view utf8) {
    // The API reports a length of zero as an error.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string fromWide(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

std::string systemMessage(unsigned long code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system stores a buffer's address in buf, hence the cast and the
    // LocalFree below.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text = buf != nullptr ? fromWide(buf) : std::string();
    if (buf != nullptr) LocalFree(buf);
    text = std::string(trimSpace(text));
    return text.empty() ? "system error " + std::to_string(code) : text;
}

std::string lastErrorText() {
    return systemMessage(GetLastError());
}

}  // namespace kf
