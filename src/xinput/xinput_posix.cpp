#include "xinput/xinput.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "keys/stop_key.h"
#include "runner/choose.h"
#include "xinput/x11_posix.h"

namespace kf::xinput {
namespace {

using namespace std::chrono_literals;

constexpr int kRightAlt = 108;  // the right Alt key's keycode on evdev keymaps

// Keycodes of positions whose scan code is not the keycode less 8.
int keycodeOfScan(uint16_t scan, bool ext) {
    if (ext && scan == 0x38) return kRightAlt;
    if (scan == 0x73) return 97;
    if (scan == 0x7D) return 132;
    return scan + 8;
}

// The inverse, for keys found in the keymap; 0 for keycodes it cannot
// carry without meeting another key.
uint16_t scanOfKeycode(int kc) {
    if (kc == 97) return 0x73;
    if (kc == 132) return 0x7D;
    if (kc == kRightAlt || kc == 0x73 + 8 || kc == 0x7D + 8 || kc < 9) return 0;
    return uint16_t(kc - 8);
}

// The named keys' keysyms, by virtual-key code.
KeySym namedKeysym(uint16_t vk) {
    switch (vk) {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0D:
            return XK_Return;
        case 0x1B:
            return XK_Escape;
        case 0x10:
            return XK_Shift_L;
        case 0x11:
            return XK_Control_L;
        case 0x12:
            return XK_Alt_L;
        case 0x14:
            return XK_Caps_Lock;
        default:
            if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
            return NoSymbol;
    }
}

// The character a keysym makes, or 0: Latin-1 keysyms are their code
// points, Unicode keysyms carry theirs; other legacy keysyms are left out
// (a character of one is bound to a spare keycode instead).
char32_t charOfKeysym(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return char32_t(sym);
    if ((sym & 0xFF000000) == 0x01000000) return char32_t(sym & 0x00FFFFFF);
    if (sym == XK_EuroSign) return 0x20AC;
    return 0;
}

KeySym keysymOfChar(char32_t c) {
    if (c < 0x100) return KeySym(c);
    return KeySym(0x01000000 | c);
}

class XSink final : public Sink {
  public:
    XSink(Display* dpy, std::string name) : dpy_(dpy), name_(std::move(name)) {
        x11::Follow(dpy_);
        auto f9 = keys::Named("f9");
        stopKey_ = f9 ? *f9 : keys::Key{};
    }

    ~XSink() override {
        if (!x11::Lost(dpy_)) {
            // A key left down would repeat on the desktop after we are gone.
            for (const int kc : down_) XTestFakeKeyEvent(dpy_, unsigned(kc), False, CurrentTime);
            restoreKeymap();
            XSync(dpy_, False);
        }
        XCloseDisplay(dpy_);
        x11::Forget(dpy_);
    }

    Status SetTarget(std::string_view titlePart) override {
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return fail(lostError());
        std::vector<runner::Window> found;
        findTitled(DefaultRootWindow(dpy_), titlePart, 0, found);
        auto chosen = runner::ChooseWindow(found, titlePart, "display", ownWindow());
        if (!chosen) return fail(chosen.error());
        target_ = Window(chosen->handle);
        targetTitle_ = chosen->title;
        closed_ = false;
        // Its end comes to this connection as an event (StopKeyDown reads it).
        const x11::Trap trap(dpy_);
        XSelectInput(dpy_, target_, StructureNotifyMask);
        XSync(dpy_, False);
        if (trap.error()) closed_ = true;
        return {};
    }

    void UsePositions(bool on) override { positions_ = on; }

    Status SetStopKey(std::string_view name) override {
        auto key = keys::StopKey(name);
        if (!key) return fail(key.error());
        std::lock_guard lock(mu_);
        stopKey_ = *key;
        return {};
    }

    std::optional<Error> Gone() override {
        std::lock_guard lock(mu_);
        return gone();
    }

