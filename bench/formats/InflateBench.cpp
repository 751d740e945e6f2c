// Inflating speed, ours against zlib's, in MB/s of output: 4 MiB of register-dump-like frames, of
// text, and of random bytes (mostly stored blocks), packed by zlib at level 6 (the frames at 1 and 9
// as well).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "formats/Inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSize = std::size_t{4} << 20;

// Sixteen bytes a frame, registers changing at different rates as in a song.
Bytes Frames() {
    Bytes out;
    std::mt19937 random(5);
    std::array<std::uint8_t, 16> regs{};
    for (unsigned frame = 0; out.size() < kSize; ++frame) {
        for (unsigned reg = 0; reg < 14; ++reg) {
            if (random() % (reg + 2) == 0) {
                regs[reg] = static_cast<std::uint8_t>(random());
            }
        }
        regs[13] = frame % 50 == 0 ? 0x0E : 0xFF;
        out.insert(out.end(), regs.begin(), regs.end());
    }
    return out;
}

Bytes Text() {
    static const char* const words[] = {"chip ", "voice ", "noise ", "envelope ", "register ", "frame ",
                                        "the ",  "a ",     "of ",    "song ",     "player ",   "\n"};
    Bytes out;
    std::mt19937 random(6);
    while (out.size() < kSize) {
        const std::string word = words[random() % 12];
        out.insert(out.end(), word.begin(), word.end());
    }
    return out;
}

Bytes Random() {
    Bytes out(kSize);
    std::mt19937 random(7);
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

Bytes Pack(const Bytes& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

struct Stream {
    Bytes Packed;
    std::size_t Size;
};

const Stream& Input(int which) {
    static const std::array<Stream, 5> streams = [] {
        const Bytes frames = Frames();
        const Bytes text = Text();
        const Bytes random = Random();
        return std::array<Stream, 5>{Stream{Pack(frames, 6), frames.size()}, Stream{Pack(frames, 1), frames.size()},
                                     Stream{Pack(frames, 9), frames.size()}, Stream{Pack(text, 6), text.size()},
                                     Stream{Pack(random, 6), random.size()}};
    }();
    return streams.at(static_cast<std::size_t>(which));
}

void Ours(benchmark::State& state) {
    const Stream& input = Input(static_cast<int>(state.range(0)));
    Bytes out;
    std::string why;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        if (!formats::Inflate(input.Packed, formats::Wrapper::Zlib, out, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.Size));
}

void Zlib(benchmark::State& state) {
    const Stream& input = Input(static_cast<int>(state.range(0)));
    Bytes out(input.Size);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the benchmark's idiom
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, input.Packed.data(), static_cast<uLong>(input.Packed.size())) != Z_OK) {
            state.SkipWithError("zlib refused the stream");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.Size));
}

// 0: frames at level 6, 1: frames at 1, 2: frames at 9, 3: text at 6, 4: random bytes at 6.
BENCHMARK(Ours)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Zlib)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
