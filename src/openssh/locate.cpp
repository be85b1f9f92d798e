/*
 * Finds an OpenSSH client on this machine and describes it for the user. searchDirs lists the
 * folders in order of preference, and LocateWith takes the first one that holds ssh, sftp or scp,
 * asks its ssh for the version and records why each earlier folder was passed over. All programs
 * of a client come from that one folder, so versions are not mixed. The version numbers found here
 * are what CommonArgs goes by when it picks options.
 */
#include <chrono>
#include <filesystem>
#include <regex>

#include "base/files.h"
#include "base/process.h"
#include "base/sys.h"
#include "openssh/internal.h"
#include "openssh/openssh.h"

namespace kf::openssh {
namespace {

constexpr const char* kNotHere = "no ssh.exe, sftp.exe or scp.exe here";

// An unset variable counts as empty; for SystemRoot that makes searchDirs leave out the Windows
// folder.
std::string envOr(const char* name) {
    return getEnv(name).value_or("");
}

bool hasPrefixPath(const std::string& path, const std::string& prefix, const PathStyle& style) {
    if (style.ignoreCase) return startsWith(toLowerAscii(path), toLowerAscii(prefix));
    return startsWith(path, prefix);
}

// Allows words between the name and the number: "OpenSSH_for_Windows_8.1p1" gives major 8 and
// minor 1. Kept static because compiling a regex is slow.
const std::regex& versionPattern() {
    static const std::regex re(
        "OpenSSH(?:[_-][A-Za-z]+)*_([0-9]+)\\.([0-9]+)(\\.[0-9]+)?([A-Za-z][A-Za-z0-9]*)?");
    return re;
}

int64_t decimal(const std::string& digits) {
    int64_t v = 0;
    for (char c : digits) {
        // Tested before multiplying, so v * 10 + 9 cannot overflow.
        if (v > (INT64_MAX - 9) / 10) return 0;  // out of range: unknown
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

// Works on the values it is given and touches neither disk nor environment. A folder reached twice
// keeps its first place and kind, so a program folder that is also in PATH is not listed again.
std::vector<candidate> searchDirs(const std::string& dir, const OSInfo& os,
                                  const std::string& systemRoot, const std::string& path,
                                  const PathStyle& style, bool chosen) {
    std::vector<candidate> out;
    auto add = [&](const std::string& p, const char* kind) {
        if (p.empty()) return;
        // Cleaned before comparing, so that "dir/.." and the plain parent folder count as one.
        const std::string clean = cleanPath(p, style);
        for (const auto& c : out)
            if (samePath(c.dir, clean, style)) return;
        out.push_back({clean, kind});
    };
    const std::string sep(1, style.sep);
    auto windowsGroup = [&] {
        if (!systemRoot.empty()) add(systemRoot + sep + "System32" + sep + "OpenSSH", "Windows");
    };
    auto programGroup = [&] {
        for (const char* sub : {"OpenSSH/bin", "openssh/bin", "OpenSSH", "ssh", "bin"}) {
            std::string s = sub;
            for (char& c : s)
                if (c == '/') c = style.sep;
            add(dir + sep + s, "program folder");
        }
        add(dir, "next to the program");
        add(dir + sep + "..", "folder above the program");
    };
    // A folder the user named is what they want, even over the built-in client.
    if (os.BuiltInOpenSSH && !chosen) {
        windowsGroup();
        programGroup();
    } else {
        programGroup();
        windowsGroup();
    }
    // PATH comes last in both orders, so a client placed next to the program wins over one
    // installed elsewhere.
    for (const auto& entry : split(path, style.listSep)) add(entry, "PATH");
    return out;
}

// Tries name.exe before the bare name on every system and returns an empty string when neither is
// there.
std::string findProgram(const std::string& dir, const std::string& name) {
    const PathStyle style = hostPathStyle();
    for (const std::string& file : {name + ".exe", name}) {
        const std::string p = joinPath(dir, file, style);
        std::error_code ec;
        // The overload with an error code does not throw, so an unreadable folder counts as a miss
        // and the search goes on.
        const auto st = std::filesystem::status(u8path(p), ec);
        if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st)) return p;
    }
    return "";
}

// Goes from the most specific answer to the vaguest: with C:\kf searched, a client in C:\kf is
// "next to the program" and one in C:\kf\OpenSSH is in "the program folder".
std::string origin(const std::string& kind, const std::string& searched, const std::string& taken) {
    const PathStyle style = hostPathStyle();
    if (kind == "Windows") return "the folder Windows keeps its own OpenSSH in";
    const std::string d = cleanPath(searched, style);
    if (samePath(taken, d, style)) return "next to the program";
    if (hasPrefixPath(taken, d, style)) return "the program folder";
    for (const auto& entry : split(envOr("PATH"), style.listSep)) {
        if (!entry.empty() && samePath(taken, entry, style)) return "PATH";
    }
    return "the system";
}

std::string originShort(const std::string& kind) {
    if (kind == "PATH") return "from PATH";
    if (kind == "Windows") return "the one Windows brings";
    if (kind == "program folder" || kind == "folder above the program")
        return "next to the program";
    return kind;
}

// Text without a recognizable version is kept, trimmed, with 0.0 as its number.
VersionInfo ParseVersion(std::string_view text) {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, versionPattern()))
        return {std::string(trimSpace(text)), 0, 0};
    return {m[0].str(), decimal(m[1].str()), decimal(m[2].str())};
}

