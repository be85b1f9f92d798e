// A stand-in for the OpenSSH client programs, for the desktop program's tests
// under Wine. The test copies it into one folder as ssh.exe, scp.exe,
// sftp.exe and ssh-keygen.exe; it acts by the name it was started under and
// answers what keyferry asks of those programs the way the real ones do.
//
// Set through the environment (children of keyferry inherit it):
//   FAKESSH_VERSION      what ssh -V prints (default a current Windows build)
//   FAKESSH_REMOTE       a folder standing for the remote root: /root/x is
//                        FAKESSH_REMOTE\root\x
//   FAKESSH_PASSWORD     when set, a login needs a key listed in the login
//                        folder's .ssh\authorized_keys or this password,
//                        asked from the askpass program; unset, every login
//                        is accepted
//   FAKESSH_SLOW         seconds scp and sftp take before they copy
//   FAKESSH_LOG          a file each run appends one line to: its name and
//                        its arguments ('' for an empty one)
//   FAKESSH_KEY_COMMENT  the comment ssh-keygen puts into a public key
//   FAKESSH_MD5          what the remote md5 commands print in place of the
//                        file's md5: a remote side whose md5sum lies
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "askpass_client.h"
#include "base/bytes.h"
#include "base/files.h"
#include "base/winstr.h"

