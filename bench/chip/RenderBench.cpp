// Renderer speed: seconds of sound rendered per second of CPU ("x_realtime"), for each of the eight
// renderers, with a song-like register mix at a 2 MHz clock and 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chip/CYmGlobals.h"

namespace {

using namespace chip;

constexpr std::uint32_t kBlockBytes = 65280;
constexpr int kFramesPerSecond = 50;

std::vector<std::uint8_t> gBlock(kBlockBytes);

// Three tones at musical periods (A4, E4, D5 at 2 MHz), noise on voice B, the envelope on voice C.
void SetUpChip(bool cycleMode, std::int32_t channels, std::uint8_t bits) {
    LevelTableSettings settings;
    settings.Channels = channels;
    settings.SampleBits = bits;
    FillLevelTables(settings);
    SampleStep = 371519;
    BlockCapacity = bits == 8 ? kBlockBytes : kBlockBytes / 2;
    ChipRenderProc = ChooseRenderer(cycleMode, channels, bits);

    for (int r = 0; r <= 12; ++r) {
        ChipRegisters[r] = 0;
    }
    WriteEnvelopeShape(0);
    FramePending = 0;
    FrameTicks = 0;
    FrameTicksDone = 0;
    BlockBuffer = gBlock.data();
    BlockFill = 0;
    EnvelopeCounter = 0;
    ToneCounterA = ToneCounterB = ToneCounterC = NoiseCounter = 0;
    ToneOutputA = ToneOutputB = ToneOutputC = 0;
    NoiseOutput = 0;
    MixSumLeft = MixSumRight = 0;
    TicksInSample = 0;
    SampleWindow = SampleStep;

    const std::uint16_t tones[3] = {284, 379, 213};
    for (int v = 0; v < 3; ++v) {
        ChipRegisters[2 * v] = static_cast<std::uint8_t>(tones[v]);
        ChipRegisters[2 * v + 1] = static_cast<std::uint8_t>(tones[v] >> 8);
    }
    ChipRegisters[6] = 8;
    WriteMixer(0x28);  // tones on all three, noise on B only
    WriteVolumeA(15);
    WriteVolumeB(12);
    WriteVolumeC(16);
    ChipRegisters[11] = 71;  // about 110 envelope steps per 50 Hz frame
    ChipRegisters[12] = 0;
    WriteEnvelopeShape(14);
}

// One iteration renders one second of sound: 50 frames, blocks handed on when full.
void RenderOneSecond(benchmark::State& state, bool cycleMode, std::int32_t channels, std::uint8_t bits) {
    SetUpChip(cycleMode, channels, bits);
    const std::uint32_t frameBudget = cycleMode ? 5000 : 882;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        for (int f = 0; f < kFramesPerSecond; ++f) {
            FrameTicks = (FrameTicks & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(frameBudget) << 32);
            ChipRenderProc();
            while (BlockFill >= BlockCapacity) {
                benchmark::DoNotOptimize(gBlock.data());
                BlockFill = 0;
                if (FramePending == 0) {
                    break;
                }
                FramePending = 0;
                ChipRenderProc();
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderCycleStereo16(benchmark::State& s) {
    RenderOneSecond(s, true, 2, 16);
}
void BM_RenderCycleStereo8(benchmark::State& s) {
    RenderOneSecond(s, true, 2, 8);
}
void BM_RenderCycleMono16(benchmark::State& s) {
    RenderOneSecond(s, true, 1, 16);
}
void BM_RenderCycleMono8(benchmark::State& s) {
    RenderOneSecond(s, true, 1, 8);
}
void BM_RenderSampleStereo16(benchmark::State& s) {
    RenderOneSecond(s, false, 2, 16);
}
void BM_RenderSampleStereo8(benchmark::State& s) {
    RenderOneSecond(s, false, 2, 8);
}
void BM_RenderSampleMono16(benchmark::State& s) {
    RenderOneSecond(s, false, 1, 16);
}
void BM_RenderSampleMono8(benchmark::State& s) {
    RenderOneSecond(s, false, 1, 8);
}

BENCHMARK(BM_RenderCycleStereo16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCycleStereo8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCycleMono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCycleMono8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSampleStereo16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSampleStereo8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSampleMono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSampleMono8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
