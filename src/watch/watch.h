#pragma once
// Reading the remote screen: the verdict picture a check paints, told apart
// from anything else in a captured image. Knows nothing of any platform.
#include <cstdint>
#include <string>
#include <string_view>

#include "watch/image.h"

namespace kf::watch {

enum class Verdict { None, Ok, Damaged };

struct Reading {
    Verdict Kind = Verdict::None;
    int Phase = -1;  // the check's number modulo kPhases; -1 with Verdict::None
};

inline constexpr int kPhases = 3;

// What a captured image shows.
Reading Read(const Image& image);

}  // namespace kf::watch
