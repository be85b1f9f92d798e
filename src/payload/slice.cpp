// Cutting the typed text into slices at line boundaries.
#include <algorithm>
#include <utility>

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
    std::vector<std::string> texts;
    std::string acc;
    for (std::string_view line : splitLines(text)) {
        if (!acc.empty() && int64_t(acc.size() + line.size()) > sliceBytes)
            texts.push_back(std::exchange(acc, {}));
        acc.append(line);
    }
    if (!acc.empty()) texts.push_back(std::move(acc));
    // Every number has as many digits as the largest, so the shell's name
    // order of R.p* is the slice order (p001 before p100).
    const size_t width = std::max<size_t>(2, fmt::formatted_size("{}", texts.size()));
    out.files.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        out.files.push_back(
            newFile(fmt::format("{}.p{:0{}}", remote, i + 1, width), std::move(texts[i])));
    return out;
}

}  // namespace kf::payload
