// The progress window: small, always on top, never activated, so that the
// VNC viewer keeps the keyboard while a file is typed.
#include <windows.h>

#include <algorithm>

#include "app.h"
#include "texts.h"
#include "typing_page.h"
#include "uitext/uitext.h"

namespace kf::keyferry {
namespace {

// Logical units, as are the bounds. create() pins the window to this size and restorePosition()
// sets it again, so a change here moves both the layout and the default corner position.
constexpr int kWidth = 460;
constexpr int kHeight = 158;
// The verdict line spans the window, wider than the detail beside Stop.
constexpr int kVerdictClip = 62;

}  // namespace

Status Overlay::create() {
    // A second call succeeds without building anything, so callers may call this again before
    // showing the window.
    if (created_) return {};
    using namespace ui;
    WindowSpec spec;
    spec.title = "keyferry";
    spec.size = spec.minSize = spec.maxSize = {kWidth, kHeight};
    spec.resizable = false;
    spec.content = vbox({12, 10, 12, 10}, 8,
                        {
                            label("Uploading", &title_),
                            progressBar(&bar_).minWidth(420),
                            label("", &verdict_),
                            hbox({}, 8,
                                 {
                                     label("", &detail_),
                                     hspacer(),
                                     button(
                                         "Stop", [this] { app_.typing->onStop(); }, &stop_)
                                         .minWidth(90),
                                 }),
                        });
    auto w = Window::create(std::move(spec));
    if (!w) return fail(w.error());
    mw_ = std::move(*w);
    // Closing only hides it; the job goes on.
    mw_->onClosing([this] {
        // The position is taken while the window is still up. The false return refuses the close,
        // so mw_ and the widget pointers stay valid for the running job.
        savePosition();
        mw_->hide();
        return false;
    });
    if (app_.uiFont) mw_->setFont(app_.uiFont);
    mw_->makeOverlay();
    // Must be set before restorePosition(), which returns at once while it is false.
    created_ = true;
    restorePosition();
    return {};
}

void Overlay::restorePosition() {
    if (!created_) return;
    int64_t x = app_.settings.OverlayX;
    int64_t y = app_.settings.OverlayY;
    // One negative coordinate is enough to place both anew, near the bottom right corner; -1 is
    // the default for each. On a 1920 x 1080 screen at 96 dpi, x is 1920 - 484 = 1436 and y is
    // 1080 - 238 = 842. On a tiny screen max() keeps them at 0.
    if (x < 0 || y < 0) {
        // The screen size counts physical pixels; the bounds are logical.
        const wininput::Point screen = wininput::ScreenSize();
        const int dpi = ui::systemDpi();
        x = std::max(0, ui::unscale(screen.x, dpi) - (kWidth + 24));
        y = std::max(0, ui::unscale(screen.y, dpi) - (kHeight + 80));
    }
    mw_->setBounds({int(x), int(y), kWidth, kHeight});
}

void Overlay::savePosition() {
    if (!created_) return;
    const ui::Rect b = mw_->bounds();
    // An empty rectangle would be no usable position, so the last stored one stays.
    if (b.width <= 0 || b.height <= 0) return;
    app_.settings.OverlayX = b.x;
    app_.settings.OverlayY = b.y;
}

void Overlay::show(const std::string& title) {
    if (!created_) return;
    title_->setText(uitext::Clip(title, kOverlayClip));
    detail_->setText("Waiting for the VNC viewer...");
    // Verdict and bar are reset here so that nothing of the previous job remains in the reused
    // window.
    verdict_->setText("");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    mw_->showNoActivate();
}

void Overlay::update(const runner::Progress& p) {
    if (!created_) return;
    // Without a known total the bar keeps its range and value.
    if (p.Total > 0) {
        bar_->setRange(0, int(p.Total));
        bar_->setValue(int(p.Done));
    }
    // No text means no change: the detail line keeps what it showed last.
    if (auto text = overlayDetail(p)) detail_->setText(*text);
}

void Overlay::verdict(const std::string& line) {
    if (!created_) return;
    verdict_->setText(uitext::Clip(line, kVerdictClip));
}

void Overlay::hide() {
    if (!created_) return;
    // Updates the record in memory only; writing it to disk is left to whoever calls Save().
    savePosition();
    mw_->hide();
}

void Overlay::dispose() {
    if (!created_ || !mw_) return;
    mw_->destroy();
    // From here on the other methods return early, so the destroyed widgets are not touched until
    // create() builds new ones.
    created_ = false;
}

}  // namespace kf::keyferry
