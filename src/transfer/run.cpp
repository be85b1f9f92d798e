#include <filesystem>

#include "base/bytes.h"
#include "base/files.h"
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
    Diagnosis d = c.Diagnose(output);
    if (t.UsesPassword()) {
        auto fix = passwordFixes(askpassExe, !marker.empty() && fileExists(marker));
        fix.insert(fix.end(), d.Fix.begin(), d.Fix.end());
        d.Fix = std::move(fix);
    }
    return d;
}

struct LocalFile {
    std::string md5;
    int64_t bytes = 0;
};

Expected<LocalFile> readLocal(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(u8path(path), ec);
    if (ec || !std::filesystem::exists(st)) {
        const Error cause(ec ? ec.message() : std::string("no such file or directory"));
        return fail(wrapf(cause, "cannot read {}: {}", path, cause));
    }
    if (std::filesystem::is_directory(st)) return failf("{} is a folder, not a file", path);
    const auto size = std::filesystem::file_size(u8path(path), ec);
    auto data = readFile(path);
    if (!data) return fail(wrapf(data.error(), "cannot read {}: {}", path, data.error()));
    return LocalFile{md5Hex(*data), ec ? int64_t(data->size()) : int64_t(size)};
}

}  // namespace

Outcome<Result> Upload(const CancelToken& ctx, Request req) {
    if (!req.Client) return {std::nullopt, failf("no OpenSSH was found")};
    const Client& c = *req.Client;
    if (c.SCP.empty() && c.SFTP.empty())
        return {std::nullopt,
                failf("this OpenSSH installation has neither scp nor sftp in {}", c.Dir)};
    auto local = readLocal(req.Local);
    if (!local) return {std::nullopt, fail(local.error())};

    const auto start = std::chrono::steady_clock::now();
    const auto safe = openssh::SafeRemoteName(req.remoteName());
    std::string dir(trimSpace(req.RemoteDir));
    if (dir.empty()) dir = openssh::DefaultRemoteDir(req.Target.User);
    Result res;
    res.LocalMD5 = local->md5;
    res.LocalBytes = local->bytes;
    res.RemotePath = RemotePath(dir, safe.name);
    if (!safe.unchanged && req.Log)
        req.Log("the name on the remote side: " + safe.name +
                " (characters no command line can carry were replaced)");

    const CancelToken tctx = ctx.withTimeout(req.timeout());
    auto ask = askpassEnv(req.AskpassExe, req.Target.Password, req.Log);
    if (!ask) return {res, fail(ask.error())};
    const Finally askCleanup(ask->cleanup);
    auto cmd = req.uploadCommand(res.RemotePath);
    if (!cmd) return {res, fail(cmd.error())};
    const Finally cmdCleanup(cmd->cleanup);

    Step up = RunStepWith(tctx, "upload", cmd->program, cmd->args, ask->env, "", req.Log);
    res.Steps.push_back(up);
    if (auto note = passwordOutcome(ask->marker, req.Target); !note.empty()) {
        res.Notes.push_back(note);
        if (req.Log) req.Log("password: " + note);
    }
    if (up.Failed) {
        res.Diagnosis = diagnoseFailure(c, up.Output(), req.Target, req.AskpassExe, ask->marker);
        res.Duration = std::chrono::steady_clock::now() - start;
        const std::string summary = res.Diagnosis->Summary;
        return {std::move(res), uploadFailed(summary)};
    }

    if (!req.Verify) {
        res.VerifyNote = "the check is turned off";
    } else if (!c.SSH.empty()) {
        const RemoteMD5 r = verifyRemote(tctx, res, ask->env, req);
        res.RemoteMD5 = r.md5;
        res.VerifyNote = r.note;
        res.Verified = !r.md5.empty() && equalFold(r.md5, res.LocalMD5);
    } else {
        res.VerifyNote = "ssh was not found next to sftp, so the md5 could not be checked";
    }

    if (!trimSpace(req.PostCommand).empty()) {
        Step post = RunStepWith(tctx, "remote command", c.SSH,
                                c.SSHArgs(req.PostCommand, req.Target), ask->env, "", req.Log);
        res.Steps.push_back(post);
        res.PostOutput = post.Output();
        if (post.Failed) res.Diagnosis = c.Diagnose(post.Output());
    }

    res.Duration = std::chrono::steady_clock::now() - start;
    if (!req.Verify || res.Verified) return {std::move(res), {}};
    if (!res.RemoteMD5.empty()) {
        auto err =
            wrapf(ErrMismatch, "{}: local {}, remote {}", ErrMismatch, res.LocalMD5, res.RemoteMD5);
        return {std::move(res), fail(err)};
    }
    auto err = errorf("the file was uploaded but not checked: {}", res.VerifyNote);
    return {std::move(res), fail(err)};
}

Outcome<TestResult> TestConnection(const CancelToken& ctx,
                                   const std::optional<openssh::Client>& client,
                                   const std::string& askpassExe, const LogFn& log,
                                   const openssh::Target& t) {
    if (!client || client->SSH.empty()) return {std::nullopt, failf("no ssh program was found")};
    auto ask = askpassEnv(askpassExe, t.Password, log);
    if (!ask) return {std::nullopt, fail(ask.error())};
    const Finally askCleanup(ask->cleanup);

    std::vector<std::string> args{"-v"};
    for (auto& a : client->SSHArgs("echo keyferry-ok", t)) args.push_back(std::move(a));
    const Step step = RunStepWith(ctx, "ssh test", client->SSH, args, ask->env, "", log);
    TestResult r;
    r.Steps = {step};
    r.OK = !step.Failed;
    const std::string output(trimSpace(step.Stdout + step.Stderr));
    for (const auto& line : split(output, '\n')) {
        const auto l = trimSpace(line);
        const size_t at = l.find("kex: ");
        if (at == std::string_view::npos) continue;
        const std::string kex(trimSpace(l.substr(at)));
        if (kex.find("algorithm") != std::string::npos || kex.find("cipher") != std::string::npos)
            r.Negotiation.push_back(kex);
    }
    if (step.Failed) {
        r.Diagnosis = diagnoseFailure(*client, output, t, askpassExe, ask->marker);
        r.Note = passwordOutcome(ask->marker, t);
        const std::string summary = r.Diagnosis->Summary;
        return {std::move(r), uploadFailed(summary)};
    }
    if (step.Stdout.find("keyferry-ok") != std::string::npos) return {std::move(r), {}};
    r.OK = false;
    r.Diagnosis = client->Diagnose(output);
    return {std::move(r),
            uploadFailed("the connection worked but the test command did not answer")};
}

}  // namespace kf::transfer
