// The SFTP-settings dialog: the OpenSSH folder, the key (chosen, generated,
// or installed through the typing page), where the file goes and the
// connection's behaviour.
#include <windows.h>

#include "app.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "sftp.h"
#include "sftp_page.h"
#include "texts.h"
#include "transfer/transfer.h"
#include "typing_page.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
namespace {

constexpr const char* kKeyName = "keyferry_rsa";
constexpr const char* kScriptName = "install_key.sh";

// The pointers stay null until the window is built and the widget builders fill them in, so
// handlers may use them only once the dialog exists.
struct MoreFields {
    ui::Edit *dir = nullptr, *key = nullptr, *remoteDir = nullptr, *remoteName = nullptr,
             *extra = nullptr;
    ui::Label* result = nullptr;
    ui::Button* generate = nullptr;
    ui::CheckBox *verify = nullptr, *legacy = nullptr;
};

}  // namespace

// The user picks a program, not a folder, and the result is its parent: choosing
// C:\OpenSSH\sftp.exe gives C:\OpenSSH. A cancelled picker gives nullopt, so the caller leaves its
// field alone.
std::optional<std::string> SftpPage::pickProgramFolder(const std::string& title,
                                                       const std::string& filter,
                                                       const std::string& startDir) {
    auto path = app_.pickFile(title, filter, startDir);
    if (!path) return std::nullopt;
    return pathText(u8path(*path).parent_path());
}

// Returns the path of the private key, keys\keyferry_rsa below the program's folder. The call
// blocks until ssh-keygen ends or its time limit passes. Errors come back to the caller, which
// shows them.
Expected<std::string> SftpPage::generateKey(const std::optional<openssh::Client>& client) {
    if (!client || client->Keygen.empty())
        return failf(
            "this OpenSSH has no ssh-keygen.exe; copy an existing key instead, or generate one "
            "with a current OpenSSH");
    const std::string dir = joinPath(programDir(), "keys");
    const std::string key = joinPath(dir, kKeyName);
    if (auto st = mkdirAll(dir, 0700); !st)
        return fail(wrapf(st.error(), "cannot create the key folder: {}", st.error().message()));
    // An existing key counts as success and is returned before ssh-keygen starts. Overwriting it
    // would lock the user out of each machine that already accepts it.
    if (transfer::fileExists(key)) {
        app_.logf("{} is already there; it is used as it is.", key);
        return key;
    }
    if (client->Old())
        app_.logLine("This client is old, so the key is written in the PEM format it understands.");
    // The 60 second limit keeps a hanging ssh-keygen from blocking the window for good. Its output
    // goes to the log line by line and is also kept in step for the error below.
    const transfer::Step step = transfer::RunStepWith(
        CancelToken().withTimeout(std::chrono::seconds(60)), "ssh-keygen", client->Keygen,
        keygenArgs(*client, key), {}, "", [this](const std::string& l) { app_.logLine(l); });
    if (step.Failed) {
        // The first output line becomes the error text. A program that ends silently, say with
        // code 1, is reported as "ssh-keygen ended with exit code 1" instead of an empty message.
        std::string first = firstLine(step.Output());
        if (first.empty()) first = fmt::format("ssh-keygen ended with exit code {}", step.ExitCode);
        return fail(Error(first));
    }
    return key;
}

// Needs the public half beside the private key: for C:\k\id it reads C:\k\id.pub. When that cannot
// be read, only the log says so and the key stays chosen, because logging in uses the private
// file.
void SftpPage::showKeyHint(const std::string& keyPath) {
    auto pub = readFile(keyPath + ".pub");
    if (!pub) {
        app_.logf("The public key could not be read: {}", pub.error().message());
        return;
    }
    // Trimming drops the line feed at the end of a .pub file, so the clipboard holds one line that
    // can be pasted straight into authorized_keys.
    const std::string line(trimSpace(*pub));
    app_.logLine("Public key (line to put into ~/.ssh/authorized_keys on the remote machine):");
    app_.logf("  {}", line);
    showInfo("Key ready: " + keyPath);
    // The status line mentions the clipboard only when the copy worked; the log holds the key
    // either way.
    if (ui::setClipboardText(app_.hwnd(), line)) app_.status("The public key is in the clipboard.");
}

