/*
 * Sends one local file with scp or sftp, and tests a login with ssh. Upload checks the request,
 * starts hashing the file on a second thread, copies it and, where ssh is present, has the remote
 * side rename the copy and compute an md5; then the user's command runs. The helpers fill one
 * shared Result and append a Step for the programs they run. The md5s are compared only when
 * Upload's done lambda closes that Result, so verdict has to come after it. TestConnection uses
 * the same password hand-over and failure diagnosis.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/bytes.h"
#include "base/files.h"
#include "transfer/internal.h"
#include "transfer/transfer.h"

namespace kf::transfer {
namespace {

using openssh::Client;
using openssh::Diagnosis;

// Runs a clean-up action when the scope ends, on every path.
class Finally {
  public:
    explicit Finally(std::function<void()> f) : f_(std::move(f)) {}
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;
    ~Finally() {
        // The action may be empty, and calling an empty std::function would throw out of a
        // destructor.
        if (f_) f_();
    }

  private:
    std::function<void()> f_;
};

std::unexpected<Error> uploadFailed(std::string_view why) {
    return fail(wrapf(ErrUploadFailed, "{}: {}", ErrUploadFailed, why));
}

// A failed login with a password: the lines about the hand-over come first.
Diagnosis diagnoseFailure(const Client& c, const std::string& output, const openssh::Target& t,
                          const std::string& askpassExe, const std::string& marker) {
    // An existing marker file counts as the password having been asked for; an empty marker path
    // counts as not asked. Both the diagnosis and the suggested fixes depend on it.
    const bool asked = !marker.empty() && fileExists(marker);
    Diagnosis d = c.Diagnose(output, {t.UsesPassword(), asked, t.KeyFile});
    if (t.UsesPassword()) {
        auto fix = passwordFixes(askpassExe, asked);
        fix.insert(fix.end(), d.Fix.begin(), d.Fix.end());
        d.Fix = std::move(fix);
    }
    return d;
}

struct LocalFile {
    int64_t bytes = 0;
};

// Only a regular file has an end: a device or a pipe would be read forever.
Expected<LocalFile> checkLocal(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(u8path(path), ec);
    // A missing file can show up as an error code or only as a not-found status, so both are
    // tested; the second has no message of its own and gets one here.
    if (ec || !std::filesystem::exists(st)) {
        const Error cause(ec ? ec.message() : std::string("no such file or directory"));
        return fail(wrapf(cause, "cannot read {}: {}", path, cause));
    }
    if (std::filesystem::is_directory(st)) return failf("{} is a folder, not a file", path);
    if (!std::filesystem::is_regular_file(st))
        return failf("{} is not a regular file (a device, pipe or socket has no fixed content)",
                     path);
    const auto size = std::filesystem::file_size(u8path(path), ec);
    if (ec) return fail(wrapf(Error(ec.message()), "cannot read {}: {}", path, ec.message()));
    return LocalFile{int64_t(size)};
}

// The md5 of the local file, read in pieces on a thread of its own while
// the client sends the same file.
class LocalMd5 {
  public:
    explicit LocalMd5(std::string path)
        : path_(std::move(path)), thread_([this] { result_ = compute(path_); }) {}
    LocalMd5(const LocalMd5&) = delete;
    LocalMd5& operator=(const LocalMd5&) = delete;
    ~LocalMd5() { wait(); }
    const Expected<std::string>& wait() {
        // Runs twice in a normal upload, from done and from the destructor; the joinable test lets
        // the second call through. The join also has to come before result_ is read, since the
        // thread writes it, and a std::thread destroyed while joinable would end the program.
        if (thread_.joinable()) thread_.join();
        return result_;
    }

  private:
    static Expected<std::string> compute(const std::string& path) {
        std::ifstream in(u8path(path), std::ios::binary);
        if (!in) return failf("cannot read {}: cannot open it", path);
        Md5 md5;
        std::vector<char> buf(1 << 20);
        // The last read usually comes up short and sets eof, yet still delivers bytes, so gcount
        // decides and not the stream state. A file of 2.5 MiB takes three reads: 1, 1 and 0.5 MiB.
        while (in) {
            in.read(buf.data(), std::streamsize(buf.size()));
            if (in.gcount() > 0) md5.update(std::string_view(buf.data(), size_t(in.gcount())));
        }
        // Reaching the end sets eof and fail but not bad, so only a real read error gets here.
        if (in.bad()) return failf("cannot read {}: a read failed", path);
        return md5.hex();
    }

    // The order of these members matters: thread_ comes last because it starts in the initialiser
    // list and at once uses path_ and result_, which must already be constructed.
    std::string path_;
    Expected<std::string> result_{std::string()};
    std::thread thread_;
};

// What the finishing command printed.
struct Finish {
    bool folder = false;
    bool replaced = false;
    std::optional<std::string> placedIn;  // the login folder's path, once placed
    std::string loginFolder;
    std::string rest;  // everything else on standard output
};

Finish parseFinish(const std::string& out) {
    Finish f;
    for (const auto& raw : split(out, '\n')) {
        const auto line = trimSpace(raw);
        // Both prefixes are 16 characters long, hence substr(16): "keyferry-placed:/home/u" gives
        // the login folder "/home/u". Lines that match nothing, such as the output of an md5
        // command run in the same connection, are collected in rest.
        if (line.starts_with("keyferry-folder:")) {
            f.folder = true;
            f.loginFolder = std::string(line.substr(16));
        } else if (line == "keyferry-replaced") {
            f.replaced = true;
        } else if (line.starts_with("keyferry-placed:")) {
            f.placedIn = std::string(line.substr(16));
            f.loginFolder = *f.placedIn;
        } else {
            f.rest += std::string(raw) + "\n";
        }
    }
    return f;
}

bool isRelative(const std::string& p) {
    return p.empty() || p[0] != '/';
}

// Only the failures that can come after bytes were written leave a copy.
bool mayLeaveCopy(const std::string& kind) {
    return kind == "unknown" || kind == "remote-disk";
}

bool knowsLegacyScp(const Client& c) {
    // Decides whether scp may be given -O: 8.6 says no, 8.7 and 9.0 say yes.
    return c.Major > 8 || (c.Major == 8 && c.Minor >= 7);
}

bool interrupted(const CancelToken& ctx) {
    // Only a cancel counts as an interruption; a token that ended for another reason gives false,
    // and the failure is then reported as what it is.
    const auto why = ctx.reason();
    return why && is(*why, ErrCancelled);
}

// Gives the travelled copy its name and, with Verify, reads its md5: the
// first md5 command runs in the same connection as the renaming, the others
// only when it is not available.
Status finishRemote(const CancelToken& ctx, Result& res, const std::vector<std::string>& env,
                    const Request& req, const std::string& target) {
    const Client& c = *req.Client;
    const auto cmds = openssh::VerifyCommands(target);
    const std::string fin = FinishCommand(target);
    // The && keeps the md5 command from running unless the finishing command succeeded. One exit
    // code thus covers both commands, so the checks below rely on the printed lines instead: a
    // failed step may still have placed the file.
    const Step s = RunStepWith(ctx, req.Verify ? "remote md5" : "remote finish", c.SSH,
                               c.SSHArgs(req.Verify ? fin + " && " + cmds[0] : fin, req.Target),
                               env, "", req.Log);
    res.Steps.push_back(s);
    const Finish f = parseFinish(s.Stdout);
    // Turns a path relative to the login folder into a full one for the report: "docs/a.txt" with
    // the login folder "/home/u" becomes "/home/u/docs/a.txt". An absolute target is left alone.
    if (!f.loginFolder.empty()) {
        if (const auto tilde = openssh::SplitTilde(target))
            res.RemotePath =
                openssh::cleanPath(f.loginFolder + "/" + tilde->rest, openssh::posixPathStyle());
        else if (isRelative(target))
            res.RemotePath =
                openssh::cleanPath(f.loginFolder + "/" + target, openssh::posixPathStyle());
    }
    if (f.folder) {
        res.Diagnosis = Diagnosis{
            "remote-folder",
            fmt::format("{} is a folder on the remote side; nothing was uploaded", res.RemotePath),
            "",
            {"Choose another name for the file, or name a folder below that one as the",
             "remote folder."}};
        return fail(wrapf(ErrRemoteFolder, "{}: {}; nothing was uploaded", ErrRemoteFolder,
                          res.RemotePath));
    }
    // Without the placed line the rename is not known to have happened, so the temporary name is
    // reported as the copy that may be left behind.
    if (!f.placedIn) {
        res.Incomplete = PartPath(target);
        res.Diagnosis = c.Diagnose(s.Output());
        return fail(errorf("the copy arrived as {} but could not be given its name: {}",
                           res.Incomplete, res.Diagnosis->Summary));
    }
    res.Placed = true;
    res.Replaced = f.replaced;
    if (!req.Verify) {
        res.VerifyNote = "the check is turned off";
        return {};
    }
    std::string note;
    // The first round reuses the step that already ran and the rest of its output; later rounds
    // open a new connection each. The first md5 found ends the loop, and each failed round
    // overwrites note, so the last reason is the one reported.
    for (size_t i = 0; i < cmds.size(); ++i) {
        const std::string word = cmds[i].substr(0, cmds[i].find(' '));
        Step step = s;
        std::string out = f.rest;
        if (i > 0) {
            step = RunStepWith(ctx, "remote md5", c.SSH, c.SSHArgs(cmds[i], req.Target), env, "",
                               req.Log);
            res.Steps.push_back(step);
            out = step.Stdout;
        }
        if (step.Failed) {
            note = fmt::format("{} is not available on the remote side", quote(word));
            continue;
        }
        if (auto md5 = extractMD5(out); !md5.empty()) {
            res.RemoteMD5 = md5;
            return {};
        }
        note = fmt::format("{} printed something that is not an md5: {}", quote(word),
                           firstLine(std::string(trimSpace(out)) + step.Stderr));
    }
    // An unreadable md5 is no error here, because the file is in place. The note is kept, and
    // verdict turns it into a failure after the user's command has run.
    res.VerifyNote = note.empty() ? "no way to read the md5 on the remote side was found" : note;
    return {};
}

Error stopped() {
    return wrapf(ErrInterrupted, "{}: the upload was stopped before it ended", ErrInterrupted);
}

// What can be told wrong about the request before anything runs.
Status checkRequest(const Request& req) {
    // This has to be the first test: the code below, and Upload once this function has succeeded,
    // dereference req.Client without asking again.
    if (!req.Client) return failf("no OpenSSH was found");
    const Client& c = *req.Client;
    if (c.SCP.empty() && c.SFTP.empty())
        return failf("this OpenSSH installation has neither scp nor sftp in {}", c.Dir);
    const std::string name = req.remoteName();
    if (name == "." || name == "..")
        return failf("{} cannot be the name of a file on the remote side", quote(name));
    const std::string dir = req.remoteDir();
    // The folder is refused where the name is not: firstFacts replaces characters in a name, but a
    // folder has to be taken as it was given.
    if (const auto why = batchProblem(dir); !why.empty())
        return failf("the remote folder {} holds {}, which no client command can carry", quote(dir),
                     why);
    return {};
}

// sftp's batch reader does not expand "~login": the remote shell says where
// that folder is. target becomes the path below it.
Status resolveHome(const CancelToken& ctx, const Request& req, const AskpassSetup& ask, Result& res,
                   std::string& target) {
    const Client& c = *req.Client;
    const auto tilde = openssh::SplitTilde(target);
    // Nothing to do for a path without a tilde or a copy that uses no batch. Without ssh there is
    // no shell to ask, so the target stays as it is.
    if (!tilde || c.SSH.empty() || !req.usesBatch(target)) return {};
    // The tilde part is left unquoted because a shell does not expand a quoted tilde.
    const Step s =
        RunStepWith(ctx, "remote folder", c.SSH,
                    c.SSHArgs("printf '%s\\n' " + tilde->home, req.Target), ask.env, "", req.Log);
    res.Steps.push_back(s);
    const std::string home(trimSpace(s.Stdout));
    if (s.Failed) {
        res.Diagnosis = c.Diagnose(s.Output());
        return failf("the remote side did not say where {} is: {}", tilde->home,
                     res.Diagnosis->Summary);
    }
    // A shell usually leaves the tilde of an unknown login as it stands, so the command can
    // succeed without giving an absolute path.
    if (!home.starts_with('/'))
        return failf("the remote side did not say where {} is: no such login", tilde->home);
    // With home "/home/u" and the rest "in/a.txt" the target becomes "/home/u/in/a.txt". Upload
    // derives the temporary name from it afterwards.
    target = openssh::cleanPath(home + "/" + tilde->rest, openssh::posixPathStyle());
    res.RemotePath = target;
    return {};
}

// The copy itself; a server without an SFTP subsystem gets it again with
// the old scp protocol.
Step send(const CancelToken& ctx, const CancelToken& tctx, const Request& req,
          const UploadCommand& cmd, const AskpassSetup& ask, Result& res) {
    const Client& c = *req.Client;
    Step up = RunStepWith(tctx, "upload", cmd.program, cmd.args, ask.env, "", req.Log);
    res.Steps.push_back(up);
    // The second try is only for scp itself, not for an sftp batch, and only if the user has not
    // cancelled. It runs under the same tctx, so it gets what is left of the time limit and not a
    // fresh one. Both tries stay in res.Steps, while the caller sees only the last.
    if (up.Failed && !interrupted(ctx) && cmd.program == c.SCP && knowsLegacyScp(c) &&
        c.Diagnose(up.Output()).Kind == "no-sftp") {
        const std::string note =
            "the server has no SFTP subsystem, so the file was sent again with the old scp "
            "protocol (scp -O)";
        res.Notes.push_back(note);
        if (req.Log) req.Log(note);
        std::vector<std::string> args{"-O"};
        args.insert(args.end(), cmd.args.begin(), cmd.args.end());
        up = RunStepWith(tctx, "upload", c.SCP, args, ask.env, "", req.Log);
        res.Steps.push_back(up);
    }
    return up;
}

// Why the copy failed; a copy it may have left under its temporary name is
// removed where ssh can, and named where it cannot.
Error sendFailed(const CancelToken& ctx, const Request& req, const Step& up,
                 const AskpassSetup& ask, const std::string& dest, bool finish, Result& res) {
    const Client& c = *req.Client;
    res.Diagnosis = diagnoseFailure(c, up.Output(), req.Target, req.AskpassExe, ask.marker);
    // After a cancel no further command is started on ctx; the copy is only named, as it may or
    // may not exist.
    if (interrupted(ctx)) {
        res.Incomplete = dest;
        return stopped();
    }
    if (mayLeaveCopy(res.Diagnosis->Kind)) {
        bool removed = false;
        // finish means that ssh is there and dest is the temporary name, so the removal does not
        // touch a file under the real name. It gets 30 seconds of its own from ctx, because the
        // upload's time limit may be what ended the copy. rm -f also succeeds when there is
        // nothing to remove.
        if (finish) {
            const Step rm =
                RunStepWith(ctx.withTimeout(std::chrono::seconds(30)), "remove incomplete", c.SSH,
                            c.SSHArgs("rm -f " + openssh::RemoteQuotePath(dest), req.Target),
                            ask.env, "", req.Log);
            res.Steps.push_back(rm);
            removed = !rm.Failed;
        }
        if (!removed) res.Incomplete = dest;
    }
    return uploadFailed(res.Diagnosis->Summary).error();
}

// The user's command after the upload: its failure, if it failed.
std::optional<Error> runPost(const CancelToken& ctx, const Request& req, const AskpassSetup& ask,
                             Result& res) {
    // A blank command counts as none. A failure is handed back instead of ending the upload, so
    // that verdict can rank it below an md5 problem.
    if (trimSpace(req.PostCommand).empty()) return std::nullopt;
    const Client& c = *req.Client;
    Step post = RunStepWith(ctx, "remote command", c.SSH, c.SSHArgs(req.PostCommand, req.Target),
                            ask.env, "", req.Log);
    res.Steps.push_back(post);
    res.PostOutput = post.Output();
    if (!post.Failed) return std::nullopt;
    // The output is shown once, as what the remote side said; only a
    // recognised cause adds an explanation.
    Diagnosis d = c.Diagnose(post.Output());
    if (d.Kind != "unknown") res.Diagnosis = d;
    return wrapf(ErrPostCommand, "{} (exit code {})", ErrPostCommand, post.ExitCode);
}

// A copy that arrived: an md5 that differs or could not be read, or else
// the user's command's failure, fails it.
Status verdict(const Request& req, const Result& r, const std::optional<Error>& post) {
    // Verified is false both for differing md5s and for a missing one; a non-empty RemoteMD5 tells
    // the two apart.
    if (req.Verify && !r.Verified) {
        if (!r.RemoteMD5.empty())
            return fail(wrapf(ErrMismatch, "{}: local {}, remote {}", ErrMismatch, r.LocalMD5,
                              r.RemoteMD5));
        return fail(errorf("the file was uploaded but not checked: {}", r.VerifyNote));
    }
    if (post) return fail(*post);
    return {};
}

// The size and the path the file gets, before anything runs; the log says
// when the name had to change.
Result firstFacts(const Request& req, int64_t bytes) {
    const auto safe = openssh::SafeRemoteName(req.remoteName());
    Result res;
    res.LocalBytes = bytes;
    res.RemotePath = RemotePath(req.remoteDir(), safe.name);
    // A relative name that starts with a dash would be read as an option.
    if (res.RemotePath.starts_with("-")) res.RemotePath = "./" + res.RemotePath;
    if (!safe.unchanged && req.Log)
        req.Log("the name on the remote side: " + safe.name +
                " (characters no command line can carry were replaced)");
    return res;
}

}  // namespace

Outcome<Result> Upload(const CancelToken& ctx, Request req) {
    if (auto st = checkRequest(req); !st) return {std::nullopt, st};
    auto local = checkLocal(req.Local);
    if (!local) return {std::nullopt, fail(local.error())};
    const Client& c = *req.Client;

    const auto start = std::chrono::steady_clock::now();
    // Hashing starts before the copy so that both run side by side. Returns below go through done,
    // which waits for the sum.
    LocalMd5 md5(req.Local);
    Result res = firstFacts(req, local->bytes);
    std::string target = res.RemotePath;

    // Every end says how long it took and carries the local md5.
    auto done = [&](Status st) -> Outcome<Result> {
        // Moves res out, so it can be called only once, and nothing may read res afterwards.
        res.Duration = std::chrono::steady_clock::now() - start;
        // A cancel that came too late to fail a step still turns success into an interruption; an
        // earlier error is kept.
        if (st && interrupted(ctx)) st = fail(stopped());
        const auto& sum = md5.wait();
        // A local file that could not be read through outranks the status passed in, and no result
        // is returned with it.
        if (!sum) return {std::nullopt, fail(sum.error())};
        res.LocalMD5 = *sum;
        // Letter case does not matter: "AB12" equals "ab12". Without a remote md5 the result stays
        // unverified.
        res.Verified = !res.RemoteMD5.empty() && equalFold(res.RemoteMD5, res.LocalMD5);
        return {std::move(res), std::move(st)};
    };

    // The work runs on tctx, which may carry the time limit, while interrupted is asked about ctx,
    // so that the limit is not taken for a cancel by the user.
    const CancelToken tctx = req.NoTimeLimit ? ctx.child() : ctx.withTimeout(req.timeout());
    auto ask = askpassEnv(req.AskpassExe, req.Target.Password, req.Log);
    if (!ask) return done(fail(ask.error()));
    // Lives until Upload returns, because the finishing, removing and user commands log in with
    // the same environment as the copy.
    const Finally askCleanup(ask->cleanup);
    // With ssh at hand the copy travels under another name and is given its
    // own only when complete, so a cut transfer never looks like a file.
    const bool finish = !c.SSH.empty();
    // Must come before PartPath, since it may rewrite target.
    if (auto st = resolveHome(tctx, req, *ask, res, target); !st) return done(st);
    const std::string dest = finish ? PartPath(target) : target;
    auto cmd = req.uploadCommand(dest);
    if (!cmd) return done(fail(cmd.error()));
    const Finally cmdCleanup(cmd->cleanup);

    const Step up = send(ctx, tctx, req, *cmd, *ask, res);
    if (auto note = passwordOutcome(ask->marker, req.Target); !note.empty()) {
        res.Notes.push_back(note);
        if (req.Log) req.Log("password: " + note);
    }
    if (up.Failed) return done(fail(sendFailed(ctx, req, up, *ask, dest, finish, res)));

    if (finish) {
        if (auto st = finishRemote(tctx, res, ask->env, req, target); !st)
            return done(interrupted(ctx) ? fail(stopped()) : std::move(st));
    } else {
        // Without ssh the copy went straight to its real name, so a successful client run is all
        // there is to go by. With Verify on, verdict still reports a failure, using this note.
        res.Placed = true;
        res.VerifyNote = req.Verify
                             ? "ssh was not found next to sftp, so the md5 could not be checked"
                             : "the check is turned off";
    }
    // Runs before the md5s are compared, so the command does not depend on their being equal.
    // Without ssh a non-blank command gives a failed step.
    const auto postError = runPost(tctx, req, *ask, res);
    auto out = done({});
    // verdict needs Verified, which done has just set, and reads out.result because res has been
    // moved from. It is skipped when done already reported an error, so an interruption is not
    // overwritten.
    if (out.result && out.status) out.status = verdict(req, *out.result, postError);
    return out;
}

Outcome<TestResult> TestConnection(const CancelToken& ctx,
                                   const std::optional<openssh::Client>& client,
                                   const std::string& askpassExe, const LogFn& log,
                                   const openssh::Target& t) {
    if (!client || client->SSH.empty()) return {std::nullopt, failf("no ssh program was found")};
    auto ask = askpassEnv(askpassExe, t.Password, log);
    if (!ask) return {std::nullopt, fail(ask.error())};
    const Finally askCleanup(ask->cleanup);

    // With -v ssh writes the negotiated algorithms to standard error, which the loop below
    // searches.
    std::vector<std::string> args{"-v"};
    for (auto& a : client->SSHArgs("echo keyferry-ok", t)) args.push_back(std::move(a));
    const Step step = RunStepWith(ctx, "ssh test", client->SSH, args, ask->env, "", log);
    TestResult r;
    r.Steps = {step};
    r.OK = !step.Failed;
    const std::string output(trimSpace(step.Stdout + step.Stderr));
    for (const auto& line : split(output, '\n')) {
        const auto l = trimSpace(line);
        // Cuts off what stands before the mark: "debug1: kex: algorithm: x" is kept as "kex:
        // algorithm: x".
        const size_t at = l.find("kex: ");
        if (at == std::string_view::npos) continue;
        const std::string kex(trimSpace(l.substr(at)));
        if (kex.find("algorithm") != std::string::npos || kex.find("cipher") != std::string::npos)
            r.Negotiation.push_back(kex);
    }
    if (step.Failed) {
        r.Diagnosis = diagnoseFailure(*client, output, t, askpassExe, ask->marker);
        r.Note = passwordOutcome(ask->marker, t);
        // Copied first, because r is moved from before the second part of the returned pair is
        // evaluated.
        const std::string summary = r.Diagnosis->Summary;
        return {std::move(r), uploadFailed(summary)};
    }
    // Exit code 0 alone does not show that the command ran, for a server may run something else in
    // its place; only the echoed word does.
    if (step.Stdout.find("keyferry-ok") != std::string::npos) return {std::move(r), {}};
    r.OK = false;
    r.Diagnosis = client->Diagnose(output);
    return {std::move(r),
            uploadFailed("the connection worked but the test command did not answer")};
}

}  // namespace kf::transfer
