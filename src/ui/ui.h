#pragma once
// A small declarative layer over Win32 windows and the common controls
// (version 6). A window's content is a tree built in code:
//
//   vbox({10, 10, 10, 8}, 8, {
//       hbox({}, 6, {label("File:"), lineEdit(&fileEdit).minWidth(320).stretch(1)}),
//       label("Ready.", &info),
//   })
//
// Sizes are logical pixels (96 per inch), scaled by the window's DPI. Widgets
// belong to the thread that made the window; other threads reach it through
// Window::post. The layer knows nothing of any program.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ui/layout.h"

namespace kf::ui {

struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// A font face and size, with one system font handle per DPI it is used at.
class Font {
  public:
    static Expected<std::shared_ptr<Font>> create(const std::string& face, int points);
    // The system's message font.
    static std::shared_ptr<Font> system();
    ~Font();
    HFONT handle(int dpi);
    // Releases every handle; the font makes new ones when used again.
    void dispose();

  private:
    LOGFONTW base_{};
    int points_ = 9;
    std::mutex mu_;
    std::map<int, HFONT> handles_;
};

class Window;

// What a node needs while it is created, measured and placed.
struct Ctx {
    Window* window = nullptr;
    HWND host = nullptr;
    int dpi = 96;
    HFONT font = nullptr;
    int px(int logical) const { return scale(logical, dpi); }
};

// One element of a window's content: a native control or a layout.
class Node {
  public:
    virtual ~Node() = default;

    // Logical pixels; 0 means none.
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    // Share of the spare room in the parent box; -1: the kind's default.
    int stretch = -1;

    virtual void create(Ctx& ctx) = 0;
    // The natural minimum in physical pixels, without the limits above.
    virtual Size measure(const Ctx& ctx) = 0;
    virtual void place(const Ctx& ctx, Rect r) = 0;
    virtual bool growsH() const { return false; }
    virtual bool growsV() const { return false; }
    // Shows or hides the native controls (pages of a tab widget).
    virtual void setShown(bool shown) = 0;
    virtual void eachChild(const std::function<void(Node&)>&) {}

    // measure() with minWidth/minHeight and the maxima applied.
    Size limits(const Ctx& ctx);
    int weightH() const { return stretch >= 0 ? stretch : (growsH() ? 1 : 0); }
    int weightV() const { return stretch >= 0 ? stretch : (growsV() ? 1 : 0); }
};

using NodePtr = std::shared_ptr<Node>;

// A node wrapping one native control.
class Control : public Node {
  public:
    HWND hwnd() const { return hwnd_; }
    void setEnabled(bool on);
    bool enabled() const;
    // Draws the control again at once, frame included (after a style change).
    void repaint();
    void setShown(bool shown) override;
    void place(const Ctx& ctx, Rect r) override;
    void setFont(HFONT f);

    // Messages the window routes to the control that sent them.
    virtual void onCommand(int /*code*/) {}
    virtual LRESULT onNotify(NMHDR* /*n*/) { return 0; }

    bool startDisabled = false;
    bool isDefault = false;  // Enter presses it
    bool isCancel = false;   // Esc presses it

  protected:
    HWND make(Ctx& ctx, const wchar_t* cls, const std::string& text, DWORD style,
              DWORD exStyle = 0);
    Size textSize(const Ctx& ctx, const std::string& text) const;
    HWND hwnd_ = nullptr;
    Window* window_ = nullptr;
    bool shown_ = true;
};

class Label : public Control {
  public:
    explicit Label(std::string text) : text_(std::move(text)) {}
    void setText(const std::string& text);
    const std::string& text() const { return text_; }

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;

  private:
    std::string text_;
};

class Edit : public Control {
  public:
    std::string text() const;
    void setText(const std::string& text);
    void setPasswordMode(bool on);
    bool passwordMode() const { return password_; }

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    bool growsH() const override { return true; }
    void onCommand(int code) override;

    std::string cue;
    bool readOnly = false;
    bool password = false;
    std::function<void()> onChange;

  private:
    wchar_t passwordChar_ = 0x25CF;
    bool password_ = false;
};

// A read-only text of many lines with a vertical scroll bar.
class TextView : public Control {
  public:
    void append(const std::string& text);
    void setText(const std::string& text);
    std::string text() const;

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    bool growsH() const override { return true; }
    bool growsV() const override { return true; }
};

// Whole numbers in a range, typed or stepped with an up-down control; the
// suffix stands after the number.
class NumberEdit : public Control {
  public:
    NumberEdit(int64_t lo, int64_t hi) : lo_(lo), hi_(hi) {}
    int64_t value() const;
    void setValue(int64_t v);
    void setRange(int64_t lo, int64_t hi);

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    void place(const Ctx& ctx, Rect r) override;
    void setShown(bool shown) override;
    void onCommand(int code) override;
    LRESULT onNotify(NMHDR* n) override;

    std::string suffix;

