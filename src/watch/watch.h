#pragma once
// Reading the remote screen: the verdict picture a check paints, told apart
// from anything else in a captured image. Knows nothing of any platform.
//
// The picture: the check clears the screen and paints, from the top, full-width
// rows of background colour: 1 row of blue, then 2 * (1 + phase) rows of green
// when the file's md5 matched or red when it did not (or the file or every md5
// tool was missing), then 2 rows of blue. The height of the verdict block over
// the height of the lower blue block (1, 2 or 3) names the phase, the check's
// number modulo kPhases, so the picture of an earlier check is never taken for
// the current one. The upper blue row marks the picture's top: a picture pushed
// up by later output loses it first, so it can never pass for one of a
// smaller phase; a picture still being painted lacks the lower block.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "watch/image.h"

namespace kf::watch {

enum class Verdict { None, Ok, Damaged };

struct Reading {
    Verdict Kind = Verdict::None;
    int Phase = -1;  // the check's number modulo kPhases; -1 with Verdict::None

    bool operator==(const Reading&) const = default;
};

inline constexpr int kPhases = 3;

// The phase of check number seq (never negative).
int PhaseOf(int64_t seq);

// Screen rows of the picture: the blue mark above, the verdict block of a
// check of this phase, the blue block below.
inline constexpr int kMarkRows = 1;
int VerdictRows(int phase);
inline constexpr int kBlueRows = 2;

// The name of the shell function the check line defines.
inline constexpr std::string_view kCheckName = "kfv";

// The line that defines the check, typed once into the remote shell before the
// first check (printable ASCII, ends with a line feed; sh, dash and bash; md5
// from md5sum, md5 or openssl). The function takes the phase (or any check
// number), the expected md5 and the file, clears the screen and paints the picture.
std::string CheckFunction();

// The line that checks one file: shellWord is the remote name already quoted for
// the shell. Ends with a line feed.
std::string CheckCall(int64_t seq, std::string_view md5, std::string_view shellWord);

// What a captured image shows: the verdict and phase of a whole picture, or
// Verdict::None when there is none, only part of one, or the image is ambiguous.
Reading Read(const Image& image);

// Colours of a terminal theme, each 0x00RRGGBB: what the screen shows for the
// default background and text, and for the background colours 41, 42 and 44.
struct Theme {
    std::string_view Name;
    uint32_t Background = 0;
    uint32_t Foreground = 0;
    uint32_t Red = 0;
    uint32_t Green = 0;
    uint32_t Blue = 0;
};

// Themes whose palettes differ the most: xterm's defaults dark and light, the
// Linux console, Tango, Solarized dark and light, Gruvbox.
std::span<const Theme> KnownThemes();

// What a terminal of cols x rows cells of cellW x cellH pixels shows after the
// check of number seq ran: the picture at the top, a prompt below, the rest
// empty. With Verdict::None: a screen of text and no picture (seq picks the text).
Image Paint(Verdict v, int64_t seq, const Theme& t, int cols, int rows, int cellW, int cellH);

// The image as a binary PPM (P6), the form of the captured test screens.
std::string Ppm(const Image& image);

}  // namespace kf::watch
