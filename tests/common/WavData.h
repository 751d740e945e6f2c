// Finding a WAV file's data chunk, for the tests that read what the tools and the audio layer wrote:
// the chunks are walked (a LIST/INFO chunk of tags may come before the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testwav {

// Where the data chunk's samples start and how many bytes it says it holds; {0, 0} when there is no
// data chunk (or the bytes are no RIFF/WAVE file).
struct WavChunk {
    std::size_t Offset = 0;
    std::size_t Size = 0;
};

inline WavChunk FindWavData(const std::vector<std::uint8_t>& wav) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
        return {};
    }
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::size_t size = static_cast<std::size_t>(wav[at + 4]) | static_cast<std::size_t>(wav[at + 5]) << 8 |
                                 static_cast<std::size_t>(wav[at + 6]) << 16 |
                                 static_cast<std::size_t>(wav[at + 7]) << 24;
        if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            return {at + 8, size};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace testwav
