// CYmGlobals: mixing the three voices and the eight renderers (time base x channels x width).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "chip/CYmGlobals.h"
#include "chip/GeneratorInline.h"

// Lambdas of the render loops that must not turn into calls.
#define BW_ALWAYS_INLINE __attribute__((always_inline))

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

// --- Chip-cycle time base ---------------------------------------------------------------------------
//
// Between two generator events (a tone toggle, a noise period end, an envelope step or period end)
// every tick mixes to the same levels, so the renderer takes such a quiet stretch in one go: it adds
// the constant mix once, multiplied by the stretch's length, and lets the counters catch up at the
// next event. Ticks on which something happens run the ordinary one-tick code. The result is the tick-by-tick loop's,
// bit for bit: sums wrap alike, and samples and frames end on the same ticks.

// What a voice needs for mixing during one renderer call (registers cannot change within a call).
struct VoiceMix {
    const std::int32_t* Left;
    const std::int32_t* Right;
    std::uint32_t ToneOff;    // 1 when the tone does not gate the voice
    std::uint32_t NoiseOff;   // 1 when the noise does not gate the voice
    std::uint32_t FixedMask;  // all ones for a fixed level, 0 for the envelope
    std::uint32_t FixedIndex;
};

inline VoiceMix MakeVoiceMix(int voice, std::uint8_t toneEnable, std::uint8_t noiseEnable,
                             std::uint8_t fixedLevel, std::uint8_t volume) {
    return {LevelTables[voice][SideLeft],
            LevelTables[voice][SideRight],
            toneEnable ^ 1u,
            noiseEnable ^ 1u,
            fixedLevel != 0 ? ~0u : 0u,
            (2u * volume + 1u) & 31u};
}

struct CycleMix {
    VoiceMix A, B, C;
};

// The three voices' mixing from the registers and flags as they stand at the start of a call.
[[gnu::always_inline]] inline CycleMix CurrentMix() {
    return {MakeVoiceMix(VoiceA, ToneEnableA, NoiseEnableA, FixedLevelA, ChipRegisters[8]),
            MakeVoiceMix(VoiceB, ToneEnableB, NoiseEnableB, FixedLevelB, ChipRegisters[9]),
            MakeVoiceMix(VoiceC, ToneEnableC, NoiseEnableC, FixedLevelC, ChipRegisters[10])};
}

template <bool Stereo>
[[gnu::always_inline]] inline void MixNow(const CycleMix& m, std::uint8_t outA, std::uint8_t outB, std::uint8_t outC,
                   std::uint16_t noise, std::uint32_t& left, std::uint32_t& right) {
    const auto envelope = static_cast<std::uint32_t>(EnvelopePosition) & 31u;
    left = 0;
    right = 0;
    auto voice = [&](const VoiceMix& v, std::uint32_t out) {
        const std::uint32_t mask = 0u - ((out | v.ToneOff) & (noise | v.NoiseOff) & 1u);
        const std::uint32_t index = (v.FixedIndex & v.FixedMask) | (envelope & ~v.FixedMask);
        left += static_cast<std::uint32_t>(v.Left[index]) & mask;
        if constexpr (Stereo) right += static_cast<std::uint32_t>(v.Right[index]) & mask;
    };
    voice(m.A, outA);
    voice(m.B, outB);
    voice(m.C, outC);
}

// Ticks until a tone's next toggle tick (1 when the next tick toggles).
inline std::uint32_t ToneDistance(std::uint32_t whole, std::uint32_t period) {
    return whole + 1u >= period ? 1u : period - whole;
}

// Ticks until the next even count at or above the noise threshold.
inline std::uint32_t NoiseDistance(std::uint32_t whole, std::uint32_t threshold) {
    std::uint32_t target = whole + 1u > threshold ? whole + 1u : threshold;
    target += target & 1u;
    return target > 0xFFFFu ? 1u : target - whole;
}

// Ticks until the envelope's next step or period end.
inline std::uint32_t EnvelopeDistance(std::uint32_t whole, std::uint32_t period) {
    if (whole == 0 || whole >= period || whole + 1u >= period) return 1u;
    return period - whole;
}

template <bool Eight>
inline void Store(void* buffer, std::uint32_t at, std::int32_t value) {
    if constexpr (Eight) {
        static_cast<std::uint8_t*>(buffer)[at] = static_cast<std::uint8_t>(value);
    } else {
        std::uint8_t* p = static_cast<std::uint8_t*>(buffer) + 2 * static_cast<std::size_t>(at);
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> 8);
    }
}