  private:
    int64_t lo_;
    int64_t hi_;
    int64_t initial_ = 0;
    HWND spin_ = nullptr;
};

class CheckBox : public Control {
  public:
    explicit CheckBox(std::string text) : text_(std::move(text)) {}
    bool checked() const;
    void setChecked(bool on);

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    void onCommand(int code) override;

    bool initial = false;
    std::function<void()> onChange;

  private:
    std::string text_;
};

class ComboBox : public Control {
  public:
    explicit ComboBox(std::vector<std::string> items) : items_(std::move(items)) {}
    int current() const;
    void setCurrent(int i);

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    void place(const Ctx& ctx, Rect r) override;
    void onCommand(int code) override;

    std::function<void()> onChange;  // the user chose another entry

  private:
    std::vector<std::string> items_;
    int initial_ = 0;
};

class Button : public Control {
  public:
    Button(std::string text, std::function<void()> onClick)
        : text_(std::move(text)), onClick_(std::move(onClick)) {}
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    void click();

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    void onCommand(int code) override;

  private:
    std::string text_;
    std::function<void()> onClick_;
};

class ProgressBar : public Control {
  public:
    void setRange(int lo, int hi);
    void setValue(int v);
    int value() const;
    int maximum() const { return hi_; }

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    bool growsH() const override { return true; }

  private:
    int lo_ = 0;
    int hi_ = 100;
};

class TabWidget : public Control {
  public:
    struct Page {
        std::string title;
        NodePtr content;
    };
    explicit TabWidget(std::vector<Page> pages) : pages_(std::move(pages)) {}
    int currentIndex() const { return current_; }
    void setCurrentIndex(int i);

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    void place(const Ctx& ctx, Rect r) override;
    void setShown(bool shown) override;
    void eachChild(const std::function<void(Node&)>& fn) override;
    bool growsH() const override { return true; }
    bool growsV() const override { return true; }
    LRESULT onNotify(NMHDR* n) override;

    std::function<void(int)> onChange;

  private:
    RECT display(const Ctx& ctx, Rect r) const;
    std::vector<Page> pages_;
    int current_ = 0;
};

class GroupBox : public Control {
  public:
    GroupBox(std::string title, NodePtr content)
        : title_(std::move(title)), content_(std::move(content)) {}

    void create(Ctx& ctx) override;
    Size measure(const Ctx& ctx) override;
    void place(const Ctx& ctx, Rect r) override;
    void setShown(bool shown) override;
    void eachChild(const std::function<void(Node&)>& fn) override;
    bool growsH() const override { return true; }
    bool growsV() const override { return content_->growsV(); }

  private:
    std::string title_;
    NodePtr content_;
};

// A handle on a node under construction; the chained setters return it again.
class Item {
  public:
    Item() = default;
    Item(NodePtr n) : node(std::move(n)) {}  // NOLINT: implicit on purpose
    Item minWidth(int v) const;
    Item minHeight(int v) const;
    Item maxWidth(int v) const;
    Item maxHeight(int v) const;
    Item stretch(int v) const;
    Item disabled() const;
    Item asDefault() const;  // the button Enter presses
    Item asCancel() const;   // the button Esc presses
    Item cue(std::string text) const;
    Item readOnly() const;
    Item password() const;
    Item suffix(std::string text) const;
    Item checked(bool on) const;
    Item value(int64_t v) const;
    Item current(int i) const;
    Item onChange(std::function<void()> fn) const;

    NodePtr node;
};

// Layouts.
Item vbox(Margins m, int spacing, std::vector<Item> children);
Item hbox(Margins m, int spacing, std::vector<Item> children);
// Two columns, filled row by row.
Item grid(int spacing, std::vector<Item> cells);
Item group(std::string title, Item content);
Item hspacer();
Item vspacer();

// Widgets; bind receives the widget, valid until the window is destroyed.
Item label(std::string text, Label** bind = nullptr);
Item lineEdit(Edit** bind = nullptr);
Item textView(TextView** bind = nullptr);
Item numberEdit(int64_t lo, int64_t hi, NumberEdit** bind = nullptr);
Item checkBox(std::string text, CheckBox** bind = nullptr);
Item comboBox(std::vector<std::string> choices, ComboBox** bind = nullptr);
Item button(std::string text, std::function<void()> onClick, Button** bind = nullptr);
Item progressBar(ProgressBar** bind = nullptr);
Item tabs(std::vector<std::pair<std::string, Item>> pages, TabWidget** bind = nullptr);

// A key combination for the whole desktop: a virtual key with modifiers.
struct HotKey {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    uint16_t vk = 0;

