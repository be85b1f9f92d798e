// A stand-in for a VNC viewer, for the desktop program's tests under Wine.
//
//   fakevnc viewer DIR X Y W H [--lose N] [--lose-at N,...] [--deaf N]
//                                 a window titled "VNC Viewer - test" whose key
//                                 presses feed the simulated terminal and which
//                                 shows the terminal's screen (the verdicts its
//                                 checks paint) at the top left, 1:1; the files
//                                 its vim saves go to DIR, its events to
//                                 DIR/events.log. A lossy link: --lose N loses
//                                 every Nth key press, --lose-at the presses of
//                                 these numbers (from 1), --deaf N every press
//                                 after the first N (a frozen console); a lost
//                                 press takes its release with it
//   fakevnc textwin FILE X Y W H  a window titled "Text window - test" that appends
//                                 the characters it receives to FILE (UTF-8)
//   fakevnc locate TITLE TEXT     centre of the child TEXT of window TITLE
//   fakevnc rect TITLE            bounds of window TITLE
//   fakevnc status TITLE          the status bar text of window TITLE
//   fakevnc heldpress TITLE TEXT SECONDS
//                                 clicks the button TEXT while every other thread
//                                 of the program is held, prints the status bar
//                                 texts of the next SECONDS, then lets them go on
//   fakevnc respond TITLE SECONDS asks window TITLE every 20 ms for SECONDS and
//                                 (or until it closes) and prints its slowest
//                                 answer and how many took over 100 and 200 ms
//   fakevnc press TITLE TEXT      clicks the button TEXT of window TITLE (BM_CLICK)
//   fakevnc texts TITLE           the texts of the children of window TITLE
//   fakevnc close TITLE           asks window TITLE to close
//   fakevnc log TITLE             the text of the read-only log of window TITLE
//   fakevnc capslock              presses Caps Lock with SendInput
//   fakevnc clipboard             the text on the clipboard, byte for byte
//   fakevnc setclipboard FILE     puts the UTF-8 text of FILE on the clipboard, as it is
//   fakevnc chord KEYS            presses KEYS ("ctrl+alt+v") with SendInput
//   fakevnc holdhotkey KEYS       registers KEYS as a hotkey of a window titled
//                                 "Hotkey holder - test" and keeps it until closed
//   fakevnc front TITLE           brings window TITLE to the front, restored
//   fakevnc foreground            the title of the window in front
//   fakevnc minimize TITLE        minimises window TITLE
//   fakevnc wait TITLE [SECONDS]  waits until window TITLE is shown (default 30 s)
//   fakevnc gone TITLE [SECONDS]  waits until no window TITLE is shown
//   fakevnc enabled TITLE TEXT    "on" or "off": whether the child TEXT is enabled
//   fakevnc checked TITLE TEXT    "on" or "off": the state of the check box TEXT
//   fakevnc check TITLE TEXT on|off
//                                 clicks the check box TEXT when its state differs,
//                                 so the program's handler runs
//
//   fakevnc fit TITLE             the controls of window TITLE whose text does not
//                                 fit them in the program's font (Segoe UI 10 pt);
//                                 exit 1 when any
//
// A TITLE names the shown window with exactly that title, else a shown one
// whose title begins with it; "=TITLE" only a window with exactly that title.
//
// A field is named by a LABEL: the first edit field (or drop-down list) that
// follows the child with that text in child order, or, when LABEL is a group
// box, the first one inside the group box.
//   fakevnc settext TITLE LABEL TEXT
//   fakevnc gettext TITLE LABEL
//   fakevnc passwordmode TITLE LABEL  "on" or "off": whether the field hides its text
//   fakevnc select TITLE LABEL INDEX  picks entry INDEX (from 0) of a drop-down list
//   fakevnc selected TITLE LABEL      the index and the text of the entry shown
#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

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
    std::set<int64_t> loseAt;    // press numbers the link loses
    int64_t presses = 0;         // presses of keys that are not modifiers
    std::set<WPARAM> swallowed;  // keys whose press was lost: their release goes too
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

