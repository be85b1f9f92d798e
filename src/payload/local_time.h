#pragma once
// The local calendar time, the one thing here that needs the platform.
#include <ctime>

namespace kf::payload {

std::tm localTimeNow();

}  // namespace kf::payload
