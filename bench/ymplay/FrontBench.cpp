// The library front's cost: the built-in song rendered whole through ymplay::Player (in pulls of
// 16320 (a whole block), 4096 and 512 sample frames) side by side with the engine's own FillBlock loop into its block,
// as seconds of sound per second of CPU ("x_realtime"); the song's length computed without
// rendering it; and seeks to the end, cold (a fresh player) and warm (snapshots already taken).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "ymplay/Player.hpp"

namespace {

const std::vector<std::uint8_t>& BuiltInSong() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(std::string(BW_SOURCE_DIR) + "/resources/music.lzh", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void Report(benchmark::State& state, std::uint64_t frames) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void EngineFillBlock(benchmark::State& state) {
    EngineHandle engine(CYmEngine::CreateUnlisted());
    std::string why;
    engine->LoadSongBytes(BuiltInSong(), "music.lzh", why);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        engine->Rewind();
        frames = 0;
        for (;;) {
            engine->Chip.BlockBuffer = engine->Buffer1;
            engine->FillBlock(*engine);
            if (engine->Chip.BlockFill == 0) {
                break;
            }
            frames += engine->Chip.BlockFill / 2;
        }
        benchmark::DoNotOptimize(engine->Buffer1[0]);
    }
    Report(state, frames);
}
BENCHMARK(EngineFillBlock)->Unit(benchmark::kMillisecond);

void PlayerRender(benchmark::State& state) {
    ymplay::Player player;
    player.Open(BuiltInSong().data(), BuiltInSong().size());
    std::vector<std::int16_t> buffer(2 * static_cast<std::size_t>(state.range(0)));
    std::uint64_t frames = 0;
    for (auto _ : state) {
        player.Seek(0);
        frames = 0;
        while (const std::size_t got = player.Render(buffer.data(), static_cast<std::size_t>(state.range(0)))) {
            frames += got;
        }
        benchmark::DoNotOptimize(buffer[0]);
    }
    Report(state, frames);
}
BENCHMARK(PlayerRender)->Arg(16320)->Arg(4096)->Arg(512)->Unit(benchmark::kMillisecond);

void PlayerLength(benchmark::State& state) {
    for (auto _ : state) {
        ymplay::Player player;
        player.Open(BuiltInSong().data(), BuiltInSong().size());
        benchmark::DoNotOptimize(player.Length());
    }
}
BENCHMARK(PlayerLength)->Unit(benchmark::kMillisecond);

void SeekToEndCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ymplay::Player player;
        player.Open(BuiltInSong().data(), BuiltInSong().size());
        const std::uint64_t end = *player.Length() - 1;
        state.ResumeTiming();
        player.Seek(end);
    }
}
BENCHMARK(SeekToEndCold)->Unit(benchmark::kMillisecond);

// Back and forth between the start and the end once snapshots exist: the bounded cost.
void SeekWarm(benchmark::State& state) {
    ymplay::Player player;
    player.Open(BuiltInSong().data(), BuiltInSong().size());
    const std::uint64_t end = *player.Length() - 1;
    player.Seek(end);
    bool toEnd = false;
    for (auto _ : state) {
        player.Seek(toEnd ? end : 1000);
        toEnd = !toEnd;
    }
}
BENCHMARK(SeekWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
