/*
 * Turns an upload request into what a caller needs to run it: the remote names, an scp or sftp
 * command line, the askpass environment for a password, and the shell command that moves the
 * finished part file into place. Request::uploadCommand chooses the tool from what the client has,
 * the login type and the characters in the remote path. UploadCommand and AskpassSetup each carry
 * a cleanup callable next to their data, and the temporary files behind them last until it is run.
 * The other functions read the outcome back: the askpass marker, an md5 in command output, and the
 * Result fields behind the summary line.
 */
#include <filesystem>
#include <regex>

#include "askpass/askpass.h"
#include "base/bytes.h"
#include "base/files.h"
#include "transfer/internal.h"
#include "transfer/transfer.h"

namespace kf::transfer {

using openssh::Client;
using openssh::Target;

// Zero and negative values count as unset and give five minutes.
Duration Request::timeout() const {
    return Timeout.count() > 0 ? Timeout : Duration(std::chrono::minutes(5));
}

// A name of blanks alone counts as missing, so the local file's base name takes its place.
std::string Request::remoteName() const {
    const auto name = trimSpace(RemoteName);
    return name.empty() ? baseName(Local) : std::string(name);
}

std::string Request::remoteDir() const {
    std::string dir(trimSpace(RemoteDir));
    // The tilde would reach the md5 command quoted, where no shell expands
    // it; a path relative to the login folder means the same everywhere.
    if (dir == "~") return "";
    // "~/in/new" becomes "in/new", while "~other/in" names another account's folder and is
    // returned as it is.
    if (dir.starts_with("~/")) return dir.substr(2);
    return dir;
}

// The suffix goes on the end of the full path, so the part file lies in the target's own folder
// and the mv in FinishCommand never leaves it.
std::string PartPath(const std::string& remotePath) {
    return remotePath + ".keyferry-part";
}

// Builds one shell line that reports through its output. A target that is a folder prints
// keyferry-folder, drops the part file and still exits with 0, so the exit code alone does not
// prove that the file was placed; keyferry-placed appears only after a successful mv.
std::string FinishCommand(const std::string& remotePath) {
    const std::string f = openssh::RemoteQuotePath(remotePath);
    const std::string p = openssh::RemoteQuotePath(PartPath(remotePath));
    // The folder a relative path starts in: the login folder, or the other
    // account's one that the shell expands.
    const auto tilde = openssh::SplitTilde(remotePath);
    // The double quotes belong to the remote command: its shell expands $PWD there, and a folder
    // with spaces stays a single printf argument.
    const std::string base = tilde ? tilde->home : "\"$PWD\"";
    // The order matters. Moving onto an existing folder would put the part file inside it, so -d
    // is tested first, and -e has to run before mv because the target exists afterwards in any
    // case.
    return "if [ -d " + f + " ]; then rm -f " + p + "; printf 'keyferry-folder:%s\\n' " + base +
           "; exit 0; fi; if [ -e " + f + " ]; then echo keyferry-replaced; fi; mv -f " + p + " " +
           f + " && printf 'keyferry-placed:%s\\n' " + base;
}

// Describes the first control character in the path, or returns an empty string if there is none.
// The bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass; as signed values they would
// fall below 0x20.
std::string batchProblem(std::string_view path) {
    for (unsigned char c : path) {
        if (c == '\n') return "a line feed";
        if (c == '\r') return "a carriage return";
        // A tab, for example, is reported as "the control character 0x09".
        if (c < 0x20 || c == 0x7f) return fmt::format("the control character 0x{:02x}", c);
    }
    return "";
}

// An allow list, so whatever is not named here counts as not simple: blanks, quotes, backslashes
// and non-ASCII bytes. "in/a-1.txt" passes, "in/my file" stops at the blank, and an empty path
// fails too.
bool PathIsSimple(std::string_view path) {
    if (path.empty()) return false;
    for (unsigned char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') ||
                        std::string_view(".-_+,/~:=").find(char(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// On success the file belongs to the caller, who has to delete it; uploadCommand hands that duty
// on in its cleanup.
Expected<std::string> writeBatchFile(const std::string& text) {
    auto path = makeTempFile("keyferry-*.sftp");
    if (!path)
        return fail(wrapf(path.error(), "cannot write the sftp batch file: {}", path.error()));
    // The temporary file already exists here, so a failed write must remove it. The error_code
    // form of remove keeps a second failure from throwing and hiding the first.
    if (auto st = writeFile(*path, text, 0600); !st) {
        std::error_code ec;
        std::filesystem::remove(u8path(*path), ec);
        return fail(st.error());
    }
    return *path;
}

// Tells whether the upload goes through sftp: a key login, an sftp program, and either no scp or a
// path scp cannot carry. uploadCommand tests scp first, so the two conditions have to be changed
// together.
bool Request::usesBatch(const std::string& remotePath) const {
    if (!Client || Target.UsesPassword()) return false;
    return !Client->SFTP.empty() && (Client->SCP.empty() || !PathIsSimple(remotePath));
}

Expected<UploadCommand> Request::uploadCommand(const std::string& remotePath) const {
    if (!Client) return failf("no OpenSSH was found");
    const openssh::Client& c = *Client;
    const bool simple = PathIsSimple(remotePath);
    const bool password = Target.UsesPassword();
    // A password login with a path that is not simple enters this branch just to fail, since a
    // batch run cannot stand in for scp there.
    if (!c.SCP.empty() && (simple || password)) {
        if (!simple)
            return failf(
                "the path on the remote side ({}) has characters that scp cannot carry, and a "
                "password login leaves no choice but scp",
                remotePath);
        return UploadCommand{c.SCP, c.SCPArgs(Local, remotePath, Target), [] {}};
    }
    if (usesBatch(remotePath)) {
        // Both paths end up on the same batch line, and a line break in either one would cut it in
        // two.
        for (const auto* p : {&Local, &remotePath})
            if (const auto why = batchProblem(*p); !why.empty())
                return failf("{} holds {}, which an sftp batch line cannot carry", quote(*p), why);
        auto batch = writeBatchFile(openssh::BatchPut(Local, remotePath));
        if (!batch) return fail(batch.error());
        const std::string file = *batch;
        // The name is captured by value because the batch object is gone when the cleanup runs.
        // sftp reads the file, so the cleanup must wait until the program has ended.
        return UploadCommand{c.SFTP, c.SFTPArgs(file, Target), [file] {
                                 std::error_code ec;
                                 std::filesystem::remove(u8path(file), ec);
                             }};
    }
    // With scp present, this point is reached only by a key login whose path is not simple and
    // where sftp is missing.
    if (!c.SCP.empty())
        return failf(
            "the path on the remote side ({}) has characters that scp cannot carry, and this "
            "installation has no sftp to fall back on",
            remotePath);
    // Without scp but with sftp, a key login would have taken the batch branch, so this is a
    // password login.
    if (!c.SFTP.empty())
        return failf(
            "a password login needs scp, but this installation has only sftp in {} (an sftp "
            "batch cannot answer a password prompt); log in with a key, or use an OpenSSH that "
            "has scp",
            c.Dir);
    return failf("this OpenSSH has neither scp nor sftp in {}", c.Dir);
}

Expected<AskpassSetup> askpassEnv(const std::string& askpassExe, const std::string& password,
                                  const LogFn& log) {
    // A blank password means there is nothing to hand over: the environment and marker are empty
    // and the cleanup does nothing.
    if (trimSpace(password).empty()) return AskpassSetup{{}, "", [] {}};
    if (trimSpace(askpassExe).empty())
        return failf("a password was given, but there is no askpass program to hand it over with");
    // From here on prep.cleanup has to run on each way out, directly on failure or as part of the
    // returned cleanup.
    askpass::Prepared prep = askpass::Prep(askpassExe);
    if (!prep.note.empty() && log) log("password: " + prep.note);
    // The marker lives in a folder of its own, so nobody else can plant it
    // (or a link in its place) in a shared temporary folder.
    auto dir = makeTempDir("keyferry-askpass-*");
    if (!dir) {
        prep.cleanup();
        return fail(wrapf(dir.error(), "cannot create the askpass marker: {}", dir.error()));
    }
    // This is only the path of the marker. The file is not created here, because passwordOutcome
    // reads its existence as the sign that the password was handed over.
    const std::string marker = joinPath(*dir, baseName(*dir) + ".marker");
    const std::string folder = *dir;
    auto cleanup = prep.cleanup;
    // The cleanup deletes the marker with its folder, so passwordOutcome has to be asked before it
    // runs.
    return AskpassSetup{askpass::Env(prep.path, password, marker), marker, [folder, cleanup] {
                            removeAll(folder);
                            cleanup();
                        }};
}

// A path whose status cannot be read, for instance for lack of access, counts as absent instead of
// throwing.
bool fileExists(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(u8path(path), ec);
    return !ec && std::filesystem::exists(st);
}

// Gives an empty string for logins without a password; an empty marker path reads as never asked.
std::string passwordOutcome(const std::string& marker, const Target& t) {
    if (!t.UsesPassword()) return "";
    if (!marker.empty() && fileExists(marker))
        return "the client asked for a password and it was handed over";
    return "the client never asked for a password, so it does not know the askpass program";
}

std::vector<std::string> passwordFixes(const std::string& askpassExe, bool asked) {
    std::vector<std::string> lines{"The password was handed over through the askpass program (" +
                                   askpassExe + "), not on a command line."};
    const std::vector<std::string> didAsk = {
        "The client did ask, so the server rejected the password. Check the login name",
        "and the password; note that the server must allow password logins:",
        "",
        "    # /etc/ssh/sshd_config",
        "    PasswordAuthentication yes",
        "",
        "and reload sshd. Many current installations only allow keys."};
    const std::vector<std::string> neverAsked = {
        "This client never asked for a password, so the askpass program was never run.",
        "There are two usual reasons:",
        "  - the client is from before 8.4 and only looks for the askpass program when",
        "    it believes there is no terminal (a key, or a current OpenSSH, is the way",
        "    out; Windows 10 1809 and later ships one);",
        "  - the folder the program sits in has characters the client cannot put on a",
        "    command line. The Windows port of OpenSSH builds that command line as an",
        "    ANSI string (readpass.c: CreateProcessA), so a folder like C:\\...\\测试\\",
        "    makes it fail before the helper starts. The tool then uses the 8.3 name of",
        "    the path, or a copy in a plain folder - the line above says which."};
    // The two cases call for different remedies: either the server turned the password down, or
    // the askpass program never ran.
    const auto& more = asked ? didAsk : neverAsked;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Returns the first 32 hex digits in a row, so a file name or other text around the digest does no
// harm. Lower case makes the result comparable as a plain string; no match gives an empty one.
std::string extractMD5(std::string_view text) {
    static const std::regex re("[0-9a-fA-F]{32}");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, re)) return "";
    return toLowerAscii(m[0].str());
}

// Only the folder has its backslashes turned: "in\new" and "a.txt" are joined as "in/new/a.txt"
// before cleaning. An empty folder or "." yields the bare name, which is relative to the login
// folder.
std::string RemotePath(std::string_view dir, std::string_view name) {
    std::string d(trimSpace(dir));
    for (char& c : d)
        if (c == '\\') c = '/';
    if (d.empty() || d == ".") return std::string(name);
    return openssh::cleanPath(d + "/" + std::string(name), openssh::posixPathStyle());
}

// The order of the tests carries the meaning: a remote md5 is reported as a mismatch only because
// the verified case has already returned.
std::string Result::Summary() const {
    const std::string replaced = Replaced ? ", replaced the file that was there" : "";
    if (Verified)
        return fmt::format("uploaded and verified: {} ({} bytes, md5 {}){}", RemotePath, LocalBytes,
                           LocalMD5, replaced);
    if (!RemoteMD5.empty())
        return fmt::format("uploaded, but the md5 differs: local {}, remote {}", LocalMD5,
                           RemoteMD5);
    // Every path past a successful copy leaves a note on the check, so none
    // means the file never got there.
    if (VerifyNote.empty())
        return fmt::format("not uploaded to {} ({} bytes, md5 {})", RemotePath, LocalBytes,
                           LocalMD5);
    return fmt::format("uploaded to {} ({} bytes, md5 {}){}, not checked: {}", RemotePath,
                       LocalBytes, LocalMD5, replaced, VerifyNote);
}

}  // namespace kf::transfer
