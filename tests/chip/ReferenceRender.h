// A line-by-line copy of the render loops, one tick or sample at a time over the chip's globals,
// kept plain on purpose: the chip's own renderers skip ahead over quiet stretches and must produce
// exactly these bits and leave exactly this state.
#pragma once

#include <cstdint>

#include "chip/CYmGlobals.h"

namespace chiptest {

namespace ref {

using namespace chip;

inline std::uint32_t VoiceSum(int side, std::uint32_t sum) {
    const std::uint8_t toneOut[3] = {ToneOutputA, ToneOutputB, ToneOutputC};
    const std::uint8_t toneOn[3] = {ToneEnableA, ToneEnableB, ToneEnableC};
    const std::uint8_t noiseOn[3] = {NoiseEnableA, NoiseEnableB, NoiseEnableC};
    const std::uint8_t fixed[3] = {FixedLevelA, FixedLevelB, FixedLevelC};
    for (int v = 0; v < 3; ++v) {
        unsigned gate = toneOn[v] == 1 ? toneOut[v] : 1u;
        if (noiseOn[v] == 1) {
            gate &= NoiseOutput;
        }
        if (gate == 0) {
            continue;
        }
        const int index = fixed[v] == 1 ? 2 * ChipRegisters[8 + v] + 1 : EnvelopePosition;
        sum += static_cast<std::uint32_t>(LevelTables[v][side][index & 31]);
    }
    return sum;
}

inline void Append(bool eight, std::int32_t value) {
    ++BlockFill;
    auto* bytes = static_cast<std::uint8_t*>(BlockBuffer);
    if (eight) {
        bytes[BlockFill - 1] = static_cast<std::uint8_t>(value & 255);
    } else {
        bytes[2 * (BlockFill - 1)] = static_cast<std::uint8_t>(value & 255);
        bytes[2 * (BlockFill - 1) + 1] = static_cast<std::uint8_t>((value >> 8) & 255);
    }
}

inline void EndFrame() {
    FrameTicksDone = 0;
    FrameTicks &= 0xFFFFFFFFull;
}

inline void FullBlock() {
    if (FrameTicksDone < static_cast<std::uint32_t>(FrameTicks >> 32)) {
        FramePending = 1;
    } else {
        EndFrame();
    }
}

}  // namespace ref

inline void ReferenceCycle(bool stereo, bool eight) {
    using namespace chip;
    for (;;) {
        TickGenerators();
        MixSumLeft = static_cast<std::int32_t>(ref::VoiceSum(SideLeft, static_cast<std::uint32_t>(MixSumLeft)));
        if (stereo) {
            MixSumRight = static_cast<std::int32_t>(ref::VoiceSum(SideRight, static_cast<std::uint32_t>(MixSumRight)));
        }
        FrameTicksDone = FrameTicksDone + 1;
        TicksInSample = static_cast<std::uint8_t>(TicksInSample + 1);
        if (TicksInSample >= (SampleWindow >> 16)) {
            SampleWindow = SampleWindow + SampleStep - TicksInSample * 65536u;
            // Quotient + 128, wrapping: only the low 8 or 16 bits are stored.
            const std::uint32_t offset = eight ? 128u : 0u;
            ref::Append(eight,
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(MixSumLeft / TicksInSample) + offset));
            if (stereo) {
                ref::Append(
                    eight, static_cast<std::int32_t>(static_cast<std::uint32_t>(MixSumRight / TicksInSample) + offset));
            }
            MixSumLeft = 0;
            if (stereo) {
                MixSumRight = 0;
            }
            TicksInSample = 0;
            if (BlockFill == BlockCapacity) {
                ref::FullBlock();
                return;
            }
        }
        if (FrameTicksDone < static_cast<std::uint32_t>(FrameTicks >> 32)) {
            continue;
        }
        ref::EndFrame();
        return;
    }
}

inline void ReferenceSample(bool stereo, bool eight) {
    using namespace chip;
    const std::uint32_t start = eight ? 128 : 0;
    for (;;) {
        StepGenerators();
        ref::Append(eight, static_cast<std::int32_t>(ref::VoiceSum(SideLeft, start)));
        if (stereo) {
            ref::Append(eight, static_cast<std::int32_t>(ref::VoiceSum(SideRight, start)));
        }
        FrameTicksDone = FrameTicksDone + 1;
        if (BlockFill == BlockCapacity) {
            ref::FullBlock();
            return;
        }
        if (FrameTicksDone < static_cast<std::uint32_t>(FrameTicks >> 32)) {
            continue;
        }
        ref::EndFrame();
        return;
    }
}

}  // namespace chiptest
