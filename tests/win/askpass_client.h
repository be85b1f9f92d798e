#pragma once
// How the Windows port of the OpenSSH client asks for a password: it starts
// %SSH_ASKPASS% with the prompt through an ANSI command line (so a path the
// code page cannot hold breaks it) and reads what the program prints.
#include <windows.h>

#include <optional>
#include <string>

struct AskpassRun {
    std::string program;  // %SSH_ASKPASS% in the ANSI code page
    bool started = false;
    DWORD error = 0;  // why it could not be started
    DWORD exitCode = 1;
    std::string output;
};

// Nothing when SSH_ASKPASS is unset.
inline std::optional<AskpassRun> runAskpass(const std::string& prompt) {
    wchar_t wide[2048];
    const DWORD n = GetEnvironmentVariableW(L"SSH_ASKPASS", wide, 2048);
    if (n == 0 || n >= 2048) return std::nullopt;
    char ansi[4096];
    const int len =
        WideCharToMultiByte(CP_ACP, 0, wide, int(n), ansi, sizeof ansi, nullptr, nullptr);
    AskpassRun run;
    run.program.assign(ansi, size_t(len));
    std::string cmd = "\"" + run.program + "\" \"" + prompt + "\"";
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) {
        run.error = GetLastError();
        return run;
    }
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = wr;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        run.error = GetLastError();
        CloseHandle(rd);
        CloseHandle(wr);
        return run;
    }
    run.started = true;
    CloseHandle(wr);
    char buf[256];
    DWORD got = 0;
    while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
    CloseHandle(rd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return run;
}
