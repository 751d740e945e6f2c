// The packer's benchmark inputs, made the same way on every run: about 1 MiB of song-like register
// frames, 2 MiB of 'a' and 'b' in random order, 10 MiB of text, song frames and random bytes mixed,
// and 1 MiB of long runs. `unpack_bench --write-input NAME FILE` writes one for compare_jlha.sh.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pack_inputs {

// A small linear congruential generator: the inputs must not depend on the standard library's.
class Random {
public:
    explicit Random(std::uint32_t seed) : State(seed) {}
    std::uint32_t Next() {
        State = State * 1664525u + 1013904223u;
        return State;
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t{Next()} * n) >> 32); }

private:
    std::uint32_t State;
};

// `frameCount` frames of 16 registers: a tune of 64-frame patterns with periodic variations, decaying
// volumes, a noise channel and rare envelope writes, laid out one register after another as YM5!/YM6!
// songs store them.
inline std::vector<std::uint8_t> SongFrames(std::size_t frameCount, std::uint32_t seed) {
    static const std::uint16_t kScale[] = {478, 451, 426, 402, 379, 358, 338, 319, 301, 284, 268, 253};
    std::vector<std::uint8_t> frames(frameCount * 16);
    for (std::size_t f = 0; f < frameCount; ++f) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t bar = f / 64;
        const std::size_t step = (f / 8) % 8;
        std::uint8_t* r = &frames[f * 16];
        for (int voice = 0; voice < 3; ++voice) {
            const std::size_t note = (step * static_cast<std::size_t>(voice + 2) + bar % 4 + (bar / 16) % 3) % 12;
            const int octave = voice + static_cast<int>((bar / 8) % 2);
            const auto period = static_cast<std::uint16_t>(kScale[note] >> octave);
            r[voice * 2] = static_cast<std::uint8_t>(period & 0xFF);
            r[voice * 2 + 1] = static_cast<std::uint8_t>(period >> 8);
            r[8 + voice] = static_cast<std::uint8_t>(
                15 - std::min<std::size_t>(15, (f % 8) * static_cast<std::size_t>(voice + 1)));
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
    std::vector<std::uint8_t> interleaved;
    interleaved.reserve(frames.size());
    for (std::size_t reg = 0; reg < 16; ++reg) {
        for (std::size_t f = 0; f < frameCount; ++f) {
            interleaved.push_back(frames[f * 16 + reg]);
        }
    }
    return interleaved;
}

// A YM6!-like song of 65536 frames: 1 MiB of register data behind a short header.
inline std::vector<std::uint8_t> Song() {
    std::vector<std::uint8_t> song = {'Y', 'M', '6', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    song.resize(song.size() + 22);
    const std::vector<std::uint8_t> frames = SongFrames(65536, 12345);
    song.insert(song.end(), frames.begin(), frames.end());
    return song;
}

// 2 MiB of random 'a' and 'b' bytes: one bit per byte, short matches at every position and long
// hash chains, the packer's hardest case short of long runs.
inline std::vector<std::uint8_t> RandomAb() {
    std::vector<std::uint8_t> bytes(std::size_t{2} << 20);
    std::uint32_t seed = 777;
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = (seed >> 31) != 0 ? 'a' : 'b';
    }
    return bytes;
}

// 1 MiB of one byte with a different byte every 64 KiB: runs of repeats as long as the window.
inline std::vector<std::uint8_t> LongRuns() {
    std::vector<std::uint8_t> bytes(std::size_t{1} << 20, 0);
    for (std::size_t i = 0; i < bytes.size(); i += 65536) {
        bytes[i] = 1;
    }
    return bytes;
}

// English-like prose: words drawn with a skewed choice from a small vocabulary, in sentences and
// lines of about 72 columns.
inline void AppendText(std::vector<std::uint8_t>& out, std::size_t n, Random& random) {
    static constexpr std::string_view kWords[] = {
        "the",     "of",     "and",    "a",      "to",       "in",      "is",       "it",       "that",
        "chip",    "song",   "plays",  "frames", "each",     "sixteen", "register", "volume",   "envelope",
        "noise",   "tone",   "period", "buzzer", "channel",  "sample",  "clock",    "player",   "archive",
        "packer",  "window", "match",  "length", "distance", "literal", "block",    "code",     "table",
        "bits",    "byte",   "with",   "from",   "after",    "before",  "every",    "which",    "when",
        "intro",   "screen", "scroll", "text",   "music",    "demo",    "effect",   "digidrum", "loop",
        "written", "read",   "stored", "packed", "unpacked", "decoded", "faster",   "smaller",  "larger"};
    const std::size_t end = out.size() + n;
    std::size_t column = 0;
    bool sentenceStart = true;
    while (out.size() < end) {
        // Three draws, the smallest kept: the first words of the list are the common ones.
        const std::uint32_t pick = std::min(
            {random.Below(std::size(kWords)), random.Below(std::size(kWords)), random.Below(std::size(kWords))});
        std::string_view word = kWords[pick];
        if (column + word.size() + 1 > 72) {
            out.push_back('\n');
            column = 0;
        } else if (column != 0) {
            out.push_back(' ');
            ++column;
        }
        for (std::size_t k = 0; k < word.size(); ++k) {
            const char c = word[k];
            out.push_back(static_cast<std::uint8_t>(k == 0 && sentenceStart ? c - 'a' + 'A' : c));
        }
        column += word.size();
        sentenceStart = random.Below(9) == 0;
        if (sentenceStart) {
            out.push_back(random.Below(4) == 0 ? ',' : '.');
            ++column;
            sentenceStart = out.back() == '.';
        }
    }
    out.resize(end);
}

// 10 MiB in pieces of 4 to 256 KiB: two in five text, two song frames, one random bytes.
inline std::vector<std::uint8_t> Mixed() {
    constexpr std::size_t kSize = std::size_t{10} << 20;
    std::vector<std::uint8_t> out;
    out.reserve(kSize);
    Random random(2024);
    while (out.size() < kSize) {
        const std::size_t piece = std::min<std::size_t>(kSize - out.size(), 4096 + random.Below(252 * 1024));
        switch (random.Below(5)) {
            case 0:
            case 1: AppendText(out, piece, random); break;
            case 2:
            case 3: {
                const std::vector<std::uint8_t> frames = SongFrames(piece / 16 + 1, random.Next());
                out.insert(out.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(piece));
                break;
            }
            default:
                for (std::size_t k = 0; k < piece; ++k) {
                    out.push_back(static_cast<std::uint8_t>(random.Next() >> 24));
                }
                break;
        }
    }
    return out;
}

}  // namespace pack_inputs