template <bool Stereo, bool Eight>
void RenderCycle() {
    const CycleMix mix = CurrentMix();
    const std::uint32_t periodA = detail::TonePeriod(0);
    const std::uint32_t periodB = detail::TonePeriod(2);
    const std::uint32_t periodC = detail::TonePeriod(4);
    const std::uint32_t noiseThreshold = detail::NoiseThreshold();
    const std::uint32_t envelopePeriod = detail::EnvelopePeriod();
    const std::uint32_t frameWhole = FrameWhole();
    const std::uint32_t step = SampleStep;
    const std::uint32_t capacity = BlockCapacity;
    void* const buffer = BlockBuffer;
    constexpr std::uint32_t offset = Eight ? 128u : 0u;

    // Whole-tick parts only: the tick form never touches the fractions.
    std::uint32_t toneA = detail::Whole16(ToneCounterA);
    std::uint32_t toneB = detail::Whole16(ToneCounterB);
    std::uint32_t toneC = detail::Whole16(ToneCounterC);
    std::uint32_t noise = detail::Whole16(NoiseCounter);
    std::uint32_t envelope = detail::Whole32(EnvelopeCounter);
    std::uint8_t outA = ToneOutputA, outB = ToneOutputB, outC = ToneOutputC;
    std::uint16_t noiseOut = NoiseOutput;
    auto sumLeft = static_cast<std::uint32_t>(MixSumLeft);
    auto sumRight = static_cast<std::uint32_t>(MixSumRight);
    std::uint32_t ticksIn = TicksInSample;
    std::uint32_t window = SampleWindow;
    std::uint32_t fill = BlockFill;
    std::uint32_t done = FrameTicksDone;

    // Quiet ticks not yet added to the counters, and ticks until the next event tick (at least 1).
    std::uint32_t quiet = 0;
    std::uint32_t next = 1;
    std::uint32_t mixLeft = 0, mixRight = 0;

    auto catchUp = [&]() BW_ALWAYS_INLINE {
        toneA += quiet;
        toneB += quiet;
        toneC += quiet;
        noise += quiet;
        envelope += quiet;
        quiet = 0;
    };
    auto findNext = [&]() BW_ALWAYS_INLINE {
        MixNow<Stereo>(mix, outA, outB, outC, noiseOut, mixLeft, mixRight);
        next = ToneDistance(toneA, periodA);
        next = std::min(next, ToneDistance(toneB, periodB));
        next = std::min(next, ToneDistance(toneC, periodC));
        next = std::min(next, NoiseDistance(noise, noiseThreshold));
        next = std::min(next, EnvelopeDistance(envelope, envelopePeriod));
    };
    // One tick of the ordinary kind.
    auto eventTick = [&]() BW_ALWAYS_INLINE {
        catchUp();
        detail::TickToneWhole(toneA, outA, periodA);
        detail::TickToneWhole(toneB, outB, periodB);
        detail::TickToneWhole(toneC, outC, periodC);
        detail::TickNoiseWhole(noise, noiseOut, noiseThreshold);
        detail::TickEnvelopeWhole(envelope, envelopePeriod);
        findNext();
        sumLeft += mixLeft;
        if constexpr (Stereo) sumRight += mixRight;
    };
    // `ticks` ticks in which no generator has an event: only the sums move.
    auto quietTicks = [&](std::uint32_t ticks) BW_ALWAYS_INLINE {
        quiet += ticks;
        next -= ticks;
        sumLeft += mixLeft * ticks;
        if constexpr (Stereo) sumRight += mixRight * ticks;
    };
    auto writeBack = [&] {
        catchUp();
        ToneCounterA = detail::WithWhole16(ToneCounterA, toneA);
        ToneCounterB = detail::WithWhole16(ToneCounterB, toneB);
        ToneCounterC = detail::WithWhole16(ToneCounterC, toneC);
        NoiseCounter = detail::WithWhole16(NoiseCounter, noise);
        EnvelopeCounter = detail::WithWhole32(EnvelopeCounter, envelope);
        ToneOutputA = outA;
        ToneOutputB = outB;
        ToneOutputC = outC;
        NoiseOutput = noiseOut;
        MixSumLeft = static_cast<std::int32_t>(sumLeft);
        if constexpr (Stereo) MixSumRight = static_cast<std::int32_t>(sumRight);
        TicksInSample = static_cast<std::uint8_t>(ticksIn);
        SampleWindow = window;
        BlockFill = static_cast<std::uint16_t>(fill);
        FrameTicksDone = done;
    };

    findNext();
    for (;;) {
        const std::uint32_t windowTicks = window >> 16;
        std::uint32_t ticks;
        if (ticksIn < windowTicks && windowTicks <= 255 && done < frameWhole) {
            // To the end of the sample or of the frame, whichever comes first.
            ticks = std::min(windowTicks - ticksIn, frameWhole - done);
            std::uint32_t left = ticks;
            while (next <= left) {
                left -= next;
                quietTicks(next - 1);
                eventTick();
            }
            quietTicks(left);
            ticksIn += ticks;
        } else {
            // Windows outside 1..255 ticks, or a frame entered without budget: one plain tick.
            ticks = 1;
            if (next > 1) {
                quietTicks(1);
            } else {
                eventTick();
            }
            ticksIn = (ticksIn + 1u) & 0xFFu;
        }
        done += ticks;
        if (ticksIn >= windowTicks) {
            window = window + step - ticksIn * 65536u;
            // A count of 0 (left only by a window changed within a 256-tick sample) divides as 1.
            const auto divisor = static_cast<std::int32_t>(ticksIn != 0 ? ticksIn : 1u);
            // The offset is added unsigned: a quotient near the 32-bit limit wraps instead of overflowing.
            auto value = [&](std::uint32_t sum) {
                return static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(sum) / divisor) + offset);
            };
            Store<Eight>(buffer, fill++, value(sumLeft));
            if constexpr (Stereo) Store<Eight>(buffer, fill++, value(sumRight));
            sumLeft = 0;
            sumRight = 0;
            ticksIn = 0;
            if (fill >= capacity) {
                writeBack();
                EndBlock();
                return;
            }
        }
        if (done < frameWhole) continue;
        writeBack();
        FinishFrame();
        return;
    }
}

