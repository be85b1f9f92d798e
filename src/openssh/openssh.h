#pragma once
// The OpenSSH client programs of this machine: finding them and their
// version, the Windows version, their command lines, and plain-word
// explanations of their failures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace kf::openssh {

struct Target;
struct Diagnosis;

// ---- the Windows version ----

struct OSInfo {
    std::string Name;
    int64_t Major = 0, Minor = 0, Build = 0;
    bool Server = false;
    bool BuiltInOpenSSH = false;

    // The version is at least major.minor.build.
    bool Has(int64_t major, int64_t minor, int64_t build) const;
    std::string String() const;
};

// Windows: RtlGetVersion of ntdll; elsewhere the system's name, numbers 0.
OSInfo HostOS();
bool hasBuiltInOpenSSH(int64_t major, int64_t minor, int64_t build);
std::string windowsName(const OSInfo& os);

// ---- paths of this platform ----

struct PathStyle {
    char sep;         // '\\' or '/'
    char listSep;     // ';' or ':'
    bool ignoreCase;  // names compare without letter case
    bool windows;     // drive letters and both separators
};
PathStyle windowsPathStyle();
PathStyle posixPathStyle();
PathStyle hostPathStyle();

// Lexical cleaning: duplicate separators, "." and ".." resolved; "." for empty.
std::string cleanPath(std::string_view path, const PathStyle& style);
bool samePath(std::string_view a, std::string_view b, const PathStyle& style);
std::string joinPath(std::string_view dir, std::string_view name, const PathStyle& style);

// ---- locating the client ----

struct Client {
    std::string Dir;
    std::string SSH, SFTP, SCP, Keygen;
    std::string Version;
    int64_t Major = 0, Minor = 0;
    std::string Origin;
    std::string OriginShort;

    bool Known() const { return Major > 0; }
    bool Modern() const { return Major > 7 || (Major == 7 && Minor >= 0); }
    bool Old() const { return Known() && !Modern(); }
    Duration Timeout() const;
    std::string Describe() const;
    std::string Short() const;

    // Command lines (one argument per element; never through a shell).
    std::vector<std::string> CommonArgs(const Target& t) const;
    std::vector<std::string> SFTPArgs(const std::string& batchFile, const Target& t) const;
    std::vector<std::string> SCPArgs(const std::string& local, const std::string& remote,
                                     const Target& t) const;
    std::vector<std::string> SSHArgs(const std::string& command, const Target& t) const;

    Diagnosis Diagnose(std::string_view output) const;
    // How the login was tried, so a refused login is explained by its cause.
    struct Login {
        bool password = false;  // a password was handed over
        bool asked = false;     // the client asked for it
        std::string keyFile;
    };
    Diagnosis Diagnose(std::string_view output, const Login& login) const;
    std::vector<std::string> algorithmFix(std::string_view family) const;
};

struct Candidate {
    std::string Dir;
    std::string Kind;  // "Windows", "program folder", "next to the program", ...
    bool Found = false;
    std::string Reason;
};

struct Located {
    Expected<Client> client;            // or "no OpenSSH was found in any of ..."
    std::vector<Candidate> candidates;  // every folder tried, in order
};

// chosen: the user named the folder, so it is searched before the client
// that Windows brings.
Located LocateWith(const std::string& dir, const OSInfo& os, bool chosen = false);
Located Locate(const std::string& dir, bool chosen = false);

struct VersionInfo {
    std::string text;
    int64_t major = 0, minor = 0;
};
VersionInfo probeVersion(const std::string& ssh);
VersionInfo ParseVersion(std::string_view text);

std::vector<std::string> DescribeCandidates(const std::vector<Candidate>& candidates);

// ---- command lines ----

struct Target {
    std::string Host;
    int64_t Port = 0;
    std::string User;
    std::string KeyFile;
    std::string Password;  // never put on a command line
    std::string KnownHosts;
    bool StrictHostKey = false;
    bool LegacyAlgorithms = false;
    std::vector<std::string> ExtraOptions;
    bool IdentityOnly = false;

    std::string Destination() const;
    bool UsesPassword() const;
};

std::string authenticationOrder(const std::string& keyFile, const std::string& password);
std::string RemoteSpec(const std::string& user, const std::string& host,
                       const std::string& remotePath);
struct SafeName {
    std::string name;
    bool unchanged;
};
SafeName SafeRemoteName(std::string_view name);
std::string BatchPut(const std::string& local, const std::string& remote);
// A path for an sftp batch line, in double quotes. windowsLocal: a local
// Windows path, whose backslashes become slashes.
std::string sftpPath(std::string_view path, bool windowsLocal);
std::vector<std::string> VerifyCommands(const std::string& remotePath);
std::string RemoteQuote(std::string_view text);
// A path that starts in another account's login folder: "~login" and the
// rest after its slash; nothing unless the login is a plain name.
struct TildePath {
    std::string home;  // "~login"
    std::string rest;
};
std::optional<TildePath> SplitTilde(std::string_view path);
// A remote path quoted for the remote shell; a leading "~login/" stays
// unquoted, so that the shell expands it as scp does.
std::string RemoteQuotePath(std::string_view path);

// ---- failure diagnosis ----

// The old algorithm of each family that a server can be told to offer
// again, for clients too old to ask for it themselves.
struct LegacyAlgorithm {
    std::string_view family;
    std::string_view name;
};
inline constexpr LegacyAlgorithm kLegacyAlgorithms[] = {
    {"KexAlgorithms", "diffie-hellman-group14-sha1"},
    {"HostKeyAlgorithms", "ssh-rsa"},
    {"Ciphers", "aes128-cbc"},
    {"MACs", "hmac-sha1"},
    {"PubkeyAcceptedAlgorithms", "ssh-rsa"},
};
// kLegacyAlgorithms as indented sshd_config lines: "    Ciphers +aes128-cbc".
std::vector<std::string> SshdLegacyLines();

struct Diagnosis {
    std::string Kind;
    std::string Summary;
    std::string Detail;
    std::vector<std::string> Fix;

    std::string Report() const;
};

}  // namespace kf::openssh
