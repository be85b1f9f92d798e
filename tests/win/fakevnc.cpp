// A stand-in for a VNC viewer, for the desktop program's tests under Wine.
//
//   fakevnc viewer DIR X Y W H    a window titled "VNC Viewer - test" whose key
//                                 presses feed the simulated terminal; the files
//                                 its vim saves go to DIR, its events to
//                                 DIR/events.log
//   fakevnc locate TITLE TEXT     centre of the child TEXT of window TITLE
//   fakevnc rect TITLE            bounds of window TITLE
//   fakevnc status TITLE          the status bar text of window TITLE
//   fakevnc press TITLE TEXT      clicks the button TEXT of window TITLE (BM_CLICK)
//   fakevnc texts TITLE           the texts of the children of window TITLE
//   fakevnc close TITLE           asks window TITLE to close
//   fakevnc log TITLE             the text of the read-only log of window TITLE
//   fakevnc capslock              presses Caps Lock with SendInput
//   fakevnc clipboard             the text on the clipboard
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/winstr.h"
#include "rehearse/sim.h"

namespace {

using kf::fromWide;
using kf::toWide;

struct Viewer {
    std::unique_ptr<kf::rehearse::Sim> sim;
    std::string dir;
    size_t logged = 0;
    std::vector<std::string> lines;  // what the window shows
};

Viewer* gViewer = nullptr;

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

void flushLogs(HWND h) {
    const auto logs = gViewer->sim->Logs();
    if (logs.size() == gViewer->logged) return;
    std::ofstream f(kf::u8path(kf::joinPath(gViewer->dir, "events.log")), std::ios::app);
    for (size_t i = gViewer->logged; i < logs.size(); ++i) {
        const std::string line = logs[i].Kind + "\t" + escaped(logs[i].Text);
        f << line << "\n";
        gViewer->lines.push_back(line);
    }
    gViewer->logged = logs.size();
    InvalidateRect(h, nullptr, TRUE);
}

bool isTypingKey(WPARAM vk) {
    // Keys that never produce a character: the stop key and Caps Lock.
    return vk != VK_CAPITAL && !(vk >= VK_F1 && vk <= VK_F24);
}

LRESULT CALLBACK viewerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            if (!isTypingKey(wp)) return 0;
            kf::keys::Key k;
            k.VK = uint16_t(wp);
            k.Scan = uint16_t((lp >> 16) & 0xFF);
            k.Ext = ((lp >> 24) & 1) != 0;
            gViewer->sim->CapsLock = (GetKeyState(VK_CAPITAL) & 1) != 0;
            gViewer->sim->Key(k, msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN);
            flushLogs(h);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            POINT p{short(LOWORD(lp)), short(HIWORD(lp))};
            ClientToScreen(h, &p);
            gViewer->sim->MouseClick(p.x, p.y);
            flushLogs(h);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
            RECT rc;
            GetClientRect(h, &rc);
            const int lineH = 14;
            const int room = int(rc.bottom / lineH);
            const auto& lines = gViewer->lines;
            const size_t first = lines.size() > size_t(room) ? lines.size() - size_t(room) : 0;
            for (size_t i = first; i < lines.size(); ++i) {
                const std::wstring w = toWide(lines[i]);
                TextOutW(dc, 4, int(i - first) * lineH + 2, w.c_str(), int(w.size()));
            }
            EndPaint(h, &ps);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

int viewer(const std::string& dir, int x, int y, int w, int h) {
    Viewer v;
    v.dir = dir;
    v.sim = kf::rehearse::New(dir);
    gViewer = &v;
    WNDCLASSW wc{};
    wc.lpfnWndProc = viewerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"fakevnc";
    RegisterClassW(&wc);
    HWND win =
        CreateWindowExW(0, L"fakevnc", L"VNC Viewer - test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y,
                        w, h, nullptr, nullptr, wc.hInstance, nullptr);
    if (!win) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

struct ChildSearch {
    std::wstring text;
    std::wstring cls;
    HWND found = nullptr;
};

BOOL CALLBACK findChild(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<ChildSearch*>(lp);
    wchar_t buf[512] = {};
    if (!s->cls.empty()) {
        GetClassNameW(h, buf, 512);
        if (_wcsicmp(buf, s->cls.c_str()) == 0 && IsWindowVisible(h)) s->found = h;
    } else {
        GetWindowTextW(h, buf, 512);
        if (s->text == buf && IsWindowVisible(h)) s->found = h;
    }
    return s->found == nullptr;
}

HWND child(HWND top, const std::string& text, const std::string& cls = "") {
    ChildSearch s{toWide(text), toWide(cls), nullptr};
    EnumChildWindows(top, findChild, LPARAM(&s));
    return s.found;
}

struct TopSearch {
    std::wstring prefix;
    HWND found = nullptr;
};

BOOL CALLBACK findTop(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<TopSearch*>(lp);
    wchar_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    if (IsWindowVisible(h) && std::wstring(buf).rfind(s->prefix, 0) == 0) s->found = h;
    return s->found == nullptr;
}

// The window with exactly this title, else the first visible one whose title
// begins with it.
HWND topLevel(const std::string& title) {
    if (HWND h = FindWindowW(nullptr, toWide(title).c_str())) return h;
    TopSearch s{toWide(title), nullptr};
    EnumWindows(findTop, LPARAM(&s));
    return s.found;
}

// One press of Caps Lock through SendInput, as a keyboard would send it.
int pressCapsLock() {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_CAPITAL;
    in[0].ki.wScan = in[1].ki.wScan = 0x3A;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, in, sizeof(INPUT)) == 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 6 && a[0] == "viewer")
        return viewer(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]));
    if (a.size() == 1 && a[0] == "capslock") return pressCapsLock();
    if (a.size() == 1 && a[0] == "clipboard") {
        if (!OpenClipboard(nullptr)) return 1;
        std::string text;
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                text = fromWide(p);
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
        std::printf("%s\n", text.c_str());
        return 0;
    }
    if (a.size() < 2) return 2;
    HWND top = topLevel(a[1]);
    if (!top) return 1;
    RECT r{};
    if (a[0] == "rect") {
        GetWindowRect(top, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (a[0] == "texts") {
        for (HWND c = GetWindow(top, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            wchar_t buf[1024] = {};
            GetWindowTextW(c, buf, 1024);
            std::printf("%s\n", fromWide(buf).c_str());
        }
        return 0;
    }
    if (a[0] == "close") {
        PostMessageW(top, WM_CLOSE, 0, 0);
        return 0;
    }
    if (a[0] == "log") {
        // The read-only multi-line edit: the program's log.
        HWND edit = nullptr;
        for (HWND c = FindWindowExW(top, nullptr, L"Edit", nullptr); c;
             c = FindWindowExW(top, c, L"Edit", nullptr)) {
            const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
            if ((style & ES_MULTILINE) && (style & ES_READONLY)) edit = c;
        }
        if (!edit) return 1;
        const LRESULT n = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
        std::wstring buf(size_t(n) + 1, L'\0');
        SendMessageW(edit, WM_GETTEXT, WPARAM(buf.size()), LPARAM(buf.data()));
        buf.resize(size_t(n));
        const std::string text = fromWide(buf);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (a[0] == "status") {
        HWND bar = child(top, "", "msctls_statusbar32");
        wchar_t buf[1024] = {};
        if (bar) SendMessageW(bar, WM_GETTEXT, 1024, LPARAM(buf));
        std::printf("%s\n", fromWide(buf).c_str());
        return bar ? 0 : 1;
    }
    if (a.size() == 3 && (a[0] == "locate" || a[0] == "press")) {
        HWND c = child(top, a[2]);
        if (!c) return 1;
        if (a[0] == "press") {
            PostMessageW(c, BM_CLICK, 0, 0);
            return 0;
        }
        GetWindowRect(c, &r);
        std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return 0;
    }
    return 2;
}
