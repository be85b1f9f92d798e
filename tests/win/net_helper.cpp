// A small Windows program for the network-route tests. Its first argument
// picks what it does:
//   client   stands in for the OpenSSH client's password prompt: starts
//            %SSH_ASKPASS% through an ANSI command line, as the Windows port
//            does, and compares the answer with the hex bytes in KF_EXPECT_HEX
//   -V       answers like ssh -V (the version depends on the folder)
//   streams  writes to both streams, says whether its window is hidden
//   spawn F  starts "sleep" as its own child, writes that child's id to F
//   sleep    sleeps for a minute
#include <windows.h>

#include <cstdio>
#include <string>

#include "askpass_client.h"

namespace {

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::wstring selfPath() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n);
}

int client() {
    const auto run = runAskpass("ann@host's password: ");
    if (!run) {
        std::fprintf(stderr, "no SSH_ASKPASS\n");
        return 2;
    }
    if (!run->started) {
        std::fprintf(stderr, "cannot start the askpass program %s (error %lu)\n",
                     run->program.c_str(), run->error);
        return 1;
    }
    const std::string& answer = run->output;
    const size_t eol = answer.find('\n');
    const std::string line = eol == std::string::npos ? answer : answer.substr(0, eol);
    char want[512] = "";
    GetEnvironmentVariableA("KF_EXPECT_HEX", want, sizeof want);
    std::printf("answer %s, code page %u\n", hex(line).c_str(), GetACP());
    if (hex(line) != want) {
        std::fprintf(stderr, "Permission denied (password).\n");
        return 1;
    }
    return 0;
}

int spawn(const char* pidFile) {
    std::wstring cmd = L"\"" + selfPath() + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return 2;
    if (FILE* f = std::fopen(pidFile, "w")) {
        std::fprintf(f, "%lu\n", pi.dwProcessId);
        std::fclose(f);
    }
    std::printf("spawned\n");
    std::fflush(stdout);
    Sleep(60000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client") return client();
    if (mode == "-V") {
        const bool system = selfPath().find(L"System32") != std::wstring::npos;
        std::fprintf(stderr, "%s, LibreSSL 3.0.2\n",
                     system ? "OpenSSH_for_Windows_8.1p1" : "OpenSSH_for_Windows_7.7p1");
        return 0;
    }
    if (mode == "streams") {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        GetStartupInfoW(&si);
        const bool hidden = (si.dwFlags & STARTF_USESHOWWINDOW) && si.wShowWindow == SW_HIDE;
        std::printf("to stdout\n%s\n", hidden ? "hidden" : "shown");
        std::fprintf(stderr, "to stderr\n");
        return 3;
    }
    if (mode == "spawn" && argc > 2) return spawn(argv[2]);
    if (mode == "sleep") {
        Sleep(60000);
        return 0;
    }
    return 9;
}
