// The main window's frame: how the program talks to the user, start-up after
// the window exists, font, icon, environment check, dropped files, closing.
#include <windows.h>

#include <ctime>

#include "app.h"
#include "base/files.h"
#include "base/winstr.h"
#include "sftp_page.h"
#include "texts.h"
#include "typing_page.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
// Carries the main window from start-up to closing and gives other threads their way to reach it.
// newApp builds the App, mainContent describes the window's content, and afterCreate fills it once
// the controls exist. Messages go through post, which queues them on the window, so status,
// logLine, setLabel and showError can be called from a page's worker. The tab on show decides
// which md5, progress row and drop target apply. onClosing stops both pages, stores the window's
// state and then releases the font and the overlay.
std::string clockPrefix() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &now);
    return fmt::format("[{:02}:{:02}:{:02}] ", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

ui::Item fileRow(ui::Edit** edit, ui::Button** browse, std::function<void()> onBrowse,
                 std::function<void()> onEdited) {
    using namespace ui;
    Item field = lineEdit(edit).cue("choose a file, or drop one onto this window");
    // An empty onEdited is not installed, so a page that passes none gets a plain field.
    if (onEdited) field = field.onChange(std::move(onEdited));
    return hbox({}, 6,
                {
                    label("File:"),
                    field.minWidth(320).stretch(1),
                    button("Browse...", std::move(onBrowse), browse).minWidth(90),
                });
}

namespace {

// An edit control breaks lines only at carriage return and line feed.
std::string crlf(const std::string& text) {
    // Only a line feed without a carriage return before it gets one, so text that already has both
    // is not doubled. The test for i == 0 comes first because there is no character before the
    // first one.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

// The overlay and the pages are built while settings still has its defaults and sink and mw are
// empty, so their constructors may keep the App reference but must not use those members yet.
// newApp fills in the settings and the sink afterwards.
App::App()
    : overlay(std::make_unique<Overlay>(*this)),
      typing(std::make_unique<TypingPage>(*this)),
      sftp(std::make_unique<SftpPage>(*this)) {}

App::~App() {
    // The pages' workers end first: their tasks use the sink and the window.
    typing.reset();
    sftp.reset();
}

std::unique_ptr<App> newApp() {
    Settings s = LoadSettings();
    auto sink = wininput::New();
    auto app = std::make_unique<App>();
    app->settings = std::move(s);
    app->sink = std::move(sink);
    return app;
}

void App::post(std::function<void()> fn) {
    // Without a window fn is dropped, not kept for later. A log line or status sent before the
    // window exists is therefore lost, and a task that does run can count on mw having been there
    // when it was queued.
    if (mw) mw->post(std::move(fn));
}

HWND App::dialogOwner() const {
    return mw ? mw->dialogOwner() : nullptr;
}

void App::status(const std::string& text) {
    post([this, text] { mw->setStatus(text); });
}

void App::appendLog(const std::string& line) {
    if (log) log->append(crlf(line) + "\r\n");
}

void App::logLine(const std::string& text) {
    // The time is the moment of the call, not of the display.
    std::string line = clockPrefix() + text;
    post([this, line = std::move(line)] { appendLog(line); });
}

void App::showError(const std::string& title, const std::optional<Error>& err) {
    if (!err) return;
    // The log line is queued before the box, so it is already in the log while the box waits for
    // an answer. The owner is looked up inside the task, which makes it the window that is active
    // when the box opens, not when the error happened.
    logf("{}: {}", title, err->message());
    post([this, title, text = err->message()] {
        ui::messageBox(dialogOwner(), title, text, MB_OK | MB_ICONERROR);
    });
}

void App::setLabel(ui::Label* label, const std::string& text) {
    if (!label) return;
    // The task keeps the bare pointer, so the label must outlive every queued task; the null test
    // above covers only the moment of the call.
    post([label, text] { label->setText(uitext::Wrap(text, kLabelWrap)); });
}

void App::saveSettingsLogged() {
    if (auto st = settings.Save(); !st)
        logf("Could not save the settings: {}", st.error().message());
}

ui::Item App::mainContent() {
    using namespace ui;
    // The order of the tabs fixes the page numbers used elsewhere: 0 is typing and 1 is SFTP in
    // LastTab, pageMD5, onPageShown and onDropFiles. Adding or moving a tab means changing all of
    // these.
    return vbox({10, 10, 10, 8}, 8,
                {
                    ui::tabs({{"  Type into VNC  ", typing->widgets()},
                              {"  SFTP (OpenSSH)  ", sftp->widgets()}},
                             &tabs)
                        .stretch(1),
                    hbox({}, 8,
                         {label("Progress:", &progressLabel),
                          progressBar(&progress).minWidth(260).stretch(1)}),
                    hbox({}, 6,
                         {
                             label("MD5:"),
                             lineEdit(&md5Edit)
                                 .readOnly()
                                 .cue("the md5 the file on the remote side must have")
                                 .minWidth(320)
                                 .stretch(1),
                             button(
                                 "Copy md5", [this] { onCopyMD5(); }, &copyMD5Button)
                                 .minWidth(100),
                             button(
                                 "Copy command", [this] { onCopyCommand(); }, &copyCmdButton)
                                 .minWidth(120),
                         }),
                    textView(&log).minHeight(110).maxHeight(200).stretch(1),
                });
}

void App::afterCreate() {
    applyFontSize();
    applyIcon();
    md5Edit->setText("");
    typing->applySettings();
    // The file from the command line comes after applySettings, so that the stored settings cannot
    // replace it.
    if (!startFile.empty()) typing->setFile(startFile);
    sftp->applySettings();
    sftp->locateInBackground();
    tabs->onChange = [this](int page) { onPageShown(page); };
    if (settings.LastTab == 1) tabs->setCurrentIndex(1);
    // Called directly because a start on the first tab changes no index; without it the rows under
    // the pages would not be set for the page on show.
    onPageShown(tabs->currentIndex());
    checkEnvironment();
    // A missing progress window is only logged, and start-up goes on.
    if (auto st = overlay->create(); !st)
        logf("The small progress window could not be created: {}", st.error().message());
    status("Ready.");
    logLine(ident);
    logLine("Set the terminal coordinates, choose a file, then press Upload.");
    if (auto st = typing->useClipHotkey(settings.ClipboardHotkey); !st) {
        logf("The clipboard hotkey {} cannot be used: {}. Choose another one in Advanced...",
             quote(settings.ClipboardHotkey), st.error().message());
    } else if (const auto& hotkey = typing->clipHotkey()) {
        logf("{} types the clipboard's text into the window in front.", hotkey->Name);
    }
}

void App::applyFontSize() {
    auto f = ui::Font::create("Segoe UI", 10);
    // On failure uiFont stays as it was and the controls keep their present font.
    if (!f) return;
    uiFont = *f;
    applyFontToChildren();
}

void App::applyFontToChildren() {
    // The window hands the font to every control it holds and to its status bar.
    if (uiFont) mw->setFont(uiFont);
}

void App::disposeFont() {
    if (uiFont) uiFont->dispose();
    uiFont.reset();
}

void App::applyIcon() {
    // A reference to appIcons, so whatever is loaded here is also what the program's other windows
    // get.
    ui::Icons& icons = appIcons;
    icons = ui::loadIconResource(1);
    // When the resource gives no large icon, the compiled-in bytes go through a temporary file,
    // because loadIconFile takes a path. The file is deleted whether or not writing and loading
    // worked, and both sizes then share one icon.
    if (!icons.large && kIconSize > 0) {
        auto path = makeTempFile("keyferry-*.ico");
        if (!path) return;
        if (writeFile(*path, std::string_view(reinterpret_cast<const char*>(kIconData), kIconSize)))
            icons.large = icons.little = ui::loadIconFile(*path);
        DeleteFileW(toWide(*path).c_str());
    }
    if (icons.large) mw->setIcon(icons);
}

void App::checkEnvironment() {
    const std::string layout = wininput::KeyboardLayoutName();
    // The note is logged only when the layout's name is known, differs from 00000409 and the
    // setting is still "auto"; a user who has chosen a layout does not see it.
    if (!layout.empty() && layout != "00000409" && settings.Layout == "auto")
        logf(
            "The active keyboard layout is {}: keys are typed as the VNC window's layout needs "
            "them. For a console that passes physical keys (KVM, IPMI), choose the remote "
            "machine's layout under \"Keys for\".",
            layout);
    if (sink->CapsLockOn())
        logLine(
            "CapsLock is on. The letters are typed with the opposite shift state, which works, "
            "but turning it off is safer.");
    logLine(
        "If an input method (Chinese, Japanese, ...) can be active in the VNC window, switch it "
        "off: it would swallow the first characters.");
}

void App::showMD5(int page, const std::string& md5) {
    // The value is always stored but shown only if its page is on show. An md5 that arrives for
    // page 0 while tab 1 is open waits in pageMD5[0] until onPageShown puts it into the field.
    pageMD5[page == 1 ? 1 : 0] = md5;
    if (tabs->currentIndex() == page) md5Edit->setText(md5);
}

// The rows under the pages belong to the page on show: the SFTP page has no
// typing progress and no command to type, and its md5 is its own upload's.
void App::onPageShown(int page) {
    // This local bool hides the member typing, so the typing page cannot be reached by that name
    // in this function.
    const bool typing = page != 1;
    progressLabel->setShown(typing);
    progress->setShown(typing);
    copyCmdButton->setEnabled(typing);
    md5Edit->setText(pageMD5[typing ? 0 : 1]);
}

void App::onDropFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // Only the first of several dropped files is used. The SFTP page takes it at any time, while
    // the typing page refuses it during a job.
    const std::string& path = paths.front();
    if (tabs->currentIndex() == 1) {
        sftp->setFile(path);
        status("Dropped " + baseName(path) + " onto the SFTP page.");
        return;
    }
    if (typing->running()) {
        status("A job is running; the dropped file was ignored.");
        return;
    }
    typing->setFile(path);
}

bool App::onClosing() {
    if (typing->running() || sftp->running()) {
        // No is the default button, so a stray Enter keeps the transfer going. Returning false
        // leaves everything untouched and the window open.
        const int answer = ui::messageBox(hwnd(), "keyferry",
                                          "A transfer is running. Stop it and close the window?",
                                          MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION);
        if (answer != IDYES) return false;
    }
    // Whatever still runs ends; the pages wait for it when they go.
    typing->stopAll();
    sftp->stopAll();
    const ui::Rect b = mw->bounds();
    // Width and height are judged separately, and a value outside its range leaves the stored one
    // alone: a window 1920 wide and 800 high keeps the old WindowWidth but stores 800 as
    // WindowHeight.
    if (b.width >= 760 && b.width <= 1000) settings.WindowWidth = b.width;
    if (b.height >= 440 && b.height <= 900) settings.WindowHeight = b.height;
    settings.LastTab = tabs->currentIndex();
    if (!typing->running()) typing->keepFields();
    overlay->savePosition();
    sftp->saveSettings();
    // Writes the settings out, so every change to them must come before this line. The overlay's
    // position is likewise read before dispose ends its window.
    saveSettingsLogged();
    disposeFont();
    overlay->dispose();
    return true;
}

std::optional<std::string> App::pickFile(const std::string& title, const std::string& filter,
                                         const std::string& startDir) {
    // An empty startDir falls back to the last folder in the settings.
    auto chosen = ui::openFileDialog(dialogOwner(), title, filter,
                                     startDir.empty() ? settings.LastDir : startDir);
    if (!chosen) {
        showError("Cannot open the file dialog", chosen.error());
        return std::nullopt;
    }
    return *chosen;
}

void App::onCopyMD5() {
    // Reads the field itself, so the md5 copied is the one of the page on show.
    const std::string md5 = md5Edit->text();
    if (md5.empty()) return;
    if (auto st = ui::setClipboardText(hwnd(), md5); !st) {
        showError("Cannot use the clipboard", st.error());
        return;
    }
    status("The md5 is in the clipboard.");
}

void App::onCopyCommand() {
    // The command always comes from the typing page; onPageShown disables the button while the
    // SFTP page is on show.
    const std::string& command = typing->command();
    if (command.empty()) return;
    if (auto st = ui::setClipboardText(hwnd(), command); !st) {
        showError("Cannot use the clipboard", st.error());
        return;
    }
    status("The verify command is in the clipboard.");
}

}  // namespace kf::keyferry
