#pragma once
// Small text helpers for labels and one-line displays. Lengths are counted in
// bytes.
#include <string>
#include <string_view>

namespace kf::uitext {

// The words of text (split at any run of blanks, tabs, line feeds and carriage
// returns) filled into lines of at most width bytes (at least 8), joined with
// line feeds. A word longer than the width stands alone on its line.
std::string Wrap(std::string_view text, int width);

// The text collapsed to one line (runs of white space become one space, ends
// trimmed) and, when longer than max bytes, shortened at a word or punctuation
// boundary and ended with "...". A max below 8 leaves the collapsed text whole.
std::string Clip(std::string_view text, int max);

}  // namespace kf::uitext
