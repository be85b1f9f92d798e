#pragma once
// The real input device of this system that `ferrycon type` performs a plan
// with: the X display on Linux, Windows input on Windows.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "layouts/layouts.h"
#include "runner/runner.h"
#include "watch/image.h"

namespace kf::ferrycon {

class Device {
  public:
    virtual ~Device() = default;
    virtual runner::Sink& sink() = 0;
    // Chooses the one window whose title contains the text (several are
    // refused, wrapping runner::ErrSeveralWindows); clicks go into it,
    // relative to its top-left corner (0,0: its middle).
    virtual Status choose(const std::string& titlePart) = 0;
    // Key positions for a console that passes physical keys to a remote
    // machine, instead of what the local layout makes of them.
    virtual void usePositions(bool on) = 0;
    // The layout of the chosen window that makes the characters of the
    // UTF-8 text, as far as it can; null with key positions or when unknown.
    virtual std::shared_ptr<const layouts::Layout> layoutFor(std::string_view text) = 0;
    virtual Status setStopKey(const std::string& name) = 0;
    virtual void requestStop() = 0;
    // Why the chosen window can no longer be typed into: it closed, or its
    // display went (wrapping runner::ErrWindowClosed); nothing while it can.
    // A run ends as at the stop key once it has gone.
    virtual std::optional<Error> gone() = 0;
    // The chosen window's pixels as the screen shows them.
    virtual Expected<watch::Image> capture() = 0;
};

// Opens the device, or says why there is none.
Expected<std::unique_ptr<Device>> openDevice();

// The layout the local keyboard has now, for the help text; empty if unknown.
std::string localLayoutName();

}  // namespace kf::ferrycon