// The events since the last call go to the log; a shell line or vim may
// have changed the screen, which is drawn again before the next key.
void flushLogs(HWND h) {
    const auto logs = gViewer->sim->Logs();
    if (logs.size() == gViewer->logged) return;
    std::ofstream f(kf::u8path(kf::joinPath(gViewer->dir, "events.log")), std::ios::app);
    for (size_t i = gViewer->logged; i < logs.size(); ++i)
        f << logs[i].Kind << "\t" << escaped(logs[i].Text) << "\n";
    gViewer->logged = logs.size();
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
}

bool isTypingKey(WPARAM vk) {
    // Keys that never produce a character: the stop key and Caps Lock.
    return vk != VK_CAPITAL && !(vk >= VK_F1 && vk <= VK_F24);
}

bool isModifier(WPARAM vk) {
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU ||
           (vk >= VK_LSHIFT && vk <= VK_RMENU);
}

// Whether the link loses this key event: a press whose number is listed, and
// the release of a press it lost.
bool lost(WPARAM vk, bool down) {
    Viewer& v = *gViewer;
    if (!down) return v.swallowed.erase(vk) > 0;
    if (isModifier(vk)) return false;
    if (!v.loseAt.contains(++v.presses)) return false;
    v.swallowed.insert(vk);
    return true;
}

// The terminal's screen at the top left, 1:1, and its background beyond it.
void paintScreen(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT rc;
    GetClientRect(h, &rc);
    auto image = gViewer->sim->Capture();
    const uint32_t bg = kf::watch::KnownThemes()[0].Background;
    HBRUSH brush = CreateSolidBrush(RGB((bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF));
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
    if (image && image->Width > 0 && image->Height > 0) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = image->Width;
        bi.bmiHeader.biHeight = -image->Height;  // top row first
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        // 0x00RRGGBB words are a 32-bit DIB's B, G, R and unused bytes.
        SetDIBitsToDevice(dc, 0, 0, DWORD(image->Width), DWORD(image->Height), 0, 0, 0,
                          UINT(image->Height), image->Pixels.data(), &bi, DIB_RGB_COLORS);
    }
    EndPaint(h, &ps);
}

LRESULT CALLBACK viewerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            if (!isTypingKey(wp)) return 0;
            if (lost(wp, msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)) return 0;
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
        case WM_PAINT:
            paintScreen(h);
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint covers the whole client area
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// A top-level window of its own class, shown until it is closed; "ready" on
// standard output once it exists when asked.
int runWindow(const wchar_t* cls, const wchar_t* title, WNDPROC proc, int x, int y, int w, int h,
              bool sayReady) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    HWND win = CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, w, h, nullptr,
                               nullptr, wc.hInstance, nullptr);
    if (!win) return 1;
    if (sayReady) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

