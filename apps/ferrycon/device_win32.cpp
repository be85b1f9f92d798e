// Windows input as the device of `ferrycon type`.
#include <windows.h>

#include "base/text.h"
#include "device.h"
#include "runner/choose.h"
#include "wininput/wininput.h"

namespace kf::ferrycon {
namespace {

// The Windows sink, with the click going into the chosen window and the
// layout of that window's thread. Once the window is gone, the run ends as
// at the stop key and no key goes down any more.
class WinSink final : public runner::Sink {
  public:
    wininput::Sink inner;
    // Null until choose has found one. gone() then reports nothing, while MouseClick and
    // FocusTarget refuse to act.
    HWND window = nullptr;
    std::string title;  // the chosen window's, for messages
    bool positions = false;

    std::optional<Error> gone() const {
        if (window && !IsWindow(window)) return runner::WindowClosed(title);
        return std::nullopt;
    }

    bool CapsLockOn() override { return inner.CapsLockOn(); }
    runner::Window Foreground() override { return inner.Foreground(); }
    Status Key(const keys::Key& key, bool down) override {
        // Releases still go out: a key left down would repeat.
        if (down) {
            if (auto g = gone()) return fail(*g);
        }
        return inner.Key(key, down);
    }
    Status MouseClick(int x, int y) override {
        if (!window) return failf("no window was chosen to click into");
        if (auto g = gone()) return fail(*g);
        // Brought forward first, because the click goes to a screen position and whichever window
        // is on top there receives it.
        SetForegroundWindow(window);
        RECT r{};
        GetWindowRect(window, &r);
        // A window from 100,50 to 900,650 takes 0,0 as 500,350, its middle, and 10,20 as 110,70.
        // The corner pixel itself therefore cannot be asked for.
        const bool middle = x == 0 && y == 0;
        return inner.MouseClick(middle ? (r.left + r.right) / 2 : r.left + x,
                                middle ? (r.top + r.bottom) / 2 : r.top + y);
    }
    Status SetForeground(runner::Handle w) override {
        // Only the chosen window is checked here; any other handle goes straight to the inner
        // sink.
        if (reinterpret_cast<HWND>(w) == window) {
            if (auto g = gone()) return fail(*g);
        }
        return inner.SetForeground(w);
    }
    Status FocusTarget() override {
        if (!window) return failf("no window was chosen to bring to the front");
        if (auto g = gone()) return fail(*g);
        // SetForeground is the second attempt, made only when raising the window reports failure,
        // and its status is then the result.
        if (!wininput::RaiseWindow(window)) return inner.SetForeground(runner::Handle(window));
        return {};
    }
    bool StopKeyDown() override { return gone() || inner.StopKeyDown(); }
    std::shared_ptr<const layouts::Layout> TargetLayout() override { return layoutFor({}); }
    std::shared_ptr<const layouts::Layout> layoutFor(std::string_view text) {
        // Key positions win over the window's layout, which is not even asked for.
        if (positions) return nullptr;
        return wininput::LayoutOfWindow(window, text);
    }
};

class WinDevice final : public Device {
  public:
    runner::Sink& sink() override { return sink_; }
    Status choose(const std::string& titlePart) override {
        // Window and title change only after the search succeeded, so a failed choice leaves the
        // earlier one in place. The title is read now because a closed window can no longer be
        // asked for it.
        auto found = wininput::FindWindowByTitle(titlePart);
        if (!found) return fail(found.error());
        sink_.window = *found;
        sink_.title = wininput::WindowTitle(*found);
        return {};
    }
    void usePositions(bool on) override { sink_.positions = on; }
    std::shared_ptr<const layouts::Layout> layoutFor(std::string_view text) override {
        return sink_.layoutFor(text);
    }
    Status setStopKey(const std::string& name) override { return sink_.inner.SetStopKey(name); }
    void requestStop() override { sink_.inner.RequestStop(); }
    std::optional<Error> gone() override { return sink_.gone(); }
    Expected<watch::Image> capture() override {
        if (!sink_.window) return failf("no window was chosen to read");
        auto image = wininput::CaptureWindow(sink_.window);
        // The window may have closed since it was chosen. That one error is replaced by one built
        // with the remembered title; others pass through as they are.
        if (!image && is(image.error(), runner::ErrWindowClosed))
            return fail(runner::WindowClosed(sink_.title));
        return image;
    }

  private:
    WinSink sink_;
};

}  // namespace

Expected<std::unique_ptr<Device>> openDevice() {
    // There is nothing to open, so the result holds a device; a window is looked for only in
    // choose.
    return std::unique_ptr<Device>(new WinDevice);
}

std::string localLayoutName() {
    return wininput::KeyboardLayoutName();
}

}  // namespace kf::ferrycon
