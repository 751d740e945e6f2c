// A timed log of register writes seen as a frame engine plays it: each frame holds the registers as
// they stand at its start, with every write that falls in the frame applied there.
#pragma once

#include "formats/RegisterSong.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace formats {

// The frames of a timed song (`song.Timed()`), `samplesPerFrame` samples of song.WriteRate each:
// as many frames as cover song.TotalSamples, at most MaxFrames. A frame's registers are the state
// after every write before its end; R13 is the last value written in the frame, or 0xFF when none
// was. `largestShift` is the largest distance, in samples, by which a write moves to the start of
// its frame. Writes at or past the end fall in no frame. A song that is not timed gives its own
// Frames; a samplesPerFrame that is not a positive number gives none.
std::vector<RegisterFrame> FramesFromWrites(const RegisterSong& song, double samplesPerFrame,
                                            std::uint64_t& largestShift);

// A timed song for an engine that plays frames and writes inside them: each frame holds the registers
// as they stand at its start (R13: written when a write falls on the start), and every other write
// keeps its place inside its frame, as a fraction of the frame's length. Frames as FramesFromWrites
// makes them; writes at or past the end fall in no frame.
struct FramedWrites {
    struct Inside {
        std::uint32_t Frame = 0;
        double At = 0.0;  // where in the frame, 0 < At < 1
        std::uint8_t Register = 0;
        std::uint8_t Value = 0;
    };
    std::vector<RegisterFrame> Frames;
    std::vector<Inside> Writes;  // in time order
};
FramedWrites SplitWrites(const RegisterSong& song, double samplesPerFrame);

// The frame song.LoopSample falls in, for the same samplesPerFrame; nothing when the song does not
// loop or the loop lies past the last frame.
std::optional<std::uint32_t> LoopFrameFromSample(const RegisterSong& song, double samplesPerFrame);

}  // namespace formats
