// Renderer speed: seconds of sound rendered per second of CPU ("x_realtime"), for each of the eight
// renderers, with a song-like register mix at a 2 MHz clock and 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chip/Chip.h"

namespace {

using namespace chip;

constexpr std::uint32_t kBlockBytes = 65280;
constexpr int kFramesPerSecond = 50;

std::vector<std::uint8_t> gBlock(kBlockBytes);

// Three tones at musical periods (A4, E4, D5 at 2 MHz), noise on voice B, the envelope on voice C.
void SetUpChip(Chip& c, bool cycleMode, std::int32_t channels, std::uint8_t bits) {
    LevelTableSettings settings;
    settings.Channels = channels;
    settings.SampleBits = bits;
    c.FillLevelTables(settings);
    c.SampleStep = 371519;
    c.BlockCapacity = bits == 8 ? kBlockBytes : kBlockBytes / 2;
    c.ChipRenderProc = Chip::ChooseRenderer(cycleMode, channels, bits);

    for (int r = 0; r <= 12; ++r) {
        c.ChipRegisters[r] = 0;
    }
    c.WriteEnvelopeShape(0);
    c.FramePending = 0;
    c.FrameTicks = 0;
    c.FrameTicksDone = 0;
    c.BlockBuffer = gBlock.data();
    c.BlockFill = 0;
    c.EnvelopeCounter = 0;
    c.ToneCounterA = c.ToneCounterB = c.ToneCounterC = c.NoiseCounter = 0;
    c.ToneOutputA = c.ToneOutputB = c.ToneOutputC = 0;
    c.NoiseOutput = 0;
    c.MixSumLeft = c.MixSumRight = 0;
    c.TicksInSample = 0;
    c.SampleWindow = c.SampleStep;

    const std::uint16_t tones[3] = {284, 379, 213};
    for (int v = 0; v < 3; ++v) {
        c.ChipRegisters[2 * v] = static_cast<std::uint8_t>(tones[v]);
        c.ChipRegisters[2 * v + 1] = static_cast<std::uint8_t>(tones[v] >> 8);
    }
    c.ChipRegisters[6] = 8;
    c.WriteMixer(0x28);  // tones on all three, noise on B only
    c.WriteVolumeA(15);
    c.WriteVolumeB(12);
    c.WriteVolumeC(16);
    c.ChipRegisters[11] = 71;  // about 110 envelope steps per 50 Hz frame
    c.ChipRegisters[12] = 0;
    c.WriteEnvelopeShape(14);
}

// One iteration renders one second of sound: 50 frames, blocks handed on when full.
void RenderOneSecond(benchmark::State& state, bool cycleMode, std::int32_t channels, std::uint8_t bits) {
    Chip c;
    SetUpChip(c, cycleMode, channels, bits);
    const std::uint32_t frameBudget = cycleMode ? 5000 : 882;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        for (int f = 0; f < kFramesPerSecond; ++f) {
            c.FrameTicks = (c.FrameTicks & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(frameBudget) << 32);
            c.Render();
            while (c.BlockFill >= c.BlockCapacity) {
                benchmark::DoNotOptimize(gBlock.data());
                c.BlockFill = 0;
                if (c.FramePending == 0) {
                    break;
                }
                c.FramePending = 0;
                c.Render();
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
