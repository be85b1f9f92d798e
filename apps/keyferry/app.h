#pragma once
// The desktop program's main object: the main window and its widgets, the
// settings, the input sink and the progress window. Everything here belongs
// to the user-interface thread unless a member says otherwise.
#include <windows.h>

#include <mmsystem.h>

#include <memory>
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

class TypingPage;
class SftpPage;

// Who owns what. Every widget, the settings and each page's fields belong to
// the user-interface thread. Each page owns one Worker (worker.h) whose tasks
// get copies of what they read (fields, settings) and reach the window only
// through App::post; a page joins its worker when it is destroyed, and the
// pages go before the window, the sink and the overlay they use. The input
// sink types for one task at a time, the typing page's; asking it to stop is
// safe from any thread.
class App {
  public:
    App();
    ~App();

    std::unique_ptr<ui::Window> mw;
    Settings settings;
    std::shared_ptr<ui::Font> uiFont;
    ui::Icons appIcons;  // the main window's, for every window of the program
    // The rows under the pages.
    ui::ProgressBar* progress = nullptr;
    ui::Label* progressLabel = nullptr;
    ui::Edit* md5Edit = nullptr;
    ui::Button *copyMD5Button = nullptr, *copyCmdButton = nullptr;
    ui::TextView* log = nullptr;
    ui::TabWidget* tabs = nullptr;
    std::string pageMD5[2];  // what the MD5 field shows on each page
    std::unique_ptr<Overlay> overlay;
    std::unique_ptr<wininput::Sink> sink;
    // Last: destroyed first, so that their workers end while the window,
    // the sink and the overlay still exist.
    std::unique_ptr<TypingPage> typing;
    std::unique_ptr<SftpPage> sftp;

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

    void onCopyMD5();
    void onCopyCommand();
    void onAdvanced();
    void onAdvancedOK(ui::Window& dialog, const std::string& stopKey, const std::string& hotkey);
    void onHelp();
    void onSFTPHelp();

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

// The row that chooses the file to send, the same on both pages; onEdited,
// when set, runs on each edit of the field.
ui::Item fileRow(ui::Edit** edit, ui::Button** browse, std::function<void()> onBrowse,
                 std::function<void()> onEdited = {});

// newApp: the settings, the input sink, the App with its Overlay and pages.
std::unique_ptr<App> newApp();

// The compiled-in copy of the icon file.
extern const unsigned char kIconData[];
extern const std::size_t kIconSize;

}  // namespace kf::keyferry
