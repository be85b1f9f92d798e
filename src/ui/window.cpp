// Top-level windows: creation, the window procedure, layout on resize and DPI
// change, the function queue, modal runs and the message loop.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "base/winstr.h"
#include "ui/ui.h"

namespace kf::ui {
namespace {

// Tells the window that its function queue has work; it carries no data, as the functions wait in
// queue_.
constexpr UINT kDrain = WM_APP + 0x4B;
constexpr const wchar_t* kClass = L"kfWindow";

template <class Fn>
Fn bind(const wchar_t* dll, const char* name) {
    // Looks only in a module that is already loaded. The result is null where the system lacks the
    // function, so callers must test it before the call.
    FARPROC p = GetProcAddress(GetModuleHandleW(dll), name);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

RECT outerFor(Size client, DWORD style, DWORD ex, int dpi) {
    // The rectangle grows outwards from a client area at the origin, so left and top usually turn
    // negative. Callers must use the differences, not right and bottom alone.
    RECT rc{0, 0, client.width, client.height};
    using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const Fn adjust = bind<Fn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjust) {
        adjust(&rc, style, FALSE, ex, UINT(dpi));
    } else {
        AdjustWindowRectEx(&rc, style, FALSE, ex);
    }
    return rc;
}

bool isLayerWindow(HWND h) {
    // The class name tells this layer's windows from system dialogs and others on the same thread.
    wchar_t name[32] = {};
    return h && GetClassNameW(h, name, 32) > 0 && wcscmp(name, kClass) == 0;
}

Control* findButton(Node& n, bool cancel) {
    // Searches depth first and returns the first marked Button in tree order. A mark on another
    // kind of control is ignored.
    if (auto* b = dynamic_cast<Button*>(&n); b && (cancel ? b->isCancel : b->isDefault)) return b;
    Control* found = nullptr;
    n.eachChild([&](Node& c) {
        // eachChild cannot be stopped early, so this test keeps a later child from replacing the
        // first match.
        if (!found) found = findButton(c, cancel);
    });
    return found;
}

// The paths of dropped files; the drop is finished.
std::vector<std::string> droppedPaths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
        // The queried length leaves out the NUL, but the copy writes one. For "a.txt" the buffer
        // holds 6 characters and is then cut back to 5.
        std::wstring p(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        const UINT len = DragQueryFileW(drop, i, p.data(), UINT(p.size()));
        p.resize(len);
        paths.push_back(fromWide(p));
    }
    // This frees the drop's memory, so the handle is dead afterwards.
    DragFinish(drop);
    return paths;
}

}  // namespace

int systemDpi() {
    HDC dc = GetDC(nullptr);
    // The fallback to 96 keeps the result above zero, as Font::system() divides by it.
    const int d = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return d > 0 ? d : 96;
}

int dpiOf(HWND h) {
    using Fn = UINT(WINAPI*)(HWND);
    static const Fn get = bind<Fn>(L"user32.dll", "GetDpiForWindow");
    if (get && h) {
        // Zero means the handle is not valid; the screen's DPI then stands in, as it does where
        // the function is missing.
        if (const UINT d = get(h)) return int(d);
    }
    return systemDpi();
}

void init() {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                             ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                             ICC_UPDOWN_CLASS | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // The manifest asks for this too; the call covers a start without it.
    using Fn = BOOL(WINAPI*)(HANDLE);
    // Awareness has to be set before the process makes its first window, so init() must come
    // before any Window::create, which also needs the class registered below.
    if (const Fn set = bind<Fn>(L"user32.dll", "SetProcessDpiAwarenessContext"))
        set(HANDLE(-4));  // per monitor, version 2
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    // Until create() ties a handle to its Window, the procedure hands the
    // messages to the default one.
    wc.lpfnWndProc = &Window::wndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
}

