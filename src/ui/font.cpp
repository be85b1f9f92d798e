/*
 * Describes a font by face and point size and turns that into one GDI handle per DPI. The
 * factories fill in the description; handle() scales it, creates the handle on first use and
 * caches it under a mutex. Handles stay owned by the font, so none may be used after dispose() or
 * destruction.
 */
#include <algorithm>
#include <cwchar>

#include "base/winstr.h"
#include "ui/ui.h"

namespace kf::ui {

Expected<std::shared_ptr<Font>> Font::create(const std::string& face, int points) {
    auto f = std::make_shared<Font>();
    const std::wstring w = toWide(face);
    if (w.empty() || w.size() >= LF_FACESIZE || points <= 0)
        return failf("cannot make the font {} {}pt", face, points);
    wcsncpy(f->base_.lfFaceName, w.c_str(), LF_FACESIZE - 1);
    f->base_.lfWeight = FW_NORMAL;
    f->base_.lfCharSet = DEFAULT_CHARSET;
    f->base_.lfQuality = CLEARTYPE_QUALITY;
    f->points_ = points;
    // Creating the 96 DPI handle now reports a failure here; on success it stays cached.
    if (!f->handle(96)) return failf("cannot make the font {} {}pt", face, points);
    return f;
}

std::shared_ptr<Font> Font::system() {
    auto f = std::make_shared<Font>();
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
        f->base_ = m.lfMessageFont;
        const int h = m.lfMessageFont.lfHeight < 0 ? -m.lfMessageFont.lfHeight : 12;
        f->points_ = std::max(6, MulDiv(h, 72, systemDpi()));
    } else {
        wcscpy(f->base_.lfFaceName, L"MS Shell Dlg 2");
        f->points_ = 8;
    }
    return f;
}

Font::~Font() {
    dispose();
}

HFONT Font::handle(int dpi) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = handles_.find(dpi); it != handles_.end()) return it->second;
    LOGFONTW lf = base_;
    // A negative height asks for the character height without internal leading: 9 points at 144
    // DPI give -18.
    lf.lfHeight = -MulDiv(points_, dpi, 72);
    lf.lfWidth = 0;
    HFONT h = CreateFontIndirectW(&lf);
    if (h) handles_[dpi] = h;
    return h;
}

void Font::dispose() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [dpi, h] : handles_) DeleteObject(h);
    handles_.clear();
}

}  // namespace kf::ui
