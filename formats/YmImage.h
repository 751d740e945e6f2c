// A register song as a YM6! song: what the engine plays and what `ymtool convert` writes.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/RegisterSong.h"

namespace formats {

struct YmImage {
    std::vector<std::uint8_t> Bytes;  // a plain (unpacked) YM6! song
    // A timed log as frames: the largest distance, in samples of the log's rate, by which a write
    // moved to the start of its frame (0: every write fell on a frame's start).
    std::uint64_t LargestShift = 0;
};

// The song's frames (a timed log cut into frames at the song's frame rate, or at `frameRate` Hz
// when given), 16 registers a frame, interleaved, without effects; the clock, frame rate and loop
// frame in the header; title, author and comment as the texts, the file's other texts added to the
// comment as "key: value" lines.
YmImage MakeYm6(const RegisterSong& song, std::uint32_t frameRate = 0);

}  // namespace formats