    friend bool operator==(const HotKey&, const HotKey&) = default;
};

struct WindowSpec {
    std::string title;
    Size size;     // initial outer size, logical
    Size minSize;  // outer, logical; the content's minimum also holds
    Size maxSize;  // 0: none
    bool resizable = true;
    bool statusBar = false;
    bool acceptFiles = false;
    bool quitOnDestroy = false;  // the program's main window
    HWND owner = nullptr;
    Item content;
};

// A top-level window with its content, an optional status bar and a queue of
// functions run on its thread.
class Window {
  public:
    static Expected<std::unique_ptr<Window>> create(WindowSpec spec);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }
    // The owner for a dialog opened from here: this thread's active window
    // (a dialog already open), else this window.
    HWND dialogOwner() const;
    int dpi() const { return dpi_; }
    bool alive() const { return hwnd_ != nullptr; }

    void show(int how = SW_SHOW);
    void hide();
    void minimize();
    void destroy();
    // A tool window that never takes the focus and stays on top; its
    // visibility is left as it is.
    void makeOverlay();
    // Shows it on top without taking the focus from the window that has it.
    void showNoActivate();

    // Outer bounds in logical pixels.
    Rect bounds() const;
    void setBounds(Rect r);

    void setFont(std::shared_ptr<Font> font);
    void setIcon(const struct Icons& icons);
    void setStatus(const std::string& text);
    HWND statusBar() const { return status_; }
    // Lays the content out again (after texts changed their size).
    void relayout();

    // false from the handler keeps the window open.
    void onClosing(std::function<bool()> fn) { closing_ = std::move(fn); }
    void onDropFiles(std::function<void(const std::vector<std::string>&)> fn) {
        drop_ = std::move(fn);
    }
    // Runs fn on the window's thread, after the current message, in order.
    // Safe from any thread; dropped once the window is gone.
    void post(std::function<void()> fn);

    // Registers a hotkey for the whole desktop whose presses run fn on this
    // window's thread, also while the window is minimised or in the
    // background; it replaces the one registered under the same id. An error
    // when the system refuses it (another program holds the combination);
    // the id then has none. Released when the window is destroyed.
    Status setHotKey(int id, HotKey key, std::function<void()> fn);
    void clearHotKey(int id);

    // Runs fn on this window's thread every period until stopTimer; starting
    // an id again restarts its wait (a pause after typing is one restart per
    // key). Timers end with the window.
    void startTimer(int id, std::chrono::milliseconds period, std::function<void()> fn);
    void stopTimer(int id);

    // Shows the window modally over its owner until endModal.
    int runModal();
    void endModal(int code);

    // Routing of the window procedure.
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void registerControl(HWND h, Control* c) { controls_[h] = c; }
    HFONT fontHandle();

  private:
    friend void init();  // registers the window class with wndProc
    Window() = default;
    static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    Ctx ctx();
    void drain();
    void layoutNow();
    void growToMinimum();
    void centerOnOwner();
    void applyFont();
    Size minOuter();
    void pressButton(bool cancel);
    // Handlers of the window messages that need more than a line.
    void limitTracking(MINMAXINFO* mm);
    void dpiChanged(WPARAM wp, const RECT* suggested);
    void command(WPARAM wp, HWND from);
    void runHotKey(int id);
    void runTimer(int id);
    void destroyed();

    HWND hwnd_ = nullptr;
    std::atomic<HWND> postTo_{nullptr};
    HWND status_ = nullptr;
    int dpi_ = 96;
    bool built_ = false;
    WindowSpec spec_;
    NodePtr root_;
    std::shared_ptr<Font> font_;
    std::map<HWND, Control*> controls_;
    std::function<bool()> closing_;
    std::function<void(const std::vector<std::string>&)> drop_;
    std::map<int, std::function<void()>> hotKeys_;
    std::map<int, std::function<void()>> timers_;

    std::shared_ptr<std::mutex> queueMu_ = std::make_shared<std::mutex>();
    std::deque<std::function<void()>> queue_;
    bool inLayout_ = false;
    bool modal_ = false;
    std::optional<int> modalResult_;
};

// Runs the thread's message loop until the main window is destroyed; keyboard
// navigation (Tab, Enter, Esc) works in every window of the layer.
int runMessageLoop();

// Common controls and the process's DPI awareness; call once at start.
void init();

// A message box owned by owner (may be null); flags as MessageBoxW.
int messageBox(HWND owner, const std::string& title, const std::string& text, UINT flags);

// An open-file dialog. filter: pairs of name and pattern separated by bars
// ("All files (*.*)|*.*"). Nothing when the user cancelled.
Expected<std::optional<std::string>> openFileDialog(HWND owner, const std::string& title,
                                                    const std::string& filter,
                                                    const std::string& startDir);

Status setClipboardText(HWND owner, const std::string& text);
// The clipboard's text; an empty text when it holds none, an error when it
// cannot be opened or read.
Expected<std::string> clipboardText(HWND owner);

// The program's icon resource, at the sizes of big and small window icons.
struct Icons {
    HICON large = nullptr;
    HICON little = nullptr;
};
Icons loadIconResource(int id);
HICON loadIconFile(const std::string& path);

// The DPI of the primary screen.
int systemDpi();
// The DPI of a window's monitor.
int dpiOf(HWND h);
}  // namespace kf::ui
