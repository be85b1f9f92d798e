#include "watch/watch.h"

namespace kf::watch {

Reading Read(const Image&) {
    return {};
}

}  // namespace kf::watch
