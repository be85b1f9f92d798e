// Message boxes, the open-file dialog, the clipboard and icons.
#include <windows.h>

#include <commdlg.h>

#include <cstring>

#include "base/winstr.h"
#include "ui/ui.h"

namespace kf::ui {

int messageBox(HWND owner, const std::string& title, const std::string& text, UINT flags) {
    // The converted strings are temporaries that live until the call returns, which is when the
    // user has answered.
    return MessageBoxW(owner, toWide(text).c_str(), toWide(title).c_str(), flags);
}

Expected<std::optional<std::string>> openFileDialog(HWND owner, const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& startDir) {
    // "name|pattern|..." becomes "name\0pattern\0...\0\0".
    std::wstring f = toWide(filter.empty() ? "All files (*.*)|*.*" : filter);
    for (auto& c : f)
        if (c == L'|') c = L'\0';
    // The list ends at an empty string, so the last pattern needs its own NUL and one more behind
    // it.
    f.append(2, L'\0');
    // The buffer starts with NUL, so the dialog opens without a proposed name. The structure below
    // holds bare pointers to it and to the other strings, which must therefore outlive the call.
    std::wstring file(32768, L'\0');
    const std::wstring t = toWide(title);
    const std::wstring dir = toWide(startDir);
    OPENFILENAMEW o{};
    o.lStructSize = sizeof o;
    o.hwndOwner = owner;
    o.lpstrFilter = f.c_str();
    o.nFilterIndex = 1;
    o.lpstrFile = file.data();
    o.nMaxFile = DWORD(file.size());
    o.lpstrTitle = t.c_str();
    o.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    // OFN_NOCHANGEDIR keeps the process's current directory as it was, whatever folder the user
    // browses to.
    o.Flags =
        OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&o)) return std::optional<std::string>(fromWide(file.c_str()));
    // A false result means either cancelled or failed; only a failure leaves a nonzero extended
    // error.
    if (const DWORD e = CommDlgExtendedError())
        return failf("the file dialog failed (error {:#x})", unsigned(e));
    return std::optional<std::string>();
}

namespace {

// Another program may hold the clipboard for a moment.
bool openClipboard(HWND owner) {
    // Ten tries with 20 ms between them block the calling thread for about 200 ms at worst.
    for (int i = 0; i < 10; ++i) {
        if (OpenClipboard(owner)) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

Status setClipboardText(HWND owner, const std::string& text) {
    if (!openClipboard(owner)) return failf("cannot open the clipboard: {}", lastErrorText());
    const std::wstring w = toWide(text);
    // The terminating NUL is part of the data: "abc" takes 8 bytes.
    const size_t bytes = (w.size() + 1) * sizeof(wchar_t);
    Status result;
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem) {
        result = failf("cannot allocate clipboard memory: {}", lastErrorText());
    } else if (void* p = GlobalLock(mem)) {
        std::memcpy(p, w.c_str(), bytes);
        GlobalUnlock(mem);
        // The old contents go only after the new text is ready, so a failed allocation or lock
        // leaves them in place.
        EmptyClipboard();
        // On success the system owns the memory and it must not be freed here; only after a
        // failure is it still ours. The error text is taken before GlobalFree, which could change
        // the last error.
        if (!SetClipboardData(CF_UNICODETEXT, mem)) {
            result = failf("cannot set the clipboard text: {}", lastErrorText());
            GlobalFree(mem);
        }
    } else {
        result = failf("cannot lock clipboard memory: {}", lastErrorText());
        GlobalFree(mem);
    }
    CloseClipboard();
    return result;
}

Expected<std::string> clipboardText(HWND owner) {
    if (!openClipboard(owner)) return failf("cannot open the clipboard: {}", lastErrorText());
    // Starts as a successful empty text, which is the result when the clipboard holds no Unicode
    // text.
    Expected<std::string> out{std::string()};
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        // The handle stays the clipboard's property: it is unlocked but not freed, and the text is
        // copied out before the clipboard closes.
        HANDLE h = GetClipboardData(CF_UNICODETEXT);
        auto* p = h ? static_cast<const wchar_t*>(GlobalLock(h)) : nullptr;
        if (p) {
            // The memory may be larger than its text; the text ends at its NUL.
            const size_t room = GlobalSize(h) / sizeof(wchar_t);
            out = fromWide(std::wstring_view(p, wcsnlen(p, room)));
            GlobalUnlock(h);
        } else {
            out = failf("cannot read the clipboard's text: {}", lastErrorText());
        }
    }
    CloseClipboard();
    return out;
}

Icons loadIconResource(int id) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    Icons i;
    // Loaded without LR_SHARED, both icons belong to the caller. Either may be null if loading
    // fails.
    i.large = HICON(LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                               GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    i.little =
        HICON(LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                         GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    return i;
}

HICON loadIconFile(const std::string& path) {
    // A size of 0 by 0 with LR_DEFAULTSIZE takes the system's icon size. The result is null on
    // failure, and otherwise the caller's to destroy.
    return HICON(LoadImageW(nullptr, toWide(path).c_str(), IMAGE_ICON, 0, 0,
                            LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

}  // namespace kf::ui
