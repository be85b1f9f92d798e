#include <cerrno>
#include <iostream>

#include "base/files.h"
#include "base/sys.h"

namespace kf {

int finishStreams(int code) {
    // The reason is known only when this flush is the write that failed.
    const bool failedBefore = !std::cout.good();
    errno = 0;
    std::cout.flush();
    const bool lost = !std::cout.good();
    const int err = failedBefore ? 0 : errno;
    std::cerr.flush();
    if (!lost) return code;
    // A report that never reached its reader is no success: a script that
    // saves it (to a full disk, say) must see the failure.
    std::cerr << "cannot write to standard output"
              << (err != 0 ? ": " + errnoText(err) : std::string()) << "\n";
    std::cerr.flush();
    return code == 0 || code == 1 ? 3 : code;
}

}  // namespace kf
