// The type command: the plan performed with real input into a window chosen
// by its title, behind the same gates as the desktop program; with -raw, the
// text of a file typed as it is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include "base/files.h"
#include "device.h"
#include "ferrycon.h"
#include "keys/keys.h"
#include "keys/stop_key.h"
#include "layouts/layouts.h"
#include "runner/choose.h"
#include "runner/runner.h"
#include "watch_mode.h"

namespace kf::ferrycon {
namespace {

// Set by Ctrl+C in the console: the run then stops like with the stop key,
// and leaves vim cleanly.
std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) {
    gInterrupted = true;
}

// The device's sink, with Ctrl+C of the console counting as the stop key,
// and the layout checked before the run as the one typed with.
class Guarded final : public runner::Sink {
  public:
    Guarded(runner::Sink& inner, std::shared_ptr<const layouts::Layout> layout)
        : inner_(&inner), layout_(std::move(layout)) {}
    bool CapsLockOn() override { return inner_->CapsLockOn(); }
    runner::Window Foreground() override { return inner_->Foreground(); }
    runner::Handle ForegroundHandle() override { return inner_->ForegroundHandle(); }
    Status Key(const keys::Key& key, bool down) override { return inner_->Key(key, down); }
    Status MouseClick(int x, int y) override { return inner_->MouseClick(x, y); }
    Status FocusTarget() override { return inner_->FocusTarget(); }
    Status SetForeground(runner::Handle w) override { return inner_->SetForeground(w); }
    bool StopKeyDown() override { return gInterrupted || inner_->StopKeyDown(); }
    std::shared_ptr<const layouts::Layout> TargetLayout() override {
        return layout_ ? layout_ : inner_->TargetLayout();
    }
    Expected<watch::Image> Capture() override { return inner_->Capture(); }

