#pragma once
// Real keyboard and mouse input on an X display: the runner's Sink on the X
// Test extension, the keymap read through XKB, and finding a window by its
// title. Works without a window manager.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "keys/keys.h"
#include "layouts/layouts.h"
#include "runner/runner.h"

namespace kf::xinput {

// Why input cannot be synthesized on this system, or empty.
std::string Unavailable();

class Sink : public runner::Sink {
  public:
    // Connects to the display (empty: $DISPLAY); fails without the X Test
    // extension.
    static Expected<std::unique_ptr<Sink>> Open(const std::string& display = "");
    ~Sink() override = default;

    // The window whose title contains the text (letter case ignored): the
    // click goes there, and raising and focusing it brings it to the front.
    virtual Status SetTarget(std::string_view titlePart) = 0;
    // Key positions for a console that passes physical keys: every key by
    // its scan code, AltGr the right Alt key. Off: the display's keymap
    // decides which key makes each character.
    virtual void UsePositions(bool on) = 0;
    // The stop key (a name of the key table; Esc refused), F9 by default.
    virtual Status SetStopKey(std::string_view name) = 0;
    // A stop asked for from elsewhere (a signal); safe from any thread.
    virtual void RequestStop() = 0;
    // The display's layout as XKB names it ("de", "us"), empty if unknown.
    virtual std::string LayoutName() = 0;
    // The keymap's layout (TargetLayout), with the characters of the UTF-8
    // text that it lacks bound to spare keycodes while the sink lives, as
    // far as there are spare keycodes. Null with key positions.
    virtual std::shared_ptr<const layouts::Layout> LayoutFor(std::string_view text) = 0;
};

}  // namespace kf::xinput