// Prepares the installation but does not perform it: true means the script is written and offered
// to the typing page. The user still has to upload and run it, as the log lines explain.
bool SftpPage::installKeyWith(const std::string& keyText) {
    std::string key(trimSpace(keyText));
    // An empty argument falls back to the saved key. After MoreDialog::save() both are the same,
    // so from the dialog an empty field ends in the "No key chosen" message.
    if (key.empty()) key = std::string(trimSpace(app_.settings.SFTPKey));
    if (key.empty()) {
        app_.showError("No key chosen",
                       Error("there is no key to install: choose a private key with Browse... or "
                             "make one with Generate key..., then press this button again"));
        return false;
    }
    auto pub = readFile(key + ".pub");
    if (!pub) {
        app_.showError("The public key could not be read",
                       errorf("{}.pub: {}", key, pub.error().message()));
        return false;
    }
    const std::string script = joinPath(programDir(), kScriptName);
    // The script must be on disk before offerFile() gets its path. It holds only the public key,
    // and a later installation writes to the same local file.
    if (auto st = writeFile(script, installKeyScript(trimSpace(*pub)), 0644); !st) {
        app_.showError("Cannot write the script", st.error());
        return false;
    }
    // A name of its own each time, as for any upload.
    const std::string remote = app_.typing->offerFile(script, kScriptName);
    app_.tabs->setCurrentIndex(0);
    app_.logLine("--- installing the SFTP key with the keyboard route ---");
    app_.logf("Wrote {}. Upload it to the remote machine, then run in the VNC terminal:", script);
    // The command uses the name offerFile() returned, not kScriptName, since the two can differ.
    app_.logf("    sh {}", remote);
    app_.logLine("After that, come back to the SFTP page: the key will be accepted.");
    app_.status("Upload the script, then run: sh " + remote);
    return true;
}

namespace {

// The dialog's state and one named handler per control group; the App does
// the work, the dialog only reads and fills its fields.
class MoreDialog {
  public:
    MoreDialog(App& app, SftpPage& page) : app_(app), page_(page) {}
    void run();

  private:
    ui::Item openSSHGroup();
    ui::Item keyGroup();
    ui::Item placeGroup();
    ui::Item behaviourGroup();
    ui::Item buttonRow();

    void findClient();  // shows what the folder would give, changes nothing
    void browseFolder();
    void browseKey();
    void generateKey();
    void installKey();
    void save();
    void close(int result) { self_->endModal(result); }

