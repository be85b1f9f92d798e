// The SFTP-settings dialog: the OpenSSH folder, the key (chosen, generated,
// or installed through the typing page), where the file goes and the
// connection's behaviour.
#include <windows.h>

#include "app.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "sftp.h"
#include "texts.h"
#include "transfer/transfer.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
namespace {

constexpr const char* kKeyName = "keyferry_rsa";
constexpr const char* kScriptName = "install_key.sh";

struct MoreFields {
    ui::Edit *dir = nullptr, *key = nullptr, *remoteDir = nullptr, *remoteName = nullptr,
             *extra = nullptr;
    ui::Label* result = nullptr;
    ui::Button* generate = nullptr;
    ui::CheckBox *verify = nullptr, *legacy = nullptr;
};

}  // namespace

std::optional<std::string> App::pickProgramFolder(const std::string& title,
                                                  const std::string& filter,
                                                  const std::string& startDir) {
    auto path = pickFile(title, filter, startDir);
    if (!path) return std::nullopt;
    return pathText(u8path(*path).parent_path());
}

Expected<std::string> App::generateKey(const std::optional<openssh::Client>& client) {
    if (!client || client->Keygen.empty())
        return failf(
            "this OpenSSH has no ssh-keygen.exe; copy an existing key instead, or generate one "
            "with a current OpenSSH");
    const std::string dir = joinPath(programDir(), "keys");
    const std::string key = joinPath(dir, kKeyName);
    if (auto st = mkdirAll(dir, 0700); !st)
        return fail(wrapf(st.error(), "cannot create the key folder: {}", st.error().message()));
    if (transfer::fileExists(key)) {
        logf("{} is already there; it is used as it is.", key);
        return key;
    }
    if (client->Old())
        logLine("This client is old, so the key is written in the PEM format it understands.");
    const transfer::Step step =
        transfer::RunStepWith(CancelToken().withTimeout(std::chrono::seconds(60)), "ssh-keygen",
                              client->Keygen, keygenArgs(*client, key),
                              {}, "", [this](const std::string& l) { logLine(l); });
    if (step.Failed) {
        std::string first = transfer::firstLine(step.Output());
        if (first.empty()) first = fmt::format("ssh-keygen ended with exit code {}", step.ExitCode);
        return fail(Error(first));
    }
    return key;
}

void App::showKeyHint(const std::string& keyPath) {
    auto pub = readFile(keyPath + ".pub");
    if (!pub) {
        logf("The public key could not be read: {}", pub.error().message());
        return;
    }
    const std::string line(trimSpace(*pub));
    logLine("Public key (line to put into ~/.ssh/authorized_keys on the remote machine):");
    logf("  {}", line);
    setLabel(sftpInfoLabel, "Key ready: " + keyPath);
    if (ui::setClipboardText(hwnd(), line)) status("The public key is in the clipboard.");
}

bool App::installKeyWith(const std::string& keyText) {
    std::string key(trimSpace(keyText));
    if (key.empty()) key = std::string(trimSpace(settings.SFTPKey));
    if (key.empty()) {
        showError("No key chosen",
                  Error("there is no key to install: choose a private key with Browse... or "
                        "make one with Generate key..., then press this button again"));
        return false;
    }
    auto pub = readFile(key + ".pub");
    if (!pub) {
        showError("The public key could not be read",
                  errorf("{}.pub: {}", key, pub.error().message()));
        return false;
    }
    const std::string script = joinPath(programDir(), kScriptName);
    if (auto st = writeFile(script, installKeyScript(trimSpace(*pub)), 0644); !st) {
        showError("Cannot write the script", st.error());
        return false;
    }
    setFile(script);
    // A name of its own each time, as for any upload.
    const std::string remote = unusedName(kScriptName, autoNames.typed);
    remoteEdit->setText(remote);
    refreshInfo();
    tabs->setCurrentIndex(0);
    logLine("--- installing the SFTP key with the keyboard route ---");
    logf("Wrote {}. Upload it to the remote machine, then run in the VNC terminal:", script);
    logf("    sh {}", remote);
    logLine("After that, come back to the SFTP page: the key will be accepted.");
    status("Upload the script, then run: sh " + remote);
    return true;
}

