// Player speed in the default configuration (44100 Hz, 16-bit stereo, chip-cycle time base, 2 MHz):
//  - whole-song rendering of a 60-second YM6! song without effects and one with effects running all
//    the time, as seconds of sound per second of CPU ("x_realtime");
//  - the bare chip renderer on the first song's registers, frame by frame without the engine: the
//    figure the engine's plain path is measured against;
//  - one refill (one FillBlock of 32640 values), also as a fraction of the block's playing time.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/Chip.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"

namespace {

constexpr int kFrames = 3000;  // 60 seconds at 50 Hz
constexpr double kBlockSeconds = 16320.0 / 44100.0;

using Frame = std::array<std::uint8_t, 16>;

// Three voices on changing tones, noise on B, the envelope on C restarted every 25 frames.
Frame MusicFrame(int f) {
    static const std::uint16_t kTones[8] = {284, 253, 225, 213, 190, 169, 150, 142};
    Frame r{};
    const std::uint16_t a = kTones[f / 10 % 8];
    const std::uint16_t b = static_cast<std::uint16_t>(kTones[(f / 5 + 3) % 8] * 2);
    const std::uint16_t c = kTones[(f / 20 + 5) % 8];
    r[0] = static_cast<std::uint8_t>(a);
    r[1] = static_cast<std::uint8_t>(a >> 8);
    r[2] = static_cast<std::uint8_t>(b);
    r[3] = static_cast<std::uint8_t>(b >> 8);
    r[4] = static_cast<std::uint8_t>(c);
    r[5] = static_cast<std::uint8_t>(c >> 8);
    r[6] = 8;
    r[7] = 0x28;
    r[8] = 15;
    r[9] = static_cast<std::uint8_t>(12 - f % 4);
    r[10] = 16;
    r[11] = 71;
    r[13] = f % 25 == 0 ? 14 : 0xFF;
    return r;
}

// The same music with a SID voice on A (about 6 kHz) and a digidrum on B (about 8 kHz) in every
// frame; the drum restarts each frame, so both timers cut every frame into some 300 slices.
Frame EffectFrame(int f) {
    Frame r = MusicFrame(f);
    r[1] = static_cast<std::uint8_t>(r[1] | 0x10);         // first effect: SidVoice on A
    r[3] = static_cast<std::uint8_t>(r[3] | 0x20 | 0x40);  // second effect: DigiDrum on B
    r[6] = static_cast<std::uint8_t>(r[6] | 1 << 5);       // predivisor 4
    r[8] = static_cast<std::uint8_t>(1 << 5 | 13);         // second predivisor 4; SID level 13
    r[9] = 0;                                              // drum 0
    r[14] = 100;                                           // 40 ticks
    r[15] = 78;                                            // 31.2 ticks
    return r;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

std::vector<std::uint8_t> MakeSong(bool effects) {
    std::vector<std::uint8_t> out = {'Y', 'M', '6', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    Put32(out, kFrames);
    Put32(out, 1);  // interleaved
    out.push_back(0);
    out.push_back(effects ? 1 : 0);  // digidrums
    Put32(out, 2000000);
    out.push_back(0);
    out.push_back(50);
    Put32(out, 0);
    out.push_back(0);
    out.push_back(0);
    if (effects) {
        Put32(out, 2000);
        for (int i = 0; i < 2000; ++i) {
            out.push_back(static_cast<std::uint8_t>(128 + (i * 37 % 200) - 100));
        }
    }
    for (const char* text : {"Bench", "Player", ""}) {
        out.insert(out.end(), text, text + std::string(text).size());
        out.push_back(0);
    }
    for (int reg = 0; reg < 16; ++reg) {
        for (int f = 0; f < kFrames; ++f) {
            out.push_back((effects ? EffectFrame(f) : MusicFrame(f))[reg]);
        }
    }
    return out;
}

EngineHandle LoadedEngine(bool effects) {
    EngineHandle engine = MakeEngine();
    std::string why;
    if (!engine->LoadSongBytes(MakeSong(effects), "bench.ym", why) || !engine->Loaded) {
        return nullptr;
    }
    return engine;
}

void WholeSong(benchmark::State& state, bool effects) {
    const EngineHandle engine = LoadedEngine(effects);
    if (engine == nullptr) {
        state.SkipWithError("song not loaded");
        return;
    }
    for (auto _ : state) {
        engine->Rewind();
        do {
            engine->Chip.BlockBuffer = engine->Buffer1;
            engine->FillBlock(*engine);
            benchmark::DoNotOptimize(engine->Buffer1);
        } while (engine->Chip.BlockFill != 0);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / 50.0, benchmark::Counter::kIsRate);
}

void BM_WholeSongPlain(benchmark::State& state) {
    WholeSong(state, false);
}
void BM_WholeSongEffects(benchmark::State& state) {
    WholeSong(state, true);
}

// The chip renderer alone on the plain song's registers: frames written straight into the chip
// registers, 5000 ticks each, blocks handed on when full.
void BM_ChipRendererSameSong(benchmark::State& state) {
    const EngineHandle engine = LoadedEngine(false);  // default tables, 2 MHz, renderer
    if (engine == nullptr) {
        state.SkipWithError("song not loaded");
        return;
    }
    std::vector<Frame> frames;
    for (int f = 0; f < kFrames; ++f) {
        frames.push_back(MusicFrame(f));
    }
    for (auto _ : state) {
        engine->Rewind();
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->Chip.BlockFill = 0;
        for (const Frame& r : frames) {
            for (int reg : {0, 1, 2, 3, 4, 5, 6, 11, 12}) {
                engine->Chip.ChipRegisters[reg] = r[reg];
            }
            engine->Chip.WriteMixer(r[7]);
            engine->Chip.WriteVolumeA(r[8]);
            engine->Chip.WriteVolumeB(r[9]);
            engine->Chip.WriteVolumeC(r[10]);
            if (r[13] != 0xFF) {
                engine->Chip.WriteEnvelopeShape(r[13]);
            }
            engine->Chip.FrameTicks = (engine->Chip.FrameTicks & 0xFFFFFFFFULL) | (std::uint64_t{5000} << 32);
            engine->Chip.Render();
            while (engine->Chip.BlockFill >= engine->Chip.BlockCapacity) {
                benchmark::DoNotOptimize(engine->Buffer1);
                engine->Chip.BlockFill = 0;
                if (engine->Chip.FramePending == 0) {
                    break;
                }
                engine->Chip.FramePending = 0;
                engine->Chip.Render();
            }
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / 50.0, benchmark::Counter::kIsRate);
}

// One refill as the notification does it: one FillBlock into a returned buffer, mid-song.
void Refill(benchmark::State& state, bool effects) {
    const EngineHandle engine = LoadedEngine(effects);
    if (engine == nullptr) {
        state.SkipWithError("song not loaded");
        return;
    }
    engine->SetLoop(true);
    engine->Rewind();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
        benchmark::DoNotOptimize(engine->Buffer1);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Time of one refill over the playing time of the other buffer (0.37 s).
    state.counters["block_fraction"] = benchmark::Counter(seconds / kBlockSeconds, benchmark::Counter::kAvgIterations);
}

void BM_RefillPlain(benchmark::State& state) {
    Refill(state, false);
}
void BM_RefillEffects(benchmark::State& state) {
    Refill(state, true);
}

}  // namespace

BENCHMARK(BM_WholeSongPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSongEffects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipRendererSameSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillEffects)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
