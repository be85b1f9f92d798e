// "Type the clipboard": a hotkey for the whole desktop that types the
// clipboard's text into the window in front, with the upload's pace, layout,
// stop key and focus watch, but no click, no vim and no restore command.
#include <chrono>
#include <thread>

#include "app.h"
#include "base/text.h"
#include "job/job.h"
#include "layouts/layouts.h"
#include "texts.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
namespace {

constexpr int kClipHotkeyId = 1;

ui::HotKey uiKey(const Hotkey& h) {
    return {h.Ctrl, h.Alt, h.Shift, h.Win, h.VK};
}

// Keys still held from the hotkey would turn the first characters into
// shortcuts: every modifier and the hotkey's own key must be up.
std::vector<uint16_t> keysToRelease(const std::optional<Hotkey>& h) {
    std::vector<uint16_t> keys{VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN};
    if (h) keys.push_back(h->VK);
    return keys;
}

std::string linesText(int64_t n) {
    return fmt::format("{} line{}", n, n == 1 ? "" : "s");
}

}  // namespace

Status App::useClipHotkey(const std::string& text) {
    auto parsed = ParseHotkey(text);
    if (!parsed) return fail(parsed.error());
    if (*parsed == clipHotkey) return {};
    if (!*parsed) {
        mw->clearHotKey(kClipHotkeyId);
        clipHotkey.reset();
        return {};
    }
    auto handler = [this] { onClipHotkey(); };
    if (auto st = mw->setHotKey(kClipHotkeyId, uiKey(**parsed), handler); !st) {
        // A refusal changes nothing: the hotkey in use stays in use.
        if (clipHotkey) (void)mw->setHotKey(kClipHotkeyId, uiKey(*clipHotkey), handler);
        return failf("the system refused {} ({}); another program probably uses it",
                     (*parsed)->Name, st.error().message());
    }
    clipHotkey = *parsed;
    return {};
}

void App::clipRefused(const Error& why) {
    logf("The clipboard was not typed: {}", why.message());
    status("Nothing was typed.");
    // The box must come up over the window in front, which is not ours.
    ui::messageBox(nullptr, "Nothing was typed", why.message(),
                   MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
}

void App::onClipHotkey() {
    // First of all: the window to type into is the one in front now.
    const HWND target = wininput::ForegroundWindow();
    if (clipAsking || !clipHotkey) return;
    if (isRunning()) {
        status("A typing job is running; the clipboard hotkey was ignored.");
        return;
    }
    if (!target || wininput::OwnWindow(target)) {
        status("Click into the window to type into, then press " + clipHotkey->Name + ".");
        logf(
            "{} was pressed while keyferry had the focus; nothing was typed. Click into the "
            "window to type into first.",
            clipHotkey->Name);
        return;
    }
    const std::string title = wininput::WindowTitle(target);
    auto raw = ui::clipboardText(hwnd());
    if (!raw) return clipRefused(raw.error());
    auto clip = PrepareClip(*raw);
    if (!clip) return clipRefused(clip.error());
    if (auto st = sink->SetStopKey(settings.StopKey); !st)
        return clipRefused(Error(
            fmt::format("the stop key {} cannot be used: {}\nChoose another one in Advanced...",
                        quote(settings.StopKey), st.error().message())));
    // Every character must have its keys before the first one is typed.
    const layouts::Layout* named = layouts::Find(settings.Layout);
    const auto local = named ? nullptr : wininput::LayoutOfWindow(target, clip->Text);
    const layouts::Layout& used = named ? *named : local ? *local : layouts::Us();
    if (auto st = layouts::CheckText(used, clip->Text); !st) return clipRefused(st.error());
    using std::chrono::milliseconds;
    job::RawRequest req{Duration(0), milliseconds(settings.CharGapMs),
                        milliseconds(settings.LineGapMs)};
    auto plan = job::BuildRaw(clip->Text, req);
    if (!plan) return clipRefused(plan.error());

    const std::string question = clipQuestion(*clip, title, keys::Estimate(*plan), sink->StopKey());
    if (!question.empty()) {
        clipAsking = true;
        const int answer = ui::messageBox(nullptr, "Type the clipboard", question,
                                          MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION |
                                              MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
        clipAsking = false;
        if (answer != IDYES) {
            logLine("The clipboard was not typed (answered No).");
            status("Nothing was typed.");
            return;
        }
        if (isRunning()) return;
    }
    runClipJob(std::move(*clip), target, std::move(*plan));
}

void App::runClipJob(ClipText clip, HWND target, std::vector<keys::Item> plan) {
    const std::string title = wininput::WindowTitle(target);
    // Never the text itself: it is often a password.
    logLine("--- clipboard ---");
    logf("typing      : {} characters in {}, about {}", clip.Characters, linesText(clip.Lines),
         keys::DurationWords(keys::Estimate(plan)));
    logf("window      : {}", quote(title));
    logf("keys for    : {}", layoutText(settings.Layout));
    sink->ForgetCapsLock();
    capsOn = sink->CapsLockOn();
    setRunning(true);
    sink->ClearStop();
    if (settings.ShowOverlay) {
        overlay->show(fmt::format("Typing the clipboard  -  stop key {}", sink->StopKey()));
    } else if (settings.MinimizeMain) {
        mw->minimize();
    }
    std::thread([this, clip = std::move(clip), target, plan = std::move(plan),
                 held = keysToRelease(clipHotkey)] {
        sink->NoteCapsLock(capsOn);
        wininput::TargetSink into(*sink, target, held, clip.Text);
        runner::RunOptions o;
        o.FocusWait = std::chrono::seconds(60);
        o.Cleanup = std::vector<keys::Item>();  // no vim to leave
        o.Layout = layouts::Find(settings.Layout);
        o.OnProgress = [this](const runner::Progress& p) { onProgress(p); };
        Status result;
        {
            FineTimer fine;
            result = runner::New(into, std::move(o)).Run(plan);
        }
        setRunning(false);
        post([this] { overlay->hide(); });
        if (result) {
            logf("The clipboard was typed: {} characters in {}.", clip.Characters,
                 linesText(clip.Lines));
            status("The clipboard was typed.");
            post([this] { progress->setValue(progress->maximum()); });
        } else if (is(result.error(), runner::ErrStopped)) {
            logLine("Stopped by the user; the clipboard was typed only in part.");
            status("Stopped.");
        } else {
            logf("FAILED: {}", result.error().message());
            status("Failed - see the log.");
            showError("Typing the clipboard stopped", result.error());
        }
    }).detach();
}

}  // namespace kf::keyferry