void App::showSFTPMore() {
    using namespace ui;
    MoreFields f;
    Window* self = nullptr;
    const Settings& s = settings;

    // The folder check: shows what a folder would give, changes nothing.
    auto find = [this, &f, &self] {
        const openssh::Located found = probeOpenSSH(f.dir->text());
        if (!found.client) {
            f.result->setText(
                uitext::Wrap(fmt::format("No OpenSSH there ({} places tried) - the log lists them.",
                                         found.candidates.size()),
                             kLabelWrap));
            for (const auto& line : openssh::DescribeCandidates(found.candidates))
                logLine("  " + line);
            f.generate->setEnabled(false);
        } else {
            f.result->setText(uitext::Wrap(
                found.client->Describe() + " - on " + hostDescription(openssh::HostOS()),
                kLabelWrap));
            f.generate->setEnabled(!found.client->Keygen.empty());
        }
        if (self) self->relayout();
    };
    auto save = [this, &f] {
        settings.OpenSSHDir = std::string(trimSpace(f.dir->text()));
        settings.SFTPKey = std::string(trimSpace(f.key->text()));
        settings.SFTPRemoteDir = std::string(trimSpace(f.remoteDir->text()));
        settings.SFTPRemoteName = std::string(trimSpace(f.remoteName->text()));
        settings.SFTPExtra = std::string(trimSpace(f.extra->text()));
        settings.SFTPVerifyHostKey = f.verify->checked();
        settings.SFTPLegacy = f.legacy->checked();
        saveSettingsLogged();
        forgetClient();
        auto c = sftpClient();
        status(c ? "Settings saved; using " + c->Describe() + "." : "Settings saved.");
        logLine(settingsSavedLine(settings.OpenSSHDir, settings.SFTPKey, settings.SFTPRemoteDir));
    };

    WindowSpec spec;
    spec.title = "keyferry - SFTP settings";
    spec.size = {560, 520};
    spec.minSize = {520, 470};
    spec.content = vbox(
        {12, 12, 12, 10}, 10,
        {
            group("OpenSSH",
                  vbox({}, 6,
                       {
                           hbox({}, 6,
                                {
                                    lineEdit(&f.dir)
                                        .cue("empty = the default for this Windows")
                                        .minWidth(250)
                                        .stretch(1),
                                    button("Find", find).minWidth(60),
                                    button("Browse...",
                                           [this, &f, find] {
                                               if (auto dir = pickProgramFolder(
                                                       "Select sftp.exe or ssh.exe (its folder is "
                                                       "used)",
                                                       "Programs (*.exe)|*.exe|All files (*.*)|*.*",
                                                       std::string(trimSpace(f.dir->text())))) {
                                                   f.dir->setText(*dir);
                                                   find();
                                               }
                                           })
                                        .minWidth(80),
                                }),
                           label("not searched yet", &f.result),
                           label(uitext::Wrap(
                               "Empty means the default for this Windows: 10 1809, 11 and Server "
                               "2019+ use the OpenSSH Windows brings; Windows 7 uses the copy "
                               "next to the program. Type a folder, or Find / Browse..., to "
                               "override that.",
                               54)),
                       })),
            group("Log in with a key instead of a password",
                  vbox({}, 6,
                       {
                           hbox({}, 6,
                                {
                                    lineEdit(&f.key)
                                        .cue("empty = the password from the page")
                                        .minWidth(220)
                                        .stretch(1),
                                    button("Browse...",
                                           [this, &f] {
                                               if (auto key =
                                                       pickFile("Select the private key", "", "")) {
                                                   f.key->setText(*key);
                                                   showKeyHint(*key);
                                               }
                                           })
                                        .minWidth(80),
                                    button(
                                        "Generate key...",
                                        [this, &f] {
                                            auto key = generateKey(sftpClient());
                                            if (!key) {
                                                showError("The key could not be generated",
                                                          key.error());
                                                return;
                                            }
                                            f.key->setText(*key);
                                            showKeyHint(*key);
                                        },
                                        &f.generate)
                                        .minWidth(120),
                                }),
                           hbox({}, 6,
                                {
                                    button("Install the key with the keyboard route",
                                           [this, &f, &self, save] {
                                               save();
                                               // Without a key the dialog stays for one.
                                               if (installKeyWith(f.key->text()))
                                                   self->endModal(IDOK);
                                           })
                                        .minWidth(210),
                                    label("then run it in the VNC terminal"),
                                    hspacer(),
                                }),
                       })),
            group("Where the file goes",
                  grid(6,
                       {
                           label("Folder on the remote side:"),
                           lineEdit(&f.remoteDir)
                               .cue("empty = the login folder")
                               .minWidth(200)
                               .stretch(1),
                           label("Name on the remote side:"),
                           lineEdit(&f.remoteName)
                               .cue("empty = the local name")
                               .minWidth(200)
                               .stretch(1),
                       })),
            group(
                "Behaviour",
                vbox({}, 6,
                     {
                         checkBox("Check the host key (known_hosts next to the program)", &f.verify)
                             .checked(s.SFTPVerifyHostKey),
                         checkBox("Also offer the old algorithms (server before 2015)", &f.legacy)
                             .checked(s.SFTPLegacy),
                         hbox({}, 6,
                              {
                                  label("Extra -o options:"),
                                  lineEdit(&f.extra)
                                      .cue("Opt=Val, space separated")
                                      .minWidth(220)
                                      .stretch(1),
                                  hspacer().stretch(0),
                              }),
                     })),
            hbox({}, 8,
                 {
                     label("The password is never stored."),
                     hspacer(),
                     button("Help", [this] { onSFTPHelp(); }).minWidth(80),
                     button("Save",
                            [&self, save] {
                                save();
                                self->endModal(IDOK);
                            })
                         .minWidth(100)
                         .asDefault(),
                     button("Cancel", [&self] { self->endModal(IDCANCEL); }).minWidth(100),
                 }),
        });
    auto w = dialog(std::move(spec), "Cannot open the SFTP settings");
    if (!w) return;
    self = w.get();
    f.dir->setText(s.OpenSSHDir);
    f.key->setText(s.SFTPKey);
    f.remoteDir->setText(s.SFTPRemoteDir);
    f.remoteName->setText(s.SFTPRemoteName);
    f.extra->setText(s.SFTPExtra);
    find();
    self->runModal();
}

}  // namespace kf::keyferry
