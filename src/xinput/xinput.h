#pragma once
// Real keyboard and mouse input on an X display: the runner's Sink on the X
// Test extension, the keymap read through XKB, finding a window by its
// title and reading its pixels. Works without a window manager.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "keys/keys.h"
#include "layouts/layouts.h"
#include "runner/runner.h"
#include "watch/image.h"

namespace kf::xinput {

// Why input cannot be synthesized on this system, or empty.
std::string Unavailable();

class Sink : public runner::Sink {
  public:
    // Connects to the display (empty: $DISPLAY); fails without the X Test
    // extension. X errors and a lost connection are answered by the sink's
    // calls from then on, never by ending the process.
    static Expected<std::unique_ptr<Sink>> Open(const std::string& display = "");
    ~Sink() override = default;

    // The one window whose title contains the text (runner::ChooseWindow:
    // several are refused, naming them; the terminal this program runs in,
    // $WINDOWID, is never chosen): the click goes there, and raising and
    // focusing it brings it to the front.
    virtual Status SetTarget(std::string_view titlePart) = 0;
    // Key positions for a console that passes physical keys: every key by
    // its scan code, AltGr the right Alt key. Off: the display's keymap
    // decides which key makes each character.
    virtual void UsePositions(bool on) = 0;
    // The stop key (keys::StopKey: a function key), F9 by default.
    virtual Status SetStopKey(std::string_view name) = 0;
    // A stop asked for from elsewhere (a signal); safe from any thread.
    virtual void RequestStop() = 0;
    // The display's layout as XKB names it ("de", "us"), empty if unknown.
    virtual std::string LayoutName() = 0;
    // The keymap's layout (TargetLayout), with the characters of the UTF-8
    // text that it lacks bound to spare keycodes while the sink lives, as
    // far as there are spare keycodes. Null with key positions.
    virtual std::shared_ptr<const layouts::Layout> LayoutFor(std::string_view text) = 0;
    // Why the chosen window can no longer be typed into: it closed, or the
    // connection to the display was lost (both wrap runner::ErrWindowClosed);
    // nothing while all is well. Once it is gone, StopKeyDown answers true,
    // so that a run ends as at the stop key, and no key goes down any more.
    virtual std::optional<Error> Gone() = 0;
    // The pixels of the chosen window as the screen shows them (its own
    // area, which a window manager's frame is not part of); the part off the
    // screen is black. The error of Gone once the window has gone.
    virtual Expected<watch::Image> CaptureTarget() = 0;
    Expected<watch::Image> Capture() override { return CaptureTarget(); }
};

}  // namespace kf::xinput