    Expected<watch::Image> CaptureTarget() override {
        std::lock_guard lock(mu_);
        if (target_ == None) return failf("no window was chosen to read");
        if (auto g = gone()) return fail(*g);
        auto image = x11::Capture(dpy_, target_);
        if (!image && is(image.error(), runner::ErrWindowClosed)) {
            if (!x11::Lost(dpy_)) closed_ = true;
            return fail(*gone());
        }
        return image;
    }

    void RequestStop() override { requested_ = true; }

    std::string LayoutName() override {
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return "";
        return layoutName();
    }

  private:
    Error lostError() const {
        return wrapf(runner::ErrWindowClosed,
                     "the connection to the X display {} was lost{}: the X server ended or the "
                     "connection broke",
                     quote(name_),
                     targetTitle_.empty()
                         ? std::string()
                         : fmt::format(", and with it the window {}", quote(targetTitle_)));
    }

    // Why the chosen window cannot be typed into any more, if it cannot.
    std::optional<Error> gone() const {
        if (x11::Lost(dpy_)) return lostError();
        if (target_ != None && closed_) return runner::WindowClosed(targetTitle_);
        return std::nullopt;
    }

    // The window given, when it is the one typed into and the server does
    // not know it any more, closed; an error in that case.
    Status checkTarget(const x11::Trap& trap, Window w) {
        if (x11::Lost(dpy_)) return fail(lostError());
        const auto e = trap.error();
        if (!e || w != target_ || e->error_code != BadWindow) return {};
        closed_ = true;
        return fail(*gone());
    }

