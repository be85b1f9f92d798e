#pragma once
// Real keyboard and mouse input on Windows: the runner's Sink on SendInput
// with scan codes, plus the few window and keyboard helpers the programs
// need around a run: finding a window by its title and reading its pixels.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "keys/keys.h"
#include "layouts/layouts.h"
#include "runner/runner.h"
#include "watch/image.h"

namespace kf::wininput {

class Sink final : public runner::Sink {
  public:
    Sink();

    // Refuses what keys::StopKey refuses (every key but a function key); the
    // previous stop key then stays.
    Status SetStopKey(std::string_view name);
    // The stop key's name in upper case ("F9").
    std::string StopKey() const;

    // The Caps Lock state for the job about to run; withdrawn before the next.
    void NoteCapsLock(bool on);
    void ForgetCapsLock();

    // A stop asked for by the user; safe from any thread. Withdrawn before
    // each job so that it never reaches the next one.
    void RequestStop();
    void ClearStop();

    bool CapsLockOn() override;
    runner::Window Foreground() override;
    Status Key(const keys::Key& key, bool down) override;
    Status MouseClick(int x, int y) override;
    Status SetForeground(runner::Handle window) override;
    bool StopKeyDown() override;
    // The layout of the thread that owns the window in front (asked after
    // the click, when that is the window typed into).
    std::shared_ptr<const layouts::Layout> TargetLayout() override;
    // The client area of the window the last click landed in: the VNC
    // viewer's picture of the remote screen.
    Expected<watch::Image> Capture() override;

  private:
    std::atomic<HWND> clicked_{nullptr};
    mutable std::mutex mu_;
    keys::Key stopKey_;
    std::string stopText_;
    std::atomic<bool> capsLockKnown_{false};
    std::atomic<bool> capsLockValue_{false};
    std::atomic<bool> requested_{false};
    // The key watch's count of stop-key presses when the stop was last
    // withdrawn; any press since then is a stop.
    std::atomic<uint32_t> pressesBefore_{0};
};

// A sink with the stop key F9.
std::unique_ptr<Sink> New();

// Types into one window chosen beforehand (the one that had the focus when
// the user asked), through another sink's keys and stop key. Its focus step
// waits until the keys the user is still holding are up, brings the window
// back to the front and refuses when it does not get there; the layout is
// that window's.
class TargetSink final : public runner::Sink {
  public:
    // held: virtual keys that must be up before the first key is sent;
    // text: what will be typed, so that its characters beyond ASCII are
    // looked up on the window's layout.
    TargetSink(Sink& inner, HWND target, std::vector<uint16_t> held, std::string text);

    bool CapsLockOn() override { return inner_->CapsLockOn(); }
    runner::Window Foreground() override { return inner_->Foreground(); }
    Status Key(const keys::Key& key, bool down) override { return inner_->Key(key, down); }
    Status MouseClick(int, int) override { return failf("this job does not click"); }
    Status FocusTarget() override;
    Status SetForeground(runner::Handle window) override { return inner_->SetForeground(window); }
    bool StopKeyDown() override { return inner_->StopKeyDown(); }
    std::shared_ptr<const layouts::Layout> TargetLayout() override;

  private:
    Sink* inner_;
    HWND target_;
    std::vector<uint16_t> held_;
    std::string text_;
};

// The window that has the keyboard focus now (null when none) and its title.
HWND ForegroundWindow();
std::string WindowTitle(HWND window);
// The one shown top-level window whose title contains the text
// (runner::ChooseWindow: several are refused, naming them; this program's
// console window is never chosen).
Expected<HWND> FindWindowByTitle(std::string_view titlePart);
// The pixels of the window's client area as the screen shows them; an error
// wrapping runner::ErrWindowClosed once the window is gone.
Expected<watch::Image> CaptureWindow(HWND window);
// Whether the window belongs to this program.
bool OwnWindow(HWND window);
// Asks for the window in front, restored if it was minimised; whether the
// system agreed (it may still come a moment later).
bool RaiseWindow(HWND window);
// RaiseWindow, then an error when it is not in front within a short wait.
Status BringToFront(HWND window);
// The keyboard layout of the thread that owns the window, with the
// characters of text beyond ASCII that it can make.
std::shared_ptr<const layouts::Layout> LayoutOfWindow(HWND window, std::string_view text = {});

// The keyboard record for one key transition: scan code flag, extended flag
// for keys that have it, key-up flag on release.
INPUT keyRecord(const keys::Key& key, bool down);

struct Point {
    int x = 0;
    int y = 0;
};
Expected<Point> CursorPos();

// Starts the desktop-wide key watch once (later calls only answer); false
// when the system refused it, and only held keys can then be seen.
bool WatchKeys();
// The key-downs of this virtual key that the user made since the watch
// started; keys that this program sends do not count.
uint32_t KeyPresses(uint16_t vk);
// Whether the named key is held now; false for names that are not keys.
bool KeyDown(std::string_view name);
// How a keyboard layout types each printable ASCII character: virtual key,
// scan code, Shift and AltGr as the layout defines them; a dead key and a
// space for the accents that have no key of their own. The characters of
// text beyond ASCII are added where the layout has a key for them, or a
// dead key and a letter that it composes into them.
std::shared_ptr<const layouts::Layout> LayoutOf(HKL hkl, std::string_view text = {});

// The active keyboard layout ("00000409" for US), empty when unknown.
std::string KeyboardLayoutName();

// The primary screen in physical pixels.
Point ScreenSize();
// Whether the point lies on one of the screens.
bool OnScreen(int x, int y);

}  // namespace kf::wininput
