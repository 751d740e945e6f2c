// Chip: the register writes, the envelope steps and the generator stepping.
#include "chip/Chip.h"

#include "chip/GeneratorInline.h"

namespace chip {

// Each flag is the inverse of its bit, because a clear bit switches the source on: 0x3E leaves
// only ToneEnableA at 1. Bits 6 and 7 stay in the register but reach no flag.
void Chip::WriteMixer(std::uint8_t value) {
    ChipRegisters[7] = value;
    ToneEnableA = (value & 0x01) == 0 ? 1 : 0;
    ToneEnableB = (value & 0x02) == 0 ? 1 : 0;
    ToneEnableC = (value & 0x04) == 0 ? 1 : 0;
    NoiseEnableA = (value & 0x08) == 0 ? 1 : 0;
    NoiseEnableB = (value & 0x10) == 0 ? 1 : 0;
    NoiseEnableC = (value & 0x20) == 0 ? 1 : 0;
}

void Chip::WriteVolumeA(std::uint8_t value) {
    ChipRegisters[8] = value;
    // 0x0F gives 1, a fixed level; 0x10 gives 0, and the voice follows the envelope.
    FixedLevelA = (value & 0x10) == 0 ? 1 : 0;
}

// Resumes at VolumeEventNext, so calls with rising ticks apply each event once. Only the register
// changes here; the FixedLevel flags keep their values.
void Chip::ApplyVolumeEvents(std::uint32_t tick) {
    // The count is a byte and can exceed the 128 entries, so the clamp keeps the loop inside the
    // array.
    const int count = VolumeEventCount < kVolumeEventCapacity ? VolumeEventCount : kVolumeEventCapacity;
    // Stopping at the first later event relies on the list being sorted: with ticks 5, 5, 9 and
    // tick 5, two are applied.
    while (VolumeEventNext < count && VolumeEvents[VolumeEventNext].Tick <= tick) {
        const VolumeEvent& e = VolumeEvents[VolumeEventNext];
        // The remainder keeps the index within R8..R10.
        ChipRegisters[8 + (e.Voice % 3)] = e.Value;
        ++VolumeEventNext;
    }
}

void Chip::WriteVolumeB(std::uint8_t value) {
    ChipRegisters[9] = value;
    FixedLevelB = (value & 0x10) == 0 ? 1 : 0;
}

void Chip::WriteVolumeC(std::uint8_t value) {
    ChipRegisters[10] = value;
    FixedLevelC = (value & 0x10) == 0 ? 1 : 0;
}

namespace {

// Step procedure per shape 0..15, four shapes a row.
// clang-format off
constexpr Chip::StepProc kShapeSteps[16] = {
    &Chip::StepDecayHoldLow,  &Chip::StepDecayHoldLow,   &Chip::StepDecayHoldLow,  &Chip::StepDecayHoldLow,
    &Chip::StepAttackHoldLow, &Chip::StepAttackHoldLow,  &Chip::StepAttackHoldLow, &Chip::StepAttackHoldLow,
    &Chip::StepSawDown,       &Chip::StepDecayHoldLow,   &Chip::StepTriangleDown,  &Chip::StepDecayHoldHigh,
    &Chip::StepSawUp,         &Chip::StepAttackHoldHigh, &Chip::StepTriangleUp,    &Chip::StepAttackHoldLow,
};
// clang-format on

}  // namespace

void Chip::WriteEnvelopeShape(std::uint8_t shape) {
    // Only the whole ticks restart; the fraction keeps the output-sample time base's phase.
    EnvelopeCounter &= 0xFFFFFFFFull;
    EnvelopeActive = 1;
    // Starts one step outside 0..31, so that the first step lands on the first level: -1 goes to 0
    // when rising, 32 to 31 when falling.
    EnvelopePosition = (shape & 0x04) != 0 ? -1 : 32;
    ChipRegisters[13] = shape;
    // Callers mask the shape to 0..15; a larger value plays as its low four bits.
    EnvelopeStep = kShapeSteps[shape & 0x0F];
}

std::uint16_t Chip::NextNoiseBit() {
    return detail::DrawNoiseBit(*this);
}

void Chip::TickGenerators() {
    // Ticks a copy of the whole part, then merges it back, so the counter's fraction survives.
    auto tone = [](std::uint32_t& counter, std::uint8_t& output, std::uint32_t period) {
        std::uint32_t whole = detail::Whole16(counter);
        detail::TickToneWhole(whole, output, period);
        counter = detail::WithWhole16(counter, whole);
    };
    // The YM2149 holds tone periods in register pairs, starting at R0, R2 and R4.
    tone(ToneCounterA, ToneOutputA, detail::TonePeriod(*this, 0));
    tone(ToneCounterB, ToneOutputB, detail::TonePeriod(*this, 2));
    tone(ToneCounterC, ToneOutputC, detail::TonePeriod(*this, 4));
    std::uint32_t noise = detail::Whole16(NoiseCounter);
    detail::TickNoiseWhole(*this, noise, NoiseOutput, detail::NoiseThreshold(*this));
    NoiseCounter = detail::WithWhole16(NoiseCounter, noise);
    std::uint32_t envelope = detail::Whole32(EnvelopeCounter);
    detail::TickEnvelopeWhole(*this, envelope, detail::EnvelopePeriod(*this));
    EnvelopeCounter = detail::WithWhole32(EnvelopeCounter, envelope);
}

void Chip::StepGenerators() {
    // In 16.16, so 0x28000 advances each generator by 2.5 ticks.
    const std::uint32_t step = SampleStep;
    detail::StepTone(ToneCounterA, ToneOutputA, detail::TonePeriod(*this, 0), step);
    detail::StepTone(ToneCounterB, ToneOutputB, detail::TonePeriod(*this, 2), step);
    detail::StepTone(ToneCounterC, ToneOutputC, detail::TonePeriod(*this, 4), step);
    detail::StepNoise(*this, NoiseCounter, NoiseOutput, detail::NoisePeriod(*this), step);
    detail::StepEnvelope(*this, EnvelopeCounter, detail::EnvelopePeriod(*this), step);
}

}  // namespace chip