namespace {

using kf::fromWide;
using kf::toWide;

// Imitates the OpenSSH client programs without opening a network connection: main logs the run and
// then picks one of four imitations by the name of the executable. The three that log in share one
// path: parseOptions fills an Options, parseLogin turns the destination into a Login, and connect
// checks the host key and then the credentials. Once connect has returned a method, ssh hands its
// command to runRemote, while scp and sftp copy through put; both work on files below
// FAKESSH_REMOTE. keygen stands apart and writes a key pair of filler bytes. Nothing is held in
// memory between runs, so what one run leaves for the next lies in files: the log, the known_hosts
// file and the remote folder.
constexpr const char* kDefaultVersion = "OpenSSH_for_Windows_9.5p1, LibreSSL 3.8.2";
// The exit code for a failure before the remote command runs, as with the real client, so a caller
// can tell it from the command's own codes (0, 1, 2 and 127 here).
constexpr int kConnectionFailed = 255;

// Unset, empty and too long (4096 characters or more) all come back as "". Where an empty value
// has its own meaning, ask envSet first.
std::string env(const char* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(toWide(name).c_str(), buf, 4096);
    if (n == 0 || n >= 4096) return "";
    return fromWide(std::wstring_view(buf, n));
}

// With no buffer the call returns the size needed, including the terminator, so a variable set to
// an empty text gives 1 and counts as set. An empty FAKESSH_PASSWORD therefore still demands a
// login.
bool envSet(const char* name) {
    return GetEnvironmentVariableW(toWide(name).c_str(), nullptr, 0) > 0;
}

// Client messages and -v lines go to standard error, which keeps standard output for what the
// remote command prints.
void err(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

void out(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

// Changes ASCII letters only, independent of the locale; the bytes of other UTF-8 characters pass
// through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Takes off "\r" too, so lines of a file with Windows line ends compare equal to lines built here.
// The second search cannot fail, because the first has already found a character to keep.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The arguments exactly as the command line carries them.
std::vector<std::string> arguments() {
    int n = 0;
    // Read as UTF-16, so that arguments the ANSI code page cannot hold survive. The strings lie in
    // the same block as the array, so the single LocalFree must come after the copying.
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> a;
    for (int i = 1; i < n; ++i) a.push_back(fromWide(w[i]));
    LocalFree(w);
    return a;
}

// "ssh", "scp", "sftp" or "ssh-keygen": the file name without ".exe".
std::string selfName() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // Lower case lets "SSH-KEYGEN.EXE" match main's names as "ssh-keygen".
    std::string name = lower(kf::baseName(fromWide(std::wstring_view(buf, n))));
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

// Makes empty arguments and those with blanks visible in the log. Quotes inside an argument are
// not escaped: a'b is logged as 'a'b'.
std::string shown(const std::string& a) {
    if (a.empty()) return "''";
    if (a.find_first_of(" \t'\"") == std::string::npos) return a;
    return "'" + a + "'";
}

void logRun(const std::string& name, const std::vector<std::string>& args) {
    const std::string file = env("FAKESSH_LOG");
    if (file.empty()) return;
    std::string line = name;
    for (const auto& a : args) line += " " + shown(a);
    // Opened for appending, since several runs share the log, and in binary, so that lines end in
    // "\n" alone. A log that cannot be opened does not stop the run.
    if (FILE* f = _wfopen(toWide(file).c_str(), L"ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

struct Version {
    std::string text;
    int major = 0, minor = 0;
};

// The number is looked for after the underscore that follows "OpenSSH":
// "OpenSSH_for_Windows_9.5p1" gives major 9, minor 5, as the scan stops at "p". A text without
// digits leaves 0.0, which connect treats as an old client.
Version version() {
    Version v;
    v.text = envSet("FAKESSH_VERSION") ? env("FAKESSH_VERSION") : kDefaultVersion;
    const size_t at = v.text.find('_', v.text.find("OpenSSH") + 7);
    const size_t digits = v.text.find_first_of("0123456789", at == std::string::npos ? 0 : at);
    if (digits != std::string::npos)
        std::sscanf(v.text.c_str() + digits, "%d.%d", &v.major, &v.minor);
    return v;
}

// ---- the remote side ----

struct Login {
    std::string user, host;
    int port = 22;
    // Where relative remote paths start and where .ssh/authorized_keys is looked up.
    std::string home() const { return user == "root" ? "/root" : "/home/" + user; }
};

// The local file that stands for a remote path.
std::string remoteFile(const Login& login, std::string path) {
    // A relative path is taken from the login folder: for root, "a/b" becomes "/root/a/b" and then
    // FAKESSH_REMOTE\root\a\b.
    if (path.empty() || path[0] != '/') path = login.home() + "/" + path;
    std::string p = env("FAKESSH_REMOTE");
    for (char c : path) p.push_back(c == '/' ? '\\' : c);
    return p;
}

bool isDir(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(kf::u8path(p), ec);
}

// "/root/x" gives "/root", "/x" gives "/", and a bare "x" gives "", which put reads as the login
// folder.
std::string parentOf(const std::string& remote) {
    const size_t slash = remote.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : remote.substr(0, slash);
}

// The words of a command as a POSIX shell splits them (quotes and backslashes).
std::vector<std::string> shellWords(const std::string& cmd) {
    std::vector<std::string> words;
    std::string cur;
    // Tells an empty quoted word from no word at all: a '' b gives three words, while several
    // blanks in a row add none. Quoted and plain pieces that touch join up, so a'b c'd is the one
    // word "ab cd".
    bool any = false;
    for (size_t i = 0; i < cmd.size(); ++i) {
        const char c = cmd[i];
        if (c == '\'') {
            const size_t end = cmd.find('\'', i + 1);
            // Nothing is special between single quotes, backslashes included. Without a closing
            // quote the rest of the text is taken, and i is set to the end so that the outer loop
            // stops.
            cur += cmd.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? cmd.size() : end;
            any = true;
        } else if (c == '"') {
            // A backslash takes the next character as it is, so an escaped quote does not end the
            // word. The loop leaves i on the closing quote, and the outer loop steps past it.
            for (++i; i < cmd.size() && cmd[i] != '"'; ++i) {
                if (cmd[i] == '\\' && i + 1 < cmd.size()) ++i;
                cur.push_back(cmd[i]);
            }
            any = true;
        } else if (c == '\\' && i + 1 < cmd.size()) {
            cur.push_back(cmd[++i]);
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any) words.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur.push_back(c);
            any = true;
        }
    }
    if (any) words.push_back(cur);
    return words;
}

// Declared ahead because the two functions call each other: runRemote recognises the placing
// command, and finishRemote hands back what follows it.
int runRemote(const Login& login, const std::string& cmd);

// The command that gives a travelled copy its name ("if [ -d F ] ... mv -f P
// F && echo keyferry-placed:$PWD"), then what follows it after "&&".
int finishRemote(const Login& login, const std::string& cmd) {
    // The text before the first ";" splits into if, [, -d, F and ], so F is word 3 and fewer than
    // five words means another shape. The rest of the shell text is not interpreted; its effect is
    // carried out by the steps below.
    const auto w = shellWords(cmd.substr(0, cmd.find(';')));
    if (w.size() < 5) return 2;
    const std::string final = w[3];
    const std::string part = final + ".keyferry-part";
    const std::filesystem::path f = kf::u8path(remoteFile(login, final));
    const std::filesystem::path p = kf::u8path(remoteFile(login, part));
    std::error_code ec;
    // Must come before the test for an existing file, which is true for a folder as well. A folder
    // in the way costs the travelled copy, yet the exit code is 0: the caller learns of it from
    // the "keyferry-folder:" line.
    if (std::filesystem::is_directory(f, ec)) {
        std::filesystem::remove(p, ec);
        out("keyferry-folder:" + parentOf(login.home() + "/x"));
        return 0;
    }
    // Asked before the rename, because afterwards the name exists in either case.
    if (std::filesystem::exists(f, ec)) out("keyferry-replaced");
    std::filesystem::rename(p, f, ec);
    if (ec) {
        err("mv: cannot move '" + part + "' to '" + final + "': " + ec.message());
        return 1;
    }
    out("keyferry-placed:" + parentOf(login.home() + "/x"));
    // The marker is the closing quote of the echo plus " && ", five characters, hence rest + 5.
    // What follows runs as a command of its own, and its exit code becomes the result.
    const size_t rest = cmd.find("\" && ");
    return rest == std::string::npos ? 0 : runRemote(login, cmd.substr(rest + 5));
}

// The few commands keyferry runs on the remote side.
int runRemote(const Login& login, const std::string& cmd) {
    // Has to be tried before the splitting into words, as this command is a whole shell construct
    // and its first word, "if", would end in "not found".
    if (cmd.starts_with("if [ -d ") && cmd.find("keyferry-placed") != std::string::npos)
        return finishRemote(login, cmd);
    const auto w = shellWords(cmd);
    if (w.empty()) return 0;
    auto md5Of = [&](const std::string& remote,
                     const std::string& tool) -> std::optional<std::string> {
        // The file is read even when FAKESSH_MD5 replaces the result, so a missing file still
        // fails as it would with the real tool.
        auto data = kf::readFile(remoteFile(login, remote));
        if (!data) {
            err(tool + ": " + remote + ": No such file or directory");
            return std::nullopt;
        }
        if (envSet("FAKESSH_MD5")) return env("FAKESSH_MD5");
        return kf::md5Hex(*data);
    };
    if (w[0] == "echo") {
        std::string line;
        for (size_t i = 1; i < w.size(); ++i) line += (i > 1 ? " " : "") + w[i];
        out(line);
        return 0;
    }
    if (w[0] == "rm" && w.size() == 3 && w[1] == "-f") {
        std::error_code ec;
        // The error is dropped on purpose: rm -f succeeds for a file that is not there.
        std::filesystem::remove(kf::u8path(remoteFile(login, w[2])), ec);
        return 0;
    }
    if (w[0] == "md5sum" && w.size() == 2) {
        auto m = md5Of(w[1], "md5sum");
        if (!m) return 1;
        // The two tools differ in form, and a caller has to parse both: md5sum prints the sum, two
        // blanks and the name, openssl prints "MD5(name)= " and then the sum.
        out(*m + "  " + w[1]);
        return 0;
    }
    if (w[0] == "openssl" && w.size() == 3 && w[1] == "md5") {
        auto m = md5Of(w[2], "openssl");
        if (!m) return 1;
        out("MD5(" + w[2] + ")= " + *m);
        return 0;
    }
    err("sh: 1: " + w[0] + ": not found");
    // The shell's code for an unknown command. A known tool with another number of words ends here
    // too, for instance md5sum with two files.
    return 127;
}

// ---- the connection ----

struct Options {
    std::vector<std::pair<std::string, std::string>> o;  // -o Name=Value, in order
    std::string identity;
    bool verbose = false;
    std::string batch;  // sftp -b
    std::vector<std::string> operands;

    std::string get(const std::string& name, const std::string& fallback = "") const {
        // The first value given wins, as with the real client.
        for (const auto& [k, v] : o)
            if (lower(k) == lower(name)) return v;
        return fallback;
    }
};

// An option name outside this list makes the client fail, so a new -o option passed by keyferry
// needs an entry here. Upper and lower case do not matter.
const char* const kKnownOptions[] = {
    "BatchMode",
    "Ciphers",
    "Compression",
    "ConnectTimeout",
    "HostKeyAlgorithms",
    "IdentitiesOnly",
    "KexAlgorithms",
    "LogLevel",
    "MACs",
    "NumberOfPasswordPrompts",
    "Port",
    "PreferredAuthentications",
    "PubkeyAcceptedAlgorithms",
    "PubkeyAcceptedKeyTypes",
    "ServerAliveCountMax",
    "ServerAliveInterval",
    "StrictHostKeyChecking",
    "UserKnownHostsFile",
};

// Parses the options every client takes; an error is printed and false returned.
bool parseOptions(const std::vector<std::string>& args, Options& opt) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options end at the first operand. In "ssh host cmd -v" the -v belongs to the remote
        // command and does not turn on verbose. A lone "-" is an operand too.
        if (!opt.operands.empty() || a.size() < 2 || a[0] != '-') {
            opt.operands.push_back(a);
            continue;
        }
        if (a == "-v") {
            opt.verbose = true;
            continue;
        }
        if (a == "-q" || a == "-T") continue;
        // All options from here on take a value as the next argument; those without one have been
        // dealt with above.
        if (i + 1 >= args.size()) {
            err("option requires an argument -- " + a.substr(1));
            return false;
        }
        const std::string& v = args[++i];
        if (a == "-i") {
            opt.identity = v;
        } else if (a == "-b") {
            opt.batch = v;
        } else if (a == "-o") {
            // Split at the first "=", so the value may hold more of them. "Port=2222" is stored as
            // Port and 2222, while a name without "=" is refused even when it is known.
            const size_t eq = v.find('=');
            const std::string name = v.substr(0, eq);
            bool known = false;
            for (const char* k : kKnownOptions) known = known || lower(k) == lower(name);
            if (!known || eq == std::string::npos) {
                err("command-line line 0: Bad configuration option: " + lower(name));
                return false;
            }
            opt.o.emplace_back(name, v.substr(eq + 1));
        } else {
            err("unknown option -- " + a.substr(1));
            return false;
        }
    }
    return true;
}

Login parseLogin(std::string dest, const Options& opt) {
    Login l;
    // The last "@" divides, so a user name may contain one: "a@b@host" is user "a@b" on "host".
    const size_t at = dest.rfind('@');
    if (at != std::string::npos) {
        l.user = dest.substr(0, at);
        dest = dest.substr(at + 1);
    } else {
        l.user = env("USERNAME");
    }
    // Brackets only protect the colons of an IPv6 address, so "[::1]" becomes "::1".
    if (dest.size() > 2 && dest.front() == '[' && dest.back() == ']')
        dest = dest.substr(1, dest.size() - 2);
    l.host = dest;
    l.port = std::atoi(opt.get("Port", "22").c_str());
    return l;
}

// The form known_hosts uses: the plain host for port 22, "[host]:2222" for another port. The same
// host on two ports thus has two entries.
std::string hostKeyName(const Login& l) {
    return l.port == 22 ? l.host : "[" + l.host + "]:" + std::to_string(l.port);
}

// Host-key checking against the known_hosts file the command line names.
bool checkHostKey(const Login& l, const Options& opt) {
    // Without a UserKnownHostsFile option there is nothing to compare with, and the host is
    // accepted silently.
    const std::string file = opt.get("UserKnownHostsFile");
    if (file.empty()) return true;
    const std::string name = hostKeyName(l);
    const std::string line = name + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGZha2Vzc2hob3N0a2V5";
    bool known = false;
    if (auto data = kf::readFile(file)) {
        size_t start = 0;
        while (start < data->size()) {
            size_t end = data->find('\n', start);
            if (end == std::string::npos) end = data->size();
            // The whole line must match, name, type and key, so an entry for this host with a
            // different key counts as unknown.
            known = known || trim(data->substr(start, end - start)) == line;
            start = end + 1;
        }
    }
    if (known) return true;
    const std::string strict = lower(opt.get("StrictHostKeyChecking", "ask"));
    // "ask", the default, is refused like "yes", since no question is put to anyone here. Other
    // values add the key to the file, and the next run then finds it.
    if (strict == "yes" || strict == "ask") {
        err("No ED25519 host key is known for " + name +
            " and you have requested strict checking.");
        err("Host key verification failed.");
        return false;
    }
    if (FILE* f = _wfopen(toWide(file).c_str(), L"ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    err("Warning: Permanently added '" + name + "' (ED25519) to the list of known hosts.");
    return true;
}

// Compares the .pub file beside the identity with each line of authorized_keys, comment included.
// The private key is not read, so a login by key needs the public half next to it.
bool keyAccepted(const Login& l, const std::string& identity) {
    if (identity.empty()) return false;
    auto pub = kf::readFile(identity + ".pub");
    auto keys = kf::readFile(remoteFile(l, l.home() + "/.ssh/authorized_keys"));
    // An empty public key is refused here because it would otherwise equal any blank line in
    // authorized_keys.
    if (!pub || !keys || trim(*pub).empty()) return false;
    size_t start = 0;
    while (start < keys->size()) {
        size_t end = keys->find('\n', start);
        if (end == std::string::npos) end = keys->size();
        if (trim(keys->substr(start, end - start)) == trim(*pub)) return true;
        start = end + 1;
    }
    return false;
}

// The password as the askpass program answers it, or nothing when it could
// not be run. The Windows port builds the command line as an ANSI string.
std::optional<std::string> askpass(const std::string& prompt) {
    const auto run = runAskpass(prompt);
    if (!run) return std::nullopt;
    if (!run->started) {
        err("ssh_askpass: exec(" + run->program + "): No such file or directory");
        return std::nullopt;
    }
    if (run->exitCode != 0) return std::nullopt;
    // Only the first line is the answer, and its line end must go or it would be compared as part
    // of the password.
    const size_t eol = run->output.find_first_of("\r\n");
    return eol == std::string::npos ? run->output : run->output.substr(0, eol);
}

// connect compares the askpass program's raw output with this, so the expected password has to be
// in the same ANSI bytes. The first call only measures, the second converts; the length is given,
// so no terminator is counted.
std::string ansiOf(const std::string& utf8) {
    const std::wstring w = toWide(utf8);
    const int n =
        WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void debug(const Options& opt, const std::string& line) {
    if (opt.verbose) err("debug1: " + line);
}

// What the real client prints with -v up to the login, and the login itself.
// Returns the method that worked, or nothing after the client's own message.
std::optional<std::string> connect(const Login& l, const Options& opt, const Version& v) {
    if (opt.verbose) err(v.text);
    debug(opt,
          "Connecting to " + l.host + " [" + l.host + "] port " + std::to_string(l.port) + ".");
    debug(opt, "Connection established.");
    debug(opt, "Remote protocol version 2.0, remote software version OpenSSH_9.6");
    debug(opt,
          "Authenticating to " + l.host + ":" + std::to_string(l.port) + " as '" + l.user + "'");
    // Decides which form the key exchange lines take: 7.2 prints the short one, while 7.3, 8.0 and
    // the default 9.5 print the long one.
    if (v.major > 7 || (v.major == 7 && v.minor >= 3)) {
        debug(opt, "kex: algorithm: curve25519-sha256");
        debug(opt, "kex: host key algorithm: ssh-ed25519");
        debug(opt,
              "kex: server->client cipher: chacha20-poly1305@openssh.com MAC: <implicit> "
              "compression: none");
        debug(opt,
              "kex: client->server cipher: chacha20-poly1305@openssh.com MAC: <implicit> "
              "compression: none");
    } else {
        debug(opt, "kex: server->client aes128-ctr hmac-sha1 none");
        debug(opt, "kex: client->server aes128-ctr hmac-sha1 none");
    }
    // Comes before every way to log in, so an unknown host fails even when FAKESSH_PASSWORD is
    // unset and any login would do.
    if (!checkHostKey(l, opt)) return std::nullopt;
    const std::string denied = l.user + "@" + l.host + ": Permission denied (publickey,password).";
    if (!envSet("FAKESSH_PASSWORD")) return "none";
    const std::string methods = lower(opt.get("PreferredAuthentications", "publickey,password"));
    // A key is tried before the password and a refused one falls through without a message. The
    // methods are looked up as parts of the text, so a list of just "keyboard-interactive" allows
    // neither and ends in the denial.
    if (methods.find("publickey") != std::string::npos && keyAccepted(l, opt.identity)) {
        debug(opt, "Authentication succeeded (publickey).");
        return "publickey";
    }
    // In batch mode nobody may be asked, so the askpass program is not started and the denial
    // comes at once.
    const bool batch = lower(opt.get("BatchMode", "no")) == "yes";
    if (batch || methods.find("password") == std::string::npos) {
        err(denied);
        return std::nullopt;
    }
    const int prompts = std::atoi(opt.get("NumberOfPasswordPrompts", "3").c_str());
    const std::string want = ansiOf(env("FAKESSH_PASSWORD"));
    for (int i = 0; i < prompts; ++i) {
        const auto answer = askpass(l.user + "@" + l.host + "'s password: ");
        // No answer (askpass unset, not started or ended with an error) stops the asking, whatever
        // number of prompts is left.
        if (!answer) break;
        if (*answer == want) {
            debug(opt, "Authentication succeeded (password).");
            return "password";
        }
        // Printed between attempts only: with 3 prompts it follows the first and second wrong
        // answers, and the third is followed by the denial.
        if (i + 1 < prompts) err("Permission denied, please try again.");
    }
    err(denied);
    return std::nullopt;
}

// Unset or not a number counts as 0 and does not wait.
void slow() {
    const int seconds = std::atoi(env("FAKESSH_SLOW").c_str());
    if (seconds > 0) Sleep(DWORD(seconds) * 1000);
}

// Copies local to the remote path; prints the client's message on failure.
bool put(const Login& l, const std::string& local, const std::string& remote,
         const std::string& tool) {
    auto data = kf::readFile(local);
    if (!data) {
        err(tool + ": " + local + ": No such file or directory");
        return false;
    }
    const std::string parent = parentOf(remote);
    // Folders are not created on the way: the target's folder must exist. A bare name has no
    // parent to check, as remoteFile puts it into the login folder.
    if (!parent.empty() && !isDir(remoteFile(l, parent))) {
        err(tool + ": dest open \"" + remote + "\": No such file or directory");
        err(tool + ": failed to upload file " + local + " to " + remote);
        return false;
    }
    // Waits after the checks and before the write, so failures show at once and a client stopped
    // during the wait leaves no file behind. The content was read earlier, so changes made to the
    // local file meanwhile are not copied.
    slow();
    if (!kf::writeFile(remoteFile(l, remote), *data)) {
        err(tool + ": dest open \"" + remote + "\": Permission denied");
        return false;
    }
    return true;
}

int ssh(const std::vector<std::string>& args) {
    const Version v = version();
    // Handled before parseOptions, which would take a lone -V for an option that lacks its
    // argument.
    if (args.size() == 1 && args[0] == "-V") {
        err(v.text);
        return 0;
    }
    Options opt;
    if (!parseOptions(args, opt)) return kConnectionFailed;
    if (opt.operands.empty()) {
        err("usage: ssh [-v] [-i identity_file] [-o option] destination [command]");
        return kConnectionFailed;
    }
    const Login l = parseLogin(opt.operands[0], opt);
    if (!connect(l, opt, v)) return kConnectionFailed;
    std::string cmd;
    // The words are joined by blanks into one text, as ssh sends it, and runRemote splits it
    // again, so quoting meant for the remote side must be inside the arguments. Without a command
    // the text is empty and a successful login returns 0.
    for (size_t i = 1; i < opt.operands.size(); ++i) cmd += (i > 1 ? " " : "") + opt.operands[i];
    return runRemote(l, cmd);
}

int scp(const std::vector<std::string>& args) {
    Options opt;
    if (!parseOptions(args, opt)) return kConnectionFailed;
    if (opt.operands.size() != 2) {
        err("usage: scp [-i identity_file] [-o ssh_option] source ... target");
        return 1;
    }
    const std::string& target = opt.operands[1];
    // user@host:path, the host possibly in brackets.
    size_t colon = target.find(':', target.find(']') == std::string::npos ? 0 : target.find(']'));
    if (colon == std::string::npos) {
        err("scp: the fake copies to a remote target only");
        return 1;
    }
    const Login l = parseLogin(target.substr(0, colon), opt);
    if (!connect(l, opt, version())) {
        err("scp: Connection closed");
        return kConnectionFailed;
    }
    // A failed copy gives 1, a failed connection 255.
    return put(l, opt.operands[0], target.substr(colon + 1), "scp") ? 0 : 1;
}

int sftp(const std::vector<std::string>& args) {
    Options opt;
    if (!parseOptions(args, opt)) return kConnectionFailed;
    if (opt.operands.size() != 1 || opt.batch.empty()) {
        err("usage: sftp -b batchfile [-i identity_file] [-o ssh_option] destination");
        return 1;
    }
    const Login l = parseLogin(opt.operands[0], opt);
    // Read before connecting, so a missing batch file fails without a login or a password prompt.
    auto batch = kf::readFile(opt.batch);
    if (!batch) {
        err(opt.batch + " (No such file or directory)");
        return 1;
    }
    if (!connect(l, opt, version())) {
        err("Connection closed");
        return kConnectionFailed;
    }
    size_t start = 0;
    while (start < batch->size()) {
        size_t end = batch->find('\n', start);
        if (end == std::string::npos) end = batch->size();
        const std::string line = trim(batch->substr(start, end - start));
        start = end + 1;
        // Blank lines and comments are skipped before the echo and do not appear in the output.
        if (line.empty() || line[0] == '#') continue;
        out("sftp> " + line);
        // An unquoted backslash is an escape here, so a local Windows path needs single quotes,
        // doubled backslashes or forward slashes.
        const auto w = shellWords(line);
        if (w.size() != 3 || w[0] != "put") {
            err("Invalid command.");
            return 1;
        }
        // The first failure ends the batch. Files put by earlier lines stay.
        if (!put(l, w[1], w[2], "sftp")) return 1;
    }
    return 0;
}

int keygen(const std::vector<std::string>& args) {
    std::string type = "rsa", file, format;
    int bits = 3072;
    bool passphrase = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-q") continue;
        // Apart from -q, each option is one letter followed by a value; anything else gets the
        // usage text.
        if (i + 1 >= args.size() || a.size() != 2 || a[0] != '-') {
            err("usage: ssh-keygen [-q] [-b bits] [-t type] [-m format] [-N new_passphrase] "
                "[-f output_keyfile]");
            return 1;
        }
        const std::string& v = args[++i];
        switch (a[1]) {
            case 't':
                type = v;
                break;
            case 'b':
                bits = std::atoi(v.c_str());
                break;
            case 'm':
                format = v;
                break;
            case 'N':
                // Just the presence of -N is recorded, as the condition below requires it; the
                // value has no effect on the files.
                passphrase = true;
                break;
            case 'f':
                file = v;
                break;
            default:
                err("unknown option -- " + a.substr(1));
                return 1;
        }
    }
    if (type != "rsa" || bits < 1024 || bits > 16384 || (!format.empty() && format != "PEM") ||
        !passphrase || file.empty()) {
        err("ssh-keygen: the fake writes RSA keys of 1024 to 16384 bits, with -N and -f");
        return 1;
    }
    if (std::filesystem::exists(kf::u8path(file))) {
        // The real one asks and reads the answer; standard input is empty.
        std::fprintf(stdout, "%s already exists.\nOverwrite (y/n)? ", file.c_str());
        return 1;
    }
    // One byte per eight bits, so 3072 bits give 384 bytes and the file grows with the size asked
    // for. The bytes are filler and form no working RSA key.
    std::string random(size_t(bits / 8), '\0');
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    // Time and process number together make keys of separate runs differ, even when they start
    // close to each other.
    unsigned seed = unsigned(t.QuadPart) ^ GetCurrentProcessId();
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after a short
        // cycle.
        c = char(seed >> 16);
    }
    const std::string armour = format == "PEM" ? "RSA PRIVATE KEY" : "OPENSSH PRIVATE KEY";
    const std::string priv = "-----BEGIN " + armour + "-----\n" + kf::base64Encode(random) +
                             "\n-----END " + armour + "-----\n";
    // envSet, not an empty result, decides, so a test can ask for an empty comment. Otherwise it
    // is user@computer in lower case.
    const std::string comment = envSet("FAKESSH_KEY_COMMENT")
                                    ? env("FAKESSH_KEY_COMMENT")
                                    : lower(env("USERNAME") + "@" + env("COMPUTERNAME"));
    const std::string pub = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQ" +
                            kf::base64Encode(random.substr(0, 48)) + " " + comment + "\n";
    if (!kf::writeFile(file, priv) || !kf::writeFile(file + ".pub", pub)) {
        err("Saving key \"" + file + "\" failed: No such file or directory");
        return 1;
    }
    return 0;
}

}  // namespace

int main() {
    const std::string name = selfName();
    const std::vector<std::string> args = arguments();
    // Logged before the dispatch, so runs that fail or have an unknown name are recorded as well.
    logRun(name, args);
    if (name == "ssh") return ssh(args);
    if (name == "scp") return scp(args);
    if (name == "sftp") return sftp(args);
    if (name == "ssh-keygen") return keygen(args);
    err("fakessh: copy this program as ssh.exe, scp.exe, sftp.exe or ssh-keygen.exe");
    return 2;
}
