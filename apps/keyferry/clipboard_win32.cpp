// "Type the clipboard": a hotkey for the whole desktop that types the
// clipboard's text into the window in front, with the upload's pace, layout,
// stop key and focus watch, but no click, no vim and no restore command.
#include <chrono>
#include <memory>

#include "app.h"
#include "base/text.h"
#include "job/job.h"
#include "layouts/layouts.h"
#include "texts.h"
#include "typing_page.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
namespace {

// Setting, restoring and clearing all use this one id, so they act on the same registration.
constexpr int kClipHotkeyId = 1;

ui::HotKey uiKey(const Hotkey& h) {
    return {h.Ctrl, h.Alt, h.Shift, h.Win, h.VK};
}

// Keys still held from the hotkey would turn the first characters into
// shortcuts: every modifier and the hotkey's own key must be up.
std::vector<uint16_t> keysToRelease(const std::optional<Hotkey>& h) {
    // The Shift, Ctrl and Alt codes each stand for the left and right key together; Windows has no
    // such common code for the Win keys, so both are listed.
    std::vector<uint16_t> keys{VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN};
    if (h) keys.push_back(h->VK);
    return keys;
}

std::string linesText(int64_t n) {
    return fmt::format("{} line{}", n, n == 1 ? "" : "s");
}

}  // namespace

Status TypingPage::useClipHotkey(const std::string& text) {
    auto parsed = ParseHotkey(text);
    if (!parsed) return fail(parsed.error());
    // Two empty values are equal too, so an empty text with no hotkey in use ends here, as does an
    // unchanged hotkey. Neither touches the registration.
    if (*parsed == clipHotkey_) return {};
    if (!*parsed) {
        app_.mw->clearHotKey(kClipHotkeyId);
        clipHotkey_.reset();
        return {};
    }
    auto handler = [this] { onClipHotkey(); };
    if (auto st = app_.mw->setHotKey(kClipHotkeyId, uiKey(**parsed), handler); !st) {
        // A refusal changes nothing: the hotkey in use stays in use.
        if (clipHotkey_) (void)app_.mw->setHotKey(kClipHotkeyId, uiKey(*clipHotkey_), handler);
        return failf("the system refused {} ({}); another program probably uses it",
                     (*parsed)->Name, st.error().message());
    }
    // Stored only after the system accepted it, so clipHotkey_ names the combination in use and
    // can serve to restore it after a later refusal.
    clipHotkey_ = *parsed;
    return {};
}

