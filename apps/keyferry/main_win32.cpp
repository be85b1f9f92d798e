// keyferry: the desktop program. The askpass start is answered before
// anything else; otherwise the main window runs until it is closed.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "app.h"
#include "askpass/askpass.h"
#include "base/files.h"
#include "base/winstr.h"
#include "help.h"
#include "texts.h"

namespace kf::keyferry {
namespace {

std::vector<std::string> arguments() {
    std::vector<std::string> args;
    int n = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) args.push_back(fromWide(argv[i]));
        LocalFree(argv);
    }
    return args;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(u8path(path), ec);
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// true with an exit code when the command line was handled completely.
std::optional<int> handleCommandLine(const std::vector<std::string>& args, std::string& startFile) {
    const LaunchDecision d = decideLaunch(args, askpass::IsAskpassRun, isFile);
    switch (d.what) {
        case Launch::Askpass:
            return askpass::Run(d.prompt);
        case Launch::Help:
            ui::messageBox(nullptr, "keyferry", helpText(), MB_OK | MB_ICONINFORMATION);
            return 0;
        case Launch::Version:
            ui::messageBox(nullptr, "keyferry", identification(), MB_OK | MB_ICONINFORMATION);
            return 0;
        case Launch::Unknown:
            ui::messageBox(nullptr, "keyferry", unknownArgumentText(d.arg), MB_OK | MB_ICONWARNING);
            return 0;
        case Launch::Start:
            startFile = d.file;
            return std::nullopt;
    }
    return std::nullopt;
}

int run() {
    std::string startFile;
    if (auto code = handleCommandLine(arguments(), startFile)) return *code;
    ui::init();
    // The App ends after the message loop: its pages stop and join their
    // workers before the window and the sink go.
    std::unique_ptr<App> owned = newApp();
    App* app = owned.get();
    app->startFile = startFile;
    app->ident = identification();

    ui::WindowSpec spec;
    spec.title = app->ident;
    spec.size = {int(app->settings.WindowWidth), int(app->settings.WindowHeight)};
    spec.minSize = {820, 520};
    spec.statusBar = true;
    spec.acceptFiles = true;
    spec.quitOnDestroy = true;
    spec.content = app->mainContent();
    auto mw = ui::Window::create(std::move(spec));
    if (!mw) {
        ui::messageBox(nullptr, "keyferry",
                       "The main window could not be created:\n\n" + mw.error().message(),
                       MB_OK | MB_ICONERROR);
        return 1;
    }
    app->mw = std::move(*mw);
    app->mw->setStatus("Ready.");
    app->mw->onClosing([app] { return app->onClosing(); });
    app->mw->onDropFiles([app](const std::vector<std::string>& p) { app->onDropFiles(p); });
    app->afterCreate();
    app->mw->show(SW_SHOW);
    return ui::runMessageLoop();
}

}  // namespace
}  // namespace kf::keyferry

int main() {
    ExitProcess(UINT(kf::keyferry::run()));
}
