// A line-by-line copy of the render loops, one tick or sample at a time over a chip's state,
// kept plain on purpose: the chip's own renderers skip ahead over quiet stretches and must produce
// exactly these bits and leave exactly this state.
#pragma once

#include <cstdint>

#include "chip/Chip.h"

namespace chiptest {

namespace ref {

using namespace chip;

// Adds the level of each voice whose gate is open to `sum`, which is the running mix in
// ReferenceCycle and the sample's start value in ReferenceSample. The sum is unsigned so that an
// overflow wraps instead of being undefined.
inline std::uint32_t VoiceSum(const Chip& c, int side, std::uint32_t sum) {
    const std::uint8_t toneOut[3] = {c.ToneOutputA, c.ToneOutputB, c.ToneOutputC};
    const std::uint8_t toneOn[3] = {c.ToneEnableA, c.ToneEnableB, c.ToneEnableC};
    const std::uint8_t noiseOn[3] = {c.NoiseEnableA, c.NoiseEnableB, c.NoiseEnableC};
    const std::uint8_t fixed[3] = {c.FixedLevelA, c.FixedLevelB, c.FixedLevelC};
    for (int v = 0; v < 3; ++v) {
        // A generator that is switched off holds the gate open, so a voice with tone and noise
        // both off plays its level steadily. With both on, both outputs must be 1.
        unsigned gate = toneOn[v] == 1 ? toneOut[v] : 1u;
        if (noiseOn[v] == 1) {
            gate &= c.NoiseOutput;
        }
        if (gate == 0) {
            continue;
        }
        // The register keeps the whole byte written, so the index can pass the table: 0x2F gives 2
        // x 47 + 1 = 95, which the mask brings to 31.
        const int index = fixed[v] == 1 ? 2 * c.ChipRegisters[8 + v] + 1 : c.EnvelopePosition;
        sum += static_cast<std::uint32_t>(c.LevelTables[v][side][index & 31]);
    }
    return sum;
}

inline void Append(Chip& c, bool eight, std::int32_t value) {
    // BlockFill counts values, not bytes; a 16-bit value takes two bytes, low byte first.
    ++c.BlockFill;
    auto* bytes = static_cast<std::uint8_t*>(c.BlockBuffer);
    if (eight) {
        bytes[c.BlockFill - 1] = static_cast<std::uint8_t>(value & 255);
    } else {
        bytes[2 * (c.BlockFill - 1)] = static_cast<std::uint8_t>(value & 255);
        bytes[2 * (c.BlockFill - 1) + 1] = static_cast<std::uint8_t>((value >> 8) & 255);
    }
}

inline void EndFrame(Chip& c) {
    c.FrameTicksDone = 0;
    // Drops the whole ticks in the upper half and keeps the fraction for the next frame.
    c.FrameTicks &= 0xFFFFFFFFull;
}

inline void FullBlock(Chip& c) {
    // With budget left, FrameTicksDone stays as it is, so a later call goes on within the same
    // frame.
    if (c.FrameTicksDone < static_cast<std::uint32_t>(c.FrameTicks >> 32)) {
        c.FramePending = 1;
    } else {
        EndFrame(c);
    }
}

}  // namespace ref

inline void ReferenceCycle(chip::Chip& c, bool stereo, bool eight) {
    using namespace chip;
    for (;;) {
        c.TickGenerators();
        c.MixSumLeft = static_cast<std::int32_t>(ref::VoiceSum(c, SideLeft, static_cast<std::uint32_t>(c.MixSumLeft)));
        if (stereo) {
            c.MixSumRight =
                static_cast<std::int32_t>(ref::VoiceSum(c, SideRight, static_cast<std::uint32_t>(c.MixSumRight)));
        }
        c.FrameTicksDone = c.FrameTicksDone + 1;
        c.TicksInSample = static_cast<std::uint8_t>(c.TicksInSample + 1);
        if (c.TicksInSample >= (c.SampleWindow >> 16)) {
            // Must run before TicksInSample is cleared. With a step of 371519 the first sample
            // closes after 5 ticks, leaving 43839; the next window is 415358, or 6.34 ticks, and
            // closes after 6.
            c.SampleWindow = c.SampleWindow + c.SampleStep - c.TicksInSample * 65536u;
            // Quotient + 128, wrapping: only the low 8 or 16 bits are stored.
            const std::uint32_t offset = eight ? 128u : 0u;
            ref::Append(c, eight,
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(c.MixSumLeft / c.TicksInSample) + offset));
            if (stereo) {
                ref::Append(
                    c, eight,
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(c.MixSumRight / c.TicksInSample) + offset));
            }
            c.MixSumLeft = 0;
            if (stereo) {
                c.MixSumRight = 0;
            }
            c.TicksInSample = 0;
            // Tested for equality, so stereo, which adds two values per sample, needs an even
            // capacity.
            if (c.BlockFill == c.BlockCapacity) {
                ref::FullBlock(c);
                return;
            }
        }
        // Comes after the work, so even a zero budget runs one tick. A frame may end inside a
        // sample; the sums and TicksInSample then wait for the next call.
        if (c.FrameTicksDone < static_cast<std::uint32_t>(c.FrameTicks >> 32)) {
            continue;
        }
        ref::EndFrame(c);
        return;
    }
}

inline void ReferenceSample(chip::Chip& c, bool stereo, bool eight) {
    using namespace chip;
    const std::uint32_t start = eight ? 128 : 0;
    for (;;) {
        c.StepGenerators();
        ref::Append(c, eight, static_cast<std::int32_t>(ref::VoiceSum(c, SideLeft, start)));
        if (stereo) {
            ref::Append(c, eight, static_cast<std::int32_t>(ref::VoiceSum(c, SideRight, start)));
        }
        // FrameTicks counts samples here, not ticks. The count has to rise before FullBlock
        // compares it with the budget.
        c.FrameTicksDone = c.FrameTicksDone + 1;
        if (c.BlockFill == c.BlockCapacity) {
            ref::FullBlock(c);
            return;
        }
        if (c.FrameTicksDone < static_cast<std::uint32_t>(c.FrameTicks >> 32)) {
            continue;
        }
        ref::EndFrame(c);
        return;
    }
}

}  // namespace chiptest
