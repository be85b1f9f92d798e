// The typing page: choosing the file and the terminal point, preparing the
// payload and the plan on the page's worker, and the upload job.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app.h"
#include "base/files.h"
#include "base/text.h"
#include "job/job.h"
#include "texts.h"
#include "typing.h"
#include "typing_page.h"
#include "uitext/uitext.h"
#include "watching.h"

namespace kf::keyferry {
namespace {

constexpr const char* kFilter =
    "All files (*.*)|*.*|Text files (*.txt;*.sh;*.py;*.c;*.h;*.v;*.sv;*.json;*.log)|"
    "*.txt;*.sh;*.py;*.c;*.h;*.v;*.sv;*.json;*.log|Binaries (*.bin;*.exe;*.so;*.gz;*.zip)|"
    "*.bin;*.exe;*.so;*.gz;*.zip";

// The page's timers on the main window.
constexpr int kFileEditTimer = 1;
constexpr int kPickTimer = 2;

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

TypingPage::~TypingPage() {
    // The job stops at its next key; the worker is joined when it goes.
    stopAll();
}

ui::Item TypingPage::widgets() {
    using namespace ui;
    return vbox(
        {10, 10, 10, 8}, 8,
        {
            targetRow(),
            fileRow(
                &fileEdit_, &browseButton_, [this] { onBrowse(); }, [this] { onFileEdited(); }),
            hbox({}, 6,
                 {
                     label("Remote file:"),
                     lineEdit(&remoteEdit_).cue("tmp_kf_<timestamp>.txt").minWidth(200),
                     label("restores to:"),
                     lineEdit(&outEdit_).cue("name of the restored file").minWidth(200),
                 }),
            actionRow(),
            checkBox("Watch the remote screen and retype damaged slices", &watchCheck_)
                .checked(app_.settings.WatchScreen)
                .onChange([this] { onWatchToggled(); }),
            label("Choose a file to see what would be typed.", &infoLabel_),
        });
}

// Where the keys go: the point to click, the countdown and the layout.
ui::Item TypingPage::targetRow() {
    using namespace ui;
    return hbox({}, 6,
                {
                    label("Terminal X:"),
                    numberEdit(-32000, 32000, &xEdit_).minWidth(70),
                    label("Y:"),
                    numberEdit(-32000, 32000, &yEdit_).minWidth(70),
                    button(
                        "Pick cursor (F8)", [this] { onPickCursor(); }, &pickButton_)
                        .minWidth(130),
                    label("wait"),
                    numberEdit(0, 600, &readyEdit_).minWidth(55),
                    label("s"),
                    hspacer(),
                    label("Keys for:"),
                    comboBox(layoutChoices(), &layoutCombo_)
                        .current(layoutIndex(app_.settings.Layout))
                        .onChange([this] { onLayoutChosen(layoutCombo_->current()); })
                        .minWidth(190)
                        .maxWidth(kLayoutBoxWidth),
                });
}

ui::Item TypingPage::actionRow() {
    using namespace ui;
    return hbox({}, 6,
                {
                    button(
                        "Upload", [this] { onUpload(); }, &startButton_)
                        .minWidth(110),
                    button(
                        "Stop", [this] { onStop(); }, &stopButton_)
                        .minWidth(90)
                        .disabled(),
                    button(
                        "Advanced...", [this] { app_.onAdvanced(); }, &advancedButton_)
                        .minWidth(110),
                    button(
                        "Help", [this] { app_.onHelp(); }, &helpButton_)
                        .minWidth(80),
                    hspacer(),
                    label("Type again only slices:"),
                    lineEdit(&onlyEdit_)
                        .cue("e.g. 7,12 or 3-5")
                        .onChange([this] { onFileEdited(); })
                        .minWidth(110),
                });
}

void TypingPage::applySettings() {
    const Settings& s = app_.settings;
    xEdit_->setValue(s.X);
    yEdit_->setValue(s.Y);
    readyEdit_->setValue(s.ReadySeconds);
    layoutCombo_->setCurrent(layoutIndex(s.Layout));
    widenDropList(layoutCombo_->hwnd());
    watchCheck_->setChecked(s.WatchScreen);
    fileEdit_->setText(s.LastFile);
    remoteEdit_->setText("");
    outEdit_->setText("");
    // The remembered file is described as if just chosen.
    if (!trimSpace(s.LastFile).empty()) refreshInfo();
}

// Watching slices the file by itself, so the plan shown changes with it.
void TypingPage::onWatchToggled() {
    app_.settings.WatchScreen = watchCheck_->checked();
    app_.saveSettingsLogged();
    app_.status(app_.settings.WatchScreen
                    ? "Each file's md5 verdict will be read from the VNC window; a damaged one is "
                      "typed again."
                    : "Typing blind: check the md5 in the VNC window after the upload.");
    refreshInfo();
}

void TypingPage::setFile(const std::string& path) {
    app_.settings.LastFile = path;
    app_.settings.LastDir = folderOf(path);
    fileEdit_->setText(path);
    remoteEdit_->setText("");
    outEdit_->setText("");
    refreshInfo();
}

std::string TypingPage::offerFile(const std::string& path, const std::string& remoteBase) {
    setFile(path);
    const std::string remote = unusedName(remoteBase, names_.typed);
    remoteEdit_->setText(remote);
    refreshInfo();
    return remote;
}

// The File field is the truth: a path typed by hand updates the page once
// the typing rests, so that the names and the md5 are never an earlier file's.
void TypingPage::onFileEdited() {
    // Every edit starts the pause again.
    app_.mw->startTimer(kFileEditTimer, std::chrono::milliseconds(400), [this] {
        app_.mw->stopTimer(kFileEditTimer);
        refreshInfo();
    });
}

// The page's list and the advanced dialog's set the same setting.
void TypingPage::onLayoutChosen(int index) {
    app_.settings.Layout = layoutAt(index);
    if (layoutCombo_ && layoutCombo_->current() != index) layoutCombo_->setCurrent(index);
    app_.saveSettingsLogged();
    app_.status("Keys are typed for: " + layoutText(app_.settings.Layout));
}

void TypingPage::showLayout() {
    layoutCombo_->setCurrent(layoutIndex(app_.settings.Layout));
}

void TypingPage::keepFields() {
    Settings& s = app_.settings;
    s.X = xEdit_->value();
    s.Y = yEdit_->value();
    s.ReadySeconds = readyEdit_->value();
    s.LastFile = std::string(trimSpace(fileEdit_->text()));
    s.RemoteFile = std::string(trimSpace(remoteEdit_->text()));
    s.OutputName = std::string(trimSpace(outEdit_->text()));
}

// A click outside every screen would land nowhere, or on whatever the
// system clamps it to.
Status TypingPage::checkClickPoint() {
    const int x = int(xEdit_->value()), y = int(yEdit_->value());
    if (wininput::OnScreen(x, y)) return {};
    return failf(
        "the terminal point {},{} is outside every screen; pick it again with F8 or correct X "
        "and Y",
        x, y);
}

void TypingPage::onBrowse() {
    if (auto path = app_.pickFile("Select the file to upload", kFilter, app_.settings.LastDir))
        setFile(*path);
}

PageFields TypingPage::readFields() const {
    return {fileEdit_->text(), remoteEdit_->text(), outEdit_->text(), xEdit_->value(),
            yEdit_->value(),   readyEdit_->value(), onlyEdit_->text()};
}

void TypingPage::refreshInfo() {
    if (running_) return;
    prepare(readFields(), false);
}

// A large file takes seconds to read and pack: the window stays with the
// user meanwhile, and a newer file or setting makes the result moot.
void TypingPage::prepare(PageFields fields, bool upload) {
    const uint64_t gen = ++gen_;
    if (prepared_) dropOnWorker(std::make_shared<Collected>(std::move(*prepared_)));
    prepared_.reset();
    command_.clear();
    if (trimSpace(fields.file).empty()) {
        showNothing("");
        return;
    }
    app_.setLabel(infoLabel_, "Reading " + baseName(std::string(trimSpace(fields.file))) + "...");
    uploadAsked_ = upload;
    worker_.run([this, gen, fields, s = app_.settings, names = names_,
                 upload](std::stop_token stop) mutable {
        if (gen != gen_) return;  // a newer one is queued
        auto made = std::make_shared<Made>(
            Made{collect(fields, s, names,
                         [this, gen, stop] { return stop.stop_requested() || gen != gen_; }),
                 fields, std::move(names)});
        if (const auto& c = made->collected) {
            made->info = infoText(c->result, c->items, c->crlfText);
            made->keystrokes = keys::Keystrokes(c->items);
        }
        app_.post([this, gen, made, upload] { prepared(gen, made, upload); });
    });
}

void TypingPage::dropOnWorker(std::shared_ptr<void> what) {
    worker_.run([what = std::move(what)](std::stop_token) {});
}

void TypingPage::prepared(uint64_t gen, std::shared_ptr<Made> made, bool upload) {
    if (gen != gen_ || running_) {
        if (upload)
            app_.status("The page changed while the file was prepared; press Upload again.");
        dropOnWorker(std::move(made));
        return;
    }
    uploadAsked_ = false;
    // collect filled in the names it suggested.
    if (made->fields.remote != remoteEdit_->text()) remoteEdit_->setText(made->fields.remote);
    if (made->fields.out != outEdit_->text()) outEdit_->setText(made->fields.out);
    names_ = std::move(made->names);
    if (!made->collected) {
        showNothing(made->collected.error().message());
        if (upload) app_.showError("Nothing was typed", made->collected.error());
        return;
    }
    showPrepared(*made);
    prepared_ = std::move(*made->collected);
    preparedFields_ = readFields();
    command_ = prepared_->result.PostCommand;
    dropOnWorker(std::move(made));
    if (upload) startUpload();
}

// Nothing of an earlier file may stay on show.
void TypingPage::showNothing(const std::string& why) {
    app_.setLabel(infoLabel_, why.empty() ? std::string("Nothing to upload yet.")
                                          : "Nothing to upload yet: " + why);
    app_.progress->setValue(0);
    app_.showMD5(0, "");
}

void TypingPage::showPrepared(const Made& made) {
    const Collected& c = *made.collected;
    app_.showMD5(0, c.result.RemoteMD5);
    app_.progress->setRange(0, int(std::max<int64_t>(1, made.keystrokes)));
    app_.progress->setValue(0);
    if (c.hint.empty()) {
        app_.setLabel(infoLabel_, made.info);
        return;
    }
    // The saving stands on a line of its own.
    const std::string text =
        uitext::Wrap(made.info, kLabelWrap) + "\n" + uitext::Wrap(c.hint, kLabelWrap);
    app_.post([label = infoLabel_, text] { label->setText(text); });
}

Status TypingPage::checkBeforeTyping() {
    if (auto st = checkClickPoint(); !st) return st;
    const Settings& s = app_.settings;
    if (s.TitleCheck && trimSpace(s.TitlePattern).empty())
        return failf(
            "the safety check is on but no window title is given; turn the check off or enter "
            "a title in Advanced...");
    // Typing that cannot be stopped is not started.
    if (auto st = app_.sink->SetStopKey(s.StopKey); !st)
        return fail(
            Error(fmt::format("the stop key {} cannot be used: {}\nChoose another one in "
                              "Advanced...",
                              quote(s.StopKey), st.error().message())));
    return {};
}

// The file on show is typed as it was prepared, unless a field changed
// since; else it is prepared first.
void TypingPage::onUpload() {
    if (running_ || uploadAsked_) return;
    if (auto st = checkBeforeTyping(); !st) {
        app_.showError("Nothing was typed", st.error());
        return;
    }
    if (prepared_ && preparedFields_ == readFields()) {
        startUpload();
        return;
    }
    app_.status("Preparing the file...");
    prepare(readFields(), true);
}

void TypingPage::startUpload() {
    // The job takes the preparation; the next Upload prepares again.
    auto job = std::make_shared<Collected>(std::move(*prepared_));
    prepared_.reset();
    const Collected& c = *job;
    if (needsConfirmation(c.result.SourceBytes)) {
        // The question's own message loop may run a newer preparation.
        const uint64_t gen = gen_;
        const int answer = ui::messageBox(app_.hwnd(), "keyferry", confirmText(c.result, c.items),
                                          MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION);
        if (gen != gen_ || running_) {
            app_.status("The page changed meanwhile; press Upload again.");
            return;
        }
        if (answer != IDYES) {
            prepared_ = std::move(*job);
            return;
        }
    }
    ++gen_;
    keepFields();
    app_.saveSettingsLogged();
    // The next upload gets a name of its own, even of the same file.
    names_.typed.insert(std::string(trimSpace(remoteEdit_->text())));

    wininput::Sink& sink = *app_.sink;
    sink.ForgetCapsLock();
    capsOn_ = sink.CapsLockOn();
    logPlan(c);
    setRunning(true);
    sink.ClearStop();
    if (app_.settings.ShowOverlay) {
        app_.overlay->show(overlayTitle(c.result.SourceName, sink.StopKey()));
    } else if (app_.settings.MinimizeMain) {
        app_.mw->minimize();
    }
    auto only = job::ParseSliceList(onlyEdit_->text());
    worker_.run([this, job, only = only ? std::move(*only) : std::vector<int64_t>(),
                 s = app_.settings, caps = capsOn_](std::stop_token stop) mutable {
        runJob(std::move(*job), std::move(only), std::move(s), caps, stop);
    });
}

void TypingPage::logPlan(const Collected& c) {
    const Settings& s = app_.settings;
    for (const auto& line : planLines(c.result, c.items, s.LineGapMs, s.Layout, c.hint))
        app_.logLine(line);
    if (s.WatchScreen) app_.logLine(watchPlanLine(c.result, s));
}

runner::RunOptions TypingPage::runOptions(const Settings& s) {
    runner::RunOptions o;
    o.Title = s.TitleCheck ? s.TitlePattern : std::string();
    o.FocusWait = std::chrono::seconds(60);
    o.Cleanup = keys::AbortCleanup();
    // A named layout: the remote machine's key positions; auto: the window's.
    o.Layout = layouts::Find(s.Layout);
    o.OnProgress = [this](const runner::Progress& p) { onProgress(p); };
    return o;
}

void TypingPage::runJob(Collected c, std::vector<int64_t> only, Settings s, bool capsOn,
                        std::stop_token stop) {
    wininput::Sink& sink = *app_.sink;
    // Closing the window stops the job as the Stop button does.
    std::stop_callback onStop(stop, [&sink] { sink.RequestStop(); });
    sink.NoteCapsLock(capsOn);
    if (c.request.Watched) {
        runWatchedJob(std::move(c), std::move(only), s);
        return;
    }
    const payload::Result& r = c.result;
    Status result;
    int64_t saved = 0;
    {
        FineTimer fine;
        runner::Runner job = runner::New(sink, runOptions(s));
        result = job.Run(c.items);
        saved = job.Saved();
    }
    jobEnded();
    if (!result) {
        offerTheRest(r, only, saved);
        if (is(result.error(), runner::ErrStopped)) {
            app_.logLine(
                "Stopped by the user. If vim was open, it was left with :q! so no broken file "
                "stays behind.");
            app_.status("Stopped.");
            if (const std::string rest = slicesLeft(r, only, saved); !rest.empty())
                app_.status("Stopped. Slices still to type: " + rest + " (press Upload to go on).");
        } else {
            app_.logf("FAILED: {}", result.error().message());
            app_.status("Failed - see the log.");
            if (const std::string rest = slicesLeft(r, only, saved); !rest.empty())
                app_.status("Failed - see the log. Slices still to type: " + rest + ".");
            app_.showError("The upload stopped", result.error());
        }
        return;
    }
    for (const auto& line : finishedLines(r, c.items)) app_.logLine(line);
    app_.status("Finished - check the md5 in the VNC window.");
    app_.post([this] {
        app_.progress->setValue(app_.progress->maximum());
        // The next upload is a whole one again.
        if (!onlyEdit_->text().empty()) onlyEdit_->setText("");
    });
}

void TypingPage::runWatchedJob(Collected c, std::vector<int64_t> only, const Settings& s) {
    const payload::Result& r = c.result;
    c.request.Payload = &r;
    loop::Report report;
    {
        FineTimer fine;
        report =
            runWatched(*app_.sink, c.request, runOptions(s), s, [this](const std::string& line) {
                app_.logLine(line);
                // The pace after "; " stays in the log: the
                // progress window has room for the verdict.
                app_.post([this, shown = line.substr(0, line.find("; "))] {
                    app_.overlay->verdict(shown);
                });
            });
    }
    jobEnded();
    const WatchedEnd end = watchedEnd(r, report, only);
    for (const auto& line : end.lines) app_.logLine(line);
    app_.status(end.status);
    switch (end.kind) {
        case WatchedEnd::Kind::Verified:
            app_.post([this] {
                app_.progress->setValue(app_.progress->maximum());
                // The next upload is a whole one again.
                if (!onlyEdit_->text().empty()) onlyEdit_->setText("");
            });
            break;
        case WatchedEnd::Kind::Failed:
            app_.showError("The upload stopped", report.Outcome.error());
            break;
        default:
            break;
    }
    if (!end.rest.empty()) app_.post([this, rest = end.rest] { onlyEdit_->setText(rest); });
}

// Posted before the job's last words, so the page is free when they show.
void TypingPage::jobEnded() {
    app_.post([this] {
        setRunning(false);
        app_.overlay->hide();
    });
}

// A long sliced job that ended early keeps what vim wrote: the page is set
// to type the rest (the slice that was cut off starts again from its top).
void TypingPage::offerTheRest(const payload::Result& r, const std::vector<int64_t>& only,
                              int64_t saved) {
    const std::string rest = slicesLeft(r, only, saved);
    if (rest.empty()) return;
    app_.logf("{} slice(s) of this run were written by vim; still to type: {}.", saved, rest);
    app_.logLine(
        "\"Type again only slices\" now holds them: press Upload to go on (same file, same "
        "remote name).");
    app_.post([this, rest] { onlyEdit_->setText(rest); });
}

void TypingPage::onProgress(const runner::Progress& p) {
    app_.post([this, p, stamp = clockPrefix()] {
        if (p.Total > 0) {
            app_.progress->setRange(0, int(p.Total));
            app_.progress->setValue(int(p.Done));
        }
        const StatusUpdate u = progressStatus(p);
        if (u.toLog) {
            app_.appendLog(stamp + u.text);
        } else {
            app_.mw->setStatus(u.text);
        }
        app_.overlay->update(p);
    });
}

void TypingPage::setRunning(bool on) {
    running_ = on;
    startButton_->setEnabled(!on);
    onlyEdit_->setEnabled(!on);
    watchCheck_->setEnabled(!on);
    browseButton_->setEnabled(!on);
    pickButton_->setEnabled(!on);
    advancedButton_->setEnabled(!on);
    stopButton_->setEnabled(on);
}

void TypingPage::onStop() {
    app_.sink->RequestStop();
    app_.status("Stopping...");
}

void TypingPage::stopAll() {
    if (picking_) endPick("Picking cancelled.");
    if (running_) app_.sink->RequestStop();
    worker_.stop();
}

// F8 is looked for on a timer, so the window answers while the user moves
// the pointer into the viewer.
void TypingPage::onPickCursor() {
    if (running_ || picking_) return;
    picking_ = true;
    pickButton_->setText("Press F8...");
    app_.status(
        "Move the pointer into the terminal area of the VNC viewer and press F8 (Esc cancels).");
    // Taps are counted by the key watch: a quick one falls between two looks.
    f8Before_ = wininput::KeyPresses(keys::Named("f8")->VK);
    escBefore_ = wininput::KeyPresses(keys::Named("esc")->VK);
    pickUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    app_.mw->startTimer(kPickTimer, std::chrono::milliseconds(40), [this] { pollPick(); });
}

void TypingPage::pollPick() {
    auto pressed = [](const char* name, uint32_t before) {
        return wininput::KeyPresses(keys::Named(name)->VK) != before || wininput::KeyDown(name);
    };
    if (pressed("f8", f8Before_)) {
        auto p = wininput::CursorPos();
        if (!p) {
            app_.logf("Could not read the pointer position: {}", p.error().message());
            endPick("");
            return;
        }
        xEdit_->setValue(p->x);
        yEdit_->setValue(p->y);
        app_.settings.X = p->x;
        app_.settings.Y = p->y;
        const std::string t = fmt::format("Terminal coordinates: {},{}", p->x, p->y);
        app_.logLine(t);
        endPick(t);
    } else if (pressed("esc", escBefore_)) {
        endPick("Picking cancelled.");
    } else if (std::chrono::steady_clock::now() >= pickUntil_) {
        endPick("No F8 was seen; the coordinates were left as they are.");
    }
}

void TypingPage::endPick(const std::string& status) {
    app_.mw->stopTimer(kPickTimer);
    picking_ = false;
    pickButton_->setText("Pick cursor (F8)");
    if (!status.empty()) app_.status(status);
}

}  // namespace kf::keyferry
