#include <windows.h>

#include "askpass/askpass.h"
#include "base/sys.h"
#include "base/winstr.h"

namespace kf::askpass {

// WriteFile on the standard handles also works in a GUI-subsystem program,
// which has no C runtime streams.
bool writeStd(bool toError, std::string_view data) {
    HANDLE h = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    while (!data.empty()) {
        DWORD n = 0;
        if (!WriteFile(h, data.data(), DWORD(data.size()), &n, nullptr) || n == 0) return false;
        data.remove_prefix(n);
    }
    return true;
}

ShortName shortPathName(const std::string& path) {
    wchar_t buf[260];
    const DWORD n = GetShortPathNameW(toWide(path).c_str(), buf, 260);
    if (n == 0 || n >= 260) return {};
    return {fromWide(std::wstring_view(buf, n)), true};
}

// The Windows port of the client reads the answer in the ANSI code page.
std::string encodeForClient(const std::string& password) {
    if (password.find('\0') != std::string::npos) return password + "\n";
    const std::wstring w = toWide(password);
    const int n =
        WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return password + "\n";
    std::string out(size_t(n) + 1, '\n');
    WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool clientNeedsAsciiPath() {
    return true;
}

}  // namespace kf::askpass
