/*
 * Answers the same two folder questions on Windows, by creating a file and by reading the
 * environment.
 */
#include <windows.h>

#include <random>

#include "base/files.h"
#include "base/sys.h"
#include "base/winstr.h"
#include "settings.h"

namespace kf::keyferry {

bool dirIsWritable(const std::string& dir) {
    std::random_device rd;
    const std::string name = ".keyferry-write-test-" + std::to_string(rd());
    const std::wstring path = toWide(joinPath(dir, name));
    // CREATE_NEW: a file that exists already is never opened.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The file was opened without sharing, so it must be closed before it can be deleted.
    CloseHandle(h);
    DeleteFileW(path.c_str());
    return true;
}

std::string userConfigDir() {
    auto v = getEnv("AppData");
    // An unset variable gives an empty string, meaning unknown.
    return v ? *v : std::string();
}

}  // namespace kf::keyferry
