// Turning a log of register writes into frames: the register widths every frame is masked to, and
// the running state of a log (PSG, EPSG, RSF) that carries each register over until it is written.
#pragma once

#include "formats/RegisterSong.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace formats::writelog {

// The bits each of R0..R13 holds; real files carry junk in the others.
inline constexpr RegisterFrame RegisterWidths = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

// The registers of a log as they stand: all 0 after the chip's reset, R13 not written.
class LogState {
public:
    LogState() {
        Current.fill(0);
        Current[13] = 0xFF;
    }

    // R0..R13 only; the ports (14, 15) are the caller's to drop. R13 is stored masked, so a logged
    // 0xFF (read by the chip as 0x0F) still counts as a write.
    void Write(std::uint8_t reg, std::uint8_t value) {
        Current[reg] = static_cast<std::uint8_t>(value & RegisterWidths[reg]);
    }

    // Ends the frame being filled: appends `count` frames to `frames` (the first with what was
    // written, the rest with nothing new) and starts the next without an R13 write.
    void EndFrames(std::vector<RegisterFrame>& frames, std::size_t count) {
        if (count == 0) {
            return;
        }
        frames.push_back(Current);
        Current[13] = 0xFF;
        frames.insert(frames.end(), count - 1, Current);
    }

private:
    RegisterFrame Current{};
};

// A frame count a header states: refused (with `why`) when there is none or more than MaxFrames.
inline bool FrameCountUsable(std::uint64_t frames, std::string& why) {
    if (frames == 0) {
        why = "no frames";
        return false;
    }
    if (frames > MaxFrames) {
        why = "more than " + std::to_string(MaxFrames) + " frames";
        return false;
    }
    return true;
}

// The frames, format and timing of a read song, each stated value that cannot be used replaced by
// the usual one with a note: a loop frame at or past the end by 0, a frame rate of 0 by 50 Hz, a
// clock of 0 by the ZX Spectrum's 1773400 Hz.
inline void FinishFrameSong(RegisterSong& song, const char* format, std::vector<RegisterFrame>&& frames,
                            std::uint32_t loop, std::uint32_t rate, std::uint32_t clock) {
    if (loop >= frames.size()) {
        song.Notes.push_back("loop frame " + std::to_string(loop) + " past the end: loops to the start");
        loop = 0;
    }
    if (rate == 0) {
        song.Notes.emplace_back("frame rate 0: 50 Hz");
        rate = 50;
    }
    if (clock == 0) {
        song.Notes.emplace_back("chip clock 0: 1773400 Hz");
        clock = 1773400;
    }
    song.Format = format;
    song.Clock = clock;
    song.FrameRate = rate;
    song.Frames = std::move(frames);
    song.LoopFrame = loop;
}

}  // namespace formats::writelog
