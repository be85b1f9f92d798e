// windows.h first: shellapi.h needs its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/sys.h"
#include "base/winstr.h"

namespace kf {

int runMain(int, char**, int (*body)(const std::vector<std::string>& args, Io io)) {
    // The wide command line gives the arguments in UTF-8 whatever the code page.
    std::vector<std::string> args;
    int n = 0;
    if (LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) args.push_back(fromWide(wargv[i]));
        LocalFree(wargv);
    }
    // Lines end in \n, as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::ios::sync_with_stdio(false);
    Io io{std::cout, std::cerr};
    return finishStreams(body(args, io));
}

std::string executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fromWide(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> getEnv(const std::string& name) {
    const wchar_t* v = _wgetenv(toWide(name).c_str());
    if (!v) return std::nullopt;
    return fromWide(v);
}

bool onWindows() {
    return true;
}

}  // namespace kf
