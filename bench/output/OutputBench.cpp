// The built-in song rendered whole per iteration, 44100 Hz 16-bit stereo: the engine's exact output
// beside the band-limited one (the chip at one tick per sample through the band-limiter), with and
// without the high-pass and ramps. x_realtime: seconds of sound per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chip/Chip.h"
#include "output/OutputStage.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"

namespace {

enum class Mode { Exact, TicksOnly, BandLimited, Clean };

void WholeSong(benchmark::State& state, Mode mode) {
    EngineHandle engine = MakeEngine();
    if (!engine->LoadSong("MUSIC.YM") || !engine->Loaded) {
        state.SkipWithError("built-in song not loaded");
        return;
    }
    const std::uint32_t outputRate = engine->SampleRate;
    if (mode != Mode::Exact) {
        engine->SetTickRateOutput();
    }
    output::StageSettings settings;
    settings.BandLimit = mode == Mode::BandLimited || mode == Mode::Clean;
    settings.DcFree = mode == Mode::Clean;
    settings.OutputRate = outputRate;
    const double seconds = engine->FramesToPlay * 1000.0 / engine->FrameRate;
    std::vector<std::int16_t> out;
    std::uint64_t frames = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        output::OutputStage stage(settings, engine->SampleRate, 2);
        engine->Rewind();
        frames = 0;
        do {
            engine->Chip.BlockBuffer = engine->Buffer1;
            engine->FillBlock(*engine);
            if (settings.BandLimit) {
                out.clear();
                stage.Process({reinterpret_cast<const std::int16_t*>(engine->Buffer1), engine->Chip.BlockFill}, out);
                frames += out.size() / 2;
            }
            benchmark::DoNotOptimize(engine->Buffer1);
        } while (engine->Chip.BlockFill != 0 && !engine->Finished.load());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
    state.counters["frames_out"] = static_cast<double>(frames);
}

}  // namespace

BENCHMARK_CAPTURE(WholeSong, Exact44100, Mode::Exact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeSong, TickRateRenderOnly, Mode::TicksOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeSong, BandLimited44100, Mode::BandLimited)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeSong, CleanProfile44100, Mode::Clean)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
