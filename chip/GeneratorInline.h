// One generator at a time, over counters passed by reference, so that TickGenerators/StepGenerators
// (on the chip's own fields) and the renderers (on local copies of the hot counters) share one
// definition.
// Private to chip/.
#pragma once

#include <cstdint>

#include "chip/Chip.h"

namespace chip::detail {

inline std::uint32_t TonePeriod(const Chip& chip, int lowRegister) {
    return chip.ChipRegisters[lowRegister] + 256u * chip.ChipRegisters[lowRegister + 1];
}

inline std::uint32_t EnvelopePeriod(const Chip& chip) {
    return chip.ChipRegisters[11] + 256u * chip.ChipRegisters[12];
}

inline std::uint16_t DrawNoiseBit(Chip& chip) {
    chip.NoiseSeed = chip.NoiseSeed * 134775813u + 1u;
    return static_cast<std::uint16_t>(chip.NoiseSeed >> 31);
}

// EnvelopeStep is unset until the first WriteEnvelopeShape; stepping then leaves the envelope alone.
inline void CallEnvelopeStep(Chip& chip) {
    if (chip.EnvelopeStep != nullptr) {
        (chip.*chip.EnvelopeStep)();
    }
}

inline std::uint32_t WithWhole16(std::uint32_t counter, std::uint32_t whole) {
    return (whole << 16) | (counter & 0xFFFFu);
}

// --- One tick ---
// The tick form moves whole ticks only, so these work on the whole-tick parts of the counters.

inline void TickToneWhole(std::uint32_t& whole, std::uint8_t& output, std::uint32_t period) {
    whole = (whole + 1u) & 0xFFFFu;
    const std::uint32_t ends = whole >= period ? 1u : 0u;
    output = static_cast<std::uint8_t>(output ^ ends);
    whole &= ends - 1u;
}

// The tick form ends a noise period on an even count at or above 2 x R6.
inline std::uint32_t NoiseThreshold(const Chip& chip) {
    return 2u * chip.ChipRegisters[6];
}

// The output-sample form's noise period: R6 = 0 acts as 1.
inline std::uint32_t NoisePeriod(const Chip& chip) {
    return chip.ChipRegisters[6] != 0 ? 2u * chip.ChipRegisters[6] : 2u;
}

inline void TickNoiseWhole(Chip& chip, std::uint32_t& whole, std::uint16_t& output, std::uint32_t threshold) {
    whole = (whole + 1u) & 0xFFFFu;
    if ((whole & 1u) == 0 && whole >= threshold) {
        whole = 0;
        output = DrawNoiseBit(chip);
    }
}

inline void TickEnvelopeWhole(Chip& chip, std::uint32_t& whole, std::uint32_t period) {
    if (whole == 0) {
        CallEnvelopeStep(chip);
    }
    ++whole;
    if (whole >= period) {
        whole = 0;
    }
}

inline std::uint32_t Whole16(std::uint32_t counter) {
    return counter >> 16;
}
inline std::uint32_t Whole32(std::uint64_t counter) {
    return static_cast<std::uint32_t>(counter >> 32);
}
inline std::uint64_t WithWhole32(std::uint64_t counter, std::uint32_t whole) {
    return (static_cast<std::uint64_t>(whole) << 32) | (counter & 0xFFFFFFFFull);
}

// --- One output sample (SampleStep ticks) ---

// The half-periods a tone counter that has just moved has ended, taken off it; gives 1 when their number
// is odd, else 0. StepToneToggle after its step; a renderer that moves a counter by several steps at once
// calls it on the sample its check fires.
inline std::uint32_t SettleToneToggle(std::uint32_t& counter, std::uint32_t period) {
    if (period == 0) {
        period = 1;
    }
    // Periods are below 2^16, so the whole ticks reach the period exactly when the counter reaches it
    // shifted up: one compare against a value the render loops hoist.
    if (counter < (period << 16)) {
        return 0;
    }
    const std::uint32_t whole = counter >> 16;
    // Musical periods are longer than a sample, so one half-period at most is the usual case.
    std::uint32_t halves = 1;
    std::uint32_t rest = whole - period;
    if (rest >= period) {
        halves = whole / period;
        rest = whole % period;
    }
    counter = WithWhole16(counter, rest);
    return halves & 1u;
}

// Advances a tone by one output sample; gives 1 when its output toggles (an odd number of half-periods
// ended), else 0.
inline std::uint32_t StepToneToggle(std::uint32_t& counter, std::uint32_t period, std::uint32_t step) {
    counter += step;
    return SettleToneToggle(counter, period);
}

inline void StepTone(std::uint32_t& counter, std::uint8_t& output, std::uint32_t period, std::uint32_t step) {
    output = static_cast<std::uint8_t>(output ^ StepToneToggle(counter, period, step));
}

// Advances the noise by one output sample; gives true when a period ended, for the caller to draw the
// next bit.
inline bool StepNoiseEnds(std::uint32_t& counter, std::uint32_t period, std::uint32_t step) {
    counter += step;
    if (counter < (period << 16)) {
        return false;  // whole ticks below the period (below 2^16)
    }
    std::uint32_t whole = (counter >> 16) - period;
    if (whole >= period) {
        whole %= period;
    }
    counter = WithWhole16(counter, whole);
    return true;
}

inline void StepNoise(Chip& chip, std::uint32_t& counter, std::uint16_t& output, std::uint32_t period,
                      std::uint32_t step) {
    if (StepNoiseEnds(counter, period, step)) {
        output = DrawNoiseBit(chip);
    }
}

inline void StepEnvelope(Chip& chip, std::uint64_t& counter, std::uint32_t period, std::uint32_t step) {
    if (period == 0) {
        period = 1;
    }
    auto whole = static_cast<std::uint32_t>(counter >> 32);
    if (whole == 0) {
        whole = period;
    }
    if (whole >= period) {
        std::uint32_t steps = whole / period;
        whole -= steps * period;
        while (steps-- != 0) {
            CallEnvelopeStep(chip);
        }
    }
    // The analyzer loses track of the widening here and calls the 64-bit shift undefined.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    counter = (static_cast<std::uint64_t>(whole) << 32) | (counter & 0xFFFFFFFFull);
    counter += static_cast<std::uint64_t>(step) << 16;
}

}  // namespace chip::detail
