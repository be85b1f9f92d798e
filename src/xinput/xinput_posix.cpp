#include "xinput/xinput.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

// Xlib's macros meet our names: its Status is an int.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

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
    explicit XSink(Display* dpy) : dpy_(dpy) {
        auto f9 = keys::Named("f9");
        stopKey_ = f9 ? *f9 : keys::Key{};
    }

    ~XSink() override {
        restoreKeymap();
        XCloseDisplay(dpy_);
    }

    Status SetTarget(std::string_view titlePart) override {
        std::lock_guard lock(mu_);
        std::vector<Window> found;
        findTitled(DefaultRootWindow(dpy_), toLowerAscii(titlePart), 0, found);
        if (found.empty())
            return failf("no window on the display has a title that contains {}", quote(titlePart));
        target_ = found.front();
        return {};
    }

    void UsePositions(bool on) override { positions_ = on; }

    Status SetStopKey(std::string_view name) override {
        if (toLowerAscii(name) == "esc")
            return failf(
                "Esc cannot be the stop key: the plan sends it itself to leave vim's insert mode");
        auto key = keys::Lookup(name);
        if (!key) return fail(key.error());
        stopKey_ = *key;
        return {};
    }

    void RequestStop() override { requested_ = true; }

    std::string LayoutName() override {
        std::lock_guard lock(mu_);
        return layoutName();
    }

  private:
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
        XkbStateRec st{};
        if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return false;
        return (st.locked_mods & LockMask) != 0;
    }

    runner::Window Foreground() override {
        std::lock_guard lock(mu_);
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
        const int kc = keycodeFor(key);
        if (kc <= 0)
            return failf("the key 0x{:02x} (scan code 0x{:02x}) is not on this display's keyboard",
                         key.VK, key.Scan);
        if (!XTestFakeKeyEvent(dpy_, unsigned(kc), down ? True : False, CurrentTime))
            return failf("the X server refused the key event");
        // Each event goes out at once: a release that waits in a buffer
        // becomes auto-repeat on the other side.
        if (down)
            XFlush(dpy_);
        else
            XSync(dpy_, False);
        return {};
    }

    Status MouseClick(int x, int y) override {
        std::lock_guard lock(mu_);
        if (target_ == None) return failf("no window was chosen to click into");
        raise(target_);
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(dpy_, target_, &wa))
            return failf("the window to click into is gone");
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
        raise(Window(window));
        return {};
    }

    bool StopKeyDown() override {
        if (requested_) return true;
        std::lock_guard lock(mu_);
        const int kc = keycodeFor(stopKey_);
        if (kc <= 0) return false;
        // A tap shorter than the time between two looks arrives as an event
        // of the grab; the key state only shows a key still held.
        grabStopKey(kc);
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == KeyPress && int(e.xkey.keycode) == kc) tapped_ = true;
        }
        if (tapped_) return true;
        char bits[32] = {};
        XQueryKeymap(dpy_, bits);
        return (bits[kc / 8] >> (kc % 8)) & 1;
    }

    std::shared_ptr<const layouts::Layout> TargetLayout() override {
        std::lock_guard lock(mu_);
        if (positions_) return nullptr;
        if (!layout_) layout_ = readKeymap();
        return layout_;
    }

    std::shared_ptr<const layouts::Layout> LayoutFor(std::string_view text) override {
        std::lock_guard lock(mu_);
        if (positions_) return nullptr;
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
        raise(target_);
        return {};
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

    void findTitled(Window w, const std::string& part, int depth, std::vector<Window>& out) {
        if (depth > 0) {
            XWindowAttributes wa{};
            if (!XGetWindowAttributes(dpy_, w, &wa) || wa.map_state != IsViewable) return;
            const std::string title = titleOf(w);
            if (!title.empty() && toLowerAscii(title).find(part) != std::string::npos) {
                out.push_back(w);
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
        const auto previous = XSetErrorHandler(onGrabError);
        XGrabKey(dpy_, kc, AnyModifier, root, True, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        XSetErrorHandler(previous);
    }

    static int onGrabError(Display*, XErrorEvent*) { return 0; }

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
    Window target_ = None;
    bool positions_ = false;
    keys::Key stopKey_;
    std::atomic<bool> requested_{false};
    int altGr_ = 0;
    std::vector<int> bound_;
    std::vector<int> spare_;  // keycodes without symbols, free to bind
    std::shared_ptr<const layouts::Layout> layout_;
    int grabbed_ = 0;
    bool tapped_ = false;
};

}  // namespace

std::string Unavailable() {
    return "";
}

Expected<std::unique_ptr<Sink>> Sink::Open(const std::string& display) {
    const char* name = display.empty() ? nullptr : display.c_str();
    Display* dpy = XOpenDisplay(name);
    if (!dpy) {
        const char* env = std::getenv("DISPLAY");
        return failf("cannot open the X display {}",
                     quote(display.empty() ? (env ? env : "") : display));
    }
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy);
        return failf("the X display has no X Test extension, so no input can be synthesized");
    }
    return std::unique_ptr<Sink>(new XSink(dpy));
}

}  // namespace kf::xinput
