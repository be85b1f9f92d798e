#pragma once
// The typed text made the plain way, from whole buffers, for checking the
// streamed payload against: the text route's file, base64 in lines, and
// the cutting into slices at line boundaries.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bytes.h"
#include "payload/payload.h"

namespace kf::test {

// What vim saves of a text file (no carriage returns: those go base64):
// the text with a final line feed.
inline std::string typedText(std::string_view content) {
    std::string text(content);
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
}

// Base64 in lines of lineWidth characters (the default width below 1), each
// ending in a line feed; no data is one empty line.
inline std::string encodeBase64(std::string_view data, int64_t lineWidth) {
    const size_t width = size_t(lineWidth < 1 ? payload::kDefaultLineWidth : lineWidth);
    const std::string all = base64Encode(data);
    if (all.empty()) return "\n";
    std::string out;
    for (size_t at = 0; at < all.size(); at += width) {
        out.append(all, at, width);
        out.push_back('\n');
    }
    return out;
}

// The lines of a text, each with its line feed; the last may have none.
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return lines;
}

struct Sliced {
    std::vector<payload::File> files;
    bool sliced = false;
};

// The text in files of at most sliceBytes, cut at line boundaries (a longer
// line makes a file of its own), named R.pNN with every number as wide as
// the largest; one file named R when no cut is needed.
inline Sliced sliceText(std::string_view text, int64_t sliceBytes, std::string_view remote) {
    Sliced out;
    if (sliceBytes <= 0 || sliceBytes >= int64_t(text.size())) {
        out.files.push_back(payload::newFile(std::string(remote), std::string(text)));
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
    const size_t width = std::max<size_t>(2, fmt::formatted_size("{}", texts.size()));
    for (size_t i = 0; i < texts.size(); ++i)
        out.files.push_back(
            payload::newFile(fmt::format("{}.p{:0{}}", remote, i + 1, width), std::move(texts[i])));
    return out;
}

}  // namespace kf::test
