// Temporary: replaced by the reader's own.
#include "formats/WriteFrames.h"
#include <cmath>
namespace formats {
std::vector<RegisterFrame> FramesFromWrites(const RegisterSong& song, double samplesPerFrame,
                                            std::uint64_t& largestShift) {
    largestShift = 0;
    const auto count = static_cast<std::size_t>(std::ceil(static_cast<double>(song.TotalSamples) / samplesPerFrame));
    std::vector<RegisterFrame> frames(count == 0 ? 1 : count);
    RegisterFrame regs{};
    std::size_t w = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        regs[13] = 0xFF;
        const double end = static_cast<double>(f + 1) * samplesPerFrame;
        while (w < song.Writes.size() && static_cast<double>(song.Writes[w].Time) < end) {
            regs[song.Writes[w].Register] = song.Writes[w].Value;
            ++w;
        }
        frames[f] = regs;
    }
    return frames;
}
}  // namespace formats
