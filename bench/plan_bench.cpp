// Build and Transcript for a 10 MB random file (about 180,000 payload lines):
// time, and the peak of heap memory they add, against the typed text's size.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include <benchmark/benchmark.h>

#include "job/job.h"

namespace {

// Both counters are in usable heap bytes, and they are atomic because operator new and delete may
// run on several threads at once.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

// Counts malloc_usable_size instead of n, because release gets only the pointer and must subtract
// exactly what was added. A request for zero bytes becomes one, since operator new must not return
// null.
void* allocate(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const int64_t live = gLive += int64_t(malloc_usable_size(p));
    int64_t peak = gPeak.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    // The size has to be read before free, after which the pointer may no longer be queried.
    gLive -= int64_t(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t n) {
    return allocate(n);
}
void* operator new[](size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}

namespace {

const kf::payload::Result& tenMegabytes() {
    // Built once, on the first call, and the benchmark makes that call before its timed loop. The
    // fixed seed gives the same bytes in every run.
    static const kf::payload::Result result = [] {
        std::mt19937_64 rng(42);
        std::string data(10 << 20, '\0');
        for (char& c : data) c = char(rng());
        kf::payload::Options o;
        o.RemoteName = "big.sh";
        o.OutputName = "big.bin";
        o.SelfExtract = true;
        return kf::payload::Prepare(data, o).value();
    }();
    return result;
}

void BM_BuildAndTranscript(benchmark::State& state) {
    const kf::payload::Result& p = tenMegabytes();
    kf::job::Request req;
    req.Payload = &p;
    req.SendCtrlC = true;
    req.VimPaste = true;
    const bool full = state.range(0) != 0;
    int64_t extra = 0;
    size_t steps = 0;
    for (auto _ : state) {
        const int64_t before = gLive.load();
        // Lowering the peak to the current level leaves the payload and other older allocations
        // out: with 40 MB live before and a peak of 55 MB, extra is 15 MB.
        gPeak = before;
        auto plan = kf::job::Build(req);
        const std::string text = kf::keys::Transcript(*plan, full);
        benchmark::DoNotOptimize(text.data());
        steps = plan->size();
        // Overwritten on each pass, so the counters report the last iteration.
        extra = gPeak.load() - before;
    }
    const double typed = double(p.TypedChars());
    state.counters["steps"] = double(steps);
    state.counters["typedMB"] = typed / 1e6;
    state.counters["peakMB"] = double(extra) / 1e6;
    state.counters["peakPerTyped"] = double(extra) / typed;
}

}  // namespace

BENCHMARK(BM_BuildAndTranscript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
