#pragma once
// Errors are values: a message, an optional wrapped cause and, for sentinels,
// an identity that survives any depth of wrapping.
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kf {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A sentinel: an error with an identity of its own, recognised by is().
    static Error sentinel(std::string message);
    // An error whose text is `message` (which normally renders the cause's
    // text in place) and whose cause stays recognisable.
    static Error wrap(const Error& cause, std::string message);

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    bool sameIdentity(const Error& other) const { return id_ && id_ == other.id_; }

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::shared_ptr<const int> id_;
};

// Whether err is the sentinel or wraps it, at any depth.
bool is(const Error& err, const Error& sentinel);

template <class T>
using Expected = std::expected<T, Error>;
using Status = Expected<void>;

inline std::unexpected<Error> fail(Error err) {
    return std::unexpected<Error>(std::move(err));
}

template <class... A>
Error errorf(fmt::format_string<A...> f, A&&... a) {
    return Error(fmt::format(f, std::forward<A>(a)...));
}

// wrapf(cause, "cannot read {}: {}", path, cause.message()): the new text is
// formatted as given; the cause is kept for is().
template <class... A>
Error wrapf(const Error& cause, fmt::format_string<A...> f, A&&... a) {
    return Error::wrap(cause, fmt::format(f, std::forward<A>(a)...));
}

template <class... A>
std::unexpected<Error> failf(fmt::format_string<A...> f, A&&... a) {
    return fail(Error(fmt::format(f, std::forward<A>(a)...)));
}

}  // namespace kf

template <>
struct fmt::formatter<kf::Error> : fmt::formatter<std::string_view> {
    auto format(const kf::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