Expected<std::unique_ptr<Window>> Window::create(WindowSpec spec) {
    std::unique_ptr<Window> w(new Window());
    w->spec_ = std::move(spec);
    // The Window shares ownership of the tree from here on, which keeps the widget pointers handed
    // out through bind valid.
    w->root_ = w->spec_.content.node;
    w->font_ = Font::system();
    // A window with an owner is a dialog: it may be resized, but it is not
    // minimized or maximized on its own.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (w->spec_.resizable) style |= WS_THICKFRAME;
    if (w->spec_.resizable && !w->spec_.owner) style |= WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    // The DPI of the window itself is known only once it exists, so the first size is computed
    // with the screen's.
    const int dpi = systemDpi();
    HWND h = CreateWindowExW(WS_EX_CONTROLPARENT, kClass, toWide(w->spec_.title).c_str(), style,
                             CW_USEDEFAULT, CW_USEDEFAULT, scale(w->spec_.size.width, dpi),
                             scale(w->spec_.size.height, dpi), w->spec_.owner, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!h) return failf("{}", lastErrorText());
    // The window keeps a bare pointer to this object. The object lives on the heap and cannot be
    // copied, so its address holds while the unique_ptr changes hands.
    SetWindowLongPtrW(h, GWLP_USERDATA, LONG_PTR(w.get()));
    w->hwnd_ = h;
    w->postTo_ = h;
    w->dpi_ = dpiOf(h);
    if (w->spec_.statusBar) {
        w->status_ =
            CreateWindowExW(0, STATUSCLASSNAMEW, L"",
                            WS_CHILD | WS_VISIBLE | (w->spec_.resizable ? SBARS_SIZEGRIP : 0), 0, 0,
                            0, 0, h, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    Ctx c = w->ctx();
    if (w->root_) w->root_->create(c);
    // Until this is set, layoutNow() does nothing and minOuter() ignores the content, because
    // messages can arrive while the controls are only partly made.
    w->built_ = true;
    w->applyFont();
    if (w->spec_.acceptFiles) DragAcceptFiles(h, TRUE);
    if (w->dpi_ != dpi) w->setBounds({0, 0, w->spec_.size.width, w->spec_.size.height});
    w->growToMinimum();
    // Needed even when growToMinimum() changed nothing, since then no WM_SIZE arrives to place the
    // content.
    w->layoutNow();
    return w;
}

Window::~Window() {
    destroy();
}

void Window::destroy() {
    if (!hwnd_) return;
    HWND h = hwnd_;
    // WM_DESTROY and WM_NCDESTROY run inside this call and clear hwnd_, so a second destroy() does
    // nothing. Windows lets only the creating thread destroy a window, so the destructor belongs
    // on that thread too.
    DestroyWindow(h);
}

Ctx Window::ctx() {
    return Ctx{this, hwnd_, dpi_, fontHandle()};
}

HFONT Window::fontHandle() {
    HFONT f = font_ ? font_->handle(dpi_) : nullptr;
    // The stock font is the fallback; it belongs to the system and needs no release.
    return f ? f : HFONT(GetStockObject(DEFAULT_GUI_FONT));
}

void Window::show(int how) {
    if (!hwnd_) return;
    ShowWindow(hwnd_, how);
    // Paints at once instead of waiting for the message loop to reach WM_PAINT.
    if (how != SW_HIDE) UpdateWindow(hwnd_);
}

void Window::hide() {
    if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

HWND Window::dialogOwner() const {
    HWND active = GetActiveWindow();
    return active ? active : hwnd_;
}

void Window::minimize() {
    if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void Window::makeOverlay() {
    if (!hwnd_) return;
    LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    // WS_EX_APPWINDOW would force a taskbar button, which a tool window is meant to go without.
    ex &= ~LONG_PTR(WS_EX_APPWINDOW);
    ex |= WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
    // SWP_FRAMECHANGED makes the system apply the new style, as it caches frame data.
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Window::showNoActivate() {
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

Rect Window::bounds() const {
    RECT rc{};
    if (!hwnd_ || !GetWindowRect(hwnd_, &rc)) return {};
    // The width is converted from the difference, not from two rounded edges. At 144 DPI, edges 1
    // and 302 give 201 this way, but 200 if each edge were rounded first.
    return {unscale(rc.left, dpi_), unscale(rc.top, dpi_), unscale(rc.right - rc.left, dpi_),
            unscale(rc.bottom - rc.top, dpi_)};
}

void Window::setBounds(Rect r) {
    if (!hwnd_) return;
    SetWindowPos(hwnd_, nullptr, scale(r.x, dpi_), scale(r.y, dpi_), scale(r.width, dpi_),
                 scale(r.height, dpi_), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::setFont(std::shared_ptr<Font> font) {
    // The old font must outlive applyFont(): its destructor deletes handles that the controls
    // still use until they receive the new one.
    std::shared_ptr<Font> old = std::move(font_);
    font_ = font ? std::move(font) : Font::system();
    applyFont();
    relayout();
}

void Window::applyFont() {
    if (!hwnd_) return;
    const HFONT f = fontHandle();
    // The controls only borrow the handle; font_ keeps it alive.
    for (auto& [h, c] : controls_) SendMessageW(h, WM_SETFONT, WPARAM(f), TRUE);
    if (status_) SendMessageW(status_, WM_SETFONT, WPARAM(f), TRUE);
}

void Window::setIcon(const Icons& icons) {
    if (!hwnd_) return;
    // The window does not copy the icons, so they must stay valid while it shows them. A null one
    // leaves the current icon alone.
    if (icons.large) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, LPARAM(icons.large));
    if (icons.little) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, LPARAM(icons.little));
}

void Window::setStatus(const std::string& text) {
    if (status_) SendMessageW(status_, SB_SETTEXTW, 0, LPARAM(toWide(text).c_str()));
}

void Window::relayout() {
    growToMinimum();
    layoutNow();
}

// The initial size is a wish: a larger font or a longer text must not cut
// the content off.
void Window::growToMinimum() {
    if (!hwnd_) return;
    RECT rc{};
    if (!GetWindowRect(hwnd_, &rc)) return;
    const Size min = minOuter();
    // Only grows, each direction on its own: a 400 by 300 window with a minimum of 450 by 250
    // becomes 450 by 300.
    const int w = std::max(int(rc.right - rc.left), min.width);
    const int h = std::max(int(rc.bottom - rc.top), min.height);
    if (w != rc.right - rc.left || h != rc.bottom - rc.top)
        SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Over the middle of the owner, kept on the owner's screen.
void Window::centerOnOwner() {
    HWND owner = spec_.owner;
    RECT o{}, r{};
    if (!owner || !GetWindowRect(owner, &o) || !GetWindowRect(hwnd_, &r)) return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The sum of the owner's edges is twice its centre: for edges 100 and 900 and a width of 400,
    // x is 300.
    int x = (o.left + o.right - w) / 2, y = (o.top + o.bottom - h) / 2;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi)) {
        const RECT& a = mi.rcWork;
        // The left and top limits are applied last, so a dialog larger than the work area keeps
        // its title bar on the screen and runs over at the right or bottom.
        x = std::max(int(a.left), std::min(x, int(a.right) - w));
        y = std::max(int(a.top), std::min(y, int(a.bottom) - h));
    }
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::layoutNow() {
    // inLayout_ stops a second pass from starting inside the first, should placing the content
    // lead to another WM_SIZE.
    if (!hwnd_ || !built_ || inLayout_ || !root_) return;
    inLayout_ = true;
    RECT rc{};
    GetClientRect(hwnd_, &rc);
    if (status_) {
        // A status bar works out its own position and height from the parent when it gets WM_SIZE,
        // so it must be told before its height is read.
        SendMessageW(status_, WM_SIZE, 0, 0);
        RECT sr{};
        GetWindowRect(status_, &sr);
        rc.bottom -= sr.bottom - sr.top;
    }
    root_->place(ctx(), {0, 0, int(rc.right), int(std::max<LONG>(0, rc.bottom))});
    inLayout_ = false;
}

Size Window::minOuter() {
    // The wished minimum is already an outer size, whereas the content's still needs the status
    // bar and the frame added. The larger one wins in each direction.
    Size want{scale(spec_.minSize.width, dpi_), scale(spec_.minSize.height, dpi_)};
    if (!root_ || !built_) return want;
    Size content = root_->limits(ctx());
    if (status_) {
        RECT sr{};
        GetWindowRect(status_, &sr);
        content.height += int(sr.bottom - sr.top);
    }
    // The styles are read from the live window because makeOverlay() can change them after
    // creation.
    const RECT o = outerFor(content, DWORD(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                            DWORD(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_);
    return {std::max(want.width, int(o.right - o.left)),
            std::max(want.height, int(o.bottom - o.top))};
}

void Window::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(*queueMu_);
        queue_.push_back(std::move(fn));
    }
    // The function is queued before the message goes out, so the window finds it on waking. Other
    // threads read the atomic postTo_ because hwnd_ belongs to the window's thread.
    if (HWND h = postTo_.load()) PostMessageW(h, kDrain, 0, 0);
}

void Window::drain() {
    // One at a time: a function that opens a modal box runs a nested loop,
    // which must go on with the next function, not skip ahead.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(*queueMu_);
            if (queue_.empty()) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the lock released, so the function may itself call post(); what it adds runs
        // in this same loop. The message for it later finds an empty queue and returns.
        fn();
    }
}

void Window::pressButton(bool cancel) {
    if (!root_) return;
    if (auto* b = dynamic_cast<Button*>(findButton(*root_, cancel))) {
        b->click();
    } else if (cancel && modal_) {
        endModal(IDCANCEL);
    }
}

int Window::runModal() {
    if (!hwnd_) return IDCANCEL;
    HWND owner = spec_.owner;
    modal_ = true;
    // A result left from an earlier run would end the loop before its first message.
    modalResult_.reset();
    if (owner) EnableWindow(owner, FALSE);
    centerOnOwner();
    show(SW_SHOW);
    MSG m;
    bool quit = false;
    // Both conditions are tested after each message, so the run ends through endModal() or through
    // the window's destruction.
    while (!modalResult_ && hwnd_) {
        const BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r <= 0) {
            quit = true;
            break;
        }
        // Handles Tab and the arrow keys and turns Enter and Esc into WM_COMMAND with IDOK or
        // IDCANCEL, which command() passes to pressButton().
        if (IsDialogMessageW(hwnd_, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // The owner comes back before the dialog goes, so it gets the activation.
    if (owner) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    // The window is hidden, not destroyed, so the caller can still read its widgets or run it
    // again.
    hide();
    modal_ = false;
    // This loop has swallowed WM_QUIT, so it is posted again with its exit code for the loop
    // outside.
    if (quit) PostQuitMessage(int(m.wParam));
    return modalResult_.value_or(IDCANCEL);
}

void Window::endModal(int code) {
    // Only records the code. runModal() sees it when the handler of the current message has
    // returned, so statements after endModal() still run.
    modalResult_ = code;
}

LRESULT CALLBACK Window::wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The pointer is null before create() sets it and again after WM_NCDESTROY, so messages at
    // both ends of the window's life take the default path.
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!w) return DefWindowProcW(h, msg, wp, lp);
    return w->handle(msg, wp, lp);
}

void Window::limitTracking(MINMAXINFO* mm) {
    const Size min = minOuter();
    // Without a maximum in the spec, ptMaxTrackSize keeps the value the system filled in.
    mm->ptMinTrackSize = {min.width, min.height};
    if (spec_.maxSize.width > 0)
        mm->ptMaxTrackSize = {scale(spec_.maxSize.width, dpi_), scale(spec_.maxSize.height, dpi_)};
}

void Window::dpiChanged(WPARAM wp, const RECT* r) {
    // The new DPI comes first because fontHandle() and scale() work from dpi_. The font follows
    // before the move, as the resulting WM_SIZE already measures the content with it.
    dpi_ = HIWORD(wp);
    applyFont();
    SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // Covers a suggested rectangle of unchanged size, for which no WM_SIZE is sent.
    layoutNow();
}

// A control's notification, or Enter and Esc pressing the default and the
// cancel button.
void Window::command(WPARAM wp, HWND from) {
    // A notification from a control carries its handle and has the code in the high word; handles
    // that were not registered are ignored.
    if (from) {
        if (auto it = controls_.find(from); it != controls_.end())
            it->second->onCommand(HIWORD(wp));
    } else if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        pressButton(LOWORD(wp) == IDCANCEL);
    }
}

void Window::runHotKey(int id) {
    // A press still in the message queue after clearHotKey() finds no entry here and is dropped.
    if (auto it = hotKeys_.find(id); it != hotKeys_.end() && it->second) {
        // A copy: the handler may replace its own hotkey.
        const auto fn = it->second;
        fn();
    }
}

void Window::runTimer(int id) {
    if (auto it = timers_.find(id); it != timers_.end() && it->second) {
        // A copy: the handler may stop or restart its own timer.
        const auto fn = it->second;
        fn();
    }
}

void Window::destroyed() {
    // Runs during WM_DESTROY, while hwnd_ is still valid; the hotkeys and timers are tied to that
    // handle.
    for (const auto& [id, fn] : hotKeys_) UnregisterHotKey(hwnd_, id);
    hotKeys_.clear();
    for (const auto& [id, fn] : timers_) KillTimer(hwnd_, UINT_PTR(id));
    timers_.clear();
    // From now on post() sends no more messages to this handle.
    postTo_ = nullptr;
    if (spec_.quitOnDestroy) PostQuitMessage(0);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    // A copy, because WM_NCDESTROY clears hwnd_ and the default procedure at the end still needs
    // the handle.
    HWND h = hwnd_;
    switch (msg) {
        case kDrain:
            drain();
            return 0;
        case WM_SIZE:
            layoutNow();
            return 0;
        case WM_GETMINMAXINFO:
            limitTracking(reinterpret_cast<MINMAXINFO*>(lp));
            return 0;
        case WM_DPICHANGED:
            dpiChanged(wp, reinterpret_cast<const RECT*>(lp));
            return 0;
        case WM_COMMAND:
            command(wp, reinterpret_cast<HWND>(lp));
            return 0;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lp);
            if (auto it = controls_.find(n->hwndFrom); it != controls_.end())
                return it->second->onNotify(n);
            break;
        }
        case WM_CLOSE:
            // The handler is asked only on WM_CLOSE; destroy() goes past it.
            if (closing_ && !closing_()) return 0;
            if (modal_) {
                // A modal window is not destroyed here: runModal() must first enable the owner
                // again, and then hides the window.
                endModal(IDCANCEL);
                return 0;
            }
            DestroyWindow(h);
            return 0;
        case WM_DROPFILES: {
            // The paths are fetched even without a handler, because that also frees the drop.
            std::vector<std::string> paths = droppedPaths(reinterpret_cast<HDROP>(wp));
            if (drop_) drop_(paths);
            return 0;
        }
        case WM_HOTKEY:
            runHotKey(int(wp));
            return 0;
        case WM_TIMER:
            runTimer(int(wp));
            return 0;
        case WM_DESTROY:
            destroyed();
            break;
        case WM_NCDESTROY:
            // This is the last message for the handle. Cutting the link makes alive() false and
            // turns the methods that test hwnd_ into no-ops. The child windows are gone by now, so
            // their map entries are stale.
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            controls_.clear();
            break;
        default:
            break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

Status Window::setHotKey(int id, HotKey key, std::function<void()> fn) {
    // The old registration goes first, so the id is free even if the new combination is refused.
    clearHotKey(id);
    // Held down, the key would otherwise fire again and again.
    UINT mods = MOD_NOREPEAT;
    if (key.ctrl) mods |= MOD_CONTROL;
    if (key.alt) mods |= MOD_ALT;
    if (key.shift) mods |= MOD_SHIFT;
    if (key.win) mods |= MOD_WIN;
    if (!RegisterHotKey(hwnd_, id, mods, key.vk)) return failf("{}", lastErrorText());
    // Stored only after the system accepted it, so hotKeys_ lists just the ids that need
    // unregistering.
    hotKeys_[id] = std::move(fn);
    return {};
}

void Window::startTimer(int id, std::chrono::milliseconds period, std::function<void()> fn) {
    if (!hwnd_) return;
    timers_[id] = std::move(fn);
    // SetTimer with an id already in use replaces that timer and starts its wait afresh. Periods
    // below 1 ms become 1. Without a callback the ticks arrive as WM_TIMER and reach runTimer().
    SetTimer(hwnd_, UINT_PTR(id), UINT(std::max<int64_t>(1, period.count())), nullptr);
}

void Window::stopTimer(int id) {
    // An unknown id is ignored. A tick already queued finds no entry in runTimer() and does
    // nothing.
    if (timers_.erase(id) && hwnd_) KillTimer(hwnd_, UINT_PTR(id));
}

void Window::clearHotKey(int id) {
    if (hotKeys_.erase(id) && hwnd_) UnregisterHotKey(hwnd_, id);
}

int runMessageLoop() {
    MSG m;
    // Stops on WM_QUIT, which gives 0, and also on an error, which gives -1.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        // Key messages go to the focused control, so the top-level window above it is looked up
        // for the dialog navigation. Messages to the thread have no window and are dispatched as
        // usual.
        HWND root = GetAncestor(m.hwnd, GA_ROOT);
        if (isLayerWindow(root) && IsDialogMessageW(root, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return int(m.wParam);
}

}  // namespace kf::ui
