// Windows input as the device of `ferrycon type`.
#include <windows.h>

#include "base/text.h"
#include "base/winstr.h"
#include "device.h"
#include "wininput/wininput.h"

namespace kf::ferrycon {
namespace {

struct Search {
    std::string part;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND h, LPARAM arg) {
    auto* s = reinterpret_cast<Search*>(arg);
    if (!IsWindowVisible(h)) return TRUE;
    const int n = GetWindowTextLengthW(h);
    if (n <= 0) return TRUE;
    std::wstring buf(size_t(n) + 1, L'\0');
    const int got = GetWindowTextW(h, buf.data(), n + 1);
    buf.resize(size_t(got > 0 ? got : 0));
    if (toLowerAscii(fromWide(buf.c_str())).find(s->part) == std::string::npos) return TRUE;
    s->found = h;
    return FALSE;
}

// The Windows sink, with the click going into the chosen window and the
// layout of that window's thread.
class WinSink final : public runner::Sink {
  public:
    wininput::Sink inner;
    HWND window = nullptr;
    bool positions = false;

    bool CapsLockOn() override { return inner.CapsLockOn(); }
    runner::Window Foreground() override { return inner.Foreground(); }
    Status Key(const keys::Key& key, bool down) override { return inner.Key(key, down); }
    Status MouseClick(int x, int y) override {
        if (!window) return failf("no window was chosen to click into");
        SetForegroundWindow(window);
        RECT r{};
        GetWindowRect(window, &r);
        const bool middle = x == 0 && y == 0;
        return inner.MouseClick(middle ? (r.left + r.right) / 2 : r.left + x,
                                middle ? (r.top + r.bottom) / 2 : r.top + y);
    }
    Status SetForeground(runner::Handle w) override { return inner.SetForeground(w); }
    Status FocusTarget() override {
        if (!window) return failf("no window was chosen to bring to the front");
        if (!wininput::RaiseWindow(window)) return inner.SetForeground(runner::Handle(window));
        return {};
    }
    bool StopKeyDown() override { return inner.StopKeyDown(); }
    std::shared_ptr<const layouts::Layout> TargetLayout() override { return layoutFor({}); }
    std::shared_ptr<const layouts::Layout> layoutFor(std::string_view text) {
        if (positions) return nullptr;
        return wininput::LayoutOfWindow(window, text);
    }
};

class WinDevice final : public Device {
  public:
    runner::Sink& sink() override { return sink_; }
    Status choose(const std::string& titlePart) override {
        Search s{toLowerAscii(titlePart)};
        EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
        if (!s.found)
            return failf("no window on the desktop has a title that contains {}", quote(titlePart));
        sink_.window = s.found;
        return {};
    }
    void usePositions(bool on) override { sink_.positions = on; }
    std::shared_ptr<const layouts::Layout> layoutFor(std::string_view text) override {
        return sink_.layoutFor(text);
    }
    Status setStopKey(const std::string& name) override { return sink_.inner.SetStopKey(name); }
    void requestStop() override { sink_.inner.RequestStop(); }

  private:
    WinSink sink_;
};

}  // namespace

Expected<std::unique_ptr<Device>> openDevice() {
    return std::unique_ptr<Device>(new WinDevice);
}

std::string localLayoutName() {
    return wininput::KeyboardLayoutName();
}

}  // namespace kf::ferrycon
