// The advanced-settings dialog and the two help windows.
#include <windows.h>

#include <algorithm>

#include "app.h"
#include "base/text.h"
#include "help.h"
#include "keys/stop_key.h"
#include "sftp.h"
#include "typing.h"
#include "typing_page.h"

namespace kf::keyferry {

// Creates a window with the owner, font and icon that the App's dialogs share. On failure the user
// has already seen the error under errorTitle, so a caller only tests for null and returns.
std::unique_ptr<ui::Window> App::dialog(ui::WindowSpec spec, const std::string& errorTitle) {
    // Set here for every dialog; an owner given by the caller is overwritten.
    spec.owner = dialogOwner();
    auto w = ui::Window::create(std::move(spec));
    if (!w) {
        showError(errorTitle, w.error());
        return nullptr;
    }
    // Font and icon are optional: without them the window keeps its defaults and still opens.
    if (uiFont) (*w)->setFont(uiFont);
    if (appIcons.large) (*w)->setIcon(appIcons);
    return std::move(*w);
}

// Shows text in a modal window and returns once it is closed. The window belongs to the local w,
// so it goes when this method returns.
void App::showHelpWindow(const std::string& title, ui::Size size, const std::string& text) {
    using namespace ui;
    TextView* view = nullptr;
    // The Close button needs the window before it exists, so it captures this variable by
    // reference. That holds because runModal returns before the variable goes out of scope, and
    // the pointer is set before the loop starts.
    Window* self = nullptr;
    WindowSpec spec;
    spec.title = title;
    spec.size = size;
    spec.minSize = {640, 520};
    spec.content =
        vbox({12, 12, 12, 10}, 8,
             {
                 textView(&view).stretch(1),
                 hbox({}, 8,
                      {
                          button("Copy",
                                 [this, text] {
                                     // The lambda holds its own copy of the text, so what is
                                     // copied is the whole help text, whatever is selected in the
                                     // view.
                                     if (auto st = setClipboardText(hwnd(), text); !st)
                                         showError("Cannot use the clipboard", st.error());
                                 })
                              .minWidth(100),
                          hspacer(),
                          button("Close", [&self] { self->endModal(IDOK); })
                              .minWidth(100)
                              .asDefault()
                              .asCancel(),
                      }),
             });
    auto w = dialog(std::move(spec), "Cannot show the help");
    if (!w) return;
    self = w.get();
    // The view exists only once the window has been created, so its text cannot be set earlier.
    view->setText(text);
    self->runModal();
}

void App::onHelp() {
    showHelpWindow("keyferry - how it works", {700, 620}, helpText());
}

void App::onSFTPHelp() {
    showHelpWindow("keyferry - SFTP uploads", {720, 640}, sftpHelpText());
}

namespace {

// The dialog's widgets, valid while it exists.
struct AdvancedFields {
    // Each pointer is filled through the address handed to its widget in the group methods. They
    // are null before that, so nothing may read them until run() has created the window.
    ui::NumberEdit *charGap = nullptr, *lineGap = nullptr, *cmdGap = nullptr;
    ui::Edit* stopKey = nullptr;
    ui::Edit* hotkey = nullptr;
    ui::NumberEdit *afterClick = nullptr, *afterCmd = nullptr, *vimStart = nullptr,
                   *afterWrite = nullptr, *verdictWait = nullptr;
    ui::ComboBox* compress = nullptr;
    ui::CheckBox *selfExtract = nullptr, *slices = nullptr;
    ui::NumberEdit* sliceBytes = nullptr;
    ui::CheckBox *ctrlC = nullptr, *paste = nullptr, *titleCheck = nullptr;
    ui::Edit* titlePattern = nullptr;
    ui::CheckBox *overlay = nullptr, *minimize = nullptr;
    ui::ComboBox* layout = nullptr;
    ui::ComboBox* route = nullptr;
};

// The route choices in the order of the list.
constexpr const char* kRoutes[] = {"auto", "text", "base64", "fewest"};

// Gives the list position of a stored route name: base64 gives 2. An unknown name falls back to 0,
// which is auto, so an odd settings value still selects an entry.
int routeIndex(const std::string& r) {
    // The 4 is the length of kRoutes. A new route also needs an entry in the payload group's list
    // and a higher upper bound in store().
    for (int i = 0; i < 4; ++i)
        if (r == kRoutes[i]) return i;
    return 0;
}

// Must agree with compressName and with the order of the list in payloadGroup: auto 0, always 1,
// never 2. Unknown names count as auto.
int compressIndex(const std::string& c) {
    if (c == "never") return 2;
    if (c == "always") return 1;
    return 0;
}

// The way back from compressIndex. An index outside the list, such as -1 for no selection, becomes
// auto.
const char* compressName(int index) {
    switch (index) {
        case 1:
            return "always";
        case 2:
            return "never";
        default:
            return "auto";
    }
}

}  // namespace

namespace {

// The dialog's state and one named part per control group; OK is the App's
// check, and store() writes what the dialog holds into the settings.
class AdvancedDialog {
  public:
    // Keeps references only, so the App must outlive the dialog object. The start values are read
    // straight from its settings.
    explicit AdvancedDialog(App& app) : app_(app), s_(app.settings) {}
    // Whether the user left it with OK.
    bool run();
    // Call it only after run() returned true; before that the fields may not exist.
    void store(Settings& n) const;