// --- Output-sample time base ------------------------------------------------------------------------

template <bool Stereo, bool Eight>
void RenderSample() {
    const CycleMix mix = CurrentMix();
    const std::uint32_t periodA = detail::TonePeriod(0);
    const std::uint32_t periodB = detail::TonePeriod(2);
    const std::uint32_t periodC = detail::TonePeriod(4);
    const std::uint32_t noisePeriod = detail::NoisePeriod();
    const std::uint32_t envelopePeriod = detail::EnvelopePeriod();
    const std::uint32_t frameWhole = FrameWhole();
    const std::uint32_t step = SampleStep;
    const std::uint32_t capacity = BlockCapacity;
    void* const buffer = BlockBuffer;
    constexpr std::uint32_t start = Eight ? 128u : 0u;

    std::uint32_t toneA = ToneCounterA, toneB = ToneCounterB, toneC = ToneCounterC;
    std::uint32_t noise = NoiseCounter;
    std::uint64_t envelope = EnvelopeCounter;
    std::uint8_t outA = ToneOutputA, outB = ToneOutputB, outC = ToneOutputC;
    std::uint16_t noiseOut = NoiseOutput;
    std::uint32_t fill = BlockFill;
    std::uint32_t done = FrameTicksDone;

    auto writeBack = [&] {
        ToneCounterA = toneA;
        ToneCounterB = toneB;
        ToneCounterC = toneC;
        NoiseCounter = noise;
        EnvelopeCounter = envelope;
        ToneOutputA = outA;
        ToneOutputB = outB;
        ToneOutputC = outC;
        NoiseOutput = noiseOut;
        BlockFill = static_cast<std::uint16_t>(fill);
        FrameTicksDone = done;
    };

    for (;;) {
        detail::StepTone(toneA, outA, periodA, step);
        detail::StepTone(toneB, outB, periodB, step);
        detail::StepTone(toneC, outC, periodC, step);
        detail::StepNoise(noise, noiseOut, noisePeriod, step);
        detail::StepEnvelope(envelope, envelopePeriod, step);
        std::uint32_t left, right;
        MixNow<Stereo>(mix, outA, outB, outC, noiseOut, left, right);
        Store<Eight>(buffer, fill++, static_cast<std::int32_t>(left + start));
        if constexpr (Stereo) Store<Eight>(buffer, fill++, static_cast<std::int32_t>(right + start));
        ++done;
        if (fill >= capacity) {
            writeBack();
            EndBlock();
            return;
        }
        if (done < frameWhole) continue;
        writeBack();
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