// Every refusal before typing begins ends here, with the reason in the log and in a box.
void TypingPage::clipRefused(const Error& why) {
    app_.logf("The clipboard was not typed: {}", why.message());
    app_.status("Nothing was typed.");
    // The box must come up over the window in front, which is not ours.
    ui::messageBox(nullptr, "Nothing was typed", why.message(),
                   MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
}

void TypingPage::onClipHotkey() {
    // First of all: the window to type into is the one in front now.
    const HWND target = wininput::ForegroundWindow();
    // Windows messages are still handled while the question is open, so the hotkey can arrive
    // again; clipAsking_ keeps a second press from opening a second question.
    if (clipAsking_ || !clipHotkey_) return;
    if (running_) {
        app_.status("A typing job is running; the clipboard hotkey was ignored.");
        return;
    }
    if (!target || wininput::OwnWindow(target)) {
        app_.status("Click into the window to type into, then press " + clipHotkey_->Name + ".");
        app_.logf(
            "{} was pressed while keyferry had the focus; nothing was typed. Click into the "
            "window to type into first.",
            clipHotkey_->Name);
        return;
    }
    const std::string title = wininput::WindowTitle(target);
    auto raw = ui::clipboardText(app_.hwnd());
    if (!raw) return clipRefused(raw.error());
    auto clip = PrepareClip(*raw);
    if (!clip) return clipRefused(clip.error());
    // Set before the question is built, because the question names the key that the sink reports.
    if (auto st = app_.sink->SetStopKey(app_.settings.StopKey); !st)
        return clipRefused(Error(
            fmt::format("the stop key {} cannot be used: {}\nChoose another one in Advanced...",
                        quote(app_.settings.StopKey), st.error().message())));
    // Every character must have its keys before the first one is typed.
    const layouts::Layout* named = layouts::Find(app_.settings.Layout);
    // A layout named in the settings wins, then the one found for the target window, then US. This
    // choice serves the check below; the job gets the setting's name and looks it up again.
    const auto local = named ? nullptr : wininput::LayoutOfWindow(target, clip->Text);
    const layouts::Layout& used = named ? *named : local ? *local : layouts::Us();
    if (auto st = layouts::CheckText(used, clip->Text); !st) return clipRefused(st.error());
    using std::chrono::milliseconds;
    job::RawRequest req{Duration(0), milliseconds(app_.settings.CharGapMs),
                        milliseconds(app_.settings.LineGapMs)};
    // Built before the question, whose time estimate comes from the plan. The same plan is typed
    // afterwards.
    auto plan = job::BuildRaw(clip->Text, req);
    if (!plan) return clipRefused(plan.error());

    const std::string question =
        clipQuestion(*clip, title, keys::Estimate(*plan), app_.sink->StopKey());
    if (!question.empty()) {
        clipAsking_ = true;
        // No is the default button, so a stray Enter types nothing. The target was taken before
        // the box came up, so the box taking the focus does not change it.
        const int answer = ui::messageBox(nullptr, "Type the clipboard", question,
                                          MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION |
                                              MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
        clipAsking_ = false;
        if (answer != IDYES) {
            app_.logLine("The clipboard was not typed (answered No).");
            app_.status("Nothing was typed.");
            return;
        }
        // The earlier test of running_ may be out of date by the time the box is answered.
        if (running_) return;
    }
    runClipJob(std::move(*clip), target, std::move(*plan));
}

// Takes over the text and the plan, prepares the sink and the page, then types on the worker. The
// callers' checks are not repeated here.
void TypingPage::runClipJob(ClipText clip, HWND target, std::vector<keys::Item> plan) {
    const std::string title = wininput::WindowTitle(target);
    // Never the text itself: it is often a password.
    app_.logLine("--- clipboard ---");
    app_.logf("typing      : {} characters in {}, about {}", clip.Characters, linesText(clip.Lines),
              keys::DurationWords(keys::Estimate(plan)));
    app_.logf("window      : {}", quote(title));
    app_.logf("keys for    : {}", layoutText(app_.settings.Layout));
    app_.sink->ForgetCapsLock();
    // Read after the sink has dropped what it remembered, and handed to the worker's sink through
    // caps below.
    capsOn_ = app_.sink->CapsLockOn();
    // Set before the worker starts, so a hotkey press from here on finds running_ set and is
    // turned away.
    setRunning(true);
    // Must come before the worker starts: clearing later could wipe out a stop meant for this job.
    app_.sink->ClearStop();
    // The progress window takes precedence; MinimizeMain counts only when it is off.
    if (app_.settings.ShowOverlay) {
        app_.overlay->show(
            fmt::format("Typing the clipboard  -  stop key {}", app_.sink->StopKey()));
    } else if (app_.settings.MinimizeMain) {
        app_.mw->minimize();
    }
    // Held keys, layout name and Caps Lock state are copied, so later changes to the settings do
    // not reach a running job. The shared pointers keep text and plan alive as long as the lambda,
    // and copying it does not copy them.
    worker_.run([this, clip = std::make_shared<ClipText>(std::move(clip)), target,
                 plan = std::make_shared<std::vector<keys::Item>>(std::move(plan)),
                 held = keysToRelease(clipHotkey_), layout = app_.settings.Layout,
                 caps = capsOn_](std::stop_token stop) {
        wininput::Sink& sink = *app_.sink;
        // Passes a stop asked of the worker on to the sink. If the stop was requested before this
        // line, the callback runs at once.
        std::stop_callback onStop(stop, [&sink] { sink.RequestStop(); });
        sink.NoteCapsLock(caps);
        wininput::TargetSink into(sink, target, held, clip->Text);
        runner::RunOptions o;
        o.FocusWait = std::chrono::seconds(60);
        o.Cleanup = std::vector<keys::Item>();  // no vim to leave
        // Null when the setting names no known layout.
        o.Layout = layouts::Find(layout);
        o.OnProgress = [this](const runner::Progress& p) { onProgress(p); };
        Status result;
        {
            // The extra scope ends the fine timer with the typing, before the result is reported.
            FineTimer fine;
            result = runner::New(into, std::move(o)).Run(*plan);
        }
        jobEnded();
        if (result) {
            app_.logf("The clipboard was typed: {} characters in {}.", clip->Characters,
                      linesText(clip->Lines));
            app_.status("The clipboard was typed.");
            // The progress bar is a widget, so its change is posted instead of being made from the
            // worker.
            app_.post([this] { app_.progress->setValue(app_.progress->maximum()); });
        } else if (is(result.error(), runner::ErrStopped)) {
            // A stop by the user is an expected end: it is logged, but no error box is shown.
            app_.logLine("Stopped by the user; the clipboard was typed only in part.");
            app_.status("Stopped.");
        } else {
            app_.logf("FAILED: {}", result.error().message());
            app_.status("Failed - see the log.");
            app_.showError("Typing the clipboard stopped", result.error());
        }
    });
}

}  // namespace kf::keyferry
