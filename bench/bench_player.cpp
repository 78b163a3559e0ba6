// SPDX-License-Identifier: Apache-2.0
// Speed of the paths that run for every shifted bit, and of the file CRC.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "feed.h"
#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_ui/scanplay_ui.h"
#include "test_board.h"

namespace {

// One data-register shift of `bits` bits with expected data: seven register accesses
// per bit through the emulated controller into the simulated chain.
void BM_ReadCompareShift(benchmark::State &state)
{
    const auto bits = static_cast<unsigned short>(state.range(0));
    qxb::test::TestBoard board;
    g_usMaxSize = bits;
    scanPlayMemManager(static_cast<signed char>(TDI), bits);
    scanPlayMemManager(static_cast<signed char>(MASK), bits);
    memset(g_pucOutMaskData, 0xFF, bits / 8u + 2u);  // compare every bit, display nothing
    g_usiDataSize = bits;
    g_usDataType = DT_TDI | DT_TDO | DT_MASK;
    scanPlayStateMachine(IDLE);
    for (auto _ : state) {
        scanPlayStateMachine(DRPAUSE);
        scanPlayStateMachine(DRSHIFT);
        benchmark::DoNotOptimize(scanPlayRead(bits));
        scanPlayStateMachine(IDLE);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * bits);
}
BENCHMARK(BM_ReadCompareShift)->Arg(32)->Arg(4096);

void BM_PinWrite(benchmark::State &state)
{
    qxb::test::TestBoard board;
    unsigned char level = 0;
    for (auto _ : state) {
        writePort(g_ucPinTDI, level);
        level ^= 1;
    }
}
BENCHMARK(BM_PinWrite);

void BM_FileCrc(benchmark::State &state)
{
    const std::vector<unsigned char> data(65536, 0xA5);
    for (auto _ : state) {
        g_usCalculatedCRC = 0;
        for (unsigned char byte : data)
            scanPlayCalculateCRC32(byte);
        benchmark::DoNotOptimize(g_usCalculatedCRC);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_FileCrc);

}  // namespace

BENCHMARK_MAIN();
