// One generator at a time, over counters passed by reference, so that TickGenerators/StepGenerators
// (on the chip's globals) and the renderers (on local copies of the hot counters) share one definition.
// Private to chip/.
#pragma once

#include <cstdint>

#include "chip/CYmGlobals.h"

namespace chip::detail {

inline std::uint32_t TonePeriod(int lowRegister) {
    return ChipRegisters[lowRegister] + 256u * ChipRegisters[lowRegister + 1];
}

inline std::uint32_t EnvelopePeriod() { return ChipRegisters[11] + 256u * ChipRegisters[12]; }

inline std::uint16_t DrawNoiseBit() {
    NoiseSeed = NoiseSeed * 134775813u + 1u;
    return static_cast<std::uint16_t>(NoiseSeed >> 31);
}

// EnvelopeStep is unset until the first WriteEnvelopeShape; stepping then leaves the envelope alone.
inline void CallEnvelopeStep() {
    if (EnvelopeStep != nullptr) EnvelopeStep();
}

inline std::uint32_t WithWhole16(std::uint32_t counter, std::uint32_t whole) {
    return (whole << 16) | (counter & 0xFFFFu);
}

// --- One tick ---

inline void TickTone(std::uint32_t& counter, std::uint8_t& output, std::uint32_t period) {
    std::uint32_t whole = ((counter >> 16) + 1u) & 0xFFFFu;
    const std::uint32_t ends = whole >= period ? 1u : 0u;
    output = static_cast<std::uint8_t>(output ^ ends);
    whole &= ends - 1u;
    counter = WithWhole16(counter, whole);
}

inline void TickNoise(std::uint32_t& counter, std::uint16_t& output) {
    std::uint32_t whole = ((counter >> 16) + 1u) & 0xFFFFu;
    if ((whole & 1u) == 0 && whole >= 2u * ChipRegisters[6]) {
        whole = 0;
        output = DrawNoiseBit();
    }
    counter = WithWhole16(counter, whole);
}

inline void TickEnvelope(std::uint64_t& counter) {
    auto whole = static_cast<std::uint32_t>(counter >> 32);
    if (whole == 0) CallEnvelopeStep();
    ++whole;
    if (whole >= EnvelopePeriod()) whole = 0;
    counter = (static_cast<std::uint64_t>(whole) << 32) | (counter & 0xFFFFFFFFull);
}

// --- One output sample (SampleStep ticks) ---

inline void StepTone(std::uint32_t& counter, std::uint8_t& output, std::uint32_t period,
                     std::uint32_t step) {
    counter += step;
    if (period == 0) period = 1;
    const std::uint32_t whole = counter >> 16;
    if (whole >= period) {
        // Musical periods are longer than a sample, so one half-period at most is the usual case.
        std::uint32_t halves = 1;
        std::uint32_t rest = whole - period;
        if (rest >= period) {
            halves = whole / period;
            rest = whole % period;
        }
        output = static_cast<std::uint8_t>(output ^ (halves & 1u));
        counter = WithWhole16(counter, rest);
    }
}

inline void StepNoise(std::uint32_t& counter, std::uint16_t& output, std::uint32_t step) {
    counter += step;
    const std::uint32_t period = ChipRegisters[6] != 0 ? 2u * ChipRegisters[6] : 2u;
    std::uint32_t whole = counter >> 16;
    if (whole >= period) {
        whole -= period;
        if (whole >= period) whole %= period;
        counter = WithWhole16(counter, whole);
        output = DrawNoiseBit();
    }
}

inline void StepEnvelope(std::uint64_t& counter, std::uint32_t step) {
    std::uint32_t period = EnvelopePeriod();
    if (period == 0) period = 1;
    auto whole = static_cast<std::uint32_t>(counter >> 32);
    if (whole == 0) whole = period;
    if (whole >= period) {
        std::uint32_t steps = whole / period;
        whole -= steps * period;
        while (steps-- != 0) CallEnvelopeStep();
    }
    counter = (static_cast<std::uint64_t>(whole) << 32) | (counter & 0xFFFFFFFFull);
    counter += static_cast<std::uint64_t>(step) << 16;
}

}  // namespace chip::detail
