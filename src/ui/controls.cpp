// The simple native controls: labels, edit fields, the log, buttons, check
// boxes and progress bars.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "base/winstr.h"
#include "ui/ui.h"

namespace kf::ui {

// Creates the native window at zero size; place gives it its position later. On failure it returns
// null and hwnd_ stays null, which is why the other methods test it before use.
HWND Control::make(Ctx& ctx, const wchar_t* cls, const std::string& text, DWORD style,
                   DWORD exStyle) {
    window_ = ctx.window;
    // The counter is shared by all controls, so each one gets its own id. For a child window, the
    // menu argument of CreateWindowExW carries that id.
    static std::atomic<int> nextId{1000};
    // Siblings never paint over each other; tab controls and group boxes sit
    // below the controls they hold.
    hwnd_ = CreateWindowExW(exStyle, cls, toWide(text).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, ctx.host,
                            reinterpret_cast<HMENU>(INT_PTR(nextId++)), GetModuleHandleW(nullptr),
                            nullptr);
    if (hwnd_) {
        // A new control starts with the system font. It needs ctx.font because textSize measures
        // with that one.
        SendMessageW(hwnd_, WM_SETFONT, WPARAM(ctx.font), FALSE);
        if (startDisabled) EnableWindow(hwnd_, FALSE);
        ctx.window->registerControl(hwnd_, this);
    }
    return hwnd_;
}

// An empty text is measured as "Ag" and reported with width 0, which gives empty fields and labels
// the height of a full line.
Size Control::textSize(const Ctx& ctx, const std::string& text) const {
    HDC dc = GetDC(ctx.host);
    HGDIOBJ old = SelectObject(dc, ctx.font);
    RECT rc{0, 0, 0, 0};
    const std::wstring w = toWide(text.empty() ? std::string("Ag") : text);
    DrawTextW(dc, w.c_str(), int(w.size()), &rc, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
    // The previous font must be selected again before the device context is released, so that
    // ctx.font is no longer in use there.
    SelectObject(dc, old);
    ReleaseDC(ctx.host, dc);
    return {text.empty() ? 0 : int(rc.right - rc.left), int(rc.bottom - rc.top)};
}

void Control::setEnabled(bool on) {
    if (hwnd_) EnableWindow(hwnd_, on ? TRUE : FALSE);
}
// A control without a window counts as disabled.
bool Control::enabled() const {
    return hwnd_ && IsWindowEnabled(hwnd_);
}
void Control::repaint() {
    if (!hwnd_) return;
    InvalidateRect(hwnd_, nullptr, TRUE);
    RedrawWindow(hwnd_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    UpdateWindow(hwnd_);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Control::setShown(bool shown) {
    // The state is kept even without a window; TabWidget consults it when it switches pages.
    shown_ = shown;
    if (hwnd_) ShowWindow(hwnd_, shown ? SW_SHOW : SW_HIDE);
}
void Control::place(const Ctx&, Rect r) {
    if (!hwnd_) return;
    // Only a control that really moves is repainted, so frequent texts do
    // not make the whole window flicker.
    RECT now{};
    GetWindowRect(hwnd_, &now);
    // GetWindowRect answers in screen coordinates while r is relative to the parent, so both
    // corners are converted before the comparison.
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&now), 2);
    // Negative sizes from a layout that is too tight become 0 before the comparison; otherwise
    // they would never equal the real size and the control would be moved on each layout.
    const int w = std::max(0, r.width), h = std::max(0, r.height);
    if (now.left == r.x && now.top == r.y && now.right - now.left == w && now.bottom - now.top == h)
        return;
    MoveWindow(hwnd_, r.x, r.y, w, h, TRUE);
}
// WM_SETFONT does not copy the font, so the handle must stay valid for as long as the control uses
// it.
void Control::setFont(HFONT f) {
    if (hwnd_) SendMessageW(hwnd_, WM_SETFONT, WPARAM(f), TRUE);
}

// --- Label

void Label::create(Ctx& ctx) {
    // SS_NOPREFIX goes with DT_NOPREFIX in textSize: an ampersand is drawn as it stands and
    // measured as such.
    make(ctx, L"STATIC", text_, SS_LEFT | SS_NOPREFIX);
}

Size Label::measure(const Ctx& ctx) {
    return textSize(ctx, text_);
}

void Label::setText(const std::string& text) {
    // The same text again ends here, so a status repeated many times causes no new layout.
    if (text == text_) return;
    text_ = text;
    if (hwnd_) SetWindowTextW(hwnd_, toWide(text).c_str());
    // A longer or shorter text changes the room the label needs.
    if (window_) window_->relayout();
}

// --- Edit

void Edit::create(Ctx& ctx) {
    DWORD style = WS_TABSTOP | ES_AUTOHSCROLL;
    if (readOnly) style |= ES_READONLY;
    if (password) style |= ES_PASSWORD;
    make(ctx, L"EDIT", "", style, WS_EX_CLIENTEDGE);
    if (!hwnd_) return;
    password_ = password;
    // The masking character the control has chosen is saved now, because setPasswordMode(false)
    // overwrites it with 0 and could not bring it back later. If the control reports none,
    // passwordChar_ keeps its value.
    if (password) {
        const auto c = wchar_t(SendMessageW(hwnd_, EM_GETPASSWORDCHAR, 0, 0));
        if (c) passwordChar_ = c;
    }
    // With FALSE the hint disappears as soon as the field gets the focus, even if it is still
    // empty.
    if (!cue.empty()) SendMessageW(hwnd_, EM_SETCUEBANNER, FALSE, LPARAM(toWide(cue).c_str()));
}

Size Edit::measure(const Ctx& ctx) {
    return {ctx.px(50), textSize(ctx, "").height + ctx.px(8)};
}

std::string Edit::text() const {
    if (!hwnd_) return {};
    // The extra character is room for the terminator. The reported length may be larger than the
    // text, so the string is cut to the count really copied.
    std::wstring w(size_t(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    const int n = GetWindowTextW(hwnd_, w.data(), int(w.size()));
    w.resize(size_t(std::max(0, n)));
    return fromWide(w);
}

// Windows reports this change with EN_CHANGE as well, so onChange can run for text set from code
// and not only for typing.
void Edit::setText(const std::string& text) {
    if (hwnd_) SetWindowTextW(hwnd_, toWide(text).c_str());
}

// A character of 0 shows the text in the clear. The message does not redraw what is already in the
// field, hence the invalidation.
void Edit::setPasswordMode(bool on) {
    password_ = on;
    if (!hwnd_) return;
    SendMessageW(hwnd_, EM_SETPASSWORDCHAR, on ? WPARAM(passwordChar_) : 0, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Edit::onCommand(int code) {
    if (code == EN_CHANGE && onChange) onChange();
}

// --- TextView

void TextView::create(Ctx& ctx) {
    make(ctx, L"EDIT", "",
         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_WANTRETURN,
         WS_EX_CLIENTEDGE);
    // No limit on the length of the text.
    if (hwnd_) SendMessageW(hwnd_, EM_SETLIMITTEXT, 0, 0);
}

// Asks for at least three lines of text.
Size TextView::measure(const Ctx& ctx) {
    return {ctx.px(100), textSize(ctx, "").height * 3 + ctx.px(8)};
}

// An empty selection at the end makes EM_REPLACESEL insert instead of replace, and it works on a
// read-only field too. This avoids setting the whole text anew for each addition; the view then
// scrolls to the new end.
void TextView::append(const std::string& text) {
    if (!hwnd_) return;
    const int n = GetWindowTextLengthW(hwnd_);
    SendMessageW(hwnd_, EM_SETSEL, WPARAM(n), LPARAM(n));
    SendMessageW(hwnd_, EM_REPLACESEL, FALSE, LPARAM(toWide(text).c_str()));
    SendMessageW(hwnd_, EM_SCROLLCARET, 0, 0);
}

void TextView::setText(const std::string& text) {
    if (hwnd_) SetWindowTextW(hwnd_, toWide(text).c_str());
}

std::string TextView::text() const {
    if (!hwnd_) return {};
    std::wstring w(size_t(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    const int n = GetWindowTextW(hwnd_, w.data(), int(w.size()));
    w.resize(size_t(std::max(0, n)));
    return fromWide(w);
}

// --- Button

void Button::create(Ctx& ctx) {
    make(ctx, L"BUTTON", text_, WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
}

Size Button::measure(const Ctx& ctx) {
    const Size t = textSize(ctx, text_);
    return {t.width + ctx.px(24), t.height + ctx.px(10)};
}

// Unlike Label::setText, this asks for no new layout, so the button keeps its size until the next
// one.
void Button::setText(const std::string& text) {
    text_ = text;
    if (hwnd_) SetWindowTextW(hwnd_, toWide(text).c_str());
}

// Serves both real clicks and calls from code. A disabled button ignores it, while one without a
// window yet still runs its handler.
void Button::click() {
    if (onClick_ && (!hwnd_ || IsWindowEnabled(hwnd_))) onClick_();
}

void Button::onCommand(int code) {
    if (code == BN_CLICKED) click();
}

// --- CheckBox

void CheckBox::create(Ctx& ctx) {
    make(ctx, L"BUTTON", text_, WS_TABSTOP | BS_AUTOCHECKBOX);
    // BS_AUTOCHECKBOX flips the mark by itself on a click, so only the starting state is set here
    // and onCommand just passes the news on.
    setChecked(initial);
}

Size CheckBox::measure(const Ctx& ctx) {
    const Size t = textSize(ctx, text_);
    // The height does not fall below 17 scaled pixels, even with a small font.
    return {t.width + ctx.px(22), std::max(t.height + ctx.px(4), ctx.px(17))};
}

bool CheckBox::checked() const {
    return hwnd_ ? SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED : initial;
}

// Before creation the state is kept in initial, which checked then answers from. BM_SETCHECK sends
// no click, so onChange stays quiet.
void CheckBox::setChecked(bool on) {
    initial = on;
    if (hwnd_) SendMessageW(hwnd_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CheckBox::onCommand(int code) {
    if (code == BN_CLICKED && onChange) onChange();
}

// --- ProgressBar

void ProgressBar::create(Ctx& ctx) {
    make(ctx, PROGRESS_CLASSW, "", 0);
    // Passes on a range that was set before the window existed.
    setRange(lo_, hi_);
}

Size ProgressBar::measure(const Ctx& ctx) {
    return {ctx.px(50), ctx.px(20)};
}

// An upper end below the lower one is raised to it, which keeps the clamp in setValue valid: 10 to
// 5 becomes 10 to 10.
void ProgressBar::setRange(int lo, int hi) {
    lo_ = lo;
    hi_ = std::max(hi, lo);
    if (hwnd_) SendMessageW(hwnd_, PBM_SETRANGE32, WPARAM(lo_), LPARAM(hi_));
}

// With a range of 0 to 100, a value of 130 is shown as 100. Before creation the value is dropped,
// and value answers with the lower end.
void ProgressBar::setValue(int v) {
    if (hwnd_) SendMessageW(hwnd_, PBM_SETPOS, WPARAM(std::clamp(v, lo_, hi_)), 0);
}

int ProgressBar::value() const {
    return hwnd_ ? int(SendMessageW(hwnd_, PBM_GETPOS, 0, 0)) : lo_;
}

}  // namespace kf::ui
