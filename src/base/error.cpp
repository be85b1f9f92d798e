/*
 * Builds errors with a cause or an identity; is follows the causes from the outermost error
 * inwards until an identity matches.
 */
#include "base/error.h"

namespace kf {

Error Error::sentinel(std::string message) {
    Error e(std::move(message));
    // The address is the identity, not the value: copies of the error share the pointer and still
    // match.
    e.id_ = std::make_shared<const int>(0);
    return e;
}

Error Error::wrap(const Error& cause, std::string message) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

bool is(const Error& err, const Error& sentinel) {
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        if (e->sameIdentity(sentinel)) return true;
    }
    return false;
}

}  // namespace kf
