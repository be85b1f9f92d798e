#pragma once
// The typing page: its fields, the file's preparation, the upload job, the
// pointer pick and "Type the clipboard". The page and its fields belong to
// the user-interface thread; preparing a file and typing run on the page's
// worker with copies of the fields and the settings, and come back through
// App::post.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "clipboard.h"
#include "typing.h"
#include "ui/ui.h"
#include "wininput/wininput.h"
#include "worker.h"

namespace kf::keyferry {

class TypingPage {
  public:
    explicit TypingPage(App& app) : app_(app) {}
    ~TypingPage();
    TypingPage(const TypingPage&) = delete;
    TypingPage& operator=(const TypingPage&) = delete;

    ui::Item widgets();
    ui::Item targetRow();
    ui::Item actionRow();
    // The fields from the settings; the remembered file is prepared.
    void applySettings();
    // The file chosen, dropped or given on the command line.
    void setFile(const std::string& path);
    // Prepares the page's file again, in the background, and shows it.
    void refreshInfo();
    // The page's fields into the settings, as they are now.
    void keepFields();
    // Puts a file on the page with a remote name of its own made from
    // remoteBase; that name.
    std::string offerFile(const std::string& path, const std::string& remoteBase);
    void onLayoutChosen(int index);
    // The layout list shows the setting (changed in Advanced...).
    void showLayout();
    bool running() const { return running_; }
    // The Stop buttons: the job stops at its next key.
    void onStop();
    // The window closes: whatever runs is stopped.
    void stopAll();
    // The restore or check command of the file on show.
    const std::string& command() const { return command_; }

    // "Type the clipboard" on its hotkey: registers the hotkey of the text
    // in place of the current one; on failure the current one stays.
    Status useClipHotkey(const std::string& text);
    const std::optional<Hotkey>& clipHotkey() const { return clipHotkey_; }

  private:
    // A preparation made on the worker, with what the page shows of it
    // (counted there too: a large plan takes long to count).
    struct Made {
        Expected<Collected> collected;
        PageFields fields;  // with the names collect filled in
        AutoNames names;
        std::string info{};
        int64_t keystrokes = 0;
    };
    // Preparing: fields and settings copied, collected on the worker,
    // shown (and typed when upload) if nothing changed meanwhile.
    PageFields readFields() const;
    void prepare(PageFields fields, bool upload);
    void prepared(uint64_t gen, std::shared_ptr<Made> made, bool upload);
    void showPrepared(const Made& made);
    // A large preparation is freed on the worker: freeing takes long too.
    void dropOnWorker(std::shared_ptr<void> what);
    void showNothing(const std::string& why);

    void onBrowse();
    void onFileEdited();
    void onWatchToggled();
    Status checkClickPoint();
    Status checkBeforeTyping();
    void onUpload();
    void startUpload();
    void logPlan(const Collected& c);
    void setRunning(bool on);
    // Runs on the worker, with the copies it was given.
    void runJob(Collected c, std::vector<int64_t> only, Settings s, bool capsOn,
                std::stop_token stop);
    void runWatchedJob(Collected c, std::vector<int64_t> only, const Settings& s);
    void offerTheRest(const payload::Result& r, const std::vector<int64_t>& only, int64_t saved);
    runner::RunOptions runOptions(const Settings& s);
    void onProgress(const runner::Progress& p);
    void jobEnded();

    void onPickCursor();
    void pollPick();
    void endPick(const std::string& status);

    void onClipHotkey();
    void clipRefused(const Error& why);
    void runClipJob(ClipText clip, HWND target, std::vector<keys::Item> plan);

    App& app_;
    ui::NumberEdit *xEdit_ = nullptr, *yEdit_ = nullptr, *readyEdit_ = nullptr;
    ui::Edit *fileEdit_ = nullptr, *remoteEdit_ = nullptr, *outEdit_ = nullptr,
             *onlyEdit_ = nullptr;
    ui::ComboBox* layoutCombo_ = nullptr;
    ui::CheckBox* watchCheck_ = nullptr;
    ui::Button *pickButton_ = nullptr, *browseButton_ = nullptr, *startButton_ = nullptr,
               *stopButton_ = nullptr, *advancedButton_ = nullptr, *helpButton_ = nullptr;
    ui::Label* infoLabel_ = nullptr;

    bool running_ = false;
    bool capsOn_ = false;
    AutoNames names_;  // what the page filled in itself
    // Each change of the file or the settings starts a new generation; a
    // preparation of an older one is dropped. Read by the worker.
    std::atomic<uint64_t> gen_{0};
    bool uploadAsked_ = false;  // Upload waits for the preparation
    // The preparation on show and the fields it was made from.
    std::optional<Collected> prepared_;
    PageFields preparedFields_;
    std::string command_;

    // The pointer pick, polled on a timer.
    bool picking_ = false;
    std::chrono::steady_clock::time_point pickUntil_;
    uint32_t f8Before_ = 0;
    uint32_t escBefore_ = 0;

    std::optional<Hotkey> clipHotkey_;  // the one registered now
    bool clipAsking_ = false;           // its question is open

    Worker worker_;  // last: joined before the fields its tasks touch go
};

}  // namespace kf::keyferry
