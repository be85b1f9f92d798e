/*
 * Both functions first cut the text at white space, so neither sees an empty word or the original
 * spacing. Wrap fills lines greedily, moving one to the output when the next word no longer fits.
 * Clip measures the rejoined words, not the input, before shortening.
 */
#include <algorithm>
#include <vector>

#include "uitext/uitext.h"

namespace kf::uitext {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The views point into text, whose buffer must outlive them.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool isBreak(char c) {
    return c == ' ' || c == ',' || c == ';' || c == ':' || c == '-';
}

}  // namespace

std::string Wrap(std::string_view text, int width) {
    const size_t limit = size_t(std::max(width, 8));
    std::string out;
    std::string line;
    for (const std::string_view w : words(text)) {
        if (line.empty()) {
            line = w;
        } else if (line.size() + 1 + w.size() <= limit) {
            line += ' ';
            line += w;
        } else {
            if (!out.empty()) out += '\n';
            out += line;
            line = w;
        }
    }
    if (!line.empty()) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

std::string Clip(std::string_view text, int max) {
    std::string s;
    for (const std::string_view w : words(text)) {
        if (!s.empty()) s += ' ';
        s += w;
    }
    if (max < 8 || s.size() <= size_t(max)) return s;
    const size_t n = size_t(max) - 3;
    size_t cut = n;
    // Only the last break before n counts, and only beyond n / 2. With "alpha beta gamma" and a
    // max of 10, n is 7 and the space at 5 gives "alpha..."; without such a break the cut stays at
    // n, even inside a word.
    for (size_t i = n; i-- > 0;) {
        if (isBreak(s[i])) {
            if (i > n / 2) cut = i;
            break;
        }
    }
    s.resize(cut);
    while (!s.empty() && isBreak(s.back())) s.pop_back();
    return s + "...";
}

}  // namespace kf::uitext
