#pragma once
// Choosing the window to type into by a part of its title: one rule for the
// X display and the Windows desktop, which only list their windows.
#include <string_view>
#include <vector>

#include "base/error.h"
#include "runner/runner.h"

namespace kf::runner {

// More than one window has the title text; the error lists their titles.
inline const Error ErrSeveralWindows =
    Error::sentinel("more than one window has a title that contains the text");
// The window chosen to type into is gone (closed, or its display lost); what
// was typed until then may be incomplete.
inline const Error ErrWindowClosed = Error::sentinel("the window typed into closed");

// Whether a window's title contains part, letter case ignored: the one
// rule every search for the window to type into follows.
bool TitleContains(std::string_view title, std::string_view part);

// The one window among windows (topmost first, as the system lists them)
// whose title contains part, letter case ignored. None, or several (wrapping
// ErrSeveralWindows), is an error naming where the search looked ("display",
// "desktop") and the titles found. The window own (the terminal this program
// runs in; 0 when unknown) is never chosen: its title often holds the very
// command line that names the text.
Expected<Window> ChooseWindow(const std::vector<Window>& windows, std::string_view part,
                              std::string_view where, Handle own = 0);

// The error for the chosen window titled title once it has gone.
Error WindowClosed(std::string_view title);

}  // namespace kf::runner