  private:
    runner::Sink* inner_;
    std::shared_ptr<const layouts::Layout> layout_;
};

// Progress on standard error: every note once, warnings with their text,
// and a line of figures every few seconds while typing.
std::function<void(const runner::Progress&)> progressPrinter(Io io) {
    struct State {
        std::string last;
        std::chrono::steady_clock::time_point shown{};
    };
    auto st = std::make_shared<State>();
    return [io, st](const runner::Progress& p) {
        const int64_t pct = p.Total == 0 ? 0 : p.Done * 100 / p.Total;
        if (!p.Warning.empty()) {
            io.err << fmt::format("  [{:3d}%] warning: {}\n", pct, p.Warning);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (p.Note.empty()) {
            if (now - st->shown < std::chrono::seconds(5)) return;
            st->shown = now;
            io.err << fmt::format(
                "  [{:3d}%] {} of {} keystrokes, {:.1f} ms per character, about "
                "{} left\n",
                pct, p.Done, p.Total, p.RateMs, keys::DurationShort(p.Remaining));
            return;
        }
        if (p.Note == st->last) return;
        st->last = p.Note;
        st->shown = now;
        io.err << fmt::format("  [{:3d}%] {}\n", pct, p.Note);
    };
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The device at the chosen window, and the layout that makes the characters.
struct Typist {
    std::unique_ptr<Device> device;
    const layouts::Layout* named = nullptr;        // -layout NAME: key positions
    std::shared_ptr<const layouts::Layout> local;  // auto: the window's layout

    const layouts::Layout* used() const { return named ? named : local.get(); }

    std::string layoutText() const {
        if (named)
            return fmt::format("{} (key positions of a remote {} keyboard)", named->Name(),
                               named->Title());
        if (local) return fmt::format("auto: the local layout {}", local->Name());
        return "auto: US key positions";
    }
};

// Opens the device at the window of -title with the stop key, and reads the
// layout that is to make the characters of text; nullopt when all is well.
std::optional<CommandResult> openTypist(Typist& t, const options& o, const std::string& stopKey,
                                        std::string_view text) {
    auto device = openDevice();
    if (!device) return failed(ExitTool, device.error());
    t.device = std::move(*device);
    Device& dev = *t.device;
    if (auto st = dev.setStopKey(stopKey); !st) return failed(ExitUsage, st.error());
    if (auto st = dev.choose(o.title); !st) {
        if (!is(st.error(), runner::ErrSeveralWindows)) return failed(ExitTool, st.error());
        return failed(ExitTool, wrapf(st.error(),
                                      "{}; nothing was typed: give a longer -title that only one "
                                      "of them contains",
                                      st.error().message()));
    }
    dev.usePositions(t.named != nullptr);
    if (!t.named) t.local = dev.layoutFor(text);
    return std::nullopt;
}

struct Performed {
    Status run;
    int64_t keystrokes = 0;
    double seconds = 0;
    std::optional<WatchResult> watched;  // with -watch: the loop's report
};

// Performs the plan through the typist's device, Ctrl+C of the console
// stopping it like the stop key; the type record tells how far it came.
Performed perform(Typist& t, const std::vector<keys::Item>& plan, const std::string& title, Io io,
                  Json& record, const WatchCall* watch = nullptr) {
    Guarded sink(t.device->sink(), t.local);
    runner::RunOptions ro;
    ro.Title = title;
    ro.Layout = t.named;
    const auto print = progressPrinter(io);
    int64_t done = 0;
    ro.OnProgress = [&done, print](const runner::Progress& p) {
        done = std::max(done, p.Done);
        print(p);
    };
    gInterrupted = false;
    auto previous = std::signal(SIGINT, onInterrupt);
    const auto began = std::chrono::steady_clock::now();
    std::optional<WatchResult> watched;
    if (watch) watched = runWatched(*watch, sink, std::move(ro), SystemClock::instance());
    const Status run =
        watched ? watched->Report.Outcome : runner::New(sink, std::move(ro)).Run(plan);
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    record["window"] = title;
    record["layout"] = t.layoutText();
    record["keystrokes"] = done;
    record["plannedKeystrokes"] = keys::Keystrokes(plan);
    record["seconds"] = seconds;
    record["completed"] = bool(run);
    if (watched) {
        done = watched->Report.Keystrokes;
        record["keystrokes"] = done;
        record["watch"] = watched->Record;
    }
    return {run, done, seconds, std::move(watched)};
}

CommandResult typeRaw(envelope& env, const options& o, const FlagSet& fs,
                      const std::string& stopKey, Io io);

// How a run ended: a window that went away ends it as the stop key does,
// which is told here as what it is, with how far the typing came.
Status ended(Typist& t, const Performed& done, int64_t planned, bool inVim) {
    if (done.run) return done.run;
    const auto gone = t.device->gone();
    if (!gone) return done.run;
    return fail(wrapf(*gone, "{} ({} of {} keystrokes sent){}", gone->message(), done.keystrokes,
                      planned,
                      inVim ? "; once it is back, leave vim there with Esc, :q! and Enter if it "
                              "is still open, and type the file again"
                            : ""));
}

// Exit 3 for a window that went away: the environment, not a check, failed.
int exitOf(const Status& run) {
    if (run) return ExitOK;
    return is(run.error(), runner::ErrWindowClosed) ? ExitTool : ExitFindings;
}

// The loop's report; exit 0 only for a file verified on the remote screen,
// 3 for a window that went away.
CommandResult watchedOutcome(envelope& env, const WatchResult& w, const Status& run, bool json,
                             Io io) {
    for (const auto& line : w.Lines) env.Messages.push_back(line);
    if (!json) {
        if (!run && !is(run.error(), loop::ErrNotConfirmed))
            io.out << fmt::format("stopped     : {}\n", run.error().message());
        for (const auto& line : w.Lines) io.out << line << "\n";
    }
    if (w.Report.Verified) return ok(ExitOK);
    return ok(run ? ExitFindings : exitOf(run));
}

}  // namespace

Expected<const layouts::Layout*> layoutOption(const std::string& value) {
    if (value.empty() || toLowerAscii(value) == "auto") return nullptr;
    if (const layouts::Layout* l = layouts::Find(value)) return l;
    return failf("unknown keyboard layout {} (auto, or one of: {})", quote(value),
                 join(layouts::Names(), ", "));
}

namespace {

// The options only type has, beside the plan's.
struct TypeChoices {
    std::string stopKey;
    bool raw = false;
    bool watch = false;
};

void addTypeFlags(FlagSet& fs, options& o, TypeChoices& c) {
    addPlanFlags(fs, o);
    fs.stringVar(&o.title, "title", "",
                 "type into the one window whose title contains this text (required; several "
                 "are refused)");
    fs.stringVar(&c.stopKey, "stop-key", "f9",
                 "the key that stops the typing while it is held: a function key, f1 to f12");
    fs.boolVar(&c.raw, "raw", false,
               "type the text of -file (- for standard input) as it is: no vim, no restore "
               "command, no click unless -x/-y say where (a web console takes keys only after "
               "one); every line end is an Enter");
    fs.boolVar(&c.watch, "watch", false,
               fmt::format("after each file, read its md5 verdict from the window's pixels and "
                           "type a damaged file again; the pace follows what the console takes "
                           "(files of {} bytes unless -slice says otherwise); exit 0 only when "
                           "the whole file was verified on the remote screen. A virtual "
                           "machine's console served by its hypervisor's VNC server takes about "
                           "80 key events a second: -char-gap 35ms, or -watch to find the pace",
                           loop::kSliceBytes));
    fs.refuseArguments();
}

// The start line: what is typed, how much, for how long and where.
void announce(const Typist& t, const options& o, const std::string& stopKey,
              const payload::Result& res, const std::vector<keys::Item>& plan, Io io) {
    std::vector<std::string> names;
    for (const auto& f : res.Files) names.push_back(f.Name);
    io.err << fmt::format(
        "typing {} ({} characters, {} keystrokes, about {}) into the window "
        "titled {}\n",
        join(names, ", "), res.TypedChars(), keys::Keystrokes(plan),
        keys::DurationShort(keys::Estimate(plan)), quote(o.title));
    io.err << fmt::format("keyboard layout: {}; hold {} to stop\n", t.layoutText(), upper(stopKey));
}

// A blind run's report: the files saved, and the md5 the restored file must
// have, which only a person reading the remote screen can compare.
CommandResult blindOutcome(envelope& env, const payload::Result& res, const Performed& done,
                           const Status& run, bool json, Io io) {
    for (const payload::File& f : res.Files)
        env.Messages.push_back(fmt::format("typed into vim and saved as {} ({} characters, md5 {})",
                                           f.Name, f.Bytes, f.MD5));
    env.Messages.push_back("the restored file must have md5 " + res.RemoteMD5);
    if (!json) {
        if (run)
            io.out << fmt::format(
                "typed {} keystrokes in {:.1f}s; the restored file must have md5 "
                "{}\n",
                done.keystrokes, done.seconds, res.RemoteMD5);
        else
            io.out << fmt::format("stopped     : {}\n", run.error().message());
    }
    return ok(exitOf(run));
}

}  // namespace

CommandResult cmdType(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("type", io.err);
    options o;
    TypeChoices c;
    addTypeFlags(fs, o, c);
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    // A stop key that the plan types would stop the run it is part of.
    if (auto key = keys::StopKey(c.stopKey); !key) return failed(ExitUsage, key.error());
    if (c.raw && c.watch)
        return failed(ExitUsage, Error("-watch does not go with -raw: text typed as it is has no "
                                       "md5 check to read"));
    if (c.raw) return typeRaw(env, o, fs, c.stopKey, io);
    if (c.watch && o.sliceBytes == 0) o.sliceBytes = loop::kSliceBytes;
    if (auto st = checkOnly(o); !st) return failed(ExitUsage, st.error());
    if (trimSpace(o.title).empty()) {
        fs.printDefaults();
        return failed(ExitUsage, Error("missing -title"));
    }
    Typist t;
    auto layout = layoutOption(o.layout);
    if (!layout) return failed(ExitUsage, layout.error());
    t.named = *layout;

    o.watched = c.watch;
    auto prepared = prepare(o, fs);
    if (!prepared) return failed(prepareExit(prepared.error()), prepared.error());
    const std::vector<keys::Item>& plan = prepared->plan;

    if (auto r = openTypist(t, o, c.stopKey, {})) return *r;
    // Every character must have its keys before the first one is typed.
    if (const layouts::Layout* used = t.used()) {
        if (auto st = layouts::CheckPlan(*used, plan); !st) return failed(ExitTool, st.error());
    }

    env.JSON = o.json;
    env.Plan = buildPlanReport(*prepared, plan);
    if (!o.json) announce(t, o, c.stopKey, *prepared->payload, plan, io);

    Json record;
    const WatchCall call{"type", args, &*prepared};
    const Performed done = perform(t, plan, o.title, io, record, c.watch ? &call : nullptr);
    const Status run = ended(t, done, keys::Keystrokes(plan), true);
    env.Typing = std::move(record);
    if (!run) env.addError(run.error().message());
    if (done.watched) return watchedOutcome(env, *done.watched, run, o.json, io);
    return blindOutcome(env, *prepared->payload, done, run, o.json, io);
}

namespace {

// The options of a payload and of vim, which text typed as it is has none of.
constexpr const char* kNotRaw[] = {"remote",       "out",    "compress",   "route",
                                   "self-extract", "plain",  "line-width", "slice",
                                   "paste",        "ctrl-c", "full",       "only"};

// A web console takes keys only after a click into its page: with -x/-y the
// window is clicked there instead of only being brought to the front.
void clickInstead(std::vector<keys::Item>& plan, int64_t x, int64_t y) {
    for (keys::Item& item : plan) {
        if (!item.Is<keys::step::Focus>()) continue;
        keys::Item click = keys::ClickStep(int(x), int(y));
        click.Delay = item.Delay;
        click.Mark = std::move(item.Mark);
        click.Note = fmt::format("click into the window at {},{}", x, y);
        item = std::move(click);
        return;
    }
}

int64_t lineCount(std::string_view text) {
    const auto n = int64_t(std::count(text.begin(), text.end(), '\n'));
    return text.ends_with('\n') ? n : n + 1;
}

CommandResult typeRaw(envelope& env, const options& o, const FlagSet& fs,
                      const std::string& stopKey, Io io) {
    for (const char* name : kNotRaw)
        if (fs.isSet(name))
            return failed(
                ExitUsage,
                Error(fmt::format("-{} does not go with -raw: the text is typed as it is", name)));
    if (trimSpace(o.file).empty() || trimSpace(o.title).empty()) {
        fs.printDefaults();
        return failed(ExitUsage,
                      Error(trimSpace(o.file).empty() ? "missing -file" : "missing -title"));
    }
    Typist t;
    auto layout = layoutOption(o.layout);
    if (!layout) return failed(ExitUsage, layout.error());
    t.named = *layout;

    const bool fromStdin = o.file == "-";
    const std::string source = fromStdin ? "standard input" : o.file;
    if (!fromStdin) {
        if (auto st = requireRegularFile(o.file); !st)
            return failed(ExitTool, wrapf(st.error(), "cannot use {}: {}", o.file, st.error()));
    }
    auto bytes = fromStdin ? readStandardInput() : readFile(o.file);
    if (!bytes)
        return failed(ExitTool, wrapf(bytes.error(), "cannot use {}: {}", source, bytes.error()));
    auto text = job::RawText(*bytes);
    if (!text)
        return failed(ExitTool, wrapf(text.error(), "cannot use {}: {}", source, text.error()));
    job::RawRequest req{o.ready, o.charGap, o.lineGap};
    auto plan = job::BuildRaw(*text, req);
    if (!plan) return failed(ExitUsage, plan.error());
    const bool click = fs.isSet("x") || fs.isSet("y");
    if (click) clickInstead(*plan, o.x, o.y);
    // A named layout refuses before any window is looked for.
    if (t.named) {
        if (auto st = layouts::CheckText(*t.named, *text); !st) return failed(ExitTool, st.error());
    }
    if (auto r = openTypist(t, o, stopKey, *text)) return *r;
    const layouts::Layout* used = t.used() ? t.used() : &layouts::Us();
    if (auto st = layouts::CheckText(*used, *text); !st) return failed(ExitTool, st.error());

    const int64_t chars = keys::Characters(*text);
    const int64_t lines = lineCount(*text);
    env.JSON = o.json;
    if (!o.json) {
        io.err << fmt::format(
            "typing the text of {} as it is ({} characters in {} lines, every line end an Enter, "
            "about {}) into the window titled {}{}\n",
            source, chars, lines, keys::DurationShort(keys::Estimate(*plan)), quote(o.title),
            click ? fmt::format(", after a click at {},{}", o.x, o.y) : std::string());
        io.err << fmt::format("keyboard layout: {}; hold {} to stop\n", t.layoutText(),
                              upper(stopKey));
    }

    // No md5 of the text: it is often a password, and a short one's md5 gives it away.
    Json record;
    record["source"] = fromStdin ? std::string("-") : o.file;
    record["sourceBytes"] = int64_t(bytes->size());
    record["characters"] = chars;
    record["lines"] = lines;
    const Performed done = perform(t, *plan, o.title, io, record);
    const Status run = ended(t, done, keys::Keystrokes(*plan), false);
    env.Typing = std::move(record);
    if (!run) env.addError(run.error().message());
    if (run)
        env.Messages.push_back(fmt::format(
            "typed the text of {} as it is: {} characters in {} lines", source, chars, lines));
    if (!o.json) {
        if (run)
            io.out << fmt::format("typed {} characters in {} lines in {:.1f}s\n", chars, lines,
                                  done.seconds);
        else
            io.out << fmt::format("stopped     : {}\n", run.error().message());
    }
    return ok(exitOf(run));
}

}  // namespace

}  // namespace kf::ferrycon
