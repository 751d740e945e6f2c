// Decoding and packing speed on about 1 MiB of song-like data (YM register dumps, stored register by
// register). `unpack_bench --write-archive FILE` writes the archive for compare_lhasa.sh instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaPacker.h"

namespace {

// 65536 frames of 16 registers: a tune of 64-frame patterns with periodic variations, decaying
// volumes, a noise channel and rare envelope writes, laid out one register after another.
std::vector<std::uint8_t> SongLikeData() {
    constexpr std::size_t kFrames = 65536;
    static const std::uint16_t kScale[] = {478, 451, 426, 402, 379, 358, 338, 319, 301, 284, 268, 253};
    std::vector<std::uint8_t> frames(kFrames * 16);
    std::uint32_t seed = 12345;
    for (std::size_t f = 0; f < kFrames; ++f) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t bar = f / 64;
        const std::size_t step = (f / 8) % 8;
        std::uint8_t* r = &frames[f * 16];
        for (int voice = 0; voice < 3; ++voice) {
            const std::size_t note = (step * (voice + 2) + bar % 4 + (bar / 16) % 3) % 12;
            const int octave = voice + static_cast<int>((bar / 8) % 2);
            const auto period = static_cast<std::uint16_t>(kScale[note] >> octave);
            r[voice * 2] = static_cast<std::uint8_t>(period & 0xFF);
            r[voice * 2 + 1] = static_cast<std::uint8_t>(period >> 8);
            r[8 + voice] = static_cast<std::uint8_t>(15 - std::min<std::size_t>(15, (f % 8) * (voice + 1)));
        }
        r[6] = static_cast<std::uint8_t>((seed >> 27) & 0x1F);
        r[7] = (bar % 4 == 3) ? 0x30 : 0x38;
        if (f % 256 == 0) {
            r[10] = 0x10;
            r[11] = static_cast<std::uint8_t>(seed >> 8);
            r[12] = 0x02;
            r[13] = 0x0E;
        } else {
            r[13] = 0xFF;
        }
    }
    std::vector<std::uint8_t> song = {'Y', 'M', '6', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    song.resize(song.size() + 22);
    for (int reg = 0; reg < 16; ++reg) {
        for (std::size_t f = 0; f < kFrames; ++f) {
            song.push_back(frames[f * 16 + static_cast<std::size_t>(reg)]);
        }
    }
    return song;
}

const std::vector<std::uint8_t>& Song() {
    static const std::vector<std::uint8_t> song = SongLikeData();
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
    for (auto _ : state) {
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
    for (auto _ : state) {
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

void PackSong(benchmark::State& state) {
    Song();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PackLh5Archive(Song(), "song.ym").data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Song().size()));
}
BENCHMARK(PackSong)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-archive") == 0) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr || std::fwrite(Archive().data(), 1, Archive().size(), out) != Archive().size() ||
            std::fclose(out) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
