// Timed register writes gathered into frames for engines that play a frame at a time.
#include "formats/WriteFrames.h"

#include <algorithm>
#include <cmath>

namespace formats {

namespace {

// Cuts a time-stamped register log into frames of samplesPerFrame samples, a step that may be
// fractional. The two cutting functions share one scheme: a running register state carries over
// from frame to frame while a single index walks the writes once, so the writes must be in time
// order. One moves each write to its frame's start and reports the largest move; the other keeps
// later writes apart with their position. The loop lookup uses the same frame arithmetic, so its
// index matches the frames cut here.
bool UsableStep(double samplesPerFrame) {
    return std::isfinite(samplesPerFrame) && samplesPerFrame > 0.0;
}

// The frame a sample time falls in; far-away times come back as a huge index, never as a wrap.
std::uint64_t FrameOf(std::uint64_t time, double samplesPerFrame) {
    const double frame = std::floor(static_cast<double>(time) / samplesPerFrame);
    // The cut-off lies just below 2^64, since converting a double too large for the integer type
    // is undefined.
    return frame >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(frame);
}

// As many frames as cover the song's length, at most MaxFrames.
std::size_t FramesCovering(const RegisterSong& song, double samplesPerFrame) {
    const double covered = std::ceil(static_cast<double>(song.TotalSamples) / samplesPerFrame);
    return covered >= static_cast<double>(MaxFrames) ? MaxFrames : static_cast<std::size_t>(covered);
}

}  // namespace

std::vector<RegisterFrame> FramesFromWrites(const RegisterSong& song, double samplesPerFrame,
                                            std::uint64_t& largestShift) {
    largestShift = 0;
    if (!song.Timed()) {
        return song.Frames;
    }
    if (!UsableStep(samplesPerFrame)) {
        return {};
    }
    const std::size_t count = FramesCovering(song, samplesPerFrame);
    std::vector<RegisterFrame> frames;
    frames.reserve(count);
    RegisterFrame state{};  // a log starts from the chip's reset
    std::size_t next = 0;
    for (std::size_t frame = 0; frame < count; ++frame) {
        RegisterFrame now = state;
        // R13 is not carried over like the others: 0xFF marks a frame without a write to it, so an
        // old value is not taken for a new write.
        now[13] = 0xFF;
        const double start = static_cast<double>(frame) * samplesPerFrame;
        while (next < song.Writes.size() && FrameOf(song.Writes[next].Time, samplesPerFrame) <= frame) {
            const RegisterWrite& write = song.Writes[next++];
            if (write.Register < now.size()) {
                now[write.Register] = write.Value;
                state[write.Register] = write.Value;
            }
            // With 882 samples a frame, a write at 1000 falls in frame 1, which starts at 882, and
            // moves by 118. Rounding in a fractional step can put the start just after the write,
            // hence the floor of 0.
            const double shift = std::max(0.0, std::round(static_cast<double>(write.Time) - start));
            largestShift = std::max(largestShift, static_cast<std::uint64_t>(shift));
        }
        frames.push_back(now);
    }
    return frames;
}

FramedWrites SplitWrites(const RegisterSong& song, double samplesPerFrame) {
    FramedWrites split;
    if (!song.Timed() || !UsableStep(samplesPerFrame)) {
        split.Frames = song.Timed() ? std::vector<RegisterFrame>{} : song.Frames;
        return split;
    }
    const std::size_t count = FramesCovering(song, samplesPerFrame);
    split.Frames.reserve(count);
    RegisterFrame state{};  // a log starts from the chip's reset
    std::size_t next = 0;
    for (std::size_t frame = 0; frame < count; ++frame) {
        RegisterFrame now = state;
        now[13] = 0xFF;
        const double start = static_cast<double>(frame) * samplesPerFrame;
        while (next < song.Writes.size() && FrameOf(song.Writes[next].Time, samplesPerFrame) <= frame) {
            const RegisterWrite& write = song.Writes[next++];
            if (write.Register >= now.size()) {
                continue;
            }
            // The state takes the write even when this frame's registers do not, so the next frame
            // starts with it.
            state[write.Register] = write.Value;
            // With 882 samples a frame, a write at 1000 gives (1000 - 882) / 882, about 0.134.
            const double at = (static_cast<double>(write.Time) - start) / samplesPerFrame;
            if (at <= 0.0) {
                now[write.Register] = write.Value;  // on the frame's start: part of its registers
            } else {
                split.Writes.push_back(
                    {static_cast<std::uint32_t>(frame), std::min(at, 1.0), write.Register, write.Value});
            }
        }
        split.Frames.push_back(now);
    }
    return split;
}

std::optional<std::uint32_t> LoopFrameFromSample(const RegisterSong& song, double samplesPerFrame) {
    if (!song.LoopSample || !UsableStep(samplesPerFrame) || *song.LoopSample >= song.TotalSamples) {
        return std::nullopt;
    }
    const std::uint64_t frame = FrameOf(*song.LoopSample, samplesPerFrame);
    const double covered = std::ceil(static_cast<double>(song.TotalSamples) / samplesPerFrame);
    // The same limit as the frame count, so a loop beyond a song cut short at MaxFrames is
    // dropped.
    if (static_cast<double>(frame) >= std::min(covered, static_cast<double>(MaxFrames))) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(frame);
}

}  // namespace formats
