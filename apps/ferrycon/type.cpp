// The type command: the plan performed with real input into a window chosen
// by its title, behind the same gates as the desktop program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include "device.h"
#include "ferrycon.h"
#include "keys/keys.h"
#include "layouts/layouts.h"
#include "runner/runner.h"

namespace kf::ferrycon {
namespace {

// Set by Ctrl+C in the console: the run then stops like with the stop key,
// and leaves vim cleanly.
std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) {
    gInterrupted = true;
}

// The device's sink, with Ctrl+C of the console counting as the stop key.
class Guarded final : public runner::Sink {
  public:
    explicit Guarded(runner::Sink& inner) : inner_(&inner) {}
    bool CapsLockOn() override { return inner_->CapsLockOn(); }
    runner::Window Foreground() override { return inner_->Foreground(); }
    Status Key(const keys::Key& key, bool down) override { return inner_->Key(key, down); }
    Status MouseClick(int x, int y) override { return inner_->MouseClick(x, y); }
    Status SetForeground(runner::Handle w) override { return inner_->SetForeground(w); }
    bool StopKeyDown() override { return gInterrupted || inner_->StopKeyDown(); }
    std::shared_ptr<const layouts::Layout> TargetLayout() override {
        return inner_->TargetLayout();
    }

  private:
    runner::Sink* inner_;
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

}  // namespace

Expected<const layouts::Layout*> layoutOption(const std::string& value) {
    if (value.empty() || toLowerAscii(value) == "auto") return nullptr;
    if (const layouts::Layout* l = layouts::Find(value)) return l;
    return failf("unknown keyboard layout {} (auto, or one of: {})", quote(value),
                 join(layouts::Names(), ", "));
}

Outcome cmdType(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("type", io.err);
    options o;
    std::string stopKey;
    addPlanFlags(fs, o);
    fs.stringVar(&o.title, "title", "",
                 "type into the window whose title contains this text (required)");
    fs.stringVar(&stopKey, "stop-key", "f9", "the key that stops the typing while it is held");
    fs.refuseArguments();
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    if (auto st = checkOnly(o); !st) return failed(ExitUsage, st.error());
    if (trimSpace(o.title).empty()) {
        fs.printDefaults();
        return failed(ExitUsage, Error("missing -title"));
    }
    auto layout = layoutOption(o.layout);
    if (!layout) return failed(ExitUsage, layout.error());

    auto prepared = prepare(o, fs);
    if (!prepared) return failed(ExitTool, prepared.error());
    const payload::Result& res = *prepared->payload;
    auto plan = job::Build(prepared->request);
    if (!plan) return failed(ExitUsage, plan.error());
    if (auto st = job::ItemsValid(*plan); !st) return failed(ExitTool, st.error());

    auto device = openDevice();
    if (!device) return failed(ExitTool, device.error());
    Device& dev = **device;
    if (auto st = dev.setStopKey(stopKey); !st) return failed(ExitUsage, st.error());
    if (auto st = dev.choose(o.title); !st) return failed(ExitTool, st.error());
    dev.usePositions(*layout != nullptr);

    // Every character must have its keys before the first one is typed.
    std::shared_ptr<const layouts::Layout> local;
    if (!*layout) local = dev.sink().TargetLayout();
    const layouts::Layout* used = *layout ? *layout : local.get();
    if (used) {
        if (auto st = layouts::CheckPlan(*used, *plan); !st) return failed(ExitTool, st.error());
    }
    const std::string layoutText = *layout
                                       ? fmt::format("{} (key positions of a remote {} keyboard)",
                                                     (*layout)->Name(), (*layout)->Title())
                                   : used ? fmt::format("auto: the local layout {}", used->Name())
                                          : std::string("auto: US key positions");

    env.JSON = o.json;
    env.Plan = buildPlanReport(res, prepared->request, *plan);
    if (!o.json) {
        io.err << fmt::format(
            "typing {} ({} characters, {} keystrokes, about {}) into the window "
            "titled {}\n",
            join(
                [&] {
                    std::vector<std::string> n;
                    for (const auto& f : res.Files) n.push_back(f.Name);
                    return n;
                }(),
                ", "),
            res.TypedChars(), keys::Keystrokes(*plan), keys::DurationShort(keys::Duration(*plan)),
            quote(o.title));
        io.err << fmt::format("keyboard layout: {}; hold {} to stop\n", layoutText, upper(stopKey));
    }

    Guarded sink(dev.sink());
    runner::RunOptions ro;
    ro.Title = o.title;
    ro.Layout = *layout;
    ro.OnProgress = progressPrinter(io);
    gInterrupted = false;
    auto previous = std::signal(SIGINT, onInterrupt);
    const auto began = std::chrono::steady_clock::now();
    int64_t done = 0;
    auto watch = ro.OnProgress;
    ro.OnProgress = [&done, watch](const runner::Progress& p) {
        done = std::max(done, p.Done);
        watch(p);
    };
    const Status run = runner::New(sink, std::move(ro)).Run(*plan);
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    Json record;
    record["window"] = o.title;
    record["layout"] = layoutText;
    record["keystrokes"] = done;
    record["plannedKeystrokes"] = keys::Keystrokes(*plan);
    record["seconds"] = seconds;
    record["completed"] = bool(run);
    env.Typing = std::move(record);
    if (!run) env.addError(run.error().message());
    for (const payload::File& f : res.Files)
        env.Messages.push_back(fmt::format("typed into vim and saved as {} ({} characters, md5 {})",
                                           f.Name, f.Bytes, f.MD5));
    env.Messages.push_back("the restored file must have md5 " + res.RemoteMD5);
    if (!o.json) {
        if (run)
            io.out << fmt::format(
                "typed {} keystrokes in {:.1f}s; the restored file must have md5 "
                "{}\n",
                done, seconds, res.RemoteMD5);
        else
            io.out << fmt::format("stopped     : {}\n", run.error().message());
    }
    return ok(run ? ExitOK : ExitFindings);
}

}  // namespace kf::ferrycon
