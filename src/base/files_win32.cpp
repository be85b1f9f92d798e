/*
 * Reads and writes whole files, reads standard input and creates temporary files on Windows. Paths
 * are converted to wide strings before they reach the system, and files are opened in binary mode
 * so that line ends stay as they are.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/winstr.h"

namespace kf {

Expected<std::string> readFile(const std::string& path) {
    FILE* f = _wfopen(toWide(path).c_str(), L"rb");
    if (!f) return failf("open {}: {}", path, errnoText(errno));
    std::string data;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    const bool bad = std::ferror(f) != 0;
    // Kept before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (bad) return failf("read {}: {}", path, errnoText(err));
    return data;
}

Expected<std::string> readStandardInput() {
    // Text mode would turn CRLF into LF and stop at a Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
    std::string data;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
    if (std::ferror(stdin)) return failf("read standard input: {}", errnoText(errno));
    return data;
}

// The permission bits have no use here, so the parameter stays unnamed.
Status writeFile(const std::string& path, std::string_view data, unsigned) {
    FILE* f = _wfopen(toWide(path).c_str(), L"wb");
    if (!f) return failf("open {}: {}", path, errnoText(errno));
    const size_t n = std::fwrite(data.data(), 1, data.size(), f);
    const int err = errno;
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so its failure means lost data.
    if (std::fclose(f) != 0 || n != data.size()) return failf("write {}: {}", path, errnoText(err));
    return {};
}

Expected<std::string> makeTempFile(std::string_view pattern) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        std::string p(pattern);
        // The attempt number changes the name from one try to the next even while the tick count
        // stands still: try 0 leaves the value as it is, try 1 flips the bits of 7919.
        std::string random = std::to_string(
            GetTickCount64() ^ (uint64_t(GetCurrentProcessId()) << 20) ^ uint64_t(attempt) * 7919);
        if (auto star = p.rfind('*'); star != std::string::npos) {
            p.replace(star, 1, random);
        } else {
            p += random;
        }
        const std::string full = pathText(base / u8path(p));
        // CREATE_NEW fails if the name exists, so checking and claiming it are one step.
        HANDLE h = CreateFileW(toWide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return full;
        }
        // Only a taken name is worth another try; other errors would come back each time.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return failf("cannot create a temporary file for {}", pattern);
}

// "C:\a\b\" gives "b", "C:\" gives "\", and "C:" alone gives ".".
std::string baseName(const std::string& path) {
    std::string p = path;
    // Drop a volume name ("C:") first, as Windows paths have one.
    if (p.size() >= 2 && p[1] == ':') p = p.substr(2);
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    if (p.empty()) return ".";
    const auto slash = p.find_last_of("/\\");
    return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

}  // namespace kf