// "7" or "7,120,3000": press numbers; an empty set when the text is not one.
std::set<int64_t> numberList(const std::string& text) {
    std::set<int64_t> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return {};
        out.insert(std::stoll(part));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

int viewer(const std::string& dir, int x, int y, int w, int h,
           const std::vector<std::string>& options) {
    Viewer v;
    v.dir = dir;
    v.sim = kf::rehearse::New(dir);
    for (size_t i = 0; i + 1 < options.size(); i += 2) {
        const std::string& name = options[i];
        const std::string& value = options[i + 1];
        const auto n = numberList(value);
        if (n.empty() || (name != "--lose-at" && n.size() != 1)) return 2;
        if (name == "--lose")
            v.sim->LoseEvery = *n.begin();
        else if (name == "--deaf")
            v.sim->DeafAfter = *n.begin();
        else if (name == "--lose-at")
            v.loseAt = n;
        else
            return 2;
    }
    if (options.size() % 2 != 0) return 2;
    gViewer = &v;
    return runWindow(L"fakevnc", L"VNC Viewer - test", viewerProc, x, y, w, h, true);
}

// A window that writes the characters it receives, as the keyboard layout
// made them, to a file in UTF-8; Enter as a line feed.
FILE* gTextOut = nullptr;

LRESULT CALLBACK textProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CHAR: {
            const wchar_t c = wchar_t(wp) == L'\r' ? L'\n' : wchar_t(wp);
            const std::string u = fromWide(std::wstring(1, c));
            std::fwrite(u.data(), 1, u.size(), gTextOut);
            std::fflush(gTextOut);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

int textWindow(const std::string& file, int x, int y, int w, int h) {
    gTextOut = _wfopen(toWide(file).c_str(), L"ab");
    if (!gTextOut) return 1;
    const int rc = runWindow(L"fakevnc-text", L"Text window - test", textProc, x, y, w, h, false);
    std::fclose(gTextOut);
    return rc;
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
    std::wstring title;
    bool exact;
    HWND found = nullptr;
};

BOOL CALLBACK findTop(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<TopSearch*>(lp);
    wchar_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    const std::wstring t(buf);
    if (IsWindowVisible(h) && (s->exact ? t == s->title : t.rfind(s->title, 0) == 0)) s->found = h;
    return s->found == nullptr;
}

// A shown window with exactly this title, else a shown one whose title
// begins with it, else a hidden one with exactly this title. (A message box
// titled "keyferry" must win over the hidden progress window of that name.)
HWND topLevel(const std::string& title) {
    const bool onlyExact = title.starts_with("=");
    const std::wstring t = toWide(onlyExact ? title.substr(1) : title);
    for (bool exact : {true, false}) {
        if (onlyExact && !exact) break;
        TopSearch s{t, exact, nullptr};
        EnumWindows(findTop, LPARAM(&s));
        if (s.found) return s.found;
    }
    return FindWindowW(nullptr, t.c_str());
}

HWND waitTopLevel(const std::string& title, int seconds, bool present) {
    for (int i = 0; i <= seconds * 10; ++i) {
        HWND h = topLevel(title);
        if (h && !IsWindowVisible(h)) h = nullptr;
        if ((h != nullptr) == present) return h ? h : HWND(1);
        Sleep(100);
    }
    return nullptr;
}

std::wstring classOf(HWND h) {
    wchar_t buf[128] = {};
    GetClassNameW(h, buf, 128);
    return buf;
}

bool isGroupBox(HWND h) {
    return _wcsicmp(classOf(h).c_str(), L"Button") == 0 &&
           (GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

bool isField(HWND h) {
    const std::wstring c = classOf(h);
    return _wcsicmp(c.c_str(), L"Edit") == 0 || _wcsicmp(c.c_str(), L"ComboBox") == 0;
}

// The children of top in child order, shown ones only.
std::vector<HWND> shownChildren(HWND top) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(top, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (IsWindowVisible(c)) out.push_back(c);
    return out;
}

// The field a label names (see the header).
HWND field(HWND top, const std::string& label) {
    const std::wstring want = toWide(label);
    const auto kids = shownChildren(top);
    for (size_t i = 0; i < kids.size(); ++i) {
        wchar_t buf[512] = {};
        GetWindowTextW(kids[i], buf, 512);
        if (want != buf) continue;
        if (isGroupBox(kids[i])) {
            RECT g{}, r{};
            GetWindowRect(kids[i], &g);
            for (HWND c : kids) {
                GetWindowRect(c, &r);
                if (isField(c) && r.left >= g.left && r.right <= g.right && r.top >= g.top &&
                    r.top < g.bottom)
                    return c;
            }
            return nullptr;
        }
        for (size_t j = i + 1; j < kids.size(); ++j)
            if (isField(kids[j])) return kids[j];
        return nullptr;
    }
    return nullptr;
}

// Messages to another process's window, with an end if it hangs.
LRESULT sendTo(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, 10000, &result);
    return LRESULT(result);
}

std::string windowText(HWND h) {
    // The text may grow between the two messages: a full buffer asks again.
    size_t room = size_t(sendTo(h, WM_GETTEXTLENGTH, 0, 0)) + 256;
    for (;;) {
        std::wstring buf(room, L'\0');
        const size_t got = size_t(sendTo(h, WM_GETTEXT, WPARAM(room), LPARAM(buf.data())));
        if (got + 1 < room) {
            buf.resize(wcslen(buf.c_str()));
            return fromWide(buf);
        }
        room *= 2;
    }
}

void printRaw(const std::string& text) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// What a click's own handler shows can be overwritten within milliseconds by
// a background thread's answer. With the program's other threads held, the
// user-interface thread runs alone, and the handler's texts can be read.
int heldPress(HWND top, HWND button, HWND bar, int seconds) {
    DWORD pid = 0;
    const DWORD ui = GetWindowThreadProcessId(top, &pid);
    std::vector<HANDLE> held;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != pid || te.th32ThreadID == ui) continue;
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
        if (t && SuspendThread(t) != DWORD(-1)) {
            held.push_back(t);
        } else if (t) {
            CloseHandle(t);
        }
    }
    CloseHandle(snap);
    PostMessageW(button, BM_CLICK, 0, 0);
    std::string last = "\n";
    for (const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds) * 1000;
         GetTickCount64() < end;) {
        const std::string now = windowText(bar);
        if (now != last) std::printf("%s\n", now.c_str());
        last = now;
        Sleep(20);
    }
    for (HANDLE t : held) {
        ResumeThread(t);
        CloseHandle(t);
    }
    return 0;
}

