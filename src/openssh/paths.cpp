/*
 * Works on paths as text alone and never asks the file system, so ".." simply drops the element
 * before it. The PathStyle passed in decides separators, volumes and letter case, which lets
 * Windows paths be handled on another system. Both samePath and joinPath go through cleanPath,
 * which sets the volume aside first so that ".." cannot eat it.
 */
#include "openssh/openssh.h"

namespace kf::openssh {

PathStyle windowsPathStyle() {
    return {'\\', ';', true, true};
}
PathStyle posixPathStyle() {
    return {'/', ':', false, false};
}

namespace {

bool isSep(char c, const PathStyle& style) {
    return c == style.sep || (style.windows && c == '/');
}

// The drive ("C:") or share ("\\host\share") a Windows path begins with.
size_t volumeLength(std::string_view p, const PathStyle& style) {
    if (!style.windows) return 0;
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
        return 2;
    if (p.size() >= 3 && isSep(p[0], style) && isSep(p[1], style) && !isSep(p[2], style)) {
        size_t i = 2;
        // For "\\host\share\x" the first round stops at 6 and steps over the separator to 7, the
        // second stops at 12, so the volume is "\\host\share".
        for (int part = 0; part < 2 && i <= p.size(); ++part) {
            while (i < p.size() && !isSep(p[i], style)) ++i;
            if (part == 0) ++i;
        }
        // For "\\host" alone the step over the missing separator leaves i at 7, one past the size
        // of 6.
        return std::min(i, p.size());
    }
    return 0;
}

}  // namespace

std::string cleanPath(std::string_view path, const PathStyle& style) {
    const size_t volLen = volumeLength(path, style);
    std::string vol(path.substr(0, volLen));
    for (char& c : vol)
        if (isSep(c, style)) c = style.sep;
    std::string_view rest = path.substr(volLen);
    const bool rooted = !rest.empty() && isSep(rest[0], style);
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i], style)) ++i;
        size_t j = i;
        while (j < rest.size() && !isSep(rest[j], style)) ++j;
        const std::string_view elem = rest.substr(i, j - i);
        i = j;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // A leading ".." is kept in a relative path ("../a") and dropped at the root, so
            // "/../a" becomes "/a".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
            }
            continue;
        }
        parts.push_back(elem);
    }
    std::string out = vol;
    if (rooted) out.push_back(style.sep);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back(style.sep);
        out.append(parts[k]);
    }
    if (parts.empty() && !rooted) out += ".";
    return out;
}

bool samePath(std::string_view a, std::string_view b, const PathStyle& style) {
    const std::string ca = cleanPath(a, style), cb = cleanPath(b, style);
    return style.ignoreCase ? equalFold(ca, cb) : ca == cb;
}

std::string joinPath(std::string_view dir, std::string_view name, const PathStyle& style) {
    // Without this an empty dir would put a separator first and turn a relative name into a rooted
    // one.
    if (dir.empty()) return cleanPath(name, style);
    std::string joined(dir);
    joined.push_back(style.sep);
    joined.append(name);
    return cleanPath(joined, style);
}

}  // namespace kf::openssh
