#pragma once
// The SFTP page: its fields, the OpenSSH client found, the connection test
// and the upload. The page belongs to the user-interface thread; searching
// for OpenSSH, testing and uploading run on the page's worker with copies of
// what they need, and come back through App::post.
#include <windows.h>

#include <optional>
#include <string>

#include "app.h"
#include "openssh/openssh.h"
#include "transfer/transfer.h"
#include "ui/ui.h"
#include "worker.h"

namespace kf::keyferry {

class SftpPage {
  public:
    explicit SftpPage(App& app) : app_(app) {}
    SftpPage(const SftpPage&) = delete;
    SftpPage& operator=(const SftpPage&) = delete;

    ui::Item widgets();
    void applySettings();
    void saveSettings();
    void setFile(const std::string& path);
    // The client found, searched for now when there is none yet.
    std::optional<openssh::Client> client();
    // The client is searched for again on its next use.
    void forgetClient();
    // The search starts programs (ssh -V), so at start it runs beside the
    // window; what it finds is kept unless a search of the user's came first.
    void locateInBackground();
    openssh::Located probe(const std::string& folder);
    bool running() const { return running_; }
    void onStop();
    // The window closes: whatever runs is stopped.
    void stopAll() { worker_.stop(); }
    void showInfo(const std::string& text);

    // The SFTP-settings dialog, keys and their installation.
    void showMore();
    std::optional<std::string> pickProgramFolder(const std::string& title,
                                                 const std::string& filter,
                                                 const std::string& startDir);
    Expected<std::string> generateKey(const std::optional<openssh::Client>& client);
    void showKeyHint(const std::string& keyPath);
    // false when nothing could be prepared (the user was told why).
    bool installKeyWith(const std::string& keyText);

  private:
    // Shows what a search found (labels, buttons, log); the client if any.
    std::optional<openssh::Client> applyLocated(const openssh::Located& found);
    void onShowPassword();
    void onBrowse();
    Expected<openssh::Target> target();
    void onTest();
    void onUpload();
    void setRunning(bool on);
    void testDone(const transfer::Outcome<transfer::TestResult>& out,
                  const openssh::Target& target);
    void uploadDone(const transfer::Outcome<transfer::Result>& out, const std::string& local);

    App& app_;
    ui::Label *opensshLabel_ = nullptr, *infoLabel_ = nullptr;
    ui::Edit *hostEdit_ = nullptr, *userEdit_ = nullptr, *passEdit_ = nullptr, *fileEdit_ = nullptr;
    ui::CheckBox* showPassCheck_ = nullptr;
    ui::NumberEdit* portEdit_ = nullptr;
    ui::Button *browseButton_ = nullptr, *testButton_ = nullptr, *uploadButton_ = nullptr,
               *stopButton_ = nullptr, *moreButton_ = nullptr, *helpButton_ = nullptr;

    std::optional<openssh::Client> client_;
    bool running_ = false;

    Worker worker_;  // last: joined before the fields its tasks touch go
};

}  // namespace kf::keyferry
