// Controls made of more than one native window or holding other nodes:
// number fields, drop-down lists, tab pages and group boxes.
#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <charconv>

#include "base/winstr.h"
#include "ui/ui.h"

namespace kf::ui {

// --- NumberEdit

void NumberEdit::create(Ctx& ctx) {
    // The field starts without text; setValue writes the number at the end. The arrows are a
    // second window that make knows nothing of, so they are registered, disabled, moved and shown
    // separately.
    make(ctx, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
    spin_ = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                            WS_CHILD | WS_VISIBLE | UDS_ARROWKEYS | UDS_HOTTRACK | UDS_NOTHOUSANDS,
                            0, 0, 0, 0, ctx.host, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (spin_) {
        // The buddy link lets the arrow keys in the field drive the spinner. UDS_SETBUDDYINT is
        // not set, so the spinner never writes the text itself; onNotify does that.
        SendMessageW(spin_, UDM_SETBUDDY, WPARAM(hwnd_), 0);
        // The spinner takes 32-bit bounds, so wider limits are cut to that range for it. The real
        // limits are enforced by the clamps in value and setValue.
        SendMessageW(spin_, UDM_SETRANGE32, WPARAM(int(std::max<int64_t>(lo_, INT32_MIN))),
                     LPARAM(int(std::min<int64_t>(hi_, INT32_MAX))));
        ctx.window->registerControl(spin_, this);
        if (startDisabled) EnableWindow(spin_, FALSE);
    }
    setValue(initial_);
}

// The width is a fixed minimum that does not depend on the number. Measuring an empty text gives
// the height of one line.
Size NumberEdit::measure(const Ctx& ctx) {
    return {ctx.px(40), textSize(ctx, "").height + ctx.px(8)};
}

// The spinner gets the last 18 scaled pixels: at a scale of 1, a width of 100 leaves 82 for the
// field, and the arrows start at r.x + 82.
void NumberEdit::place(const Ctx& ctx, Rect r) {
    const int spin = ctx.px(18);
    Control::place(ctx, {r.x, r.y, r.width - spin, r.height});
    if (spin_) MoveWindow(spin_, r.x + r.width - spin, r.y, spin, r.height, TRUE);
}

void NumberEdit::setShown(bool shown) {
    Control::setShown(shown);
    if (spin_) ShowWindow(spin_, shown ? SW_SHOW : SW_HIDE);
}

// Before the window exists the answer comes from initial_. Afterwards the text is parsed up to the
// first character that is no digit, so "12 px" reads as 12 and the suffix needs no stripping.
// from_chars does not skip leading blanks, hence the loop, and a number too large for 64 bits
// fails like unreadable text.
int64_t NumberEdit::value() const {
    if (!hwnd_) return std::clamp(initial_, lo_, hi_);
    wchar_t buf[64] = {};
    GetWindowTextW(hwnd_, buf, 64);
    const std::string t = fromWide(buf);
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    int64_t v = 0;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    // Whatever cannot be read keeps the last value that could.
    if (r.ec != std::errc()) return std::clamp(initial_, lo_, hi_);
    return std::clamp(v, lo_, hi_);
}

// initial_ is more than the starting value: it holds the last accepted number, which value falls
// back on. The text is rewritten even if the number is unchanged, which restores the suffix.
void NumberEdit::setValue(int64_t v) {
    initial_ = std::clamp(v, lo_, hi_);
    if (hwnd_) SetWindowTextW(hwnd_, toWide(std::to_string(initial_) + suffix).c_str());
}

// An upper bound below the lower one is raised to it, because std::clamp requires lo <= hi: a
// range of 10 to 5 becomes 10 to 10.
void NumberEdit::setRange(int64_t lo, int64_t hi) {
    lo_ = lo;
    hi_ = std::max(lo, hi);
    setValue(initial_);
}

void NumberEdit::onCommand(int code) {
    // Typed text is left alone while the field has the focus. On leaving it, the text is replaced
    // by the clamped number with its suffix.
    if (code == EN_KILLFOCUS) setValue(value());
}

LRESULT NumberEdit::onNotify(NMHDR* n) {
    if (n->hwndFrom == spin_ && n->code == UDN_DELTAPOS) {
        const auto* ud = reinterpret_cast<NMUPDOWN*>(n);
        // The step starts from the text as it stands, so a number just typed is counted in: 5 with
        // a delta of 1 becomes 6, or stays at the limit.
        setValue(value() + ud->iDelta);
        return 1;  // the text is the value; the spinner keeps no position of its own
    }
    return 0;
}

// --- ComboBox

void ComboBox::create(Ctx& ctx) {
    make(ctx, WC_COMBOBOXW, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
    // The list is not sorted, so an index in the control is the same as one in items_.
    for (const auto& s : items_) SendMessageW(hwnd_, CB_ADDSTRING, 0, LPARAM(toWide(s).c_str()));
    setCurrent(initial_);
}

// The widest entry sets the width, so choosing another one does not change the layout.
Size ComboBox::measure(const Ctx& ctx) {
    int w = 0;
    for (const auto& s : items_) w = std::max(w, textSize(ctx, s).width);
    return {w + ctx.px(30), textSize(ctx, "").height + ctx.px(8)};
}

void ComboBox::place(const Ctx& ctx, Rect r) {
    // The height of a drop-down list includes its open list.
    Control::place(ctx, {r.x, r.y, r.width, r.height + ctx.px(200)});
}

// Windows sends this code for a choice made by the user and not for CB_SETCURSEL, so setCurrent
// does not trigger onChange.
void ComboBox::onCommand(int code) {
    if (code == CBN_SELCHANGE && onChange) onChange();
}

int ComboBox::current() const {
    return hwnd_ ? int(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0)) : initial_;
}

// Before creation the index is only kept, and create applies it. An index of -1 clears the
// selection.
void ComboBox::setCurrent(int i) {
    initial_ = i;
    if (hwnd_) SendMessageW(hwnd_, CB_SETCURSEL, WPARAM(i), 0);
}

// --- TabWidget

void TabWidget::create(Ctx& ctx) {
    make(ctx, WC_TABCONTROLW, "", WS_TABSTOP);
    // A plain page background, the same as the labels' on it.
    SetWindowTheme(hwnd_, L" ", L" ");
    for (size_t i = 0; i < pages_.size(); ++i) {
        std::wstring t = toWide(pages_[i].title);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = t.data();
        SendMessageW(hwnd_, TCM_INSERTITEMW, WPARAM(i), LPARAM(&item));
    }
    // The pages get the same host as the tab control, so they are its siblings and not its
    // children. That is why stacking and visibility have to be handled by hand.
    for (auto& p : pages_) p.content->create(ctx);
    // New children go below older ones; the pages must stay above the tabs.
    SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The controls are created visible; this call hides all pages but the current one.
    setCurrentIndex(current_);
}

// TCM_ADJUSTRECT with FALSE turns the outer rectangle into the area left for a page. Without a
// window, r comes back unchanged.
RECT TabWidget::display(const Ctx&, Rect r) const {
    RECT rc{r.x, r.y, r.x + r.width, r.y + r.height};
    if (hwnd_) SendMessageW(hwnd_, TCM_ADJUSTRECT, FALSE, LPARAM(&rc));
    return rc;
}

Size TabWidget::measure(const Ctx& ctx) {
    // A trial rectangle shows how much the tabs and border use up: if 992 by 970 is left of 1000
    // by 1000, then 8 and 30 are added to the largest page. Switching pages therefore needs no new
    // size.
    const RECT in = display(ctx, {0, 0, 1000, 1000});
    Size s;
    for (auto& p : pages_) {
        const Size c = p.content->limits(ctx);
        s.width = std::max(s.width, c.width);
        s.height = std::max(s.height, c.height);
    }
    return {s.width + 1000 - int(in.right - in.left), s.height + 1000 - int(in.bottom - in.top)};
}

void TabWidget::place(const Ctx& ctx, Rect r) {
    Control::place(ctx, r);
    const RECT in = display(ctx, r);
    for (auto& p : pages_)
        p.content->place(
            ctx, {int(in.left), int(in.top), int(in.right - in.left), int(in.bottom - in.top)});
}

// Showing the widget again must not bring up the hidden pages, so only the current one follows the
// flag.
void TabWidget::setShown(bool shown) {
    Control::setShown(shown);
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i].content->setShown(shown && int(i) == current_);
}

// Hidden pages are visited too, not just the current one.
void TabWidget::eachChild(const std::function<void(Node&)>& fn) {
    for (auto& p : pages_) fn(*p.content);
}

// An index outside the pages changes nothing. shown_ is taken into account so that switching pages
// in a hidden widget does not make a page appear. TCM_SETCURSEL sends no TCN_SELCHANGE, so a call
// from code does not run onChange.
void TabWidget::setCurrentIndex(int i) {
    if (i < 0 || i >= int(pages_.size())) return;
    current_ = i;
    if (hwnd_) SendMessageW(hwnd_, TCM_SETCURSEL, WPARAM(i), 0);
    for (size_t k = 0; k < pages_.size(); ++k) pages_[k].content->setShown(shown_ && int(k) == i);
}

LRESULT TabWidget::onNotify(NMHDR* n) {
    if (n->code == TCN_SELCHANGE) {
        // The control has already changed its tab when this arrives, so the index is read back and
        // the pages follow.
        setCurrentIndex(int(SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0)));
        if (onChange) onChange(current_);
    }
    return 0;
}

