#pragma once
// The plan builder: a prepared payload and the user's timing choices become
// the ordered list of steps that types it into vim on the remote terminal.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "keys/keys.h"
#include "payload/payload.h"

namespace kf::job {

// The waits and gaps of a plan. A delay of 0 or less means no wait.
struct Delays {
    kf::Duration AfterClick{0};    // after the click into the terminal
    kf::Duration AfterCommand{0};  // before each Enter of a command, after Ctrl+C, between files
    kf::Duration VimStart{0};      // after starting vim
    kf::Duration AfterWrite{0};    // after the Enter of ":wq"
    kf::Duration CharGap{0};       // after each payload character
    kf::Duration LineGap{0};       // before each payload line but the first of a file
    kf::Duration CmdGap{0};        // after each character of a command

    // An error when a delay is out of bounds. A watched job may type without
    // a gap between characters: what a gap too short loses is typed again.
    Status Validate(bool watched = false) const;
};

// The pace and waits every front end starts from (flags, settings, help
// texts, dialogs), and the lower bounds that Validate enforces.
inline constexpr Delays kDefaultDelays = [] {
    using namespace std::chrono_literals;
    Delays d;
    d.AfterClick = 500ms;
    d.AfterCommand = 400ms;
    d.VimStart = 900ms;
    d.AfterWrite = 700ms;
    d.CharGap = 12ms;
    d.LineGap = 15ms;
    d.CmdGap = 20ms;
    return d;
}();
// The countdown before the first click, for the user to bring the viewer up.
inline constexpr kf::Duration kDefaultReady = std::chrono::seconds(3);
inline constexpr kf::Duration kMinCharGap = std::chrono::milliseconds(1);
inline constexpr kf::Duration kMinVimStart = std::chrono::milliseconds(100);

// kDefaultDelays.
Delays DefaultDelays();

// The input of the plan builder.
struct Request {
    int X = 0;  // point inside the remote terminal that is clicked
    int Y = 0;
    kf::Duration Ready{0};                     // countdown before the click
    const payload::Result* Payload = nullptr;  // may be absent; only read
    bool SendCtrlC = false;                    // Ctrl+C before the first command
    bool VimPaste = false;                     // ":set paste" before the content
    std::string Command;                       // typed after the last file; blank: PostCommand
    job::Delays Delays = DefaultDelays();
    // Slice numbers (from 1) to type again; empty: every file. The restore
    // command stays the same, so it checks and joins every slice.
    std::vector<int64_t> Only;
    // The remote screen is read after each file (see Delays::Validate).
    bool Watched = false;
};

// The files a request types: every file, or the slices it names; an error
// for a slice number the payload does not have.
Expected<std::vector<const payload::File*>> FilesToType(const Request& req);
// Slice numbers from text such as "7,12" or "3-5,9".
Expected<std::vector<int64_t>> ParseSliceList(std::string_view text);
// The numbers written as ParseSliceList reads them, runs as ranges ("3-5,9").
std::string SliceListText(std::vector<int64_t> numbers);

// The plan, or an error; never both.
Expected<std::vector<keys::Item>> Build(const Request& req);

// The parts of a plan, for a job that types them one at a time and looks at
// the remote screen in between. They leave the gaps unchecked: such a job
// may type faster than blind typing can risk.
// The countdown, the click and the optional Ctrl+C.
std::vector<keys::Item> StartSteps(const Request& req);
// Ctrl+C after before, to clear the command line, then after: the time the
// shell takes to act on the interrupt before the next line.
std::vector<keys::Item> InterruptSteps(kf::Duration before, kf::Duration after,
                                       std::string note = {});
// Opens vim on one file, types its text and saves it.
Expected<std::vector<keys::Item>> FileSteps(const payload::File& f, const Request& req);
// A shell command and its Enter; nothing for an empty command.
Expected<std::vector<keys::Item>> CommandSteps(std::string_view command, const job::Delays& d,
                                               std::string_view note);
// The command typed after the last file: the request's, else the payload's.
std::string FinishCommand(const Request& req);

// Text of a file to type as it is: UTF-8 (else an error naming the first
// bad byte), without a leading byte-order mark, every CRLF and lone CR made
// one line feed; an error when nothing is left.
Expected<std::string> RawText(std::string_view bytes);

struct RawRequest {
    kf::Duration Ready{0};    // countdown before the window is brought to the front
    kf::Duration CharGap{0};  // after each character
    kf::Duration LineGap{0};  // before each line but the first
};
// The plan that types text as it is: the countdown, the chosen window
// brought to the front (no click), the text line by line, nothing else.
Expected<std::vector<keys::Item>> BuildRaw(std::string_view text, const RawRequest& req);

// Zero or one type step for a command; an error if a byte has no key.
Expected<std::vector<keys::Item>> commandLine(std::string_view command, kf::Duration gap,
                                              std::string_view note);
// The type steps that type text line by line.
Expected<std::vector<keys::Item>> textItems(std::string_view text, kf::Duration charGap,
                                            kf::Duration lineGap, std::string_view note);

}  // namespace kf::job
