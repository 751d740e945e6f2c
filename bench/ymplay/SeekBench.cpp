// The cost of ymplay::Player's exact seek: from the start to the built-in song's end (a rewind and
// a render thrown away), in both time bases. Counter x_realtime: seconds of song passed per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ymplay/Player.hpp"

namespace {

void SeekToEnd(benchmark::State& state) {
    ymplay::Player player;
    ymplay::OutputFormat format;
    format.Base = state.range(0) != 0 ? ymplay::TimeBase::Cycle : ymplay::TimeBase::Sample;
    if (!player.SetOutputFormat(format) || !player.OpenFile(BW_MUSIC_LZH)) {
        state.SkipWithError(player.LastError().c_str());
        return;
    }
    const std::uint64_t end = player.Length().value_or(0);
    for (auto _ : state) {
        player.Seek(0);
        player.Seek(end);
        benchmark::DoNotOptimize(player.Position());
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(end) / format.SampleRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SeekToEnd)->ArgName("cycle")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
