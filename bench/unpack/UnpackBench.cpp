// Decoding speed on about 1 MiB of song-like data (YM register dumps, stored register by register), and
// packing speed and size at every level on that, on 2 MiB of two letters in random order, on 10 MiB of
// mixed text, song frames and random bytes, and on 1 MiB of long runs (PackInputs.h).
// `unpack_bench --write-archive FILE` writes the song's archive for compare_lhasa.sh instead, and
// `unpack_bench --write-input song|ab|mixed|runs FILE` an input for compare_jlha.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/unpack/PackInputs.h"
#include "platform/Resources.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaPacker.h"

namespace {

const std::vector<std::uint8_t>& Song() {
    static const std::vector<std::uint8_t> song = pack_inputs::Song();
    return song;
}

const std::vector<std::uint8_t>& Archive() {
    static const std::vector<std::uint8_t> archive = PackLh5Archive(Song(), "song.ym");
    return archive;
}

void DecodeArchiveFile(benchmark::State& state) {
    Archive();  // packed before timing starts
    CYmDecruncher decruncher;
    std::string why;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        if (!decruncher.UnpackFirstFile(Archive(), why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(decruncher.OutputBuffer.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Song().size()));
    state.counters["packed_bytes"] = static_cast<double>(Archive().size());
}
BENCHMARK(DecodeArchiveFile)->Unit(benchmark::kMillisecond);

void DecodeResource(benchmark::State& state) {
    Archive();
    platform::RegisterResource("YM", "BENCH", Archive());
    CYmDecruncher decruncher;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        if (!decruncher.UnpackResource("BENCH.YM")) {
            state.SkipWithError("unpack failed");
            break;
        }
        benchmark::DoNotOptimize(decruncher.OutputBuffer.get());
    }
    platform::UnregisterResource("YM", "BENCH");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Song().size()));
}
BENCHMARK(DecodeResource)->Unit(benchmark::kMillisecond);

const std::vector<std::uint8_t>& RandomAb() {
    static const std::vector<std::uint8_t> data = pack_inputs::RandomAb();
    return data;
}

const std::vector<std::uint8_t>& LongRuns() {
    static const std::vector<std::uint8_t> data = pack_inputs::LongRuns();
    return data;
}

const std::vector<std::uint8_t>& Mixed() {
    static const std::vector<std::uint8_t> data = pack_inputs::Mixed();
    return data;
}

// One benchmark per input and level (the argument): time, and the archive's size as a counter.
void Pack(benchmark::State& state, const std::vector<std::uint8_t>& data) {
    const int level = static_cast<int>(state.range(0));
    std::size_t packed = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        const std::vector<std::uint8_t> archive = PackLh5Archive(data, "data.bin", kDefaultDosTime, level);
        packed = archive.size();
        benchmark::DoNotOptimize(archive.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["packed_bytes"] = static_cast<double>(packed);
}

void PackSong(benchmark::State& state) {
    Pack(state, Song());
}
BENCHMARK(PackSong)->Unit(benchmark::kMillisecond)->DenseRange(kMinPackLevel, kMaxPackLevel);

void PackRandomAb(benchmark::State& state) {
    Pack(state, RandomAb());
}
BENCHMARK(PackRandomAb)->Unit(benchmark::kMillisecond)->DenseRange(kMinPackLevel, kMaxPackLevel)->Iterations(1);

void PackMixed(benchmark::State& state) {
    Pack(state, Mixed());
}
BENCHMARK(PackMixed)->Unit(benchmark::kMillisecond)->DenseRange(kMinPackLevel, kMaxPackLevel)->Iterations(1);

void PackLongRuns(benchmark::State& state) {
    Pack(state, LongRuns());
}
BENCHMARK(PackLongRuns)->Unit(benchmark::kMillisecond)->DenseRange(kMinPackLevel, kMaxPackLevel);

}  // namespace

namespace {

bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-archive") == 0) {
        return WriteFile(argv[2], Archive()) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--write-input") == 0) {
        const std::string_view name = argv[2];
        const std::vector<std::uint8_t>* input = name == "song"    ? &Song()
                                                 : name == "ab"    ? &RandomAb()
                                                 : name == "mixed" ? &Mixed()
                                                 : name == "runs"  ? &LongRuns()
                                                                   : nullptr;
        if (input == nullptr) {
            std::fprintf(stderr, "unpack_bench: --write-input takes song, ab, mixed or runs\n");
            return 2;
        }
        return WriteFile(argv[3], *input) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
