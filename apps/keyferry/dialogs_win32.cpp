// The help window and the advanced-settings button.
#include <windows.h>

#include "app.h"
#include "help.h"

namespace kf::keyferry {

void App::showHelpWindow(const std::string& title, ui::Size size, const std::string& text) {
    using namespace ui;
    TextView* view = nullptr;
    Window* self = nullptr;
    WindowSpec spec;
    spec.title = title;
    spec.size = size;
    spec.minSize = {640, 520};
    spec.owner = hwnd();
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
    auto w = Window::create(std::move(spec));
    if (!w) {
        showError("Cannot show the help", w.error());
        return;
    }
    self = w->get();
    if (uiFont) self->setFont(uiFont);
    view->setText(text);
    self->runModal();
}

void App::onHelp() {
    showHelpWindow("keyferry - how it works", {700, 620}, helpText());
}

void App::onSFTPHelp() {
    logLine("The help of the SFTP page is not part of this version yet.");
}

void App::onAdvanced() {
    if (isRunning()) return;
    logLine(
        "The advanced settings dialog is not part of this version yet; the values come from "
        "settings.json.");
}

}  // namespace kf::keyferry
