// BandLimiter: turns a stream of held sample values (each input frame holds its value for one input
// period, as the chip's output holds between ticks) into frames at another rate, band-limited: every
// change of value enters as a band-limited step placed at its exact time, so nothing above half the
// output rate folds back into the output band.
//
// The step kernel is a Kaiser-windowed sinc (cut-off 0.45 of the output rate, about 100 dB down from
// half the output rate on), one kernel per step phase. The steps are the held signal itself, at their
// exact times, so the hold needs no correction: a square wave comes out at its true harmonic levels.
// Each phase's taps add up to 1, so a step reaches exactly its height; the sums are in double
// precision, whose rounding stays far below a sample unit over any length of song.
//
//     output::BandLimiter limiter(250000, 44100, 2);
//     limiter.Process(ticks, frames);   // interleaved int16 at 250 kHz in, float frames out
//     limiter.Finish(frames);           // the last frames, up to OutputFrames(ticks in all)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace output {

class BandLimiter {
public:
    // Rates in Hz (> 0); channels 1 or 2.
    BandLimiter(std::uint32_t inputRate, std::uint32_t outputRate, int channels);

    // The value the input holds before its first frame (0: the chip starts silent).
    void SetStartValue(std::span<const std::int16_t> frame);
    // Appends the output frames that `in` (interleaved, whole frames) completes, in sample units.
    void Process(std::span<const std::int16_t> in, std::vector<float>& out);
    // Appends the frames still held back, up to OutputFrames of all the input given.
    void Finish(std::vector<float>& out);

    // Output frames for a number of input frames: floor(frames × output rate / input rate).
    std::uint64_t OutputFrames(std::uint64_t inputFrames) const;
    int Channels() const { return ChannelCount; }

    static constexpr int kHalfTaps = 36;  // the kernel reaches this far on each side
    static constexpr int kTaps = 2 * kHalfTaps;
    static constexpr std::uint32_t kMaxPhases = 16384;  // above this the step times are rounded

    // The forms of a stereo step's inner loop this processor runs, the fastest first (the one a
    // new limiter takes); every form gives the same bits. UseStereoProc picks one, for tests.
    using StereoProc = void (*)(double* ring, const double* taps, std::size_t count, double d0, double d1);
    static std::vector<StereoProc> StereoProcs();
    void UseStereoProc(StereoProc proc) { AddStereo = proc; }

private:
    // A step whose time is output frame `whole` plus rest / Down.
    void AddStep(std::uint64_t whole, std::uint64_t rest, const std::int32_t* delta);
    void Emit(std::uint64_t until, std::vector<float>& out);

    static constexpr std::size_t kRing = 8192;  // power of two, above a chunk's reach
    int ChannelCount;
    std::uint64_t Up = 1;  // output rate / input rate, reduced
    std::uint64_t Down = 1;
    std::uint32_t Phases = 1;
    std::uint64_t DownMultiplier = 0;  // division by Down as a multiplication, where it is exact
    int DownShift = 0;
    StereoProc AddStereo = nullptr;  // a stereo step's taps into the ring, in the processor's best form
    std::vector<double> Kernels;     // Phases × kTaps
    std::vector<double> Ring;        // kRing frames, interleaved: changes of the output per frame
    double Sum[2] = {};
    std::int32_t Last[2] = {};
    std::uint64_t InputDone = 0;  // input frames taken
    std::uint64_t Emitted = 0;    // output frames given out
};

}  // namespace output