    App& app_;
    SftpPage& page_;
    MoreFields f_;
    // Set by run() once the window exists. The window belongs to run(), so this pointer is valid
    // only while run() is active.
    ui::Window* self_ = nullptr;
};

// Tries the folder as typed, without saving it or touching the page's client. The label and the
// Generate button follow the result: a client without ssh-keygen is shown as found, yet the button
// stays disabled.
void MoreDialog::findClient() {
    const openssh::Located found = page_.probe(f_.dir->text());
    if (!found.client) {
        f_.result->setText(
            uitext::Wrap(fmt::format("No OpenSSH there ({} places tried) - the log lists them.",
                                     found.candidates.size()),
                         kLabelWrap));
        for (const auto& line : openssh::DescribeCandidates(found.candidates))
            app_.logLine("  " + line);
        f_.generate->setEnabled(false);
    } else {
        f_.result->setText(uitext::Wrap(
            found.client->Describe() + " - on " + hostDescription(openssh::HostOS()), kLabelWrap));
        f_.generate->setEnabled(!found.client->Keygen.empty());
    }
    // The wrapped text can take more or fewer lines than before, so the window has to be laid out
    // again.
    if (self_) self_->relayout();
}

void MoreDialog::browseFolder() {
    if (auto dir = page_.pickProgramFolder("Select sftp.exe or ssh.exe (its folder is used)",
                                           "Programs (*.exe)|*.exe|All files (*.*)|*.*",
                                           std::string(trimSpace(f_.dir->text())))) {
        // Setting the text does not start a search by itself, hence the explicit findClient() to
        // bring the label in line with the new folder.
        f_.dir->setText(*dir);
        findClient();
    }
}

void MoreDialog::browseKey() {
    if (auto key = app_.pickFile("Select the private key", "", "")) {
        f_.key->setText(*key);
        page_.showKeyHint(*key);
    }
}

// Uses the page's client, which comes from the saved folder. A folder that is only typed here
// takes effect after save(). The new key's path likewise stays in the field until then, though the
// key file itself remains even after Cancel.
void MoreDialog::generateKey() {
    auto key = page_.generateKey(page_.client());
    if (!key) {
        app_.showError("The key could not be generated", key.error());
        return;
    }
    f_.key->setText(*key);
    page_.showKeyHint(*key);
}

// Saving comes first, so the installed key is also the one the next connection uses. The settings
// therefore stay saved even when the installation cannot be prepared.
void MoreDialog::installKey() {
    save();
    // Without a key the dialog stays for one.
    if (page_.installKeyWith(f_.key->text())) close(IDOK);
}

void MoreDialog::save() {
    Settings& s = app_.settings;
    s.OpenSSHDir = std::string(trimSpace(f_.dir->text()));
    s.SFTPKey = std::string(trimSpace(f_.key->text()));
    s.SFTPRemoteDir = std::string(trimSpace(f_.remoteDir->text()));
    s.SFTPRemoteName = std::string(trimSpace(f_.remoteName->text()));
    s.SFTPExtra = std::string(trimSpace(f_.extra->text()));
    s.SFTPVerifyHostKey = f_.verify->checked();
    s.SFTPLegacy = f_.legacy->checked();
    app_.saveSettingsLogged();
    // The cached client may come from the old folder. Forgetting it makes the client() call below
    // search the folder just stored; without this the page would go on using the previous OpenSSH.
    page_.forgetClient();
    auto c = page_.client();
    app_.status(c ? "Settings saved; using " + c->Describe() + "." : "Settings saved.");
    app_.logLine(settingsSavedLine(s.OpenSSHDir, s.SFTPKey, s.SFTPRemoteDir));
}

ui::Item MoreDialog::openSSHGroup() {
    using namespace ui;
    return group("OpenSSH",
                 vbox({}, 6,
                      {
                          hbox({}, 6,
                               {
                                   lineEdit(&f_.dir)
                                       .cue("empty = the default for this Windows")
                                       .minWidth(250)
                                       .stretch(1),
                                   button("Find", [this] { findClient(); }).minWidth(60),
                                   button("Browse...", [this] { browseFolder(); }).minWidth(80),
                               }),
                          label("not searched yet", &f_.result),
                          label(uitext::Wrap(
                              "Empty means the default for this Windows: 10 1809, 11 and Server "
                              "2019+ use the OpenSSH Windows brings; Windows 7 uses the copy "
                              "next to the program. Type a folder, or Find / Browse..., to "
                              "override that.",
                              54)),
                      }));
}

ui::Item MoreDialog::keyGroup() {
    using namespace ui;
    return group(
        "Log in with a key instead of a password",
        vbox(
            {}, 6,
            {
                hbox({}, 6,
                     {
                         lineEdit(&f_.key)
                             .cue("empty = the password from the page")
                             .minWidth(220)
                             .stretch(1),
                         button("Browse...", [this] { browseKey(); }).minWidth(80),
                         button(
                             "Generate key...", [this] { generateKey(); }, &f_.generate)
                             .minWidth(120),
                     }),
                hbox({}, 6,
                     {
                         button("Install the key with the keyboard route", [this] { installKey(); })
                             .minWidth(210),
                         label("then run it in the VNC terminal"),
                         hspacer(),
                     }),
            }));
}

ui::Item MoreDialog::placeGroup() {
    using namespace ui;
    return group(
        "Where the file goes",
        grid(6,
             {
                 label("Folder on the remote side:"),
                 lineEdit(&f_.remoteDir).cue("empty = the login folder").minWidth(200).stretch(1),
                 label("Name on the remote side:"),
                 lineEdit(&f_.remoteName).cue("empty = the local name").minWidth(200).stretch(1),
             }));
}

ui::Item MoreDialog::behaviourGroup() {
    using namespace ui;
    // The two check boxes take their state while they are being built; run() fills the text fields
    // later, so a new check box needs its value here.
    const Settings& s = app_.settings;
    return group(
        "Behaviour",
        vbox({}, 6,
             {
                 checkBox("Check the host key (known_hosts next to the program)", &f_.verify)
                     .checked(s.SFTPVerifyHostKey),
                 checkBox("Also offer the old algorithms (server before 2015)", &f_.legacy)
                     .checked(s.SFTPLegacy),
                 hbox({}, 6,
                      {
                          label("Extra -o options:"),
                          lineEdit(&f_.extra)
                              .cue("Opt=Val, space separated")
                              .minWidth(220)
                              .stretch(1),
                          hspacer().stretch(0),
                      }),
             }));
}

ui::Item MoreDialog::buttonRow() {
    using namespace ui;
    return hbox({}, 8,
                {
                    label("The password is never stored."),
                    hspacer(),
                    button("Help", [this] { app_.onSFTPHelp(); }).minWidth(80),
                    button("Save",
                           [this] {
                               // The settings are stored before the modal loop ends, while the
                               // widgets they are read from still exist. Cancel skips this step
                               // and leaves the settings as they were.
                               save();
                               close(IDOK);
                           })
                        .minWidth(100)
                        .asDefault(),
                    button("Cancel", [this] { close(IDCANCEL); }).minWidth(100),
                });
}

void MoreDialog::run() {
    ui::WindowSpec spec;
    spec.title = "keyferry - SFTP settings";
    spec.size = {560, 520};
    spec.minSize = {520, 470};
    spec.content =
        ui::vbox({12, 12, 12, 10}, 10,
                 {openSSHGroup(), keyGroup(), placeGroup(), behaviourGroup(), buttonRow()});
    // This call creates the widgets, so the f_ pointers can be used only after it. When no window
    // comes back, nothing has been changed and run() just returns.
    auto w = app_.dialog(std::move(spec), "Cannot open the SFTP settings");
    if (!w) return;
    self_ = w.get();
    const Settings& s = app_.settings;
    f_.dir->setText(s.OpenSSHDir);
    f_.key->setText(s.SFTPKey);
    f_.remoteDir->setText(s.SFTPRemoteDir);
    f_.remoteName->setText(s.SFTPRemoteName);
    f_.extra->setText(s.SFTPExtra);
    // Has to follow the setText calls, since it searches the folder in the field, and the
    // assignment of self_, without which it would skip the new layout.
    findClient();
    self_->runModal();
}

}  // namespace

void SftpPage::showMore() {
    // The dialog object lives on the stack; that is enough because run() returns only after the
    // modal loop has ended.
    MoreDialog(app_, *this).run();
}

}  // namespace kf::keyferry