VersionInfo probeVersion(const std::string& ssh) {
    if (ssh.empty()) return {};
    ProcessSpec spec;
    spec.program = ssh;
    spec.args = {"-V"};
    // Keeps messages untranslated.
    spec.env = {"LC_ALL=C"};
    // A program that hangs instead of printing its version is no client.
    spec.cancel = CancelToken().withTimeout(std::chrono::seconds(10));
    const auto r = runProcess(spec);
    // ssh -V prints its version on the error stream, so both streams are read.
    const std::string output = r ? r->out + r->err : std::string();
    const bool failed = !r || r->exitCode != 0;
    // Only a failure without any text gives up; a nonzero exit that still printed something is
    // parsed.
    if (failed && trimSpace(output).empty()) return {};
    return ParseVersion(output);
}

Located LocateWith(const std::string& dir, const OSInfo& os, bool chosen) {
    const auto dirs =
        searchDirs(dir, os, envOr("SystemRoot"), envOr("PATH"), hostPathStyle(), chosen);
    // Starts as an error, replaced by the client found or by the message at the end.
    Located out{fail(Error()), {}};
    for (const auto& c : dirs) {
        Client cl;
        cl.SFTP = findProgram(c.dir, "sftp");
        cl.SSH = findProgram(c.dir, "ssh");
        cl.SCP = findProgram(c.dir, "scp");
        // One of the three is enough. What is missing is added to Origin below; ssh-keygen alone
        // does not make a client.
        if (cl.SFTP.empty() && cl.SSH.empty() && cl.SCP.empty()) {
            out.candidates.push_back({c.dir, c.kind, false, kNotHere});
            continue;
        }
        cl.Keygen = findProgram(c.dir, "ssh-keygen");
        cl.Dir = c.dir;
        cl.Origin = origin(c.kind, dir, c.dir);
        cl.OriginShort = originShort(c.kind);
        const VersionInfo v = probeVersion(cl.SSH);
        cl.Version = v.text;
        cl.Major = v.major;
        cl.Minor = v.minor;
        if (cl.SSH.empty()) cl.Origin += " (no ssh.exe: the md5 check cannot run)";
        if (cl.SCP.empty() && cl.SFTP.empty())
            cl.Origin += " (neither scp.exe nor sftp.exe: uploading is not possible)";
        // Describe reads Origin with its additions and must run before cl is moved away.
        out.candidates.push_back({c.dir, c.kind, true, cl.Describe()});
        out.client = std::move(cl);
        return out;
    }
    out.client = failf("no OpenSSH was found in any of the {} places that were tried",
                       out.candidates.size());
    return out;
}

Located Locate(const std::string& dir, bool chosen) {
    return LocateWith(dir, HostOS(), chosen);
}

// The shorter limit still lies above the 20 seconds of ConnectTimeout that CommonArgs gives a
// modern client; others get no ConnectTimeout and more time.
Duration Client::Timeout() const {
    return Modern() ? std::chrono::seconds(30) : std::chrono::seconds(60);
}

std::string Client::Describe() const {
    if (Version.empty()) return fmt::format("OpenSSH in {} ({}), version unknown", Dir, Origin);
    std::string s = fmt::format("{} ({}), from {}", Version, Dir, Origin);
    if (Old())
        s += " - this client is from before 2014 and cannot talk to a current sshd unless the "
             "server re-enables its algorithms";
    return s;
}

std::string Client::Short() const {
    std::string s = Version.empty() ? "OpenSSH (version unknown)" : Version;
    if (!OriginShort.empty()) {
        s += " (" + OriginShort + ")";
        if (Old()) s += " - old client";
    }
    return s;
}

// Lists each folder on a line of its own, but sums up PATH in one line at the end: 30 misses there
// become "30 folders of PATH were searched too", and a hit shows just the folder that had it.
std::vector<std::string> DescribeCandidates(const std::vector<Candidate>& candidates) {
    std::vector<std::string> lines;
    size_t pathTried = 0;
    std::string pathFound;
    for (const auto& c : candidates) {
        if (c.Kind == "PATH") {
            ++pathTried;
            if (c.Found) pathFound = c.Dir;
            continue;
        }
        lines.push_back(
            fmt::format("{} {}: {}", c.Found ? "found    " : "not here ", c.Dir, c.Reason));
    }
    if (pathTried > 0) {
        lines.push_back(
            pathFound.empty()
                ? fmt::format("not here {} folders of PATH were searched too", pathTried)
                : fmt::format("found    {} (in PATH)", pathFound));
    }
    return lines;
}

}  // namespace kf::openssh
