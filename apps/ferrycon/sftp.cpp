// ferrycon sftp: find the OpenSSH client, test the connection, or upload one
// file and check its md5 on the remote side.
#include <filesystem>
#include <ostream>

#include "base/files.h"
#include "base/process.h"
#include "ferrycon.h"
#include "openssh/openssh.h"
#include "transfer/interrupt.h"
#include "transfer/transfer.h"

namespace kf::ferrycon {
namespace {

// Parses the sftp flags, picks an OpenSSH client, then reports that client, tests a connection or
// uploads one file, and maps the outcome to an exit code. cmdSFTP steers: the parsed options
// become a Session with client, target, cancel token and log, which runTest or runUpload receives.
// Both store what they learn in one sftpReport, which a guard object turns into JSON for the
// envelope when cmdSFTP returns. The client is located before the report exists, so a failed
// search leaves no sftp report, and connection options are checked only once -find has had its
// chance to return.
struct sftpOptions {
    std::string local, host;
    int64_t port = 22;
    std::string user, password, passwordEnv, askpassExe, key, knownHosts;
    std::string remoteDir, remoteName, opensshDir;
    bool legacy = false, strictHost = false;
    std::string extra, postCommand;
    bool noVerify = false, find = false, test = false, json = false;
    Duration timeout{0};
};

// The flag set receives pointers into o and fills them during parse, so o has to stay in place
// until parse has run.
void addSFTPFlags(FlagSet& fs, sftpOptions& o) {
    fs.stringVar(&o.local, "local", "", "the file to upload (required unless -find is used)");
    fs.stringVar(&o.host, "host", "", "the remote machine (required)");
    fs.intVar(&o.port, "port", 22, "the ssh port");
    fs.stringVar(&o.user, "user", "", "the login name on the remote side");
    fs.stringVar(&o.password, "password", "",
                 "the password to log in with (visible in the process list: prefer -password-env)");
    fs.stringVar(&o.passwordEnv, "password-env", "",
                 "the name of an environment variable that holds the password (recommended)");
    fs.stringVar(&o.askpassExe, "askpass-exe", "",
                 "the program that answers the password prompt (default: this program)");
    fs.stringVar(&o.key, "key", "", "the private key to log in with");
    fs.stringVar(&o.knownHosts, "known-hosts", "", "the known_hosts file to use");
    fs.stringVar(&o.remoteDir, "remote-dir", "",
                 "the folder on the remote side (empty = the login folder; ~ and ~/dir work too)");
    fs.stringVar(&o.remoteName, "remote-name", "",
                 "the name the file gets (empty = the local name)");
    fs.stringVar(&o.opensshDir, "openssh-dir", "",
                 "the folder the OpenSSH programs live in; searched before every other place "
                 "(default: the one this Windows brings, else next to this program, else PATH; "
                 "before Windows 10 1809 next to this program comes first)");
    fs.boolVar(&o.legacy, "legacy", false,
               "also offer the old algorithms (for a pre-2015 server; only clients from 7.0 on "
               "understand this)");
    fs.boolVar(&o.strictHost, "strict-hostkey", false,
               "check the host key against the known_hosts file");
    fs.stringVar(&o.extra, "extra", "",
                 "extra -o options, space separated (e.g. \"KexAlgorithms=+ssh-dss\")");
    fs.stringVar(&o.postCommand, "then", "",
                 "a command to run on the remote side after the upload (e.g. \"chmod +x /tmp/f\")");
    fs.boolVar(&o.noVerify, "no-verify", false, "do not ask the remote side for the md5");
    fs.boolVar(&o.find, "find", false, "only report which OpenSSH would be used");
    fs.boolVar(&o.test, "test", false,
               "only test the connection and show the negotiated algorithms");
    fs.boolVar(&o.json, "json", false, "print one JSON report on stdout");
    fs.durationVar(&o.timeout, "timeout", std::chrono::minutes(2),
                   "how long the whole transfer may take (0 = no limit)");
}

// An empty list becomes "none", so the error text "Places that were tried: ..." still ends in a
// word.
std::string candidateList(const std::vector<openssh::Candidate>& candidates) {
    const auto lines = openssh::DescribeCandidates(candidates);
    return lines.empty() ? std::string("none") : join(lines, "; ");
}

Json stepReports(const std::vector<transfer::Step>& steps) {
    Json list = Json::array();
    for (const auto& s : steps) {
        Json j;
        j["name"] = s.Name;
        j["command"] = s.Command;
        j["exitCode"] = s.ExitCode;
        // The count is taken as nanoseconds and cut, not rounded: 1,999,999 gives 1, and anything
        // below a million gives 0.
        j["durationMillis"] = int64_t(s.Duration.count() / 1000000);
        if (const auto out = s.Output(); !out.empty()) j["output"] = out;
        // Written only when true, so a step without the key did not fail.
        if (s.Failed) j["failed"] = true;
        list.push_back(std::move(j));
    }
    return list;
}

Json diagnosisJson(const openssh::Diagnosis& d) {
    Json j;
    j["kind"] = d.Kind;
    j["summary"] = d.Summary;
    if (!d.Detail.empty()) j["detail"] = d.Detail;
    if (!d.Fix.empty()) j["fix"] = stringList(d.Fix);
    return j;
}

// Starts out empty and is filled bit by bit: first the client, then whatever the test or the
// upload brings back. A run that ends early leaves the remaining fields at these defaults.
struct sftpReport {
    std::string OpenSSH, OpenSSHDir, Version;
    bool Modern = false;
    std::string RemotePath;
    int64_t Bytes = 0;
    std::string LocalMD5, RemoteMD5;
    bool Verified = false;
    std::string Note;
    std::vector<std::string> Negotiation;
    std::vector<transfer::Step> Steps;
    std::optional<openssh::Diagnosis> Diagnosis;
    bool Replaced = false;
    std::string Incomplete;

