// OutputStage: what happens to the engine's samples on their way out, one object per stream -
// band-limited resampling from the chip's tick rate, DC removal (a first-order high-pass) and soft
// edges (short ramps wherever the sound starts or stops, so that none clicks).
//
// With nothing switched on the stage passes the samples through untouched: the exact chip output.
//
//     output::StageSettings s;
//     s.DcFree = true;
//     output::OutputStage stage(s, engineRate, 2);
//     stage.Process(block, out);           // interleaved int16 in, int16 (or float) out
//     stage.Interrupt(out);                // pause or stop: a ramp down to silence
//     stage.Finish(out);                   // end of the stream
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "output/BandLimiter.h"

namespace output {

struct StageSettings {
    // High-pass at HighPassHz, and ramps of RampSeconds at every start and stop.
    bool DcFree = false;
    double HighPassHz = 3.0;
    double RampSeconds = 0.005;
    // The input is one frame per chip tick; the output is at OutputRate, band-limited.
    bool BandLimit = false;
    std::uint32_t OutputRate = 44100;
};

class OutputStage {
public:
    // `inputRate`: the rate of the samples given to Process (the tick rate when band-limiting).
    OutputStage(const StageSettings& settings, std::uint32_t inputRate, int channels);

    bool PassesThrough() const { return !Settings.DcFree && !Settings.BandLimit; }
    std::uint32_t OutputRate() const { return Settings.BandLimit ? Settings.OutputRate : InputRate; }
    int Channels() const { return ChannelCount; }
    // Output frames for a number of input frames (the band-limiter's count, or the same number).
    std::uint64_t OutputFrames(std::uint64_t inputFrames) const;

    // Appends the output frames for `in` (interleaved, whole frames).
    void Process(std::span<const std::int16_t> in, std::vector<float>& out);
    void Process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);
    // End of the input: the frames the band-limiter still holds.
    void Finish(std::vector<std::int16_t>& out);

    // Ramps at known output frames (counted from the stream's first output frame): the sound rises
    // from silence from `frame` on (output before it is silent), and is back at silence at `frame`.
    void FadeInAt(std::uint64_t frame);
    void FadeOutBy(std::uint64_t frame);
    // The sound stops now (a pause, a seek, a stop): appends a ramp from the last output value down
    // to silence; the next Process rises again from silence.
    void Interrupt(std::vector<std::int16_t>& out);

    std::uint64_t Clipped() const { return ClippedValues; }

private:
    void Shape(float* frames, std::size_t count);
    std::int16_t ToInt16(float value);

    StageSettings Settings;
    std::uint32_t InputRate;
    int ChannelCount;
    std::unique_ptr<BandLimiter> Limiter;
    std::vector<float> Scratch;
    bool Started = false;     // the first input frame has been seen (the high-pass is primed with it)
    double Low[2] = {};       // the high-pass's low-passed signal
    double LowStep = 0.0;     // its coefficient
    std::uint64_t Frame = 0;  // output frames given out
    std::uint64_t RiseFrom = 0;
    std::uint64_t FallBy = UINT64_MAX;
    std::uint64_t RampFrames = 1;
    float LastOut[2] = {};
    std::uint64_t ClippedValues = 0;
};

}  // namespace output
