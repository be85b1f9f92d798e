/*
 * Stands in for the real-terminal rehearsal on Windows: asking whether it is available and trying
 * to start it both yield kWhy.
 */
#include "rehearse/real.h"

namespace kf::rehearse {

namespace {
constexpr std::string_view kWhy =
    "the rehearsal against a real shell and vim needs a POSIX system with pseudo-terminals; it "
    "is not available on Windows";
}

std::string RealUnavailable(const std::string&) {
    return std::string(kWhy);
}

Expected<std::unique_ptr<RealTerminal>> StartReal(const RealOptions&) {
    return failf("{}", kWhy);
}

}  // namespace kf::rehearse
