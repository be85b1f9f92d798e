/*
 * Holds the platform-independent part of running programs: cancellation tokens and the merging of
 * environments. Tokens form a chain in which each state points to its parent, and a query walks
 * from the token up to the root, so cancelling a parent reaches its descendants without the parent
 * knowing them.
 */
#include "base/process.h"

#include <algorithm>

namespace kf {

// The shared pointer to the parent keeps the whole chain alive even when the parent's tokens are
// gone.
struct CancelToken::State {
    std::shared_ptr<State> parent;
    std::optional<TimePoint> deadline;
    std::atomic<bool> cancelled{false};
};

CancelToken::CancelToken() : s_(std::make_shared<State>()) {}
CancelToken::CancelToken(std::shared_ptr<State> s) : s_(std::move(s)) {}

CancelToken CancelToken::withTimeout(Duration timeout) const {
    auto s = std::make_shared<State>();
    s->parent = s_;
    s->deadline = std::chrono::steady_clock::now() + timeout;
    return CancelToken(std::move(s));
}

CancelToken CancelToken::child() const {
    auto s = std::make_shared<State>();
    s->parent = s_;
    return CancelToken(std::move(s));
}

void CancelToken::cancel() const {
    s_->cancelled = true;
}

bool CancelToken::done() const {
    return reason().has_value();
}

std::optional<Error> CancelToken::reason() const {
    const auto now = std::chrono::steady_clock::now();
    for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
        // The nearest state decides, and within one state a cancellation counts before a passed
        // deadline.
        if (s->cancelled) return ErrCancelled;
        if (s->deadline && now >= *s->deadline) return ErrDeadline;
    }
    return std::nullopt;
}

std::optional<CancelToken::TimePoint> CancelToken::deadline() const {
    std::optional<TimePoint> best;
    for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
        if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
    }
    return best;
}

namespace {

// The search starts at the second character, so "=C:=C:\dir" yields "=C:". An entry without '=' is
// its own name.
std::string_view envName(std::string_view entry) {
    // Windows keeps per-drive folders in entries such as "=C:=C:\dir".
    const size_t eq = entry.find('=', entry.empty() ? 0 : 1);
    return entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> mergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overlay,
                                          bool ignoreCase) {
    std::vector<std::string> out;
    auto same = [&](std::string_view a, std::string_view b) {
        return ignoreCase ? equalFold(a, b) : a == b;
    };
    auto add = [&](const std::string& entry) {
        const auto name = envName(entry);
        // Replacing in place keeps the order: A=1, B=2 overlaid with A=3 gives A=3, B=2. Repeated
        // names within base collapse the same way.
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const std::string& e) { return same(envName(e), name); });
        if (it == out.end()) {
            out.push_back(entry);
        } else {
            *it = entry;
        }
    };
    for (const auto& e : base) add(e);
    for (const auto& e : overlay) add(e);
    return out;
}

}  // namespace kf