    std::string layoutName() {
        // The rules names the server keeps on the root window: rules, model,
        // layout, variant, options, each ending with a zero byte.
        Atom prop = XInternAtom(dpy_, "_XKB_RULES_NAMES", True);
        if (prop == None) return "";
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), prop, 0, 1024, False, XA_STRING,
                               &type, &format, &n, &after, &data) != Success ||
            !data)
            return "";
        std::vector<std::string> parts;
        std::string cur;
        for (unsigned long i = 0; i < n; ++i) {
            if (data[i] == 0) {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur += char(data[i]);
            }
        }
        XFree(data);
        return parts.size() > 2 ? parts[2] : "";
    }

  public:
    bool CapsLockOn() override {
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return false;
        XkbStateRec st{};
        if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return false;
        return (st.locked_mods & LockMask) != 0;
    }

    // One round trip: the titled window of a focus window seen before is
    // remembered, since the runner asks before every key.
    runner::Handle ForegroundHandle() override {
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return 0;
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        if (focus == None || focus == PointerRoot) return 0;
        if (focus == lastFocus_) return lastHandle_;
        runner::Handle handle = focus;
        for (Window w = focus; w != None && w != DefaultRootWindow(dpy_); w = parentOf(w)) {
            if (!titleOf(w).empty()) {
                handle = w;
                break;
            }
        }
        lastFocus_ = focus;
        lastHandle_ = handle;
        return handle;
    }

    runner::Window Foreground() override {
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return {};
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        if (focus == None || focus == PointerRoot) return {};
        // The focus may sit in a child of the titled window.
        for (Window w = focus; w != None && w != DefaultRootWindow(dpy_); w = parentOf(w)) {
            std::string title = titleOf(w);
            if (!title.empty()) return {runner::Handle(w), std::move(title)};
        }
        return {runner::Handle(focus), ""};
    }

    Status Key(const keys::Key& key, bool down) override {
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return fail(lostError());
        // Releases still go out: a key left down would repeat.
        if (down) {
            if (auto g = gone()) return fail(*g);
        }
        const int kc = keycodeFor(key);
        if (kc <= 0)
            return failf("the key 0x{:02x} (scan code 0x{:02x}) is not on this display's keyboard",
                         key.VK, key.Scan);
        if (!XTestFakeKeyEvent(dpy_, unsigned(kc), down ? True : False, CurrentTime))
            return failf("the X server refused the key event");
        if (down)
            down_.push_back(kc);
        else
            std::erase(down_, kc);
        // Each event goes out at once: a release that waits in a buffer
        // becomes auto-repeat on the other side. No round trip: the server
        // takes them in order, and waiting for it would be most of a key's
        // time.
        XFlush(dpy_);
        return {};
    }

    Status MouseClick(int x, int y) override {
        std::lock_guard lock(mu_);
        if (target_ == None) return failf("no window was chosen to click into");
        if (auto g = gone()) return fail(*g);
        const x11::Trap trap(dpy_);
        raise(target_);
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(dpy_, target_, &wa)) {
            if (auto st = checkTarget(trap, target_); !st) return st;
            return failf("the window to click into cannot be reached");
        }
        int ax = 0, ay = 0;
        Window child = None;
        XTranslateCoordinates(dpy_, target_, DefaultRootWindow(dpy_), 0, 0, &ax, &ay, &child);
        // Without coordinates the middle of the window is clicked.
        const int cx = (x == 0 && y == 0) ? ax + wa.width / 2 : ax + x;
        const int cy = (x == 0 && y == 0) ? ay + wa.height / 2 : ay + y;
        XTestFakeMotionEvent(dpy_, -1, cx, cy, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(30ms);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(40ms);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
        // The click does not move the focus without a window manager.
        XSetInputFocus(dpy_, target_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
        return {};
    }

    Status SetForeground(runner::Handle window) override {
        std::lock_guard lock(mu_);
        if (window == 0)
            return failf("could not bring the VNC window back to the front: no window");
        if (Window(window) == target_) {
            if (auto g = gone()) return fail(*g);
        }
        const x11::Trap trap(dpy_);
        raise(Window(window));
        return checkTarget(trap, Window(window));
    }

    bool StopKeyDown() override {
        if (requested_) return true;
        std::lock_guard lock(mu_);
        if (x11::Lost(dpy_)) return true;
        const int kc = keycodeFor(stopKey_);
        // A tap shorter than the time between two looks arrives as an event
        // of the grab; the key state only shows a key still held.
        if (kc > 0) grabStopKey(kc);
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == KeyPress && kc > 0 && int(e.xkey.keycode) == kc) tapped_ = true;
            // The window typed into went away: the run stops as at the stop key.
            if (e.type == DestroyNotify && e.xdestroywindow.window == target_) closed_ = true;
        }
        if (tapped_ || gone()) return true;
        if (kc <= 0) return false;
        // A key held down is seen within a few looks; asking the server at
        // every key would cost a round trip each.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastKeymap_ < kKeymapEvery) return held_;
        lastKeymap_ = now;
        char bits[32] = {};
        XQueryKeymap(dpy_, bits);
        held_ = (bits[kc / 8] >> (kc % 8)) & 1;
        return held_;
    }

    std::shared_ptr<const layouts::Layout> TargetLayout() override {
        std::lock_guard lock(mu_);
        if (positions_ || x11::Lost(dpy_)) return nullptr;
        if (!layout_) layout_ = readKeymap();
        return layout_;
    }

    std::shared_ptr<const layouts::Layout> LayoutFor(std::string_view text) override {
        std::lock_guard lock(mu_);
        if (positions_ || x11::Lost(dpy_)) return nullptr;
        if (!layout_) layout_ = readKeymap();
        if (!layout_) return nullptr;
        const std::string lacks = layout_->Lacks(text);
        if (lacks.empty()) return layout_;
        auto next = std::make_shared<layouts::Layout>(*layout_);
        for (size_t i = 0; i < lacks.size() && !spare_.empty();) {
            const auto [r, n] = decodeRune(lacks, i);
            i += n;
            // Control characters have no keysym to bind.
            if (r < 0x20 || (r >= 0x7F && r < 0xA0)) continue;
            next->Set(char32_t(r), {{bind(keysymOfChar(char32_t(r))), false}});
        }
        XSync(dpy_, False);
        layout_ = next;
        return layout_;
    }

    Status FocusTarget() override {
        std::lock_guard lock(mu_);
        if (target_ == None) return failf("no window was chosen to bring to the front");
        if (auto g = gone()) return fail(*g);
        const x11::Trap trap(dpy_);
        raise(target_);
        return checkTarget(trap, target_);
    }

  private:
    Window parentOf(Window w) {
        Window root = None, parent = None, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return None;
        if (kids) XFree(kids);
        return parent;
    }

    std::string titleOf(Window w) {
        std::string title;
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        Atom netName = XInternAtom(dpy_, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, netName, 0, 4096, False, utf8, &type, &format, &n, &after,
                               &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
            if (!title.empty()) return title;
        }
        char* name = nullptr;
        if (XFetchName(dpy_, w, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }

    // The shown windows whose titles contain part, topmost first; the
    // windows inside one that does are not looked at.
    void findTitled(Window w, std::string_view part, int depth, std::vector<runner::Window>& out) {
        if (depth > 0) {
            XWindowAttributes wa{};
            if (!XGetWindowAttributes(dpy_, w, &wa) || wa.map_state != IsViewable) return;
            std::string title = titleOf(w);
            if (runner::TitleContains(title, part)) {
                out.push_back({runner::Handle(w), std::move(title)});
                return;
            }
        }
        if (depth > 3) return;
        Window root = None, parent = None, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return;
        // Topmost first.
        for (unsigned i = n; i-- > 0;) findTitled(kids[i], part, depth + 1, out);
        if (kids) XFree(kids);
    }

    // The titled window of the terminal this program runs in, which names
    // itself in $WINDOWID (xterm and most others), or None.
    runner::Handle ownWindow() {
        const char* id = std::getenv("WINDOWID");
        if (!id || !*id) return 0;
        char* end = nullptr;
        const unsigned long value = std::strtoul(id, &end, 0);
        if (*end != 0 || value == 0) return 0;
        for (Window w = Window(value); w != None && w != DefaultRootWindow(dpy_); w = parentOf(w))
            if (!titleOf(w).empty()) return runner::Handle(w);
        return 0;
    }

    // Raised and focused; a window manager is asked as well, when there is one.
    void raise(Window w) {
        XRaiseWindow(dpy_, w);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }

    int keycodeFor(const keys::Key& key) {
        if (layouts::IsAltGr(key)) return positions_ ? kRightAlt : altGr_;
        if (const KeySym sym = namedKeysym(key.VK); sym != NoSymbol && key.Scan != 0) {
            if (positions_) return keycodeOfScan(key.Scan, key.Ext);
            return XKeysymToKeycode(dpy_, sym);
        }
        if (key.Scan == 0) return 0;
        return keycodeOfScan(key.Scan, key.Ext);
    }

    // Which key and level makes each printable character on the display's
    // keymap; a character it lacks gets a spare keycode until the sink goes.
    std::shared_ptr<const layouts::Layout> readKeymap() {
        auto layout = std::make_shared<layouts::Layout>(layoutName(), "the X display's keymap");
        XkbDescPtr xkb = XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd);
        if (!xkb) return nullptr;
        XkbStateRec st{};
        XkbGetState(dpy_, XkbUseCoreKbd, &st);
        const unsigned l3 = XkbKeysymToModifiers(dpy_, XK_ISO_Level3_Shift) |
                            XkbKeysymToModifiers(dpy_, XK_Mode_switch);
        altGr_ = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift);
        if (altGr_ == 0) altGr_ = XKeysymToKeycode(dpy_, XK_Mode_switch);
        if (const KeyCode ralt = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift); ralt) {
            // The right Alt key, when it is AltGr, is what a viewer maps best.
            int n = 0;
            KeySym* syms = XGetKeyboardMapping(dpy_, kRightAlt, 1, &n);
            if (syms && n > 0 && syms[0] == XK_ISO_Level3_Shift) altGr_ = kRightAlt;
            if (syms) XFree(syms);
        }
        spare_.clear();
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            const int groups = XkbKeyNumGroups(xkb, kc);
            if (groups == 0) {
                if (scanOfKeycode(kc) != 0) spare_.push_back(kc);
                continue;
            }
            const int group = st.group < groups ? st.group : 0;
            XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
            const uint16_t scan = scanOfKeycode(kc);
            if (scan == 0) continue;
            for (int lv = 0; lv < XkbKeyGroupWidth(xkb, kc, group) && lv < 4; ++lv) {
                const char32_t c = charOfKeysym(XkbKeySymEntry(xkb, kc, lv, group));
                if (c == 0 || layout->Has(c)) continue;
                unsigned mods = 0;
                bool found = lv == 0;
                for (int i = 0; i < type->map_count && !found; ++i) {
                    if (type->map[i].active && type->map[i].level == lv) {
                        mods = type->map[i].mods.mask;
                        found = true;
                    }
                }
                if (!found || (mods & ~(ShiftMask | l3)) != 0) continue;
                if ((mods & l3) && altGr_ == 0) continue;
                keys::Key key{0, scan, (mods & ShiftMask) != 0, false};
                layout->Set(c, {{key, (mods & l3) != 0}});
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        for (char c = 0x20; c < 0x7F; ++c) {
            if (layout->Has(char32_t(c)) || spare_.empty()) continue;
            layout->Set(c, {{bind(KeySym(c)), false}});
        }
        XSync(dpy_, False);
        return layout;
    }

    // The stop key's presses, wherever the focus is, come to this connection
    // (and not to the window typed into). Another program's grab of the key
    // leaves only the look at the key state.
    void grabStopKey(int kc) {
        if (grabbed_ == kc) return;
        const Window root = DefaultRootWindow(dpy_);
        if (grabbed_ > 0) XUngrabKey(dpy_, grabbed_, AnyModifier, root);
        grabbed_ = kc;
        XGrabKey(dpy_, kc, AnyModifier, root, True, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
    }

    // A spare keycode that makes the keysym with and without Shift, until
    // the sink goes; there must be one left.
    keys::Key bind(KeySym sym) {
        const int kc = spare_.back();
        spare_.pop_back();
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(dpy_, kc, 2, both, 1);
        bound_.push_back(kc);
        return keys::Key{0, scanOfKeycode(kc), false, false};
    }

    void restoreKeymap() {
        for (int kc : bound_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
        }
        if (!bound_.empty()) XSync(dpy_, False);
        bound_.clear();
    }

    std::mutex mu_;
    Display* dpy_;
    std::string name_;  // the display's name, for messages
    Window target_ = None;
    std::string targetTitle_;
    bool closed_ = false;    // the target was destroyed
    std::vector<int> down_;  // keycodes pressed and not yet released
    bool positions_ = false;
    keys::Key stopKey_;
    std::atomic<bool> requested_{false};
    int altGr_ = 0;
    std::vector<int> bound_;
    std::vector<int> spare_;  // keycodes without symbols, free to bind
    std::shared_ptr<const layouts::Layout> layout_;
    int grabbed_ = 0;
    Window lastFocus_ = None;
    runner::Handle lastHandle_ = 0;
    std::chrono::steady_clock::time_point lastKeymap_{};
    bool held_ = false;
    static constexpr auto kKeymapEvery = 20ms;
    bool tapped_ = false;
};

}  // namespace

std::string Unavailable() {
    return "";
}

Expected<std::unique_ptr<Sink>> Sink::Open(const std::string& display) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = display.empty() ? (env ? env : "") : display;
    if (name.empty())
        return failf(
            "DISPLAY is not set, so there is no X display to type on: run this in the desktop "
            "session where the viewer's window is, or set DISPLAY to that display (for example "
            "DISPLAY=:0)");
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy)
        return failf(
            "cannot open the X display {}: is its X server running, and may this user use it "
            "(XAUTHORITY)?",
            quote(name));
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy);
        return failf("the X display has no X Test extension, so no input can be synthesized");
    }
    return std::unique_ptr<Sink>(new XSink(dpy, name));
}

}  // namespace kf::xinput