    // The client's fields and "verified" are always written; the others appear only when they hold
    // something. A reader must take a missing key as empty, zero or false, and "verified": false
    // also stands in the report of a -find or -test run, where no md5 was compared.
    Json toJson() const {
        Json j;
        j["openSSH"] = OpenSSH;
        j["openSSHDir"] = OpenSSHDir;
        j["version"] = Version;
        j["modern"] = Modern;
        if (!RemotePath.empty()) j["remotePath"] = RemotePath;
        if (Bytes != 0) j["bytes"] = Bytes;
        if (!LocalMD5.empty()) j["localMD5"] = LocalMD5;
        if (!RemoteMD5.empty()) j["remoteMD5"] = RemoteMD5;
        j["verified"] = Verified;
        if (!Note.empty()) j["note"] = Note;
        if (!Negotiation.empty()) j["negotiation"] = stringList(Negotiation);
        if (!Steps.empty()) j["steps"] = stepReports(Steps);
        if (Diagnosis) j["diagnosis"] = diagnosisJson(*Diagnosis);
        if (Replaced) j["replaced"] = true;
        if (!Incomplete.empty()) j["incomplete"] = Incomplete;
        return j;
    }
};

// Puts the report into the envelope however the command ends.
class ReportGuard {
  public:
    // Keeps references only, so both the envelope and the report must outlive the guard.
    ReportGuard(envelope& env, const sftpReport& r) : env_(env), r_(r) {}
    ReportGuard(const ReportGuard&) = delete;
    ReportGuard& operator=(const ReportGuard&) = delete;
    // The report is converted here and not in the constructor, so everything stored in it up to
    // the return is included.
    ~ReportGuard() { env_.SFTP = r_.toJson(); }

