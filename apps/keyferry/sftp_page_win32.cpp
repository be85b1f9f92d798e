// The SFTP page: its widgets, its fields in the settings, and finding the
// OpenSSH client.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stop_token>

#include "app.h"
#include "base/files.h"
#include "base/process.h"
#include "base/sys.h"
#include "base/text.h"
#include "sftp.h"
#include "sftp_page.h"
#include "transfer/transfer.h"

namespace kf::keyferry {

// Builds the SFTP page, keeps its fields in step with the settings, finds the OpenSSH client and
// runs connection tests and uploads. onTest() and onUpload() check the input on the user-interface
// thread, copy what the task needs and hand it to worker_. The worker touches no widgets: its
// result goes through App::post to testDone() or uploadDone(). running_ admits one transfer at a
// time, while client_ caches the last successful search until forgetClient(). widgets() must have
// run before the other methods use the fields.
ui::Item SftpPage::widgets() {
    using namespace ui;
    return vbox(
        {10, 10, 10, 8}, 8,
        {
            label("Sends the file over the network and checks the md5 there."),
            fileRow(&fileEdit_, &browseButton_, [this] { onBrowse(); }),
            hbox({}, 6,
                 {
                     label("Host:"),
                     lineEdit(&hostEdit_).cue("192.168.1.20").minWidth(150).stretch(1),
                     label("Port:"),
                     numberEdit(1, 65535, &portEdit_).minWidth(80),
                     label("User:"),
                     lineEdit(&userEdit_).cue("the login").minWidth(110).stretch(0),
                     label("Password:"),
                     lineEdit(&passEdit_)
                         .password()
                         .cue("a key goes in More settings")
                         .minWidth(130)
                         .stretch(0),
                     checkBox("Show", &showPassCheck_).onChange([this] { onShowPassword(); }),
                     hspacer().stretch(0),
                 }),
            hbox({}, 8,
                 {
                     button(
                         "Upload over SFTP", [this] { onUpload(); }, &uploadButton_)
                         .minWidth(140),
                     button(
                         "Test connection", [this] { onTest(); }, &testButton_)
                         .minWidth(130),
                     button(
                         "Stop", [this] { onStop(); }, &stopButton_)
                         .minWidth(80)
                         .disabled(),
                     button(
                         "More settings...", [this] { showMore(); }, &moreButton_)
                         .minWidth(130),
                     hspacer(),
                     button(
                         "Help", [this] { app_.onSFTPHelp(); }, &helpButton_)
                         .minWidth(80),
                 }),
            label("not searched yet", &opensshLabel_),
            label("Fill in the host and the login, then test the connection.", &infoLabel_),
        });
}

void SftpPage::applySettings() {
    const Settings& settings = app_.settings;
    hostEdit_->setText(settings.SFTPHost);
    portEdit_->setValue(settings.SFTPPort);
    userEdit_->setText(settings.SFTPUser);
    fileEdit_->setText(settings.SFTPFile);
    // The password is not part of the settings, so the field starts empty, and hidden whatever it
    // showed before.
    passEdit_->setText("");
    passEdit_->setPasswordMode(true);
}

// Copies the page's own fields only; the key, the remote folder and the options belong to the
// settings dialog. The password is left out on purpose, in keeping with the dialog's promise that
// it is never stored.
void SftpPage::saveSettings() {
    Settings& settings = app_.settings;
    settings.SFTPHost = std::string(trimSpace(hostEdit_->text()));
    settings.SFTPPort = portEdit_->value();
    settings.SFTPUser = std::string(trimSpace(userEdit_->text()));
    settings.SFTPFile = std::string(trimSpace(fileEdit_->text()));
    app_.saveSettingsLogged();
}

// Only a successful search is cached. While no client is found, each call searches again and
// repeats the log lines, so programs copied into place later are picked up without a restart. The
// search blocks the caller.
std::optional<openssh::Client> SftpPage::client() {
    if (!client_) client_ = applyLocated(probe(app_.settings.OpenSSHDir));
    return client_;
}

void SftpPage::forgetClient() {
    client_.reset();
}

void SftpPage::setFile(const std::string& path) {
    fileEdit_->setText(path);
    // Set before saveSettings() so that the folder is written in the same go. The field has to be
    // filled first as well, because saveSettings() reads the path back from it.
    app_.settings.LastDir = pathText(u8path(path).parent_path());
    saveSettings();
}

// Uses no page state, which is why the worker may call it as well as the dialog. It reports what
// it found and leaves showing or keeping it to the caller.
openssh::Located SftpPage::probe(const std::string& folder) {
    std::string dir(trimSpace(folder));
    // Taken before dir is replaced by the program's folder; afterwards a default could no longer
    // be told from a folder the user chose.
    const bool chosen = !dir.empty();
    if (dir.empty()) {
        dir = programDir();
    } else {
        std::error_code ec;
        const std::string inner = joinPath(dir, "sftp.exe");
        // A folder can itself be named sftp.exe. If C:\tools\sftp.exe is a directory, the search
        // moves into it; if it is a file, C:\tools stays. With ec a failed check counts as "not a
        // directory" instead of throwing.
        if (std::filesystem::is_directory(u8path(inner), ec)) dir = inner;
    }
    return openssh::LocateWith(dir, openssh::HostOS(), chosen);
}

void SftpPage::locateInBackground() {
    app_.setLabel(opensshLabel_, "Looking for OpenSSH...");
    // The folder is copied here, on the user-interface thread, so the worker does not read
    // settings that may change meanwhile.
    worker_.run([this, folder = app_.settings.OpenSSHDir](std::stop_token) {
        openssh::Located found = probe(folder);
        app_.post([this, folder, found = std::move(found)] {
            // Drops a late result. If the search began with an empty folder and the user has since
            // saved D:\ssh, the folders differ and the old answer is ignored; a client already
            // found by client() wins too.
            if (client_ || folder != app_.settings.OpenSSHDir) return;
            client_ = applyLocated(found);
        });
    });
}

// Must run on the user-interface thread, since it changes labels and buttons. It does not store
// the client: both callers assign the returned copy to client_. A missing ssh-keygen or an old
// version only adds log lines, and uploading stays possible.
std::optional<openssh::Client> SftpPage::applyLocated(const openssh::Located& found) {
    const openssh::OSInfo os = openssh::HostOS();
    if (!found.client) {
        for (const auto& line : openssh::DescribeCandidates(found.candidates))
            app_.logLine("  " + line);
        app_.setLabel(opensshLabel_, "No OpenSSH was found.");
        app_.setLabel(infoLabel_,
                      "Put scp.exe, sftp.exe and ssh.exe next to keyferry.exe, or choose their "
                      "folder in More settings... The log lists the places tried.");
        app_.logf(
            "No OpenSSH was found on {}. Put scp.exe, sftp.exe and ssh.exe next to keyferry.exe "
            "(OpenSSH\\bin), or point at another copy in More settings.",
            hostDescription(os));
        uploadButton_->setEnabled(false);
        testButton_->setEnabled(false);
        return std::nullopt;
    }
    const openssh::Client& c = *found.client;
    app_.setLabel(opensshLabel_, c.Short() + " on " + os.Name);
    uploadButton_->setEnabled(true);
    testButton_->setEnabled(true);
    if (c.Keygen.empty())
        app_.logLine(
            "This OpenSSH has no ssh-keygen.exe, so a key cannot be generated here. Copy an "
            "existing key, or use the ssh-keygen from a current OpenSSH "
            "(C:\\Windows\\System32\\OpenSSH).");
    if (c.Old()) {
        app_.logLine(
            c.Version +
            " is old: it cannot be told to use algorithms that a current sshd disables, so an "
            "upload may fail with \"no matching ... algorithm\".");
        app_.logLine(
            "If that happens the tool prints the lines the remote sshd needs, or use a current "
            "OpenSSH as the client.");
    }
    app_.logf("OpenSSH: {} on {}", c.Describe(), hostDescription(os));
    return c;
}

void SftpPage::onShowPassword() {
    passEdit_->setPasswordMode(!showPassCheck_->checked());
    passEdit_->repaint();
}

void SftpPage::onBrowse() {
    if (auto path = app_.pickFile("Select the file to upload", "", "")) {
        fileEdit_->setText(*path);
        // Remembered in memory only; the folder reaches the disk with the next save, for example
        // when the upload starts.
        app_.settings.LastDir = pathText(u8path(*path).parent_path());
    }
}

// Combines the page's fields with the settings made in the dialog. An empty host is the one thing
// refused here; an empty user or key is passed on as it is.
Expected<openssh::Target> SftpPage::target() {
    const std::string host(trimSpace(hostEdit_->text()));
    if (host.empty()) return failf("no host given");
    const Settings& settings = app_.settings;
    openssh::Target t;
    t.Host = host;
    t.Port = portEdit_->value();
    t.User = std::string(trimSpace(userEdit_->text()));
    t.KeyFile = std::string(trimSpace(settings.SFTPKey));
    // Not trimmed, unlike the other fields: a space can be part of a password.
    t.Password = passEdit_->text();
    t.KnownHosts = joinPath(programDir(), "known_hosts");
    t.StrictHostKey = settings.SFTPVerifyHostKey;
    t.LegacyAlgorithms = settings.SFTPLegacy;
    // Several spaces in a row give empty pieces, which are skipped: "A=1", two spaces and "B=2"
    // become two options. An option whose value contains a space would be cut in two.
    for (const auto& w : split(settings.SFTPExtra, ' '))
        if (!trimSpace(w).empty()) t.ExtraOptions.push_back(std::string(trimSpace(w)));
    t.IdentityOnly = true;
    return t;
}

void SftpPage::setRunning(bool on) {
    running_ = on;
    uploadButton_->setEnabled(!on);
    testButton_->setEnabled(!on);
    browseButton_->setEnabled(!on);
    stopButton_->setEnabled(on);
}

void SftpPage::onStop() {
    // running_ is not cleared here. The buttons change back when the task has ended and its posted
    // result calls setRunning(false), so no second transfer can start in between.
    if (!running_) return;
    worker_.stop();
    app_.status("Stopping the transfer...");
}

void SftpPage::onTest() {
    if (running_) return;
    auto c = client();
    if (!c) return;
    auto t = target();
    if (!t) {
        app_.showError("Cannot test", t.error());
        return;
    }
    app_.setLabel(infoLabel_, "Testing the connection...");
    setRunning(true);
    // The task gets its own copies, so edits on the page do not reach it.
    worker_.run([this, c = *c, target = *t](std::stop_token stop) {
        // Allows 15 seconds on top of the client's own timeout, so the client can give up first
        // and report its reason before the whole test is cancelled.
        const CancelToken ctx = CancelToken().withTimeout(c.Timeout() + std::chrono::seconds(15));
        // Passes the worker's stop request on to the transfer. The lambda's copy of the token
        // cancels the same operation, and a stop requested before this line still counts, because
        // the callback then runs at once.
        std::stop_callback cancel(stop, [ctx] { ctx.cancel(); });
        auto out = transfer::TestConnection(
            ctx, c, executablePath(), [this](const std::string& l) { app_.logLine(l); }, target);
        // The result is moved into the posted function because the worker's locals are gone when
        // it runs. The target goes along so that the message describes the connection tested, not
        // later edits.
        app_.post([this, out = std::move(out), target] {
            setRunning(false);
            testDone(out, target);
        });
    });
}

void SftpPage::testDone(const transfer::Outcome<transfer::TestResult>& out,
                        const openssh::Target& target) {
    if (!out.status) {
        // A failed test may still carry a result, whose note and diagnosis explain the failure;
        // one that ended early may have none.
        if (out.result) {
            if (!out.result->Note.empty()) app_.logf("note: {}", out.result->Note);
            if (out.result->Diagnosis) app_.logLine(out.result->Diagnosis->Report());
        }
        app_.setLabel(infoLabel_, "The connection test failed: " + shortError(out.status.error()));
        app_.status("SFTP test failed.");
        return;
    }
    if (out.result)
        for (const auto& line : out.result->Negotiation) app_.logf("negotiated: {}", line);
    app_.logf("The connection works{}.", keyNote(target));
    app_.setLabel(infoLabel_, "The connection works.");
    app_.status("The connection works.");
}

void SftpPage::onUpload() {
    if (running_) return;
    auto client = this->client();
    if (!client) return;
    const std::string local(trimSpace(fileEdit_->text()));
    if (local.empty()) {
        app_.showError("Nothing to upload",
                       Error("choose a file on this page, or drop one onto the window"));
        return;
    }
    auto t = target();
    if (!t) {
        app_.showError("Nothing was uploaded", t.error());
        return;
    }
    std::error_code ec;
    // The error_code form does not throw on a bad path. Whatever exists and is not a folder is
    // accepted, so a typing mistake shows up before any connection is made.
    const auto st = std::filesystem::status(u8path(local), ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
        app_.showError("Nothing was uploaded", errorf("{} is not a file", local));
        return;
    }
    // Comes after all the checks, so a refused upload leaves the settings alone. From here on the
    // task is certain to start, and its posted result undoes setRunning(true).
    saveSettings();
    setRunning(true);
    const Settings& settings = app_.settings;

    transfer::Request req;
    req.Client = *client;
    req.Target = *t;
    req.Local = local;
    req.RemoteDir = std::string(trimSpace(settings.SFTPRemoteDir));
    req.RemoteName = std::string(trimSpace(settings.SFTPRemoteName));
    req.Verify = true;
    req.AskpassExe = executablePath();
    req.Timeout = std::chrono::seconds(600);
    req.Log = [this](const std::string& l) { app_.logLine(l); };

    app_.logLine("--- SFTP upload ---");
    app_.logf("using      : {}", client->Describe());
    app_.logf("sending    : {} -> {}", local,
              shownRemotePath(local, req.RemoteDir, req.RemoteName));

    worker_.run([this, req = std::move(req)](std::stop_token stop) mutable {
        // No limit is set on this token: it serves the Stop button, while the 600 seconds, ten
        // minutes, travel in req.Timeout.
        const CancelToken ctx = CancelToken().child();
        std::stop_callback cancel(stop, [ctx] { ctx.cancel(); });
        // Copied before req is moved into Upload(), after which its fields can no longer be relied
        // on.
        const std::string local = req.Local;
        auto out = transfer::Upload(ctx, std::move(req));
        app_.post([this, out = std::move(out), local] {
            setRunning(false);
            uploadDone(out, local);
        });
    });
}

void SftpPage::uploadDone(const transfer::Outcome<transfer::Result>& out,
                          const std::string& local) {
    // Runs for failures too whenever there is a result, so the local md5 and the summary are also
    // shown for a mismatch.
    if (out.result) {
        app_.showMD5(1, out.result->LocalMD5);
        app_.setLabel(infoLabel_, out.result->Summary());
        for (const auto& n : out.result->Notes) app_.logf("note: {}", n);
    }
    const std::string summary = out.result ? out.result->Summary() : std::string();
    if (out.status) {
        app_.logLine(summary);
        app_.logf("The remote file is {}; it has the same content as {}.", out.result->RemotePath,
                  local);
        app_.status("Uploaded and verified.");
        return;
    }
    const Error& err = out.status.error();
    // A mismatch is handled apart from other failures because the file did arrive. Its summary is
    // the useful text here, and the hints about incomplete files or a diagnosis do not apply.
    if (is(err, transfer::ErrMismatch)) {
        app_.logf("FAILED: {}", summary);
        app_.status("Uploaded, but the md5 differs.");
        app_.showError("The upload does not match", Error(summary));
        return;
    }
    app_.logf("FAILED: {}", err.message());
    // A broken transfer can leave part of the file behind; naming it keeps the user from taking it
    // for the complete upload.
    if (out.result && !out.result->Incomplete.empty())
        app_.logf("incomplete : {} may be left on the remote side; it is not the whole file.",
                  out.result->Incomplete);
    if (out.result && out.result->Diagnosis) app_.logLine(out.result->Diagnosis->Report());
    app_.status("The upload failed - see the log.");
    app_.showError("The upload failed", err);
}

void SftpPage::showInfo(const std::string& text) {
    app_.setLabel(infoLabel_, text);
}

}  // namespace kf::keyferry
