// The advanced-settings dialog and the two help windows.
#include <windows.h>

#include <algorithm>

#include "app.h"
#include "base/text.h"
#include "help.h"
#include "sftp.h"
#include "typing.h"

namespace kf::keyferry {

std::unique_ptr<ui::Window> App::dialog(ui::WindowSpec spec, const std::string& errorTitle) {
    spec.owner = dialogOwner();
    auto w = ui::Window::create(std::move(spec));
    if (!w) {
        showError(errorTitle, w.error());
        return nullptr;
    }
    if (uiFont) (*w)->setFont(uiFont);
    if (appIcons.large) (*w)->setIcon(appIcons);
    return std::move(*w);
}

void App::showHelpWindow(const std::string& title, ui::Size size, const std::string& text) {
    using namespace ui;
    TextView* view = nullptr;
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
    ui::NumberEdit *charGap = nullptr, *lineGap = nullptr, *cmdGap = nullptr;
    ui::Edit* stopKey = nullptr;
    ui::Edit* hotkey = nullptr;
    ui::NumberEdit *afterClick = nullptr, *afterCmd = nullptr, *vimStart = nullptr,
                   *afterWrite = nullptr;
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

int routeIndex(const std::string& r) {
    for (int i = 0; i < 4; ++i)
        if (r == kRoutes[i]) return i;
    return 0;
}

int compressIndex(const std::string& c) {
    if (c == "never") return 2;
    if (c == "always") return 1;
    return 0;
}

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

void App::onAdvanced() {
    if (isRunning()) return;
    using namespace ui;
    AdvancedFields f;
    Window* self = nullptr;
    const Settings& s = settings;
    auto ms = [](int64_t lo, int64_t hi, int64_t v, NumberEdit** bind) {
        return numberEdit(lo, hi, bind).value(v).suffix(" ms").minWidth(90);
    };
    WindowSpec spec;
    spec.title = "Advanced settings";
    spec.size = {640, 656};
    spec.minSize = {640, 656};
    spec.content = vbox(
        {12, 12, 12, 10}, 10,
        {
            group("Typing speed",
                  grid(6,
                       {
                           label("Delay between characters:"),
                           ms(msOf(job::kMinCharGap), kMaxGapMs, s.CharGapMs, &f.charGap),
                           label("Extra delay at the end of a line:"),
                           ms(0, kMaxGapMs, s.LineGapMs, &f.lineGap),
                           label("Delay while typing a command:"),
                           ms(msOf(job::kMinCharGap), kMaxGapMs, s.CmdGapMs, &f.cmdGap),
                           label("Stop key (single key, e.g. f9):"),
                           hbox({}, 0, {lineEdit(&f.stopKey).minWidth(120).stretch(0), hspacer()}),
                           label("Keys typed for:"),
                           hbox({}, 0,
                                {comboBox(layoutChoices(), &f.layout)
                                     .current(layoutIndex(s.Layout))
                                     .minWidth(240),
                                 hspacer()}),
                           label("Type the clipboard (hotkey):"),
                           hbox({}, 6,
                                {lineEdit(&f.hotkey).minWidth(120).stretch(0),
                                 label("(into the window in front; empty: none)"), hspacer()}),
                       })),
            group("Waits", grid(6,
                                {
                                    label("After the click:"),
                                    ms(0, kMaxGapMs, s.AfterClickMs, &f.afterClick),
                                    label("After a command line:"),
                                    ms(0, kMaxGapMs, s.AfterCmdMs, &f.afterCmd),
                                    label("For vim to come up:"),
                                    ms(msOf(job::kMinVimStart), kMaxLongWaitMs, s.VimStartMs, &f.vimStart),
                                    label("After :wq for the file to be written:"),
                                    ms(0, kMaxLongWaitMs, s.AfterWriteMs, &f.afterWrite),
                                })),
            group("Payload",
                  vbox({}, 6,
                       {
                           hbox({}, 0,
                                {comboBox({"auto - gzip only when it saves characters",
                                           "always - gzip whatever the result",
                                           "never - send the raw bytes base64 encoded"},
                                          &f.compress)
                                     .current(compressIndex(s.Compress))
                                     .minWidth(420),
                                 hspacer()}),
                           hbox({}, 6,
                                {label("Text files:"),
                                 comboBox({"auto - typed as they stand, unless gzip is always",
                                           "text - typed as they stand",
                                           "base64 - sent base64 encoded like other files",
                                           "fewest - the route that types fewer characters"},
                                          &f.route)
                                     .current(routeIndex(s.Route))
                                     .minWidth(360),
                                 hspacer()}),
                           checkBox("Wrap the payload in a script that restores and checks itself",
                                    &f.selfExtract)
                               .checked(s.SelfExtract),
                           hbox({}, 6,
                                {
                                    checkBox("Split the payload into files of at most", &f.slices)
                                        .checked(s.Slices),
                                    numberEdit(256, 1048576, &f.sliceBytes)
                                        .value(s.SliceBytes)
                                        .suffix(" bytes")
                                        .minWidth(110),
                                    label("(a broken slice then only has to be typed again)"),
                                    hspacer(),
                                }),
                       })),
            group(
                "Safety and comfort",
                vbox(
                    {}, 6,
                    {
                        checkBox("Send Ctrl+C before the first command (clears a half typed line)",
                                 &f.ctrlC)
                            .checked(s.SendCtrlC),
                        checkBox("Type :set paste (no re-indenting, no tab expansion)", &f.paste)
                            .checked(s.VimPaste),
                        hbox({}, 6,
                             {
                                 checkBox("Only type when the window title contains", &f.titleCheck)
                                     .checked(s.TitleCheck),
                                 lineEdit(&f.titlePattern).minWidth(140).stretch(0),
                                 label("(nothing is typed when it does not match)"),
                                 hspacer(),
                             }),
                        checkBox("Show the small progress window on top (never takes the focus)",
                                 &f.overlay)
                            .checked(s.ShowOverlay)
                            .onChange([&f] { f.minimize->setEnabled(!f.overlay->checked()); }),
                        checkBox("Minimize the main window while typing (progress window off)",
                                 &f.minimize)
                            .checked(s.MinimizeMain),
                    })),
            hbox({}, 8,
                 {
                     hspacer(),
                     button("Cancel", [&self] { self->endModal(IDCANCEL); })
                         .minWidth(100)
                         .asCancel(),
                     button("OK", [&] { onAdvancedOK(*self, f.stopKey->text(), f.hotkey->text()); })
                         .minWidth(100)
                         .asDefault(),
                 }),
        });
    auto w = dialog(std::move(spec), "Cannot show the settings");
    if (!w) return;
    self = w.get();
    f.stopKey->setText(s.StopKey);
    f.hotkey->setText(s.ClipboardHotkey);
    f.titlePattern->setText(s.TitlePattern);
    // Minimizing is the choice for when the progress window is off.
    f.minimize->setEnabled(!s.ShowOverlay);
    if (self->runModal() != IDOK) return;

    Settings& n = settings;
    n.CharGapMs = f.charGap->value();
    n.LineGapMs = f.lineGap->value();
    n.CmdGapMs = f.cmdGap->value();
    n.StopKey = std::string(trimSpace(f.stopKey->text()));
    n.ClipboardHotkey = std::string(trimSpace(f.hotkey->text()));
    n.AfterClickMs = f.afterClick->value();
    n.AfterCmdMs = f.afterCmd->value();
    n.VimStartMs = f.vimStart->value();
    n.AfterWriteMs = f.afterWrite->value();
    n.Compress = compressName(f.compress->current());
    n.Route = kRoutes[std::clamp(f.route->current(), 0, 3)];
    n.SelfExtract = f.selfExtract->checked();
    n.Slices = f.slices->checked();
    n.SliceBytes = f.sliceBytes->value();
    n.SendCtrlC = f.ctrlC->checked();
    n.VimPaste = f.paste->checked();
    n.TitleCheck = f.titleCheck->checked();
    n.TitlePattern = std::string(trimSpace(f.titlePattern->text()));
    n.ShowOverlay = f.overlay->checked();
    n.MinimizeMain = f.minimize->checked();
    n.Layout = layoutAt(f.layout->current());
    if (layoutCombo) layoutCombo->setCurrent(layoutIndex(n.Layout));
    n.clamp();
    saveSettingsLogged();
    (void)sink->SetStopKey(n.StopKey);  // checked by OK
    refreshInfo();
}

// A stop key that cannot work keeps the dialog open: an upload without one
// could not be stopped. So does a hotkey that cannot be registered; one that
// can is in use from here on.
void App::onAdvancedOK(ui::Window& dialog, const std::string& stopKey, const std::string& hotkey) {
    const std::string name(trimSpace(stopKey));
    // Empty and "esc" are bounded to the default key when stored.
    if (!name.empty() && name != "esc") {
        if (auto st = wininput::Sink::CheckStopKey(name); !st) {
            ui::messageBox(dialog.hwnd(), "keyferry",
                           fmt::format("The stop key {} cannot be used:\n\n{}", quote(name),
                                       st.error().message()),
                           MB_OK | MB_ICONWARNING);
            return;
        }
    }
    if (auto st = useClipHotkey(hotkey); !st) {
        ui::messageBox(dialog.hwnd(), "keyferry",
                       fmt::format("The hotkey {} cannot be used:\n\n{}", quote(trimSpace(hotkey)),
                                   st.error().message()),
                       MB_OK | MB_ICONWARNING);
        return;
    }
    dialog.endModal(IDOK);
}

}  // namespace kf::keyferry
