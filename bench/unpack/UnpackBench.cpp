// Decoding and packing speed on about 1 MiB of song-like data (YM register dumps, stored register by
// register); packing also on 2 MiB of two letters in random order and on 1 MiB of long runs, the
// match finder's hard cases. `unpack_bench --write-archive FILE` writes the archive for
// compare_lhasa.sh instead.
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

// 2 MiB of random 'a' and 'b' bytes: short matches at every position and long hash chains, the
// packer's worst case short of long runs.
const std::vector<std::uint8_t>& RandomAb() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(std::size_t{2} << 20);
        std::uint32_t seed = 777;
        for (std::uint8_t& b : bytes) {
            seed = seed * 1664525u + 1013904223u;
            b = (seed >> 31) != 0 ? 'a' : 'b';
        }
        return bytes;
    }();
    return data;
}

// 1 MiB of one byte with a different byte every 64 KiB: runs of repeats as long as the window.
const std::vector<std::uint8_t>& LongRuns() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(std::size_t{1} << 20, 0);
        for (std::size_t i = 0; i < bytes.size(); i += 65536) {
            bytes[i] = 1;
        }
        return bytes;
    }();
    return data;
}

void Pack(benchmark::State& state, const std::vector<std::uint8_t>& data) {
    std::size_t packed = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        const std::vector<std::uint8_t> archive = PackLh5Archive(data, "data.bin");
        packed = archive.size();
        benchmark::DoNotOptimize(archive.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["packed_bytes"] = static_cast<double>(packed);
}

void PackSong(benchmark::State& state) {
    Pack(state, Song());
}
BENCHMARK(PackSong)->Unit(benchmark::kMillisecond);

void PackRandomAb(benchmark::State& state) {
    Pack(state, RandomAb());
}
BENCHMARK(PackRandomAb)->Unit(benchmark::kMillisecond)->Iterations(1);

void PackLongRuns(benchmark::State& state) {
    Pack(state, LongRuns());
}
BENCHMARK(PackLongRuns)->Unit(benchmark::kMillisecond);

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