  private:
    envelope& env_;
    const sftpReport& r_;
};

// Never returns an empty text: an unknown program path, or one without a parent folder, gives the
// current folder ".".
std::string programFolder() {
    const std::string exe = executablePath();
    if (exe.empty()) return ".";
    const std::string dir = pathText(u8path(exe).parent_path());
    return dir.empty() ? std::string(".") : dir;
}

// Splits at runs of whitespace without producing empty fields: "A=1  B=2 " gives "A=1" and "B=2".
// Quotes have no special meaning, so a quoted value with a space in it becomes two fields.
std::vector<std::string> splitFields(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!cur.empty()) out.push_back(std::move(cur));
            // placeholder
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // The last field usually has no whitespace behind it, so the loop has not stored it yet.
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// What the test and the upload share: the client, the target, the log.
struct Session {
    // A reference into the result of the search in cmdSFTP, which must live as long as the
    // session.
    const openssh::Client& client;
    openssh::Target target;
    std::string askpassExe;
    CancelToken ctx;
    // Left empty with -json, so no progress lines are written then.
    transfer::LogFn log;
};

// The exit code of a run that a signal or a closed console ended.
int stopCode(transfer::StopKind kind) {
    // 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal number 2.
    return kind == transfer::StopKind::Interrupt ? 130 : ExitTool;
}

CommandResult runTest(envelope& env, sftpReport& rep, const Session& s, bool json,
                      const transfer::InterruptGuard& guard, Io io) {
    auto t = transfer::TestConnection(s.ctx, s.client, s.askpassExe, s.log, s.target);
    // A failed test can still bring a result, so it is copied before the status is looked at; the
    // report then shows the steps and the diagnosis of the failure too.
    if (t.result) {
        rep.Negotiation = t.result->Negotiation;
        rep.Note = t.result->Note;
        rep.Steps = t.result->Steps;
        rep.Diagnosis = t.result->Diagnosis;
    }
    if (!t.status) {
        if (!json && t.result && t.result->Diagnosis)
            io.out << t.result->Diagnosis->Report() << "\n";
        // A recorded stop takes precedence over the error of the test, so a run the user broke off
        // is reported as interrupted and not as a connection problem.
        if (guard.stopped() != transfer::StopKind::None)
            return failed(stopCode(guard.stopped()),
                          wrapf(transfer::ErrInterrupted, "{}: the connection test was stopped",
                                transfer::ErrInterrupted));
        return failed(ExitTool, t.status.error());
    }
    if (!json) {
        for (const auto& line : t.result->Negotiation) io.out << "negotiated  : " << line << "\n";
        if (!t.result->Note.empty()) io.out << "password   : " << t.result->Note << "\n";
        io.out << "the connection works.\n";
    }
    env.Messages.push_back("the connection works");
    return ok();
}

// Also runs for uploads that failed, so the lines for the remote md5, the command output, the
// incomplete file and the diagnosis appear only when there is something to show.
void printUpload(const transfer::Result& r, Io io) {
    io.out << "remote file : " << r.RemotePath << "\n";
    io.out << "local md5   : " << r.LocalMD5 << "\n";
    if (!r.RemoteMD5.empty()) io.out << "remote md5  : " << r.RemoteMD5 << "\n";
    io.out << "result      : " << r.Summary() << "\n";
    const std::string said(trimSpace(r.PostOutput));
    if (!said.empty()) {
        // Each line break is followed by 14 spaces, the width of "remote said : ", so the output
        // "a\nb" shows b directly below a.
        std::string aligned;
        for (char c : said)
            aligned += c == '\n' ? std::string("\n") + std::string(14, ' ') : std::string(1, c);
        io.out << "remote said : " << aligned << "\n";
    }
    if (!r.Incomplete.empty())
        io.out << "incomplete  : " << r.Incomplete
               << " may be left on the remote side; it is not the whole file\n";
    if (r.Diagnosis) io.out << r.Diagnosis->Report() << "\n";
}

CommandResult runUpload(envelope& env, sftpReport& rep, const Session& s, const sftpOptions& o,
                        const transfer::InterruptGuard& guard, Io io) {
    transfer::Request req;
    req.Client = s.client;
    req.Target = s.target;
    req.Local = o.local;
    req.RemoteDir = o.remoteDir;
    req.RemoteName = o.remoteName;
    req.PostCommand = o.postCommand;
    req.Verify = !o.noVerify;
    req.AskpassExe = s.askpassExe;
    req.Timeout = o.timeout;
    // A -timeout of 0 means no limit, which is passed on as a flag of its own beside the zero
    // duration.
    req.NoTimeLimit = o.timeout.count() == 0;
    req.Log = s.log;
    auto up = transfer::Upload(s.ctx, req);
    // As in the test, a result may accompany a failed status. Copying it first keeps the md5
    // values, the steps and the name of an incomplete file in the report of a failed upload.
    if (up.result) {
        const transfer::Result& r = *up.result;
        for (const auto& n : r.Notes) env.Messages.push_back(n);
        rep.RemotePath = r.RemotePath;
        rep.LocalMD5 = r.LocalMD5;
        rep.RemoteMD5 = r.RemoteMD5;
        rep.Verified = r.Verified;
        rep.Note = r.VerifyNote;
        rep.Bytes = r.LocalBytes;
        rep.Steps = r.Steps;
        rep.Diagnosis = r.Diagnosis;
        rep.Replaced = r.Replaced;
        rep.Incomplete = r.Incomplete;
        if (!o.json) printUpload(r, io);
    }
    if (!up.status) {
        const Error& e = up.status.error();
        // Asked before the other errors, so an interrupted upload ends with the stop code even if
        // its result would also count as a mismatch below. Without a result, the text says that no
        // complete file was written.
        if (is(e, transfer::ErrInterrupted)) {
            if (!o.json)
                io.out << "stopped     : the upload was interrupted; "
                       << (up.result && up.result->Placed ? "the file is on the remote side"
                                                          : "no complete file was written")
                       << "\n";
            return failed(stopCode(guard.stopped()), e);
        }
        const auto& r = up.result;
        // A remote md5 that is present but not verified counts as a mismatch. An empty one means
        // there was nothing to compare, so such a failure goes on to ExitTool unless its error is
        // one of the two named below.
        const bool mismatch = r && !r->Verified && !r->RemoteMD5.empty();
        if (mismatch || is(e, transfer::ErrRemoteFolder) || is(e, transfer::ErrPostCommand)) {
            // These cases are findings and not tool failures: the error goes into the envelope,
            // and the command returns normally with ExitFindings.
            env.addError(e.message());
            return ok(ExitFindings);
        }
        return failed(ExitTool, e);
    }
    env.Messages.push_back(up.result->Summary());
    return ok();
}

// The client in the report, and a warning for one too old to enable an old
// server's algorithms.
void describeClient(envelope& env, sftpReport& rep, const openssh::Client& client, bool json,
                    Io io) {
    rep.OpenSSH = client.Describe();
    rep.OpenSSHDir = client.Dir;
    rep.Version = client.Version;
    rep.Modern = client.Modern();
    if (!json) io.out << "OpenSSH     : " << rep.OpenSSH << "\n";
    // This runs before -find returns, so -find shows the warning for an old client too.
    if (!client.Old()) return;
    const std::string msg = fmt::format(
        "{} is older than the option names, so an old server's algorithms cannot be enabled "
        "from this side; the server has to offer them, or use a newer client",
        client.Version);
    // Stored in both modes, so the warning also reaches a reader of the JSON report.
    env.Messages.push_back(msg);
    if (!json) io.out << "warning     : " << msg << "\n";
}

// The options of a connection, checked before any client runs; the
// password comes from -password or the variable -password-env names.
Expected<std::string> checkConnection(FlagSet& fs, const sftpOptions& o) {
    // Prints the flag list and hands the error through unchanged. It wraps the errors about a
    // missing or out-of-range option; the refusals of single names further down do without the
    // list.
    const auto usage = [&fs](Error e) {
        fs.printDefaults();
        return e;
    };
    if (trimSpace(o.host).empty()) return fail(usage(Error("missing -host")));
    std::string password = o.password;
    // When both password flags are given, the variable wins. An unset or empty variable is an
    // error, so the run does not quietly go on with -password or with no password.
    if (fs.isSet("password-env")) {
        password = getEnv(o.passwordEnv).value_or("");
        if (password.empty())
            return fail(usage(errorf("the environment variable {} is empty", o.passwordEnv)));
    }
    if (o.port < 1 || o.port > 65535)
        return fail(usage(errorf("-port {} is not a port: use 1 to 65535", o.port)));
    if (o.timeout.count() < 0)
        return fail(
            usage(errorf("-timeout {} is negative: use 0 for no limit", durationText(o.timeout))));
    // An empty reason means the value can be carried. A missing -local is not reported here,
    // because -test works without one; cmdSFTP asks for it later.
    for (const auto& [flag, value] : {std::pair<const char*, const std::string&>{"local", o.local},
                                      {"remote-dir", o.remoteDir},
                                      {"remote-name", o.remoteName}}) {
        if (const auto why = transfer::batchProblem(value); !why.empty())
            return failf("-{} {} holds {}, which the client programs cannot carry", flag,
                         quote(value), why);
    }
    // Compared after trimming, so " .. " is refused as well. An empty name passes, since it means
    // that the local name is kept.
    if (const auto name = trimSpace(o.remoteName); name == "." || name == "..")
        return failf("-remote-name {} is not a file name", quote(std::string(name)));
    return password;
}

// Copies the options without checking them, so checkConnection has to run first; it also supplies
// the password, which may come from the environment.
openssh::Target targetOf(const sftpOptions& o, const std::string& password) {
    openssh::Target t;
    t.Host = o.host;
    t.Port = o.port;
    t.User = o.user;
    t.KeyFile = o.key;
    t.Password = password;
    t.KnownHosts = o.knownHosts;
    t.StrictHostKey = o.strictHost;
    t.LegacyAlgorithms = o.legacy;
    t.ExtraOptions = splitFields(o.extra);
    // Without -key ssh may use the agent and its default keys.
    t.IdentityOnly = !o.key.empty();
    return t;
}

}  // namespace

CommandResult cmdSFTP(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("sftp", io.err);
    sftpOptions o;
    addSFTPFlags(fs, o);
    fs.refuseArguments();
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    // Set only after a successful parse, so a usage error from the flags leaves the envelope's
    // output mode as it was.
    env.JSON = o.json;

    const std::string around = o.opensshDir.empty() ? programFolder() : o.opensshDir;
    // The second argument tells whether the folder was named by the user or is merely the
    // program's own; the help of -openssh-dir promises that a named folder is searched before
    // every other place.
    auto located = openssh::Locate(around, !o.opensshDir.empty());
    if (!located.client)
        return failed(ExitTool, errorf("{}. Places that were tried: {}", located.client.error(),
                                       candidateList(located.candidates)));
    // Refers into located, which therefore has to stay alive until the run is over.
    const openssh::Client& client = *located.client;
    sftpReport rep;
    // Declared after rep so that it is destroyed first, while rep is still valid. Every return
    // from here on, failures included, leaves a report in the envelope.
    const ReportGuard guard(env, rep);
    describeClient(env, rep, client, o.json, io);
    // Returns before the connection options are checked, so -find needs neither -host nor a
    // password.
    if (o.find) {
        if (!o.json)
            for (const auto& line : openssh::DescribeCandidates(located.candidates))
                io.out << "  " << line << "\n";
        return ok();
    }
    auto password = checkConnection(fs, o);
    if (!password) return failed(ExitUsage, password.error());

    // -timeout 0: no limit of our own; the user stops the run.
    const CancelToken root;
    // The session's token descends from root and runs 30 seconds longer than -timeout: the default
    // of 2 minutes gives 150 seconds. That leaves the upload's own limit of 120 seconds room to
    // end the run first. The test is handed no timeout of its own, only this token.
    Session s{client, targetOf(o, *password),
              o.askpassExe.empty() ? executablePath() : o.askpassExe,
              o.timeout.count() == 0 ? root.child()
                                     : root.withTimeout(o.timeout + std::chrono::seconds(30)),
              nullptr};
    // Progress goes to standard error, which keeps standard output for the results.
    if (!o.json)
        s.log = [&io](const std::string& line) { io.err << "  " << line << "\n" << std::flush; };
    // Tied to root, the parent of the session's token, so a stop reaches the running client
    // through it. It must stay alive during the run, because runTest and runUpload ask it how the
    // run was stopped.
    const transfer::InterruptGuard stops(root);

    // Comes before the check of -local, which a connection test does not need.
    if (o.test) return runTest(env, rep, s, o.json, stops, io);
    if (trimSpace(o.local).empty()) {
        fs.printDefaults();
        return failed(ExitUsage, Error("missing -local"));
    }
    return runUpload(env, rep, s, o, stops, io);
}

}  // namespace kf::ferrycon
