// The built-in song rendered whole per iteration, 44100 Hz 16-bit stereo: the engine's exact output
// beside the band-limited one (the chip at one tick per sample through the band-limiter), with and
// without the high-pass and ramps; and the same through the library front in 16384-frame pulls, as
// `ymtool render` renders (Front*). x_realtime: seconds of sound per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip/Chip.h"
#include "output/OutputStage.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "ymplay/Player.hpp"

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

const std::vector<std::uint8_t>& BuiltInSong() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(std::string(BW_SOURCE_DIR) + "/resources/music.lzh", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

// The song through ymplay::Player with the sound settings of `ymtool render` (--band-limit,
// --profile clean), from a fresh player each iteration as each render makes one.
void FrontSong(benchmark::State& state, Mode mode) {
    ymplay::SoundSettings sound;
    sound.BandLimit = mode == Mode::BandLimited || mode == Mode::Clean;
    sound.DcFree = mode == Mode::Clean;
    constexpr std::size_t kChunkFrames = 16384;
    std::vector<std::int16_t> chunk(2 * kChunkFrames);
    std::uint64_t frames = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        ymplay::Player player;
        player.SetSound(sound);
        if (!player.Open(BuiltInSong().data(), BuiltInSong().size(), "music.lzh")) {
            state.SkipWithError("built-in song not opened");
            return;
        }
        frames = 0;
        while (const std::size_t got = player.Render(chunk.data(), kChunkFrames)) {
            frames += got;
        }
        benchmark::DoNotOptimize(chunk.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_out"] = static_cast<double>(frames);
}

}  // namespace

BENCHMARK_CAPTURE(WholeSong, Exact44100, Mode::Exact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeSong, TickRateRenderOnly, Mode::TicksOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeSong, BandLimited44100, Mode::BandLimited)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeSong, CleanProfile44100, Mode::Clean)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(FrontSong, Exact44100, Mode::Exact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontSong, BandLimited44100, Mode::BandLimited)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrontSong, CleanProfile44100, Mode::Clean)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
