// Prepare on whole files held in memory: text, random and compressible bytes.
// `prepare_bench --write-samples DIR` writes the same inputs as files, for
// bench/prepare_vs_pipeline.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "payload/payload.h"

namespace {

constexpr size_t kMB = 1 << 20;

// Returns exactly n bytes ending in a line feed: the loop overshoots, then the text is cut to n -
// 1 and the line feed added. n must be at least 1, or n - 1 wraps around. The fixed start value
// makes the text repeatable.
std::string textSample(size_t n) {
    std::string s;
    uint32_t x = 7;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "line " + std::to_string(x % 100000) + "\tof some ordinary text ~ with words\n";
    }
    s.resize(n - 1);
    return s + "\n";
}

std::string randomSample(size_t n) {
    std::string s(n, '\0');
    // The xorshift state must start nonzero, as zero would only ever produce zeros.
    uint64_t x = 88172645463325252ull;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x >> 56);
    }
    return s;
}

// Records of a binary format: mostly zeros and small counters.
std::string binarySample(size_t n) {
    std::string s(n, '\0');
    // Each 16-byte record has its index in bytes 0 to 3 and the index modulo 7 in byte 8, so
    // record 9 holds 9 and 2. A tail shorter than 16 bytes stays zero.
    for (size_t i = 0; i + 16 <= n; i += 16) {
        const uint32_t rec = uint32_t(i / 16);
        std::memcpy(&s[i], &rec, sizeof rec);
        s[i + 8] = char(rec % 7);
    }
    return s;
}

std::string sample(int kind, size_t n) {
    switch (kind) {
        case 0:
            return textSample(n);
        case 1:
            return randomSample(n);
        default:
            return binarySample(n);
    }
}

// Indexed by kind, so the order must match the cases in sample.
const char* const kKinds[] = {"text", "random", "binary"};

void BM_Prepare(benchmark::State& state) {
    // Made before the loop, so generating the input is not timed.
    const std::string content = sample(int(state.range(0)), size_t(state.range(1)) * kMB);
    kf::payload::Options o;
    o.RemoteName = "tmp_kf_bench.sh";
    o.OutputName = "bench.bin";
    o.SelfExtract = true;
    for (auto _ : state) {
        auto r = kf::payload::Prepare(content, o);
        benchmark::DoNotOptimize(r);
    }
    // Throughput is counted in input bytes, not in the size of the prepared result.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
    state.SetLabel(kKinds[state.range(0)]);
}
// The product gives six runs, each kind at 1 and at 10 MB.
BENCHMARK(BM_Prepare)
    ->ArgNames({"kind", "MB"})
    ->ArgsProduct({{0, 1, 2}, {1, 10}})
    ->Unit(benchmark::kMillisecond);

// Writes six files with names such as random_10MB and stops at the first failure. The folder must
// exist, because ofstream does not create it.
int writeSamples(const std::string& dir) {
    for (int kind = 0; kind < 3; ++kind) {
        for (size_t mb : {1, 10}) {
            const std::string path = dir + "/" + kKinds[kind] + "_" + std::to_string(mb) + "MB";
            std::ofstream f(path, std::ios::binary);
            const std::string data = sample(kind, mb * kMB);
            f.write(data.data(), std::streamsize(data.size()));
            // A failed open also leaves the stream in a failed state, so this one test covers both
            // opening and writing.
            if (!f) {
                std::cerr << "cannot write " << path << "\n";
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before Initialize, because the benchmark library would report this option as
    // unrecognized.
    if (argc == 3 && std::strcmp(argv[1], "--write-samples") == 0) return writeSamples(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
