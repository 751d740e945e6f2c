// CYmGlobals: mixing the three voices and the eight renderers (time base x channels x width).
#include <cstdint>

#include "chip/CYmGlobals.h"
#include "chip/GeneratorInline.h"

namespace chip {

namespace {

// 1 when the voice sounds on this tick: its square wave and the noise bit, each only where enabled.
inline std::uint32_t Gate(std::uint8_t toneOutput, std::uint8_t toneEnable, std::uint8_t noiseEnable) {
    return (toneOutput | (toneEnable ^ 1u)) & (NoiseOutput | (noiseEnable ^ 1u)) & 1u;
}

// The level index a voice plays; masked so that an unmasked register can never index past a table.
inline std::uint32_t LevelIndex(std::uint8_t fixedLevel, std::uint8_t volume) {
    return (fixedLevel != 0 ? 2u * volume + 1u : static_cast<std::uint32_t>(EnvelopePosition)) & 31u;
}

// Sums are unsigned so that any table contents wrap instead of overflowing.
template <int Side>
inline std::uint32_t MixSide(std::uint32_t start) {
    std::uint32_t sum = start;
    if (Gate(ToneOutputA, ToneEnableA, NoiseEnableA) != 0)
        sum += static_cast<std::uint32_t>(LevelTables[VoiceA][Side][LevelIndex(FixedLevelA, ChipRegisters[8])]);
    if (Gate(ToneOutputB, ToneEnableB, NoiseEnableB) != 0)
        sum += static_cast<std::uint32_t>(LevelTables[VoiceB][Side][LevelIndex(FixedLevelB, ChipRegisters[9])]);
    if (Gate(ToneOutputC, ToneEnableC, NoiseEnableC) != 0)
        sum += static_cast<std::uint32_t>(LevelTables[VoiceC][Side][LevelIndex(FixedLevelC, ChipRegisters[10])]);
    return sum;
}

template <bool Eight>
inline void Append(std::int32_t value) {
    ++BlockFill;
    if constexpr (Eight) {
        static_cast<std::uint8_t*>(BlockBuffer)[BlockFill - 1] = static_cast<std::uint8_t>(value);
    } else {
        std::uint8_t* at = static_cast<std::uint8_t*>(BlockBuffer) + 2 * (BlockFill - 1);
        at[0] = static_cast<std::uint8_t>(value);
        at[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> 8);
    }
}

inline std::uint32_t FrameWhole() { return static_cast<std::uint32_t>(FrameTicks >> 32); }

inline void FinishFrame() {
    FrameTicksDone = 0;
    FrameTicks &= 0xFFFFFFFFull;
}

// The block is full: the frame either continues into the next block or is finished.
inline void EndBlock() {
    if (FrameTicksDone < FrameWhole())
        FramePending = 1;
    else
        FinishFrame();
}

template <bool Stereo, bool Eight>
void RenderCycle() {
    for (;;) {
        TickGenerators();
        if constexpr (Stereo)
            MixStereo();
        else
            MixMono();
        ++FrameTicksDone;
        ++TicksInSample;
        if (TicksInSample >= (SampleWindow >> 16)) {
            SampleWindow = SampleWindow + SampleStep - TicksInSample * 65536u;
            const std::int32_t offset = Eight ? 128 : 0;
            // Only a window changed in the middle of a sample of 256 ticks could leave 0 here.
            const std::int32_t ticks = TicksInSample != 0 ? TicksInSample : 1;
            Append<Eight>(MixSumLeft / ticks + offset);
            if constexpr (Stereo) Append<Eight>(MixSumRight / ticks + offset);
            MixSumLeft = 0;
            if constexpr (Stereo) MixSumRight = 0;
            TicksInSample = 0;
            if (BlockFill >= BlockCapacity) {
                EndBlock();
                return;
            }
        }
        if (FrameTicksDone < FrameWhole()) continue;
        FinishFrame();
        return;
    }
}

template <bool Stereo, bool Eight>
void RenderSample() {
    const std::uint32_t start = Eight ? 128u : 0u;
    for (;;) {
        StepGenerators();
        Append<Eight>(static_cast<std::int32_t>(MixSide<SideLeft>(start)));
        if constexpr (Stereo) Append<Eight>(static_cast<std::int32_t>(MixSide<SideRight>(start)));
        ++FrameTicksDone;
        if (BlockFill >= BlockCapacity) {
            EndBlock();
            return;
        }
        if (FrameTicksDone < FrameWhole()) continue;
        FinishFrame();
        return;
    }
}

}  // namespace

void MixStereo() {
    MixSumLeft = static_cast<std::int32_t>(MixSide<SideLeft>(static_cast<std::uint32_t>(MixSumLeft)));
    MixSumRight = static_cast<std::int32_t>(MixSide<SideRight>(static_cast<std::uint32_t>(MixSumRight)));
}

void MixMono() {
    MixSumLeft = static_cast<std::int32_t>(MixSide<SideLeft>(static_cast<std::uint32_t>(MixSumLeft)));
}

void RenderCycleStereo16() { RenderCycle<true, false>(); }
void RenderCycleStereo8() { RenderCycle<true, true>(); }
void RenderCycleMono16() { RenderCycle<false, false>(); }
void RenderCycleMono8() { RenderCycle<false, true>(); }
void RenderSampleStereo16() { RenderSample<true, false>(); }
void RenderSampleStereo8() { RenderSample<true, true>(); }
void RenderSampleMono16() { RenderSample<false, false>(); }
void RenderSampleMono8() { RenderSample<false, true>(); }

RenderProc ChooseRenderer(bool cycleMode, std::int32_t channels, std::uint8_t sampleBits) {
    const bool stereo = channels == 2;
    const bool eight = sampleBits == 8;
    if (cycleMode) {
        if (stereo) return eight ? RenderCycleStereo8 : RenderCycleStereo16;
        return eight ? RenderCycleMono8 : RenderCycleMono16;
    }
    if (stereo) return eight ? RenderSampleStereo8 : RenderSampleStereo16;
    return eight ? RenderSampleMono8 : RenderSampleMono16;
}

}  // namespace chip
