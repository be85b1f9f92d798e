/*
 * Answers the OpenSSH client's password prompt, and prepares the environment and program path that
 * let the client start this program for it. Env puts the password and an optional marker path into
 * environment entries; in the process the client starts, IsAskpassRun recognizes the start and Run
 * reads those entries back. Prep chooses a path the client can name, which may mean making a
 * temporary copy. The cleanup it returns deletes that copy, so it must not be called while the
 * client may still need to start the program.
 */
#include "askpass/askpass.h"

#include <filesystem>

#include "base/files.h"
#include "base/sys.h"
#include "base/text.h"

namespace kf::askpass {
namespace {

constexpr const char* kCopyName = "keyferry-askpass.exe";
constexpr const char* kBadFolder =
    "the program folder has characters the OpenSSH client cannot put on a command line";

}  // namespace

bool IsAskpassRun(const std::vector<std::string>& args) {
    // The client passes its prompt as the argument, not an option, so the variable is what
    // identifies its starts. An empty value counts as unset.
    if (!getEnv("KEYFERRY_ASKPASS_SECRET").value_or("").empty()) return true;
    for (const auto& a : args) {
        const std::string l = toLowerAscii(a);
        if (l == "--askpass" || l == "-askpass" || l == "/askpass") return true;
    }
    return false;
}

// Unset variables become empty strings, which answer treats as no password and no marker. The
// first argument of writeStd selects standard error when true.
int Run(const std::string& prompt) {
    return answer(
        prompt, getEnv("KEYFERRY_ASKPASS_SECRET").value_or(""),
        getEnv("KEYFERRY_ASKPASS_MARKER").value_or(""),
        [](std::string_view s) { return writeStd(false, s); },
        [](std::string_view s) { writeStd(true, s); });
}

int answer(const std::string& prompt, const std::string& secret, const std::string& marker,
           const std::function<bool(std::string_view)>& out,
           const std::function<void(std::string_view)>& err) {
    // Checked before the marker is written, so a start without a password leaves no marker.
    if (secret.empty()) {
        err("keyferry askpass: no password was handed over\n");
        return 1;
    }
    // The marker is written before the password goes out, so it shows that an answer was
    // attempted, not that it arrived. Failing to write it is only reported, and the password is
    // still sent.
    if (!marker.empty()) {
        if (auto st = writeFile(marker, "used\n", 0600); !st)
            err(fmt::format("keyferry askpass: cannot write {}: {}\n", marker, st.error()));
    }
    const auto shown = trimSpace(prompt);
    // The prompt is echoed to standard error because the client takes standard output as the
    // answer.
    if (!shown.empty()) err(fmt::format("keyferry askpass: answering {}\n", quote(shown)));
    if (!out(encodeForClient(secret))) {
        err("keyferry askpass: cannot write the password: the output is closed\n");
        return 1;
    }
    return 0;
}

std::vector<std::string> Env(const std::string& program, const std::string& password,
                             const std::string& marker) {
    std::vector<std::string> e{"SSH_ASKPASS=" + program, "KEYFERRY_ASKPASS_PROGRAM=" + program,
                               "KEYFERRY_ASKPASS_SECRET=" + password};
    if (!marker.empty()) e.push_back("KEYFERRY_ASKPASS_MARKER=" + marker);
    // Some clients use an askpass program only when DISPLAY is set; SSH_ASKPASS_REQUIRE=force
    // makes those that know it use one even with a terminal present.
    e.push_back("DISPLAY=:0");
    e.push_back("SSH_ASKPASS_REQUIRE=force");
    return e;
}

// Only decides and writes nothing; prepWith makes the copy. The choices run from least to most
// intrusive: the path itself, its short name, then a copy. If none fits, the original path is
// returned with a warning in the note.
Planned Plan(const std::string& program, const ShortNameFn& shortName,
             const std::vector<std::string>& dirs) {
    if (IsASCII(program)) return {program, "", ""};
    if (shortName) {
        const ShortName sn = shortName(program);
        // A short name can itself contain non-ASCII characters, so success alone is not enough.
        if (sn.ok && IsASCII(sn.path))
            return {sn.path, "",
                    std::string(kBadFolder) + ", so its 8.3 name is used instead: " + sn.path};
    }
    for (const auto& dir : dirs) {
        // The first non-empty ASCII folder wins without a check that it exists or is writable; a
        // problem there surfaces when prepWith copies.
        if (dir.empty() || !IsASCII(dir)) continue;
        const std::string p = joinPath(dir, kCopyName);
        return {p, p,
                std::string(kBadFolder) + ", so the program is copied to " + p +
                    " for the password prompt (a folder without such characters avoids the copy)"};
    }
    return {program, "",
            std::string(kBadFolder) +
                " and no plain folder was found to copy the program to; if the password is "
                "refused, move the program to a folder without such characters"};
}

Prepared Prep(const std::string& program) {
    // A client that starts the program from its own path bytes can start any path.
    if (!clientNeedsAsciiPath()) return {program, [] {}, ""};
    return prepWith(program, shortPathName, candidateDirs());
}

Prepared prepWith(const std::string& program, const ShortNameFn& shortName,
                  const std::vector<std::string>& dirs) {
    auto nothing = [] {};
    const Planned p = Plan(program, shortName, dirs);
    if (p.copyTo.empty()) return {p.path, nothing, p.note};
    // When the copy fails, the original path is returned with the reason in the note, so the
    // caller still has something to try.
    if (auto st = copyFile(program, p.copyTo); !st) {
        return {program, nothing,
                fmt::format("{}, and copying the program to {} did not work ({}); the password "
                            "may therefore be refused - a folder without such characters fixes it",
                            kBadFolder, p.copyTo, st.error())};
    }
    // The cleanup outlives this call, so it captures its own string instead of referring to p. Its
    // remove takes an error_code and so reports a failed deletion there instead of throwing.
    const std::string copy = p.copyTo;
    return {copy,
            [copy] {
                std::error_code ec;
                std::filesystem::remove(u8path(copy), ec);
            },
            p.note};
}

// The order is the preference, as Plan takes the first ASCII entry: a SystemRoot of C:\Windows
// gives its Temp subfolder first, then C:\Windows itself.
std::vector<std::string> candidateDirs() {
    std::vector<std::string> dirs;
    for (const char* name : {"SystemRoot", "ProgramData", "TEMP", "TMP"}) {
        const std::string v = getEnv(name).value_or("");
        if (v.empty()) continue;
        dirs.push_back(joinPath(v, "Temp"));
        dirs.push_back(v);
    }
    return dirs;
}

Status copyFile(const std::string& from, const std::string& to) {
    auto data = readFile(from);
    if (!data) return fail(data.error());
    // Mode 0755 keeps the copy executable where file modes apply.
    return writeFile(to, *data, 0755);
}

bool IsASCII(std::string_view s) {
    // Through unsigned char, bytes from 128 up compare as such; as signed char they would be
    // negative and pass as ASCII. An empty string counts as ASCII.
    for (unsigned char c : s)
        if (c >= 128) return false;
    return true;
}

}  // namespace kf::askpass
