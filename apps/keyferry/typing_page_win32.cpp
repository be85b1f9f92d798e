// The typing page: choosing the file and the terminal point, preparing the
// payload and the plan, and the upload job on a background thread.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app.h"
#include "base/files.h"
#include "base/text.h"
#include "job/job.h"
#include "texts.h"
#include "typing.h"
#include "uitext/uitext.h"
#include "watching.h"

namespace kf::keyferry {
namespace {

constexpr const char* kFilter =
    "All files (*.*)|*.*|Text files (*.txt;*.sh;*.py;*.c;*.h;*.v;*.sv;*.json;*.log)|"
    "*.txt;*.sh;*.py;*.c;*.h;*.v;*.sv;*.json;*.log|Binaries (*.bin;*.exe;*.so;*.gz;*.zip)|"
    "*.bin;*.exe;*.so;*.gz;*.zip";

std::string folderOf(const std::string& path) {
    return pathText(u8path(path).parent_path());
}

}  // namespace

void widenDropList(HWND combo) {
    if (!combo) return;
    HDC dc = GetDC(combo);
    HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageW(combo, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        std::wstring text(size_t(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(text.data()));
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), int(wcslen(text.c_str())), &size);
        widest = std::max(widest, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(combo, dc);
    SendMessageW(combo, CB_SETDROPPEDWIDTH, WPARAM(widest + GetSystemMetrics(SM_CXVSCROLL) + 16),
                 0);
}

ui::Item App::typePageWidgets() {
    using namespace ui;
    return vbox({10, 10, 10, 8}, 8,
                {
                    hbox({}, 6,
                         {
                             label("Terminal X:"),
                             numberEdit(-32000, 32000, &xEdit).minWidth(70),
                             label("Y:"),
                             numberEdit(-32000, 32000, &yEdit).minWidth(70),
                             button(
                                 "Pick cursor (F8)", [this] { onPickCursor(); }, &pickButton)
                                 .minWidth(130),
                             label("wait"),
                             numberEdit(0, 600, &readyEdit).minWidth(55),
                             label("s"),
                             hspacer(),
                             label("Keys for:"),
                             comboBox(layoutChoices(), &layoutCombo)
                                 .current(layoutIndex(settings.Layout))
                                 .onChange([this] { onLayoutChosen(layoutCombo->current()); })
                                 .minWidth(190)
                                 .maxWidth(kLayoutBoxWidth),
                         }),
                    hbox({}, 6,
                         {
                             label("File:"),
                             lineEdit(&fileEdit)
                                 .cue("choose a file, or drop one onto this window")
                                 .onChange([this] { onFileEdited(); })
                                 .minWidth(320)
                                 .stretch(1),
                             button(
                                 "Browse...", [this] { onBrowse(); }, &browseButton)
                                 .minWidth(90),
                         }),
                    hbox({}, 6,
                         {
                             label("Remote file:"),
                             lineEdit(&remoteEdit).cue("tmp_kf_<timestamp>.txt").minWidth(200),
                             label("restores to:"),
                             lineEdit(&outEdit).cue("name of the restored file").minWidth(200),
                         }),
                    hbox({}, 6,
                         {
                             button(
                                 "Upload", [this] { onUpload(); }, &startButton)
                                 .minWidth(110),
                             button(
                                 "Stop", [this] { onStop(); }, &stopButton)
                                 .minWidth(90)
                                 .disabled(),
                             button(
                                 "Advanced...", [this] { onAdvanced(); }, &advancedButton)
                                 .minWidth(110),
                             button(
                                 "Help", [this] { onHelp(); }, &helpButton)
                                 .minWidth(80),
                             hspacer(),
                             label("Type again only slices:"),
                             lineEdit(&onlyEdit)
                                 .cue("e.g. 7,12 or 3-5")
                                 .onChange([this] { onFileEdited(); })
                                 .minWidth(110),
                         }),
                    checkBox("Watch the remote screen and retype damaged slices", &watchCheck)
                        .checked(settings.WatchScreen)
                        .onChange([this] { onWatchToggled(); }),
                    label("Choose a file to see what would be typed.", &infoLabel),
                });
}

// Watching slices the file by itself, so the plan shown changes with it.
void App::onWatchToggled() {
    settings.WatchScreen = watchCheck->checked();
    saveSettingsLogged();
    status(settings.WatchScreen
               ? "Each file's md5 verdict will be read from the VNC window; a damaged one is "
                 "typed again."
               : "Typing blind: check the md5 in the VNC window after the upload.");
    refreshInfo();
}

void App::setFile(const std::string& path) {
    settings.LastFile = path;
    settings.LastDir = folderOf(path);
    fileEdit->setText(path);
    remoteEdit->setText("");
    outEdit->setText("");
    refreshInfo();
}

// The File field is the truth: a path typed by hand updates the page once
// the typing rests, so that the names and the md5 are never an earlier file's.
void App::onFileEdited() {
    const uint64_t edit = ++fileEdits;
    std::thread([this, edit] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        post([this, edit] {
            if (fileEdits == edit) refreshInfo();
        });
    }).detach();
}

// The page's list and the advanced dialog's set the same setting.
void App::onLayoutChosen(int index) {
    settings.Layout = layoutAt(index);
    if (layoutCombo && layoutCombo->current() != index) layoutCombo->setCurrent(index);
    saveSettingsLogged();
    status("Keys are typed for: " + layoutText(settings.Layout));
}

void App::keepPageFields() {
    settings.X = xEdit->value();
    settings.Y = yEdit->value();
    settings.ReadySeconds = readyEdit->value();
    settings.LastFile = std::string(trimSpace(fileEdit->text()));
    settings.RemoteFile = std::string(trimSpace(remoteEdit->text()));
    settings.OutputName = std::string(trimSpace(outEdit->text()));
}

// A click outside every screen would land nowhere, or on whatever the
// system clamps it to.
Status App::checkClickPoint() {
    const int x = int(xEdit->value()), y = int(yEdit->value());
    if (wininput::OnScreen(x, y)) return {};
    return failf(
        "the terminal point {},{} is outside every screen; pick it again with F8 or correct X "
        "and Y",
        x, y);
}

void App::onBrowse() {
    if (auto path = pickFile("Select the file to upload", kFilter, settings.LastDir))
        setFile(*path);
}

std::optional<std::string> App::pickFile(const std::string& title, const std::string& filter,
                                         const std::string& startDir) {
    auto chosen = ui::openFileDialog(dialogOwner(), title, filter,
                                     startDir.empty() ? settings.LastDir : startDir);
    if (!chosen) {
        showError("Cannot open the file dialog", chosen.error());
        return std::nullopt;
    }
    return *chosen;
}

namespace {

// Reads the page, collects, and writes back the names collect filled in.
Expected<Collected> collectFrom(App& app) {
    PageFields f{app.fileEdit->text(), app.remoteEdit->text(), app.outEdit->text(),
                 app.xEdit->value(),   app.yEdit->value(),     app.readyEdit->value(),
                 app.onlyEdit->text()};
    const std::string remote = f.remote, out = f.out;
    auto c = collect(f, app.settings, app.autoNames);
    if (f.remote != remote) app.remoteEdit->setText(f.remote);
    if (f.out != out) app.outEdit->setText(f.out);
    return c;
}

}  // namespace

void App::refreshInfo() {
    if (isRunning()) return;
    auto c = collectFrom(*this);
    if (!c) {
        // Nothing of an earlier file may stay on show.
        setLabel(infoLabel, trimSpace(fileEdit->text()).empty()
                                ? std::string("Nothing to upload yet.")
                                : "Nothing to upload yet: " + c.error().message());
        progress->setValue(0);
        showMD5(0, "");
        lastResult.reset();
        lastItems.clear();
        lastCommand.clear();
        return;
    }
    lastResult = c->result;
    lastItems = c->items;
    lastCommand = c->result.PostCommand;
    showMD5(0, c->result.RemoteMD5);
    progress->setRange(0, int(std::max<int64_t>(1, keys::Keystrokes(c->items))));
    progress->setValue(0);
    if (c->hint.empty()) {
        setLabel(infoLabel, infoText(c->result, c->items, c->crlfText));
        return;
    }
    // The saving stands on a line of its own.
    const std::string text = uitext::Wrap(infoText(c->result, c->items, c->crlfText), kLabelWrap) +
                             "\n" + uitext::Wrap(c->hint, kLabelWrap);
    post([label = infoLabel, text] { label->setText(text); });
}

void App::onUpload() {
    if (isRunning()) return;
    auto c = collectFrom(*this);
    if (!c) {
        showError("Nothing was typed", c.error());
        return;
    }
    if (auto st = checkClickPoint(); !st) {
        showError("Nothing was typed", st.error());
        return;
    }
    if (settings.TitleCheck && trimSpace(settings.TitlePattern).empty()) {
        showError("Nothing was typed",
                  Error("the safety check is on but no window title is given; turn the check off "
                        "or enter a title in Advanced..."));
        return;
    }
    // Typing that cannot be stopped is not started.
    if (auto st = sink->SetStopKey(settings.StopKey); !st) {
        showError("Nothing was typed",
                  Error(fmt::format("the stop key {} cannot be used: {}\nChoose another one in "
                                    "Advanced...",
                                    quote(settings.StopKey), st.error().message())));
        return;
    }
    if (needsConfirmation(c->result.SourceBytes)) {
        const int answer = ui::messageBox(hwnd(), "keyferry", confirmText(c->result, c->items),
                                          MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION);
        if (answer != IDYES) return;
    }
    keepPageFields();
    saveSettingsLogged();
    // The next upload gets a name of its own, even of the same file.
    autoNames.typed.insert(std::string(trimSpace(remoteEdit->text())));

    sink->ForgetCapsLock();
    capsOn = sink->CapsLockOn();
    logPlan(c->result, c->items, c->hint);
    lastResult = c->result;
    lastItems = c->items;
    lastCommand = c->result.PostCommand;
    setRunning(true);
    sink->ClearStop();
    if (settings.ShowOverlay) {
        overlay->show(overlayTitle(c->result.SourceName, sink->StopKey()));
    } else if (settings.MinimizeMain) {
        mw->minimize();
    }
    auto only = job::ParseSliceList(onlyEdit->text());
    std::thread([this, r = std::move(c->result), items = std::move(c->items),
                 only = only ? std::move(*only) : std::vector<int64_t>(),
                 request = std::move(c->request)]() mutable {
        runJob(std::move(r), std::move(items), std::move(only), std::move(request));
    }).detach();
}

void App::logPlan(const payload::Result& r, const std::vector<keys::Item>& items,
                  const std::string& hint) {
    for (const auto& line : planLines(r, items, settings.LineGapMs, settings.Layout, hint))
        logLine(line);
    if (settings.WatchScreen) logLine(watchPlanLine(r, settings));
}

runner::RunOptions App::uploadRunOptions() {
    runner::RunOptions o;
    o.Title = settings.TitleCheck ? settings.TitlePattern : std::string();
    o.FocusWait = std::chrono::seconds(60);
    o.Cleanup = keys::AbortCleanup();
    // A named layout: the remote machine's key positions; auto: the window's.
    o.Layout = layouts::Find(settings.Layout);
    o.OnProgress = [this](const runner::Progress& p) { onProgress(p); };
    return o;
}

void App::runJob(payload::Result r, std::vector<keys::Item> items, std::vector<int64_t> only,
                 job::Request request) {
    if (request.Watched) {
        runWatchedJob(std::move(r), std::move(request), std::move(only));
        return;
    }
    sink->NoteCapsLock(capsOn);
    runner::RunOptions o = uploadRunOptions();
    Status result;
    int64_t saved = 0;
    {
        FineTimer fine;
        runner::Runner job = runner::New(*sink, std::move(o));
        result = job.Run(items);
        saved = job.Saved();
    }
    setRunning(false);
    post([this] { overlay->hide(); });
    if (!result) {
        offerTheRest(r, only, saved);
        if (is(result.error(), runner::ErrStopped)) {
            logLine(
                "Stopped by the user. If vim was open, it was left with :q! so no broken file "
                "stays behind.");
            status("Stopped.");
            if (const std::string rest = slicesLeft(r, only, saved); !rest.empty())
                status("Stopped. Slices still to type: " + rest + " (press Upload to go on).");
        } else {
            logf("FAILED: {}", result.error().message());
            status("Failed - see the log.");
            if (const std::string rest = slicesLeft(r, only, saved); !rest.empty())
                status("Failed - see the log. Slices still to type: " + rest + ".");
            showError("The upload stopped", result.error());
        }
        return;
    }
    for (const auto& line : finishedLines(r, items)) logLine(line);
    status("Finished - check the md5 in the VNC window.");
    post([this] {
        progress->setValue(progress->maximum());
        // The next upload is a whole one again.
        if (!onlyEdit->text().empty()) onlyEdit->setText("");
    });
}

void App::runWatchedJob(payload::Result r, job::Request request, std::vector<int64_t> only) {
    sink->NoteCapsLock(capsOn);
    request.Payload = &r;
    loop::Report report;
    {
        FineTimer fine;
        report = runWatched(
            *sink, request, uploadRunOptions(), settings, [this](const std::string& line) {
                logLine(line);
                // The pace after "; " stays in the log: the
                // progress window has room for the verdict.
                post([this, shown = line.substr(0, line.find("; "))] { overlay->verdict(shown); });
            });
    }
    setRunning(false);
    post([this] { overlay->hide(); });
    const WatchedEnd end = watchedEnd(r, report, only);
    for (const auto& line : end.lines) logLine(line);
    status(end.status);
    switch (end.kind) {
        case WatchedEnd::Kind::Verified:
            post([this] {
                progress->setValue(progress->maximum());
                // The next upload is a whole one again.
                if (!onlyEdit->text().empty()) onlyEdit->setText("");
            });
            break;
        case WatchedEnd::Kind::Failed:
            showError("The upload stopped", report.Outcome.error());
            break;
        default:
            break;
    }
    if (!end.rest.empty()) post([this, rest = end.rest] { onlyEdit->setText(rest); });
}

// A long sliced job that ended early keeps what vim wrote: the page is set
// to type the rest (the slice that was cut off starts again from its top).
void App::offerTheRest(const payload::Result& r, const std::vector<int64_t>& only, int64_t saved) {
    const std::string rest = slicesLeft(r, only, saved);
    if (rest.empty()) return;
    logf("{} slice(s) of this run were written by vim; still to type: {}.", saved, rest);
    logLine(
        "\"Type again only slices\" now holds them: press Upload to go on (same file, same "
        "remote name).");
    post([this, rest] { onlyEdit->setText(rest); });
}

void App::onProgress(const runner::Progress& p) {
    post([this, p, stamp = clockPrefix()] {
        if (p.Total > 0) {
            progress->setRange(0, int(p.Total));
            progress->setValue(int(p.Done));
        }
        const StatusUpdate u = progressStatus(p);
        if (u.toLog) {
            appendLog(stamp + u.text);
        } else {
            mw->setStatus(u.text);
        }
        overlay->update(p);
    });
}

void App::setRunning(bool on) {
    {
        std::lock_guard<std::mutex> lock(mu);
        running = on;
    }
    post([this, on] {
        startButton->setEnabled(!on);
        onlyEdit->setEnabled(!on);
        watchCheck->setEnabled(!on);
        browseButton->setEnabled(!on);
        pickButton->setEnabled(!on);
        advancedButton->setEnabled(!on);
        stopButton->setEnabled(on);
    });
}

bool App::isRunning() {
    std::lock_guard<std::mutex> lock(mu);
    return running;
}

void App::onStop() {
    sink->RequestStop();
    status("Stopping...");
}

void App::onPickCursor() {
    if (isRunning() || picking.exchange(true)) return;
    pickButton->setText("Press F8...");
    status("Move the pointer into the terminal area of the VNC viewer and press F8 (Esc cancels).");
    std::thread([this] {
        using namespace std::chrono;
        enum class End { Picked, NoPointer, Cancelled, TimedOut } end = End::TimedOut;
        wininput::Point at;
        Error why;
        // Taps are counted by the key watch: a quick one falls between two looks.
        const uint16_t f8 = keys::Named("f8")->VK, esc = keys::Named("esc")->VK;
        const uint32_t f8Before = wininput::KeyPresses(f8), escBefore = wininput::KeyPresses(esc);
        auto pressed = [](uint16_t vk, uint32_t before, const char* name) {
            return wininput::KeyPresses(vk) != before || wininput::KeyDown(name);
        };
        const auto until = steady_clock::now() + seconds(45);
        while (steady_clock::now() < until) {
            if (pressed(f8, f8Before, "f8")) {
                auto p = wininput::CursorPos();
                if (p) {
                    at = *p;
                    end = End::Picked;
                } else {
                    why = p.error();
                    end = End::NoPointer;
                }
                break;
            }
            if (pressed(esc, escBefore, "esc")) {
                end = End::Cancelled;
                break;
            }
            std::this_thread::sleep_for(milliseconds(40));
        }
        post([this, end, at, why] {
            picking = false;
            pickButton->setText("Pick cursor (F8)");
            switch (end) {
                case End::Picked: {
                    xEdit->setValue(at.x);
                    yEdit->setValue(at.y);
                    settings.X = at.x;
                    settings.Y = at.y;
                    const std::string t = fmt::format("Terminal coordinates: {},{}", at.x, at.y);
                    logLine(t);
                    status(t);
                    break;
                }
                case End::NoPointer:
                    logf("Could not read the pointer position: {}", why.message());
                    break;
                case End::Cancelled:
                    status("Picking cancelled.");
                    break;
                case End::TimedOut:
                    status("No F8 was seen; the coordinates were left as they are.");
                    break;
            }
        });
    }).detach();
}

void App::onCopyMD5() {
    const std::string md5 = md5Edit->text();
    if (md5.empty()) return;
    if (auto st = ui::setClipboardText(hwnd(), md5); !st) {
        showError("Cannot use the clipboard", st.error());
        return;
    }
    status("The md5 is in the clipboard.");
}

void App::onCopyCommand() {
    if (lastCommand.empty()) return;
    if (auto st = ui::setClipboardText(hwnd(), lastCommand); !st) {
        showError("Cannot use the clipboard", st.error());
        return;
    }
    status("The verify command is in the clipboard.");
}

}  // namespace kf::keyferry
