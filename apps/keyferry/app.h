#pragma once
// The desktop program's main object: the main window and its widgets, the
// settings, the input sink and the progress window. Everything here belongs
// to the user-interface thread unless a member says otherwise.
#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "clipboard.h"
#include "keys/keys.h"
#include "openssh/openssh.h"
#include "payload/payload.h"
#include "runner/runner.h"
#include "settings.h"
#include "transfer/transfer.h"
#include "typing.h"
#include "ui/ui.h"
#include "wininput/wininput.h"

namespace kf::keyferry {

class App;

// Windows sleeps in steps of 15.6 ms unless asked otherwise, which would
// stretch every character gap; the finer steps last only while a job types.
class FineTimer {
  public:
    FineTimer() { timeBeginPeriod(1); }
    ~FineTimer() { timeEndPeriod(1); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

// The small always-on-top progress window.
class Overlay {
  public:
    explicit Overlay(App& app) : app_(app) {}
    Status create();
    void show(const std::string& title);
    void update(const runner::Progress& p);
    void hide();
    // The last verdict read from the remote screen, on a line of its own.
    void verdict(const std::string& line);
    void savePosition();
    void restorePosition();
    void dispose();
    HWND hwnd() const { return mw_ ? mw_->hwnd() : nullptr; }

  private:
    App& app_;
    std::unique_ptr<ui::Window> mw_;
    ui::Label* title_ = nullptr;
    ui::Label* detail_ = nullptr;
    ui::Label* verdict_ = nullptr;
    ui::ProgressBar* bar_ = nullptr;
    ui::Button* stop_ = nullptr;
    bool created_ = false;
};

// The SFTP page's shared state, guarded by its own lock.
struct SftpState {
    std::mutex mu;
    std::optional<openssh::Client> client;
    std::function<void()> cancel;
    bool running = false;
};

class App {
  public:
    App();

    std::unique_ptr<ui::Window> mw;
    Settings settings;
    std::shared_ptr<ui::Font> uiFont;
    ui::Icons appIcons;  // the main window's, for every window of the program
    ui::NumberEdit* xEdit = nullptr;
    ui::NumberEdit* yEdit = nullptr;
    ui::NumberEdit* readyEdit = nullptr;
    ui::Edit* fileEdit = nullptr;
    ui::Edit* remoteEdit = nullptr;
    ui::Edit* outEdit = nullptr;
    ui::ComboBox* layoutCombo = nullptr;
    ui::Edit* onlyEdit = nullptr;
    ui::CheckBox* watchCheck = nullptr;
    ui::Button* pickButton = nullptr;
    ui::Button* browseButton = nullptr;
    ui::Button* startButton = nullptr;
    ui::Button* stopButton = nullptr;
    ui::Button* advancedButton = nullptr;
    ui::Button* helpButton = nullptr;
    ui::Button* copyMD5Button = nullptr;
    ui::Button* copyCmdButton = nullptr;
    ui::ProgressBar* progress = nullptr;
    ui::Label* progressLabel = nullptr;
    std::string pageMD5[2];  // what the MD5 field shows on each page
    ui::Label* infoLabel = nullptr;
    ui::Edit* md5Edit = nullptr;
    ui::TextView* log = nullptr;
    std::unique_ptr<Overlay> overlay;
    std::unique_ptr<wininput::Sink> sink;
    ui::TabWidget* tabs = nullptr;
    ui::Label* opensshLabel = nullptr;
    ui::Edit* hostEdit = nullptr;
    ui::Edit* userEdit = nullptr;
    ui::Edit* passEdit = nullptr;
    ui::CheckBox* showPassCheck = nullptr;
    ui::NumberEdit* portEdit = nullptr;
    ui::Edit* sftpFileEdit = nullptr;
    ui::Button* sftpBrowseButton = nullptr;
    ui::Button* testButton = nullptr;
    ui::Button* sftpUploadButton = nullptr;
    ui::Button* sftpStopButton = nullptr;
    ui::Button* moreButton = nullptr;
    ui::Button* sftpHelpButton = nullptr;
    ui::Label* sftpInfoLabel = nullptr;
    SftpState sftp;
    std::mutex mu;
    bool running = false;  // guarded by mu
    std::atomic<bool> picking{false};
    bool capsOn = false;
    AutoNames autoNames;                 // what the typing page filled in itself
    std::atomic<uint64_t> fileEdits{0};  // the File field's edits, for the delayed refresh
    std::optional<payload::Result> lastResult;
    std::vector<keys::Item> lastItems;
    std::string lastCommand;

    std::string startFile;  // from the command line
    std::string ident;      // "keyferry " and the version

    // Talking to the user; safe from any thread (the work is queued).
    void status(const std::string& text);
    template <class... A>
    void logf(fmt::format_string<A...> f, A&&... a) {
        logLine(fmt::format(f, std::forward<A>(a)...));
    }
    void logLine(const std::string& text);
    void showError(const std::string& title, const std::optional<Error>& err);
    void setLabel(ui::Label* label, const std::string& text);
    // The log line itself, on the user-interface thread.
    void appendLog(const std::string& text);

    // Start-up and closing.
    ui::Item mainContent();
    void afterCreate();
    void applySettings();
    void applyFontSize();
    void applyFontToChildren();
    void disposeFont();
    void applyIcon();
    void checkEnvironment();
    void onDropFiles(const std::vector<std::string>& paths);
    void onPageShown(int page);
    // The md5 of a page (0 typing, 1 SFTP), shown when that page is.
    void showMD5(int page, const std::string& md5);
    bool onClosing();

    // The typing page.
    ui::Item typePageWidgets();
    void setFile(const std::string& path);
    void onBrowse();
    void refreshInfo();
    void onFileEdited();
    void onLayoutChosen(int index);
    // The page's fields into the settings, as they are now.
    void keepPageFields();
    Status checkClickPoint();
    void onUpload();
    void logPlan(const payload::Result& r, const std::vector<keys::Item>& items,
                 const std::string& hint);
    void onWatchToggled();
    // The runner's options of an upload from the settings; progress to the page.
    runner::RunOptions uploadRunOptions();
    void runJob(payload::Result r, std::vector<keys::Item> items, std::vector<int64_t> only,
                job::Request request);
    // The upload through the closed loop: each file's verdict read from the
    // remote screen, a damaged file typed again.
    void runWatchedJob(payload::Result r, job::Request request, std::vector<int64_t> only);
    void offerTheRest(const payload::Result& r, const std::vector<int64_t>& only, int64_t saved);
    void onProgress(const runner::Progress& p);
    void setRunning(bool on);
    bool isRunning();
    void onStop();
    void onPickCursor();
    void onCopyMD5();
    void onCopyCommand();
    void onAdvanced();
    void onAdvancedOK(ui::Window& dialog, const std::string& stopKey, const std::string& hotkey);
    void onHelp();

    // "Type the clipboard" on its hotkey.
    std::optional<Hotkey> clipHotkey;  // the one registered now
    bool clipAsking = false;           // its question is open
    // Registers the hotkey of the text in place of the current one; on
    // failure the current one stays.
    Status useClipHotkey(const std::string& text);
    void onClipHotkey();
    void clipRefused(const Error& why);
    void runClipJob(ClipText clip, HWND target, std::vector<keys::Item> plan);

    // The SFTP page.
    ui::Item sftpWidgets();
    void applySFTPSettings();
    void saveSFTPSettings();
    std::optional<openssh::Client> sftpClient();
    void forgetClient();
    std::optional<openssh::Client> locateOpenSSH();
    void locateInBackground();
    // Shows what a search found (labels, buttons, log); the client if any.
    std::optional<openssh::Client> applyLocated(const openssh::Located& found);
    openssh::Located probeOpenSSH(const std::string& folder);
    std::string password();
    void onShowPassword();
    void onBrowseSFTPFile();
    Expected<openssh::Target> sftpTarget();
    void onSFTPTest();
    void onSFTPUpload();
    void onSFTPStop();
    bool isSFTPRunning();
    void setSFTPRunning(bool on);
    std::string askpassProgram();
    void sftpTestDone(const transfer::Outcome<transfer::TestResult>& out,
                      const openssh::Target& target);
    void sftpUploadDone(const transfer::Outcome<transfer::Result>& out, const std::string& local);
    void onSFTPHelp();

    // The SFTP-settings dialog, keys and their installation.
    void showSFTPMore();
    std::optional<std::string> pickProgramFolder(const std::string& title,
                                                 const std::string& filter,
                                                 const std::string& startDir);
    Expected<std::string> generateKey(const std::optional<openssh::Client>& client);
    void showKeyHint(const std::string& keyPath);
    // false when nothing could be prepared (the user was told why).
    bool installKeyWith(const std::string& keyText);
    std::optional<std::string> pickFile(const std::string& title, const std::string& filter,
                                        const std::string& startDir);

    HWND hwnd() const { return mw ? mw->hwnd() : nullptr; }
    // The owner for a new modal window: the program's active window (a dialog
    // over the main window, say), else the main window. A modal window
    // enables its owner again when it closes, so the owner must be the
    // window that is really below it.
    HWND dialogOwner() const;
    // Runs fn on the user-interface thread.
    void post(std::function<void()> fn);
    void saveSettingsLogged();
    // A window owned by the main window, in the program's font; on failure
    // the error box titled errorTitle and nothing.
    std::unique_ptr<ui::Window> dialog(ui::WindowSpec spec, const std::string& errorTitle);
    void showHelpWindow(const std::string& title, ui::Size size, const std::string& text);
};

// The layout lists name the console keymaps at length: the closed box keeps
// this width (logical pixels) and its list opens as wide as the longest entry.
inline constexpr int kLayoutBoxWidth = 300;
void widenDropList(HWND combo);

// "[hh:mm:ss] " of the local time now.
std::string clockPrefix();

// newApp: the settings, the input sink, the App and its Overlay.
std::unique_ptr<App> newApp();

// The compiled-in copy of the icon file.
extern const unsigned char kIconData[];
extern const std::size_t kIconSize;

}  // namespace kf::keyferry
