/*
 * Reads the clock and breaks it down with the Windows localtime_s.
 */
#include <ctime>

#include "payload/local_time.h"

namespace kf::payload {

std::tm localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_s(&t, &now);
    return t;
}

}  // namespace kf::payload