// --- GroupBox

void GroupBox::create(Ctx& ctx) {
    // A group box paints only its frame; transparent, it is not clipped out
    // of the window, whose background then shows inside it.
    make(ctx, L"BUTTON", title_, BS_GROUPBOX, WS_EX_TRANSPARENT);
    content_->create(ctx);
    // The content's windows are siblings of the frame and were created after it, so the frame
    // moves to the bottom to stay behind them.
    SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The extra room has to match the offsets in place: 9 on each side makes 18, and 6 below the title
// plus 8 at the bottom makes 14.
Size GroupBox::measure(const Ctx& ctx) {
    const Size c = content_->limits(ctx);
    const Size t = textSize(ctx, title_);
    return {std::max(c.width, t.width + ctx.px(10)) + ctx.px(18), c.height + t.height + ctx.px(14)};
}

void GroupBox::place(const Ctx& ctx, Rect r) {
    Control::place(ctx, r);
    const int top = textSize(ctx, title_).height + ctx.px(6);
    content_->place(ctx,
                    {r.x + ctx.px(9), r.y + top, r.width - ctx.px(18), r.height - top - ctx.px(8)});
}

// Hiding the frame alone would leave the content visible, since it does not belong to the frame's
// window.
void GroupBox::setShown(bool shown) {
    Control::setShown(shown);
    content_->setShown(shown);
}

void GroupBox::eachChild(const std::function<void(Node&)>& fn) {
    fn(*content_);
}

}  // namespace kf::ui
