// Real songs through the engine, for every renderer: the built-in song and the three bench scores
// (bench/songs/), each rendered whole (no loop) per iteration. Counter:
//   x_realtime      seconds of sound per second of CPU
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tools/compose/Composer.h"

namespace {

// Benchmarks are registered at run time, one for each pairing of a song with an output format: 4
// songs by 8 formats give 32, with names such as BM_Song/buzzsid/CycleMono8. Each run builds its
// own engine, loads the song, sets the format and then times only the rendering. A load failure
// travels back as text in `why` and skips that benchmark alone, so the others still run.
struct SongSource {
    const char* Name;
    const char* Score;  // bench/songs/<Score>, or nullptr for the built-in song
};
const SongSource kSongs[] = {
    {"builtin", nullptr},
    {"noisedrums", "noisedrums.score"},
    {"buzzsid", "buzzsid.score"},
    {"effects", "effects.score"},
};

struct OutputFormat {
    const char* Name;
    bool Cycle;
    std::int32_t Channels;
    std::uint8_t Bits;
};
const OutputFormat kFormats[] = {
    {"CycleStereo16", true, 2, 16}, {"CycleStereo8", true, 2, 8},     {"CycleMono16", true, 1, 16},
    {"CycleMono8", true, 1, 8},     {"SampleStereo16", false, 2, 16}, {"SampleStereo8", false, 2, 8},
    {"SampleMono16", false, 1, 16}, {"SampleMono8", false, 1, 8},
};

// The song's bytes: the score composed in-process. Empty with a message on failure.
std::vector<std::uint8_t> ComposeScore(const char* score, std::string& why) {
    const std::string path = std::string(BW_SOURCE_DIR) + "/bench/songs/" + score;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = path + ": cannot read";
        return {};
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    compose::ComposedSong song;
    std::vector<std::uint8_t> file;
    std::string error;
    if (!compose::ComposeSong(text, song, file, error)) {
        why = path + ": " + error;
        return {};
    }
    return file;
}

EngineHandle LoadedEngine(const SongSource& source, std::string& why) {
    EngineHandle engine = MakeEngine();
    bool ok = false;
    if (source.Score == nullptr) {
        ok = engine->LoadSong("MUSIC.YM");
        if (!ok) {
            why = "built-in song not loaded";
        }
    } else {
        const std::vector<std::uint8_t> bytes = ComposeScore(source.Score, why);
        // An empty result stops here, so the reason ComposeScore gave is kept.
        ok = !bytes.empty() && engine->LoadSongBytes(bytes, source.Score, why);
    }
    // Loaded is tested besides the call's result; when neither left a reason, a general one is
    // filled in below.
    if (!ok || !engine->Loaded) {
        if (why.empty()) {
            why = "song not playable";
        }
        return nullptr;
    }
    return engine;
}

// Rewinding first lets one engine serve every iteration. Each pass fills the same buffer over the
// last one, until a block comes back empty or the engine reports the end.
void RenderWhole(CYmEngine& engine) {
    engine.Rewind();
    do {
        engine.Chip.BlockBuffer = engine.Buffer1;
        engine.FillBlock(engine);
        benchmark::DoNotOptimize(engine.Buffer1);
    } while (engine.Chip.BlockFill != 0 && !engine.Finished.load());
}

void WholeSong(benchmark::State& state, const SongSource& source, const OutputFormat& format) {
    std::string why;
    const EngineHandle engine = LoadedEngine(source, why);
    if (engine == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The argument order differs from the field order: Cycle comes last here but before Channels
    // in the table.
    engine->SetOutputFormat(format.Channels, format.Bits, format.Cycle);
    // FrameRate counts thousandths of a frame per second: 3000 frames at 50000 make 60 seconds.
    const double seconds = engine->FramesToPlay * 1000.0 / engine->FrameRate;

    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        RenderWhole(*engine);
    }
    // kIsRate divides by the elapsed time, so 10 iterations of a 60-second song in 2 seconds give
    // 300.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    for (const SongSource& song : kSongs) {
        for (const OutputFormat& format : kFormats) {
            const std::string name = std::string("BM_Song/") + song.Name + "/" + format.Name;
            // The captured references stay valid until the run because both tables have static
            // storage.
            benchmark::RegisterBenchmark(name.c_str(), [&song, &format](benchmark::State& state) {
                WholeSong(state, song, format);
            })->Unit(benchmark::kMillisecond);
        }
    }
    // Initialize takes the flags it knows out of argv, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
