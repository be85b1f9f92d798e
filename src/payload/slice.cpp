// Cutting the typed text into slices at line boundaries.
#include <fmt/format.h>

#include "payload/payload.h"

namespace kf::payload {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return lines;
}

Sliced sliceText(std::string_view text, int64_t sliceBytes, std::string_view remote) {
    Sliced out;
    if (sliceBytes <= 0 || sliceBytes >= int64_t(text.size())) {
        out.files.push_back(newFile(std::string(remote), std::string(text)));
        return out;
    }
    out.sliced = true;
    std::string acc;
    auto close = [&] {
        out.files.push_back(
            newFile(fmt::format("{}.p{:02}", remote, out.files.size() + 1), std::move(acc)));
        acc.clear();
    };
    for (std::string_view line : splitLines(text)) {
        if (!acc.empty() && int64_t(acc.size() + line.size()) > sliceBytes) close();
        acc.append(line);
    }
    if (!acc.empty()) close();
    return out;
}

}  // namespace kf::payload