  private:
    // A number field for milliseconds, limited to lo..hi and starting at value. bind receives the
    // widget, through which store() reads the number back.
    static ui::Item ms(int64_t lo, int64_t hi, int64_t value, ui::NumberEdit** bind) {
        return ui::numberEdit(lo, hi, bind).value(value).suffix(" ms").minWidth(90);
    }
    ui::Item typingGroup();
    ui::Item waitsGroup();
    ui::Item payloadGroup();
    ui::Item safetyGroup();
    ui::Item buttonRow();

    App& app_;
    // Const on purpose: the dialog reads start values here and writes only through the object
    // given to store(), so Cancel leaves the settings as they were.
    const Settings& s_;
    AdvancedFields f_;
    // The window stays until the dialog object goes: store() reads its fields.
    std::unique_ptr<ui::Window> window_;
    // The same window as window_, which owns it. The button handlers use it, and run() sets it
    // before they can be called.
    ui::Window* self_ = nullptr;
};

ui::Item AdvancedDialog::typingGroup() {
    using namespace ui;
    // The job's own lower limit, so the dialog offers no character delay below what a job accepts.
    // The extra delay per line is added on top and may be 0.
    const int64_t minGap = msOf(job::kMinCharGap);
    return group(
        "Typing speed",
        grid(6, {
                    label("Delay between characters:"),
                    ms(minGap, kMaxGapMs, s_.CharGapMs, &f_.charGap),
                    label("Extra delay at the end of a line:"),
                    ms(0, kMaxGapMs, s_.LineGapMs, &f_.lineGap),
                    label("Delay while typing a command:"),
                    ms(minGap, kMaxGapMs, s_.CmdGapMs, &f_.cmdGap),
                    label("Stop key (single key, e.g. f9):"),
                    hbox({}, 0, {lineEdit(&f_.stopKey).minWidth(120).stretch(0), hspacer()}),
                    label("Keys typed for:"),
                    hbox({}, 0,
                         {comboBox(layoutChoices(), &f_.layout)
                              .current(layoutIndex(s_.Layout))
                              .minWidth(240)
                              .maxWidth(kLayoutBoxWidth),
                          hspacer()}),
                    label("Type the clipboard (hotkey):"),
                    hbox({}, 6,
                         {lineEdit(&f_.hotkey).minWidth(120).stretch(0),
                          label("(into the window in front; empty: none)"), hspacer()}),
                }));
}

// Most of these waits may be 0. The wait for vim keeps the job's minimum, and the verdict wait is
// counted in seconds and is at least 1.
ui::Item AdvancedDialog::waitsGroup() {
    using namespace ui;
    return group(
        "Waits",
        grid(6, {
                    label("After the click:"),
                    ms(0, kMaxGapMs, s_.AfterClickMs, &f_.afterClick),
                    label("After a command line:"),
                    ms(0, kMaxGapMs, s_.AfterCmdMs, &f_.afterCmd),
                    label("For vim to come up:"),
                    ms(msOf(job::kMinVimStart), kMaxLongWaitMs, s_.VimStartMs, &f_.vimStart),
                    label("After :wq for the file to be written:"),
                    ms(0, kMaxLongWaitMs, s_.AfterWriteMs, &f_.afterWrite),
                    label("For a verdict on the remote screen:"),
                    numberEdit(1, kMaxVerdictWaitSeconds, &f_.verdictWait)
                        .value(s_.VerdictWaitSeconds)
                        .suffix(" s")
                        .minWidth(90),
                }));
}

// Both lists are stored by position, so their order is fixed by other code: the first by
// compressIndex and compressName, the second by kRoutes. Reordering the entries here alone would
// save a different choice than the one shown.
ui::Item AdvancedDialog::payloadGroup() {
    using namespace ui;
    return group("Payload",
                 vbox({}, 6,
                      {
                          hbox({}, 0,
                               {comboBox({"auto - gzip only when it saves characters",
                                          "always - gzip whatever the result",
                                          "never - send the raw bytes base64 encoded"},
                                         &f_.compress)
                                    .current(compressIndex(s_.Compress))
                                    .minWidth(420),
                                hspacer()}),
                          hbox({}, 6,
                               {label("Text files:"),
                                comboBox({"auto - typed as they stand, unless gzip is always",
                                          "text - typed as they stand",
                                          "base64 - sent base64 encoded like other files",
                                          "fewest - the route that types fewer characters"},
                                         &f_.route)
                                    .current(routeIndex(s_.Route))
                                    .minWidth(360),
                                hspacer()}),
                          checkBox("Wrap the payload in a script that restores and checks itself",
                                   &f_.selfExtract)
                              .checked(s_.SelfExtract),
                          hbox({}, 6,
                               {
                                   checkBox("Split the payload into files of at most", &f_.slices)
                                       .checked(s_.Slices),
                                   numberEdit(256, 1048576, &f_.sliceBytes)
                                       .value(s_.SliceBytes)
                                       .suffix(" bytes")
                                       .minWidth(110),
                                   label("(a broken slice then only has to be typed again)"),
                                   hspacer(),
                               }),
                      }));
}

// The title pattern's text and the first enabled state of the minimize box are not set here but in
// run(), once the widgets exist. The change handler then keeps the minimize box in step with the
// progress window's box.
ui::Item AdvancedDialog::safetyGroup() {
    using namespace ui;
    return group(
        "Safety and comfort",
        vbox({}, 6,
             {
                 checkBox("Send Ctrl+C before the first command (clears a half typed line)",
                          &f_.ctrlC)
                     .checked(s_.SendCtrlC),
                 checkBox("Type :set paste (no re-indenting, no tab expansion)", &f_.paste)
                     .checked(s_.VimPaste),
                 hbox({}, 6,
                      {
                          checkBox("Only type when the window title contains", &f_.titleCheck)
                              .checked(s_.TitleCheck),
                          lineEdit(&f_.titlePattern).minWidth(140).stretch(0),
                          label("(nothing is typed when it does not match)"),
                          hspacer(),
                      }),
                 checkBox("Show the small progress window on top (never takes the focus)",
                          &f_.overlay)
                     .checked(s_.ShowOverlay)
                     .onChange([this] { f_.minimize->setEnabled(!f_.overlay->checked()); }),
                 checkBox("Minimize the main window while typing (progress window off)",
                          &f_.minimize)
                     .checked(s_.MinimizeMain),
             }));
}

// Cancel ends the dialog directly. OK only hands the two texts that can be refused to
// App::onAdvancedOK, which closes the window if both pass and otherwise leaves it open with
// everything the user entered.
ui::Item AdvancedDialog::buttonRow() {
    using namespace ui;
    return hbox(
        {}, 8,
        {
            hspacer(),
            button("Cancel", [this] { self_->endModal(IDCANCEL); }).minWidth(100).asCancel(),
            button("OK",
                   [this] { app_.onAdvancedOK(*self_, f_.stopKey->text(), f_.hotkey->text()); })
                .minWidth(100)
                .asDefault(),
        });
}

// Builds the window, fills it and blocks until it is closed. A window that could not be created
// counts as Cancel; dialog() has already reported the error.
bool AdvancedDialog::run() {
    ui::WindowSpec spec;
    spec.title = "Advanced settings";
    spec.size = {640, 656};
    spec.minSize = {640, 656};
    spec.content =
        ui::vbox({12, 12, 12, 10}, 10,
                 {typingGroup(), waitsGroup(), payloadGroup(), safetyGroup(), buttonRow()});
    window_ = app_.dialog(std::move(spec), "Cannot show the settings");
    if (!window_) return false;
    // From here on the button handlers have a window to close; it must be set before runModal.
    self_ = window_.get();
    // The line edits take their text after creation, unlike the number fields and check boxes,
    // which got their values while the groups were built.
    f_.stopKey->setText(s_.StopKey);
    f_.hotkey->setText(s_.ClipboardHotkey);
    f_.titlePattern->setText(s_.TitlePattern);
    widenDropList(f_.layout->hwnd());
    // Minimizing is the choice for when the progress window is off.
    f_.minimize->setEnabled(!s_.ShowOverlay);
    return self_->runModal() == IDOK;
}

// Copies the widgets' state as it stands, trimming only the three texts. Bounds are not applied
// here; onAdvanced calls clamp() on the result.
void AdvancedDialog::store(Settings& n) const {
    n.CharGapMs = f_.charGap->value();
    n.LineGapMs = f_.lineGap->value();
    n.CmdGapMs = f_.cmdGap->value();
    n.StopKey = std::string(trimSpace(f_.stopKey->text()));
    n.ClipboardHotkey = std::string(trimSpace(f_.hotkey->text()));
    n.AfterClickMs = f_.afterClick->value();
    n.AfterCmdMs = f_.afterCmd->value();
    n.VimStartMs = f_.vimStart->value();
    n.AfterWriteMs = f_.afterWrite->value();
    n.VerdictWaitSeconds = f_.verdictWait->value();
    n.Compress = compressName(f_.compress->current());
    // An index of -1, when nothing is selected, becomes 0 and so auto; without the clamp it would
    // read outside kRoutes.
    n.Route = kRoutes[std::clamp(f_.route->current(), 0, 3)];
    n.SelfExtract = f_.selfExtract->checked();
    n.Slices = f_.slices->checked();
    n.SliceBytes = f_.sliceBytes->value();
    n.SendCtrlC = f_.ctrlC->checked();
    n.VimPaste = f_.paste->checked();
    n.TitleCheck = f_.titleCheck->checked();
    n.TitlePattern = std::string(trimSpace(f_.titlePattern->text()));
    n.ShowOverlay = f_.overlay->checked();
    // Stored even while the box is disabled, so the choice is still there when the progress window
    // is turned off again.
    n.MinimizeMain = f_.minimize->checked();
    n.Layout = layoutAt(f_.layout->current());
}

}  // namespace

// Runs the dialog and, after OK, takes the new settings into use: store, bound, save, then pass
// the stop key to the sink.
void App::onAdvanced() {
    // A running job works with the sink whose stop key would be changed below, so the dialog does
    // not open during one.
    if (typing->running()) return;
    // The settings change only after OK.
    AdvancedDialog d(*this);
    if (!d.run()) return;
    Settings& n = settings;
    d.store(n);
    typing->showLayout();
    // Must precede saving and SetStopKey, so that the file and the sink both get the bounded
    // values.
    n.clamp();
    saveSettingsLogged();
    (void)sink->SetStopKey(n.StopKey);  // checked by OK
    typing->refreshInfo();
}

// A stop key that cannot work keeps the dialog open: an upload without one
// could not be stopped. So does a hotkey that cannot be registered; one that
// can is in use from here on.
void App::onAdvancedOK(ui::Window& dialog, const std::string& stopKey, const std::string& hotkey) {
    // The stop key is tested first because its test changes nothing, while a hotkey that passes is
    // registered at once. In this order a refused stop key leaves the hotkey in use untouched.
    const std::string name(trimSpace(stopKey));
    // Empty and "esc" are bounded to the default key when stored.
    if (!name.empty() && name != "esc") {
        if (auto st = keys::StopKey(name); !st) {
            ui::messageBox(dialog.hwnd(), "keyferry",
                           fmt::format("The stop key {} cannot be used:\n\n{}", quote(name),
                                       st.error().message()),
                           MB_OK | MB_ICONWARNING);
            return;
        }
    }
    // The last check, since it takes effect when it succeeds and nothing after it can refuse. An
    // empty text passes and turns the hotkey off.
    if (auto st = typing->useClipHotkey(hotkey); !st) {
        ui::messageBox(dialog.hwnd(), "keyferry",
                       fmt::format("The hotkey {} cannot be used:\n\n{}", quote(trimSpace(hotkey)),
                                   st.error().message()),
                       MB_OK | MB_ICONWARNING);
        return;
    }
    // Reached only when both texts were accepted. It makes runModal return IDOK, so run() gives
    // true and onAdvanced goes on to store the fields.
    dialog.endModal(IDOK);
}

}  // namespace kf::keyferry
