#include "runner/choose.h"

#include <algorithm>

namespace kf::runner {
namespace {

constexpr size_t kListed = 8;  // titles named in an error; the rest are counted

std::string titleList(const std::vector<Window>& found) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < found.size() && i < kListed; ++i)
        titles.push_back(quote(found[i].title));
    std::string text = join(titles, ", ");
    if (found.size() > kListed) text += fmt::format(" and {} more", found.size() - kListed);
    return text;
}

bool sameTitles(const std::vector<Window>& found) {
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j = i + 1; j < found.size(); ++j)
            if (found[i].title == found[j].title) return true;
    return false;
}

}  // namespace

bool TitleContains(std::string_view title, std::string_view part) {
    return !title.empty() && toLowerAscii(title).find(toLowerAscii(part)) != std::string::npos;
}

Expected<Window> ChooseWindow(const std::vector<Window>& windows, std::string_view part,
                              std::string_view where, Handle own) {
    std::vector<Window> found;
    bool ownMatched = false;
    for (const Window& w : windows) {
        if (!TitleContains(w.title, part)) continue;
        if (own != 0 && w.handle == own) {
            ownMatched = true;
            continue;
        }
        found.push_back(w);
    }
    if (found.size() == 1) return found.front();
    if (found.empty())
        return failf("no window on the {} has a title that contains {}{}", where, quote(part),
                     ownMatched ? ", other than the terminal this program runs in (which is never "
                                  "typed into)"
                                : "");
    return fail(wrapf(ErrSeveralWindows, "{} windows on the {} have a title that contains {}: {}{}",
                      found.size(), where, quote(part), titleList(found),
                      sameTitles(found) ? " (some titles are the same: close all but one of those "
                                          "windows)"
                                        : ""));
}

Error WindowClosed(std::string_view title) {
    if (title.empty()) return ErrWindowClosed;
    return wrapf(ErrWindowClosed, "the window {} closed while it was typed into", quote(title));
}

}  // namespace kf::runner
