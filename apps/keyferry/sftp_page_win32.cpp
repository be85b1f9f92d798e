// The SFTP page: its widgets, its fields in the settings, and finding the
// OpenSSH client.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app.h"
#include "base/files.h"
#include "base/process.h"
#include "base/sys.h"
#include "base/text.h"
#include "sftp.h"
#include "transfer/transfer.h"

namespace kf::keyferry {

ui::Item App::sftpWidgets() {
    using namespace ui;
    return vbox(
        {10, 10, 10, 8}, 8,
        {
            label("Sends the file over the network and checks the md5 there."),
            hbox({}, 6,
                 {
                     label("File:"),
                     lineEdit(&sftpFileEdit)
                         .cue("choose a file, or drop one onto this window")
                         .minWidth(320)
                         .stretch(1),
                     button(
                         "Browse...", [this] { onBrowseSFTPFile(); }, &sftpBrowseButton)
                         .minWidth(90),
                 }),
            hbox({}, 6,
                 {
                     label("Host:"),
                     lineEdit(&hostEdit).cue("192.168.1.20").minWidth(150).stretch(1),
                     label("Port:"),
                     numberEdit(1, 65535, &portEdit).minWidth(80),
                     label("User:"),
                     lineEdit(&userEdit).cue("the login").minWidth(110).stretch(0),
                     label("Password:"),
                     lineEdit(&passEdit)
                         .password()
                         .cue("a key goes in More settings")
                         .minWidth(130)
                         .stretch(0),
                     checkBox("Show", &showPassCheck).onChange([this] { onShowPassword(); }),
                     hspacer().stretch(0),
                 }),
            hbox({}, 8,
                 {
                     button(
                         "Upload over SFTP", [this] { onSFTPUpload(); }, &sftpUploadButton)
                         .minWidth(140),
                     button(
                         "Test connection", [this] { onSFTPTest(); }, &testButton)
                         .minWidth(130),
                     button(
                         "Stop", [this] { onSFTPStop(); }, &sftpStopButton)
                         .minWidth(80)
                         .disabled(),
                     button(
                         "More settings...", [this] { showSFTPMore(); }, &moreButton)
                         .minWidth(130),
                     hspacer(),
                     button(
                         "Help", [this] { onSFTPHelp(); }, &sftpHelpButton)
                         .minWidth(80),
                 }),
            label("not searched yet", &opensshLabel),
            label("Fill in the host and the login, then test the connection.", &sftpInfoLabel),
        });
}

void App::applySFTPSettings() {
    hostEdit->setText(settings.SFTPHost);
    portEdit->setValue(settings.SFTPPort);
    userEdit->setText(settings.SFTPUser);
    sftpFileEdit->setText(settings.SFTPFile);
    passEdit->setText("");
    passEdit->setPasswordMode(true);
}

void App::saveSFTPSettings() {
    settings.SFTPHost = std::string(trimSpace(hostEdit->text()));
    settings.SFTPPort = portEdit->value();
    settings.SFTPUser = std::string(trimSpace(userEdit->text()));
    settings.SFTPFile = std::string(trimSpace(sftpFileEdit->text()));
    saveSettingsLogged();
}

std::optional<openssh::Client> App::sftpClient() {
    {
        std::lock_guard<std::mutex> lock(sftp.mu);
        if (sftp.client) return sftp.client;
    }
    auto found = locateOpenSSH();
    std::lock_guard<std::mutex> lock(sftp.mu);
    sftp.client = found;
    return found;
}

void App::forgetClient() {
    std::lock_guard<std::mutex> lock(sftp.mu);
    sftp.client.reset();
}

openssh::Located App::probeOpenSSH(const std::string& folder) {
    std::string dir(trimSpace(folder));
    const bool chosen = !dir.empty();
    if (dir.empty()) {
        dir = programDir();
    } else {
        std::error_code ec;
        const std::string inner = joinPath(dir, "sftp.exe");
        if (std::filesystem::is_directory(u8path(inner), ec)) dir = inner;
    }
    return openssh::LocateWith(dir, openssh::HostOS(), chosen);
}

std::optional<openssh::Client> App::locateOpenSSH() {
    return applyLocated(probeOpenSSH(settings.OpenSSHDir));
}

// The search starts programs (ssh -V), so at start it runs beside the
// window; what it finds is kept unless a search of the user's came first.
void App::locateInBackground() {
    setLabel(opensshLabel, "Looking for OpenSSH...");
    std::thread([this, folder = settings.OpenSSHDir] {
        openssh::Located found = probeOpenSSH(folder);
        post([this, folder, found = std::move(found)] {
            {
                std::lock_guard<std::mutex> lock(sftp.mu);
                if (sftp.client || folder != settings.OpenSSHDir) return;
            }
            auto client = applyLocated(found);
            std::lock_guard<std::mutex> lock(sftp.mu);
            sftp.client = client;
        });
    }).detach();
}

std::optional<openssh::Client> App::applyLocated(const openssh::Located& found) {
    const openssh::OSInfo os = openssh::HostOS();
    if (!found.client) {
        for (const auto& line : openssh::DescribeCandidates(found.candidates)) logLine("  " + line);
        setLabel(opensshLabel, "No OpenSSH was found.");
        setLabel(sftpInfoLabel,
                 "Put scp.exe, sftp.exe and ssh.exe next to keyferry.exe, or choose their "
                 "folder in More settings... The log lists the places tried.");
        logf(
            "No OpenSSH was found on {}. Put scp.exe, sftp.exe and ssh.exe next to keyferry.exe "
            "(OpenSSH\\bin), or point at another copy in More settings.",
            hostDescription(os));
        sftpUploadButton->setEnabled(false);
        testButton->setEnabled(false);
        return std::nullopt;
    }
    const openssh::Client& c = *found.client;
    setLabel(opensshLabel, c.Short() + " on " + os.Name);
    sftpUploadButton->setEnabled(true);
    testButton->setEnabled(true);
    if (c.Keygen.empty())
        logLine(
            "This OpenSSH has no ssh-keygen.exe, so a key cannot be generated here. Copy an "
            "existing key, or use the ssh-keygen from a current OpenSSH "
            "(C:\\Windows\\System32\\OpenSSH).");
    if (c.Old()) {
        logLine(c.Version +
                " is old: it cannot be told to use algorithms that a current sshd disables, so an "
                "upload may fail with \"no matching ... algorithm\".");
        logLine(
            "If that happens the tool prints the lines the remote sshd needs, or use a current "
            "OpenSSH as the client.");
    }
    logf("OpenSSH: {} on {}", c.Describe(), hostDescription(os));
    return c;
}

std::string App::askpassProgram() {
    return executablePath();
}

std::string App::password() {
    return passEdit ? passEdit->text() : std::string();
}

void App::onShowPassword() {
    passEdit->setPasswordMode(!showPassCheck->checked());
    passEdit->repaint();
}

void App::onBrowseSFTPFile() {
    if (auto path = pickFile("Select the file to upload", "", "")) {
        sftpFileEdit->setText(*path);
        settings.LastDir = pathText(u8path(*path).parent_path());
    }
}

Expected<openssh::Target> App::sftpTarget() {
    const std::string host(trimSpace(hostEdit->text()));
    if (host.empty()) return failf("no host given");
    openssh::Target t;
    t.Host = host;
    t.Port = portEdit->value();
    t.User = std::string(trimSpace(userEdit->text()));
    t.KeyFile = std::string(trimSpace(settings.SFTPKey));
    t.Password = password();
    t.KnownHosts = joinPath(programDir(), "known_hosts");
    t.StrictHostKey = settings.SFTPVerifyHostKey;
    t.LegacyAlgorithms = settings.SFTPLegacy;
    for (const auto& w : split(settings.SFTPExtra, ' '))
        if (!trimSpace(w).empty()) t.ExtraOptions.push_back(std::string(trimSpace(w)));
    t.IdentityOnly = true;
    return t;
}

bool App::isSFTPRunning() {
    std::lock_guard<std::mutex> lock(sftp.mu);
    return sftp.running;
}

void App::setSFTPRunning(bool on) {
    post([this, on] {
        sftpUploadButton->setEnabled(!on);
        testButton->setEnabled(!on);
        sftpBrowseButton->setEnabled(!on);
        sftpStopButton->setEnabled(on);
    });
}

void App::onSFTPStop() {
    std::function<void()> cancel;
    {
        std::lock_guard<std::mutex> lock(sftp.mu);
        if (!sftp.running) return;
        cancel = sftp.cancel;
    }
    if (cancel) cancel();
    status("Stopping the transfer...");
}

void App::onSFTPTest() {
    if (isSFTPRunning()) return;
    auto client = sftpClient();
    if (!client) return;
    auto t = sftpTarget();
    if (!t) {
        showError("Cannot test", t.error());
        return;
    }
    setLabel(sftpInfoLabel, "Testing the connection...");
    // The task gets its own copies, so edits on the page do not reach it.
    std::thread([this, c = *client, target = *t, askpass = askpassProgram()] {
        const CancelToken ctx = CancelToken().withTimeout(c.Timeout() + std::chrono::seconds(15));
        auto out = transfer::TestConnection(
            ctx, c, askpass, [this](const std::string& l) { logLine(l); }, target);
        post([this, out = std::move(out), target] { sftpTestDone(out, target); });
    }).detach();
}

void App::sftpTestDone(const transfer::Outcome<transfer::TestResult>& out,
                       const openssh::Target& target) {
    if (!out.status) {
        if (out.result) {
            if (!out.result->Note.empty()) logf("note: {}", out.result->Note);
            if (out.result->Diagnosis) logLine(out.result->Diagnosis->Report());
        }
        setLabel(sftpInfoLabel, "The connection test failed: " + shortError(out.status.error()));
        status("SFTP test failed.");
        return;
    }
    if (out.result)
        for (const auto& line : out.result->Negotiation) logf("negotiated: {}", line);
    logf("The connection works{}.", keyNote(target));
    setLabel(sftpInfoLabel, "The connection works.");
    status("The connection works.");
}

void App::onSFTPUpload() {
    if (isSFTPRunning()) return;
    auto client = sftpClient();
    if (!client) return;
    const std::string local(trimSpace(sftpFileEdit->text()));
    if (local.empty()) {
        showError("Nothing to upload",
                  Error("choose a file on this page, or drop one onto the window"));
        return;
    }
    auto t = sftpTarget();
    if (!t) {
        showError("Nothing was uploaded", t.error());
        return;
    }
    std::error_code ec;
    const auto st = std::filesystem::status(u8path(local), ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
        showError("Nothing was uploaded", errorf("{} is not a file", local));
        return;
    }
    saveSFTPSettings();

    const CancelToken ctx = CancelToken().child();
    {
        std::lock_guard<std::mutex> lock(sftp.mu);
        sftp.cancel = [ctx] { ctx.cancel(); };
        sftp.running = true;
    }
    setSFTPRunning(true);

    transfer::Request req;
    req.Client = *client;
    req.Target = *t;
    req.Local = local;
    req.RemoteDir = std::string(trimSpace(settings.SFTPRemoteDir));
    req.RemoteName = std::string(trimSpace(settings.SFTPRemoteName));
    req.Verify = true;
    req.AskpassExe = askpassProgram();
    req.Timeout = std::chrono::seconds(600);
    req.Log = [this](const std::string& l) { logLine(l); };

    logLine("--- SFTP upload ---");
    logf("using      : {}", client->Describe());
    logf("sending    : {} -> {}", local, shownRemotePath(local, req.RemoteDir, req.RemoteName));

    std::thread([this, ctx, req = std::move(req)]() mutable {
        const std::string local = req.Local;
        auto out = transfer::Upload(ctx, std::move(req));
        {
            std::lock_guard<std::mutex> lock(sftp.mu);
            sftp.running = false;
            sftp.cancel = nullptr;
        }
        setSFTPRunning(false);
        post([this, out = std::move(out), local] { sftpUploadDone(out, local); });
    }).detach();
}

void App::sftpUploadDone(const transfer::Outcome<transfer::Result>& out, const std::string& local) {
    if (out.result) {
        showMD5(1, out.result->LocalMD5);
        setLabel(sftpInfoLabel, out.result->Summary());
        for (const auto& n : out.result->Notes) logf("note: {}", n);
    }
    const std::string summary = out.result ? out.result->Summary() : std::string();
    if (out.status) {
        logLine(summary);
        logf("The remote file is {}; it has the same content as {}.", out.result->RemotePath,
             local);
        status("Uploaded and verified.");
        return;
    }
    const Error& err = out.status.error();
    if (is(err, transfer::ErrMismatch)) {
        logf("FAILED: {}", summary);
        status("Uploaded, but the md5 differs.");
        showError("The upload does not match", Error(summary));
        return;
    }
    logf("FAILED: {}", err.message());
    if (out.result && !out.result->Incomplete.empty())
        logf("incomplete : {} may be left on the remote side; it is not the whole file.",
             out.result->Incomplete);
    if (out.result && out.result->Diagnosis) logLine(out.result->Diagnosis->Report());
    status("The upload failed - see the log.");
    showError("The upload failed", err);
}

}  // namespace kf::keyferry