// How long the window's thread takes to answer, asked every 20 ms for the
// given seconds: the slowest answer and how many took over 100 and 200 ms.
int respond(HWND top, int seconds) {
    ULONGLONG slowest = 0;
    int asked = 0, over100 = 0, over200 = 0;
    const ULONGLONG first = GetTickCount64();
    std::string slow;  // when the slow answers came
    for (const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds) * 1000; GetTickCount64() < end;
         ++asked) {
        const ULONGLONG start = GetTickCount64();
        DWORD_PTR result = 0;
        // A window closed meanwhile ends the asking early.
        if (!SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result)) break;
        const ULONGLONG took = GetTickCount64() - start;
        slowest = std::max(slowest, took);
        if (took > 100) slow += fmt::format(" {}ms@{:.1f}s", took, (start - first) / 1000.0);
        over100 += took > 100;
        over200 += took > 200;
        Sleep(20);
    }
    std::printf("slowest %llu ms; over 100 ms %d, over 200 ms %d, of %d;%s\n", slowest, over100,
                over200, asked, slow.c_str());
    return 0;
}

// The room a control's frame and box take from its text.
int textPadding(HWND c, const std::wstring& cls, LONG_PTR style) {
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        switch (style & BS_TYPEMASK) {
            case BS_GROUPBOX:
                return 16;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
            case BS_3STATE:
            case BS_AUTO3STATE:
                return GetSystemMetrics(SM_CXMENUCHECK) + 6;
            default:
                return 2 * GetSystemMetrics(SM_CXEDGE) + 8;
        }
    }
    if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) return GetSystemMetrics(SM_CXVSCROLL) + 8;
    if (_wcsicmp(cls.c_str(), L"Edit") == 0) {
        const DWORD margins = DWORD(sendTo(c, EM_GETMARGINS, 0, 0));
        return LOWORD(margins) + HIWORD(margins) + 2;
    }
    return 0;
}

// Edit fields that hold a value the program chose (numbers, read-only
// fields) must show it whole; typed texts such as paths may scroll.
bool checkedEdit(HWND c, LONG_PTR style) {
    if (style & ES_MULTILINE) return false;
    if (style & ES_READONLY) return true;
    HWND next = GetWindow(c, GW_HWNDNEXT);
    return next && _wcsicmp(classOf(next).c_str(), L"msctls_updown32") == 0 &&
           HWND(SendMessageW(next, UDM_GETBUDDY, 0, 0)) == c;
}

struct Misfit {
    std::string text;
    std::string cls;
    SIZE need;
    SIZE room;
};

BOOL CALLBACK collectChild(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

// The program's font, made again here: a font handle of another process
// means nothing in this one.
HFONT programFont() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    LOGFONTW lf{};
    wcscpy(lf.lfFaceName, L"Segoe UI");
    lf.lfHeight = -MulDiv(10, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    return CreateFontIndirectW(&lf);
}

std::vector<Misfit> misfits(HWND top) {
    std::vector<HWND> all;
    EnumChildWindows(top, collectChild, LPARAM(&all));
    std::vector<Misfit> out;
    static HFONT font = programFont();
    for (HWND c : all) {
        if (!IsWindowVisible(c)) continue;
        const std::wstring cls = classOf(c);
        const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
        const bool isStatic = _wcsicmp(cls.c_str(), L"Static") == 0;
        const bool isButton = _wcsicmp(cls.c_str(), L"Button") == 0;
        const bool isCombo = _wcsicmp(cls.c_str(), L"ComboBox") == 0;
        const bool isEdit = _wcsicmp(cls.c_str(), L"Edit") == 0 && checkedEdit(c, style);
        if (!isStatic && !isButton && !isCombo && !isEdit) continue;
        const std::wstring text = toWide(windowText(c));
        if (text.empty()) continue;
        RECT client{};
        GetClientRect(c, &client);
        const int room = client.right - client.left - textPadding(c, cls, style);
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, font);
        RECT need{0, 0, room, 0};
        UINT how = DT_CALCRECT | DT_NOPREFIX;
        const bool lines = isStatic && text.find(L'\n') != std::wstring::npos;
        how |= lines ? DT_WORDBREAK : DT_SINGLELINE;
        if (isButton) how &= ~UINT(DT_NOPREFIX);  // buttons show "&" as an underline
        DrawTextW(dc, text.c_str(), int(text.size()), &need, how);
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        const bool wide = need.right > room;
        const bool tall = lines && need.bottom > client.bottom;
        if (wide || tall)
            out.push_back(
                {fromWide(text), fromWide(cls), {need.right, need.bottom}, {room, client.bottom}});
    }
    return out;
}

