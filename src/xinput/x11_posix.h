#pragma once
// The Xlib side of the X sink, shared by its files: the process's error
// handlers and the capture of a window's pixels. Included only by *_posix.cpp.
#include <optional>
#include <string>

#include "base/error.h"
#include "watch/image.h"

// Xlib's macros meet our names: its Status is an int.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace kf::xinput::x11 {

// Installs the process's Xlib error handlers (once) and follows the display
// until Forget: an X error is recorded instead of ending the process, and a
// lost connection marks the display lost instead of calling exit.
void Follow(Display* dpy);
void Forget(Display* dpy);

// Whether the display's connection is gone; every further call on it is
// then answered with nothing.
bool Lost(Display* dpy);

// The errors the server reports for the display from its construction on,
// after an XSync: the first one, if any.
class Trap {
  public:
    explicit Trap(Display* dpy);
    std::optional<XErrorEvent> error() const;
    // "BadWindow (invalid Window parameter)" for the error's code.
    std::string text(const XErrorEvent& e) const;

  private:
    Display* dpy_;
    unsigned long before_;
};

// The pixels of the window's area, as a window's visual makes them (true
// colour of any depth); the part outside the screen is left black. Errors:
// the window gone (ErrWindowClosed, to be worded by the caller), not shown,
// or a visual without colour masks.
Expected<watch::Image> Capture(Display* dpy, Window w);

}  // namespace kf::xinput::x11
