// SPDX-License-Identifier: Apache-2.0
// svf2qxb's speed in MB of SVF per second: a bitstream-sized scan, many small ones, and
// scans that declare billions of bits of one level.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "svf/svf2qxb.h"

namespace {

// An SVF as vendor tools write one: one long SDR of `bits` (runs of ones and random data,
// 80 digits a line) and `small` short verified scans with RUNTESTs between them.
std::string make_svf(std::size_t bits, int small)
{
    std::mt19937 rng(7);
    std::string svf = "ENDDR IDLE;\nENDIR IRPAUSE;\nSIR 8 TDI (10);\nSDR " + std::to_string(bits) + " TDI (";
    const char *digits = "0123456789ABCDEF";
    for (std::size_t d = 0; d < bits / 4; ++d) {
        svf.push_back((d / 64) % 2 == 0 ? 'F' : digits[rng() % 16]);
        if (d % 80 == 79)
            svf.push_back('\n');
    }
    svf += ");\n";
    char line[128];
    for (int i = 0; i < small; ++i) {
        std::snprintf(line, sizeof line, "SDR 32 TDI (%08X) TDO (%08X) MASK (FFFFFFFF);\nRUNTEST 10 TCK;\n",
                      static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
        svf += line;
    }
    return svf;
}

void compile_bench(benchmark::State &state, std::size_t bits, int small, bool text)
{
    const std::string svf = make_svf(bits, small);
    qxb::svf::Options options;
    options.text = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qxb::svf::compile_string(svf, options));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(svf.size()));
}

void BM_SvfBitstream(benchmark::State &state)
{
    compile_bench(state, 8'000'000, 0, false);
}
void BM_SvfSmallScans(benchmark::State &state)
{
    compile_bench(state, 0, 20000, false);
}
void BM_SvfBitstreamText(benchmark::State &state)
{
    compile_bench(state, 8'000'000, 0, true);
}
// A few bytes each, but each is 65,540 pieces: the cost should follow the statements.
void BM_SvfLongConstantScans(benchmark::State &state)
{
    std::string svf;
    for (int i = 0; i < 100; ++i)
        svf += i % 2 == 0 ? "SDR 4294967295 TDI (0);\n" : "SDR 4294967295 TDI (1) TDO (0) MASK (1);\n";
    qxb::svf::Options options;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qxb::svf::compile_string(svf, options));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(svf.size()));
}

BENCHMARK(BM_SvfBitstream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvfSmallScans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvfBitstreamText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvfLongConstantScans)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
