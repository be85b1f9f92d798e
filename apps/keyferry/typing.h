#pragma once
// The typing page's logic without its widgets: from the page's field texts
// and the settings to a prepared payload and its keystroke plan, and the
// texts that describe them.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "job/job.h"
#include "keys/keys.h"
#include "loop/loop.h"
#include "payload/payload.h"
#include "settings.h"

namespace kf::keyferry {

// The page's fields as the user left them. collect may fill remote and out
// (a suggested remote name, the restored name on the base64 route); the
// caller puts the new texts back into the fields, also when collect fails.
struct PageFields {
    std::string file;
    std::string remote;
    std::string out;
    int64_t x = 0;
    int64_t y = 0;
    int64_t ready = 0;
    std::string only;  // slices to type again ("7,12", "3-5"); empty: all

    friend bool operator==(const PageFields&, const PageFields&) = default;
};

// What the page filled in by itself. A name field that still holds its
// suggestion follows the file (and the route); a name the user typed stays.
// A suggested remote name is never typed twice in a session: vim would open
// the earlier file.
struct AutoNames {
    std::string file;  // the file the suggestions were made for
    std::string remote;
    std::string out;
    std::set<std::string> typed;  // remote names of the uploads that started
};

struct Collected {
    payload::Result result;
    std::vector<keys::Item> items;
    bool crlfText = false;  // text with CRLF line ends, sent as base64 to keep them
    // The saving the other route would bring (the same file typed as text or
    // as gzip + base64), or empty.
    std::string hint;
    // What the plan was built from; its Payload is left null, since result
    // moves with the Collected: the holder points it at its own copy.
    job::Request request;
};

// The size of the files typed when the screen is watched and the user chose
// no slices: the same as the console twin's.
inline constexpr int64_t kWatchSliceBytes = loop::kSliceBytes;

// stopped, when given, is asked while the file is read and prepared: true
// ends it with ErrCancelled.
Expected<Collected> collect(PageFields& fields, const Settings& s, AutoNames& names,
                            std::function<bool()> stopped = {});
Expected<Collected> collect(PageFields& fields, const Settings& s);

// name, or name with _2, _3, ... before its suffix: the first not in used.
std::string unusedName(const std::string& name, const std::set<std::string>& used);

// After a run that ended early: the slices of that run that vim had not
// written yet, as the "only" field takes them; empty when nothing is left or
// the payload is not sliced.
std::string slicesLeft(const payload::Result& r, const std::vector<int64_t>& only, int64_t saved);

// The line pauses' share of the estimate, never more than the whole.
Duration lineGapTotal(const payload::Result& r, const std::vector<keys::Item>& items,
                      int64_t lineGapMs);

// The info line of the typing page (before wrapping).
std::string infoText(const payload::Result& r, const std::vector<keys::Item>& items,
                     bool crlfText = false);
// The plan summary written to the log before a job.
std::vector<std::string> planLines(const payload::Result& r, const std::vector<keys::Item>& items,
                                   int64_t lineGapMs, const std::string& layout = "auto",
                                   const std::string& hint = {});
// The log lines after all keystrokes were sent.
std::vector<std::string> finishedLines(const payload::Result& r,
                                       const std::vector<keys::Item>& items);
// The question asked before typing a large file.
std::string confirmText(const payload::Result& r, const std::vector<keys::Item>& items);

// The keyboard-layout lists: "auto" first, then every layout table.
std::vector<std::string> layoutChoices();
// The setting for an entry of the list, and the entry for a setting.
std::string layoutAt(int index);
int layoutIndex(const std::string& setting);
// What the log says about the layout in use.
std::string layoutText(const std::string& setting);

// Above this many bytes Upload asks before it types.
inline constexpr int64_t kConfirmAbove = 102400;
inline bool needsConfirmation(int64_t bytes) {
    return bytes > kConfirmAbove;
}

}  // namespace kf::keyferry
