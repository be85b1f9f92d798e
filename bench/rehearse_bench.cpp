// Real-time figures of the runner against the simulated terminal: how close a
// rehearsal's duration comes to the plan's estimate, and how quickly a run
// returns once the stop condition holds.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "job/job.h"
#include "rehearse/sim.h"
#include "runner/runner.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::string smallText() {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "line " + std::to_string(i) + " of a small file\n";
    return s;  // 8 lines, 184 bytes
}

struct Plan {
    kf::payload::Result payload;
    std::vector<kf::keys::Item> items;
};

Plan planFor(const std::string& content, kf::Duration ready) {
    Plan p;
    kf::payload::Options o;
    o.RemoteName = "bench.txt";
    p.payload = kf::payload::Prepare(content, o).value();
    kf::job::Request req;
    req.Ready = ready;
    req.Payload = &p.payload;
    req.SendCtrlC = req.VimPaste = true;
    p.items = kf::job::Build(req).value();
    return p;
}

double seconds(kf::Duration d) {
    return std::chrono::duration<double>(d).count();
}

// The whole plan of a small file on the real clock; the counters give the
// estimate, the measured duration and the deviation in percent.
void BM_RealTimeRehearsal(benchmark::State& state) {
    const std::string content = smallText();
    double worst = 0;
    for (auto _ : state) {
        Plan p = planFor(content, 3s);
        auto sim = kf::rehearse::New("");
        auto runner = kf::runner::New(*sim, {});
        const auto start = Steady::now();
        auto st = runner.Run(p.items);
        const double took = seconds(Steady::now() - start);
        if (!st || sim->File("bench.txt") != p.payload.Files[0].Text) state.SkipWithError("failed");
        state.SetIterationTime(took);
        const double estimate = seconds(kf::keys::Duration(p.items));
        const double deviation = (took - estimate) / estimate * 100;
        if (std::abs(deviation) > std::abs(worst)) worst = deviation;
        state.counters["estimate_s"] = estimate;
        state.counters["measured_s"] = took;
    }
    state.counters["worst_deviation_pct"] = worst;
}
BENCHMARK(BM_RealTimeRehearsal)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// Counts key presses itself, to know the moment the stop condition of the
// simulated terminal (StopAfter) began to hold.
struct Watch final : kf::runner::Sink {
    explicit Watch(kf::rehearse::Sim& s, int64_t stopAfter) : sim(s), stopAfter(stopAfter) {}
    kf::rehearse::Sim& sim;
    int64_t stopAfter;
    int64_t presses = 0;
    Steady::time_point stopFrom{};
    std::atomic<bool> stopRequested{false};

    bool CapsLockOn() override { return sim.CapsLockOn(); }
    kf::runner::Window Foreground() override { return sim.Foreground(); }
    kf::Status Key(const kf::keys::Key& k, bool down) override {
        auto st = sim.Key(k, down);
        if (down && k.VK != 16 && k.VK != 17 && k.VK != 18 && ++presses == stopAfter)
            stopFrom = Steady::now();
        return st;
    }
    kf::Status MouseClick(int x, int y) override { return sim.MouseClick(x, y); }
    kf::Status SetForeground(kf::runner::Handle h) override { return sim.SetForeground(h); }
    bool StopKeyDown() override { return stopRequested || sim.StopKeyDown(); }
};

// StopAfter while the vim command is typed (outside vim, so no cleanup):
// the time from the stop condition to the return of Run.
void BM_StopLatencyStopAfter(benchmark::State& state) {
    const Plan p = planFor(smallText(), 0s);
    double worst = 0;
    for (auto _ : state) {
        auto sim = kf::rehearse::New("");
        sim->StopAfter = 3;  // the Ctrl+C counts one, then "vi"
        Watch watch(*sim, 3);
        auto st = kf::runner::New(watch, {}).Run(p.items);
        const double ms = seconds(Steady::now() - watch.stopFrom) * 1000;
        if (st) state.SkipWithError("not stopped");
        state.SetIterationTime(ms / 1000);
        worst = std::max(worst, ms);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_StopLatencyStopAfter)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A stop requested by another thread during the countdown, at an arbitrary
// moment of a long wait: the time until Run returns.
void BM_StopLatencyDuringWait(benchmark::State& state) {
    const Plan p = planFor(smallText(), 10s);
    double worst = 0;
    int i = 0;
    for (auto _ : state) {
        auto sim = kf::rehearse::New("");
        Watch watch(*sim, 0);
        Steady::time_point requested{};
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms + std::chrono::milliseconds(i++ * 7 % 50));
            requested = Steady::now();
            watch.stopRequested = true;
        });
        auto st = kf::runner::New(watch, {}).Run(p.items);
        const auto returned = Steady::now();
        stopper.join();
        const double ms = seconds(returned - requested) * 1000;
        if (st) state.SkipWithError("not stopped");
        state.SetIterationTime(ms / 1000);
        worst = std::max(worst, ms);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_StopLatencyDuringWait)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// StopAfter inside vim: the run returns after the clean exit, whose own
// planned waits (200 ms settle, 150 ms before Esc, 150 ms before Enter) are
// subtracted here.
void BM_StopLatencyInsideVim(benchmark::State& state) {
    const Plan p = planFor(smallText(), 0s);
    double worst = 0;
    for (auto _ : state) {
        auto sim = kf::rehearse::New("");
        sim->StopAfter = 60;
        Watch watch(*sim, 60);
        auto st = kf::runner::New(watch, {}).Run(p.items);
        const double ms = seconds(Steady::now() - watch.stopFrom) * 1000 - 500;
        if (st) state.SkipWithError("not stopped");
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
        worst = std::max(worst, ms);
    }
    state.counters["worst_ms_beyond_cleanup"] = worst;
}
BENCHMARK(BM_StopLatencyInsideVim)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