const char* onOff(bool on) {
    return on ? "on" : "off";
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

// "ctrl+alt+v" as virtual keys, modifiers first; empty when a part is unknown.
std::vector<WORD> chordKeys(const std::string& text) {
    std::vector<WORD> out;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        const std::string part = text.substr(start, plus - start);
        if (part == "ctrl") {
            out.push_back(VK_CONTROL);
        } else if (part == "alt") {
            out.push_back(VK_MENU);
        } else if (part == "shift") {
            out.push_back(VK_SHIFT);
        } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            out.push_back(WORD(std::toupper(static_cast<unsigned char>(part[0]))));
        } else if (part.size() >= 2 && part[0] == 'f' &&
                   std::isdigit(static_cast<unsigned char>(part[1]))) {
            out.push_back(WORD(VK_F1 + std::stoi(part.substr(1)) - 1));
        } else {
            return {};
        }
        if (plus == std::string::npos) return out;
        start = plus + 1;
    }
}

INPUT keyInput(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// Every key down in order, then up in reverse, as a hand presses a chord.
int pressChord(const std::string& text) {
    const auto keys = chordKeys(text);
    if (keys.empty()) return 2;
    for (WORD vk : keys) {
        INPUT in = keyInput(vk, false);
        if (SendInput(1, &in, sizeof in) != 1) return 1;
        Sleep(30);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        INPUT in = keyInput(*it, true);
        if (SendInput(1, &in, sizeof in) != 1) return 1;
        Sleep(30);
    }
    return 0;
}

LRESULT CALLBACK holderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Another program that holds a hotkey, so that keyferry cannot have it.
int holdHotkey(const std::string& text) {
    const auto keys = chordKeys(text);
    if (keys.empty()) return 2;
    UINT mods = 0;
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        mods |= keys[i] == VK_CONTROL ? MOD_CONTROL : keys[i] == VK_MENU ? MOD_ALT : MOD_SHIFT;
    WNDCLASSW wc{};
    wc.lpfnWndProc = holderProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"fakevnc-holder";
    RegisterClassW(&wc);
    HWND win = CreateWindowExW(0, wc.lpszClassName, L"Hotkey holder - test", WS_OVERLAPPEDWINDOW, 0,
                               0, 200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!win || !RegisterHotKey(win, 1, mods, keys.back())) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 6 && a[0] == "viewer")
        return viewer(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]),
                      std::vector<std::string>(a.begin() + 6, a.end()));
    if (a.size() == 6 && a[0] == "textwin")
        return textWindow(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]));
    if (a.size() == 1 && a[0] == "capslock") return pressCapsLock();
    if (a.size() == 2 && a[0] == "chord") return pressChord(a[1]);
    if (a.size() == 2 && a[0] == "holdhotkey") return holdHotkey(a[1]);
    if (a.size() == 1 && a[0] == "foreground") {
        HWND h = GetForegroundWindow();
        std::printf("%s\n", h ? windowText(h).c_str() : "");
        return 0;
    }
    if (a.size() == 2 && a[0] == "setclipboard") {
        auto text = kf::readFile(a[1]);
        if (!text) return 1;
        const std::wstring w = toWide(*text);
        const size_t bytes = (w.size() + 1) * sizeof(wchar_t);
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!mem || !OpenClipboard(nullptr)) return 1;
        std::memcpy(GlobalLock(mem), w.c_str(), bytes);
        GlobalUnlock(mem);
        EmptyClipboard();
        const bool set = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        CloseClipboard();
        return set ? 0 : 1;
    }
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
        printRaw(text);
        return 0;
    }
    if ((a.size() == 2 || a.size() == 3) && (a[0] == "wait" || a[0] == "gone"))
        return waitTopLevel(a[1], a.size() == 3 ? std::stoi(a[2]) : 30, a[0] == "wait") ? 0 : 1;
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
        for (HWND c = GetWindow(top, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            std::printf("%s\n", windowText(c).c_str());
        return 0;
    }
    if (a[0] == "fit") {
        const auto bad = misfits(top);
        for (const Misfit& m : bad)
            std::printf("%s \"%s\" needs %ldx%ld, has %ldx%ld\n", m.cls.c_str(), m.text.c_str(),
                        m.need.cx, m.need.cy, m.room.cx, m.room.cy);
        return bad.empty() ? 0 : 1;
    }
    if (a[0] == "front") {
        // A window that just closed may still be handing the focus on.
        for (int i = 0; i < 20; ++i) {
            if (IsIconic(top)) ShowWindow(top, SW_RESTORE);
            SetForegroundWindow(top);
            if (GetForegroundWindow() == top) return 0;
            Sleep(100);
        }
        return 1;
    }
    if (a[0] == "minimize") {
        PostMessageW(top, WM_SYSCOMMAND, SC_MINIMIZE, 0);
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
    if (a[0] == "respond" && a.size() == 3) return respond(top, std::stoi(a[2]));
    if (a[0] == "heldpress" && a.size() == 4) {
        HWND button = child(top, a[2]);
        HWND bar = child(top, "", "msctls_statusbar32");
        return button && bar ? heldPress(top, button, bar, std::stoi(a[3])) : 1;
    }
    if (a[0] == "status") {
        HWND bar = child(top, "", "msctls_statusbar32");
        wchar_t buf[1024] = {};
        if (bar) SendMessageW(bar, WM_GETTEXT, 1024, LPARAM(buf));
        std::printf("%s\n", fromWide(buf).c_str());
        return bar ? 0 : 1;
    }
    if (a.size() >= 3 && (a[0] == "settext" || a[0] == "gettext" || a[0] == "passwordmode" ||
                          a[0] == "select" || a[0] == "selected")) {
        HWND f = field(top, a[2]);
        if (!f) return 1;
        if (a[0] == "settext" && a.size() == 4) {
            const std::wstring w = toWide(a[3]);
            return sendTo(f, WM_SETTEXT, 0, LPARAM(w.c_str())) ? 0 : 1;
        }
        if (a[0] == "gettext") {
            std::printf("%s\n", windowText(f).c_str());
            return 0;
        }
        if (a[0] == "passwordmode") {
            std::printf("%s\n", onOff(sendTo(f, EM_GETPASSWORDCHAR, 0, 0) != 0));
            return 0;
        }
        if (a[0] == "select" && a.size() == 4) {
            const int i = std::stoi(a[3]);
            return sendTo(f, CB_SETCURSEL, WPARAM(i), 0) == i ? 0 : 1;
        }
        if (a[0] == "selected") {
            const LRESULT i = sendTo(f, CB_GETCURSEL, 0, 0);
            std::printf("%ld %s\n", long(i), windowText(f).c_str());
            return 0;
        }
        return 2;
    }
    if (a.size() >= 3 && (a[0] == "enabled" || a[0] == "checked" || a[0] == "check")) {
        HWND c = child(top, a[2]);
        if (!c) return 1;
        if (a[0] == "enabled") {
            std::printf("%s\n", onOff(IsWindowEnabled(c)));
            return 0;
        }
        const bool on = sendTo(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (a[0] == "checked") {
            std::printf("%s\n", onOff(on));
            return 0;
        }
        if (a.size() != 4 || (a[3] != "on" && a[3] != "off")) return 2;
        if (on != (a[3] == "on")) sendTo(c, BM_CLICK, 0, 0);
        return (sendTo(c, BM_GETCHECK, 0, 0) == BST_CHECKED) == (a[3] == "on") ? 0 : 1;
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
