// CYmGlobals: the chip state, the register writes, the envelope steps and the generator stepping.
#include "chip/CYmGlobals.h"

#include "chip/GeneratorInline.h"

namespace chip {

// Holds one sound chip's state as namespace-wide variables, so everything here works on the same
// single chip. Register writes store the raw byte and at once derive flags from it, which spares
// later code from decoding registers again. Writing an envelope shape restarts the envelope and
// installs one of eight step procedures in EnvelopeStep. Time then advances through
// TickGenerators, by one whole tick, or StepGenerators, by the fixed-point SampleStep, both
// updating the same counters and outputs.
std::uint8_t ChipRegisters[kRegisterCount];

std::uint8_t ToneEnableA, ToneEnableB, ToneEnableC;
std::uint8_t NoiseEnableA, NoiseEnableB, NoiseEnableC;
std::uint8_t FixedLevelA, FixedLevelB, FixedLevelC;

std::uint32_t ToneCounterA, ToneCounterB, ToneCounterC;
std::uint32_t NoiseCounter;
// Fixed point with 32 fraction bits: the upper half counts whole ticks, the lower half holds the
// part of a tick carried over.
std::uint64_t EnvelopeCounter;
std::uint8_t ToneOutputA, ToneOutputB, ToneOutputC;
std::uint16_t NoiseOutput;
// Runs from -1 to 32: levels are 0..31, and the two outer values are start points that the first
// step leaves.
std::int16_t EnvelopePosition;
std::uint8_t EnvelopeActive;
StepProc EnvelopeStep;
std::uint32_t NoiseSeed;

LevelTableSet LevelTables;
std::int32_t MixSumLeft, MixSumRight;
std::uint8_t TicksInSample;
std::uint32_t SampleWindow;
std::uint32_t SampleStep;

void* BlockBuffer;
std::uint16_t BlockFill;
std::uint32_t BlockCapacity;

std::uint64_t FrameTicks;
std::uint32_t FrameTicksDone;
std::uint8_t FramePending;

RenderProc ChipRenderProc;

// The enable bits are active low, so each flag is the inverse of its bit: 0x3E enables tone A and
// nothing else.
void WriteMixer(std::uint8_t value) {
    ChipRegisters[7] = value;
    ToneEnableA = (value & 0x01) == 0 ? 1 : 0;
    ToneEnableB = (value & 0x02) == 0 ? 1 : 0;
    ToneEnableC = (value & 0x04) == 0 ? 1 : 0;
    NoiseEnableA = (value & 0x08) == 0 ? 1 : 0;
    NoiseEnableB = (value & 0x10) == 0 ? 1 : 0;
    NoiseEnableC = (value & 0x20) == 0 ? 1 : 0;
}

// Bit 4 hands the voice to the envelope: 0x0F gives a fixed level, 0x1F clears FixedLevelA.
void WriteVolumeA(std::uint8_t value) {
    ChipRegisters[8] = value;
    FixedLevelA = (value & 0x10) == 0 ? 1 : 0;
}

void WriteVolumeB(std::uint8_t value) {
    ChipRegisters[9] = value;
    FixedLevelB = (value & 0x10) == 0 ? 1 : 0;
}

void WriteVolumeC(std::uint8_t value) {
    ChipRegisters[10] = value;
    FixedLevelC = (value & 0x10) == 0 ? 1 : 0;
}

namespace {

// Step procedure per shape 0..15, four shapes a row.
// clang-format off
constexpr StepProc kShapeSteps[16] = {
    StepDecayHoldLow,  StepDecayHoldLow,   StepDecayHoldLow,  StepDecayHoldLow,
    StepAttackHoldLow, StepAttackHoldLow,  StepAttackHoldLow, StepAttackHoldLow,
    StepSawDown,       StepDecayHoldLow,   StepTriangleDown,  StepDecayHoldHigh,
    StepSawUp,         StepAttackHoldHigh, StepTriangleUp,    StepAttackHoldLow,
};
// clang-format on

}  // namespace

void WriteEnvelopeShape(std::uint8_t shape) {
    // Only the whole ticks restart; the fraction keeps the output-sample time base's phase.
    EnvelopeCounter &= 0xFFFFFFFFull;
    EnvelopeActive = 1;
    // Starts one step outside the levels, so the first step lands on the ramp's first level: -1
    // goes to 0, 32 to 31.
    EnvelopePosition = (shape & 0x04) != 0 ? -1 : 32;
    ChipRegisters[13] = shape;
    // Callers mask the shape to 0..15; a larger value plays as its low four bits.
    EnvelopeStep = kShapeSteps[shape & 0x0F];
}

void StepDecayHoldLow() {
    if (EnvelopeActive != 0) {
        --EnvelopePosition;
        if (EnvelopePosition == 0) {
            EnvelopeActive = 0;
        }
    }
}

// From -1, step 32 reaches level 31 and step 33 drops to 0, where the cleared flag holds it.
void StepAttackHoldLow() {
    if (EnvelopeActive != 0) {
        ++EnvelopePosition;
        if (EnvelopePosition == 32) {
            EnvelopePosition = 0;
            EnvelopeActive = 0;
        }
    }
}

// The mask does the wrapping: 32 becomes 31, and 0 becomes -1, which masks to 31. EnvelopeActive
// is not consulted, so the saw never stops.
void StepSawDown() {
    EnvelopePosition = static_cast<std::int16_t>((EnvelopePosition - 1) & 31);
}

void StepSawUp() {
    EnvelopePosition = static_cast<std::int16_t>((EnvelopePosition + 1) & 31);
}

// Passes through 0 before jumping: step 32 from the start gives 0, step 33 gives -1 and is
// replaced by the held 31.
void StepDecayHoldHigh() {
    if (EnvelopeActive != 0) {
        --EnvelopePosition;
        if (EnvelopePosition == -1) {
            EnvelopePosition = 31;
            EnvelopeActive = 0;
        }
    }
}

void StepAttackHoldHigh() {
    if (EnvelopeActive != 0) {
        ++EnvelopePosition;
        if (EnvelopePosition == 32) {
            EnvelopePosition = 31;
            EnvelopeActive = 0;
        }
    }
}

// EnvelopeActive serves as the direction here, 1 for falling and 0 for rising. A turn spends a
// step on the clamp, so each end level lasts two steps: 1, 0, 0, 1.
void StepTriangleDown() {
    if (EnvelopeActive != 0) {
        --EnvelopePosition;
        if (EnvelopePosition == -1) {
            EnvelopePosition = 0;
            EnvelopeActive = 0;
        }
    } else {
        ++EnvelopePosition;
        if (EnvelopePosition == 32) {
            EnvelopePosition = 31;
            EnvelopeActive = 1;
        }
    }
}

// Mirror of StepTriangleDown, with 1 meaning rising, so the flag set by WriteEnvelopeShape starts
// it upwards.
void StepTriangleUp() {
    if (EnvelopeActive != 0) {
        ++EnvelopePosition;
        if (EnvelopePosition == 32) {
            EnvelopePosition = 31;
            EnvelopeActive = 0;
        }
    } else {
        --EnvelopePosition;
        if (EnvelopePosition == -1) {
            EnvelopePosition = 0;
            EnvelopeActive = 1;
        }
    }
}

std::uint16_t NextNoiseBit() {
    return detail::DrawNoiseBit();
}

void TickGenerators() {
    auto tone = [](std::uint32_t& counter, std::uint8_t& output, std::uint32_t period) {
        // The tick works on the whole part alone; putting it back beside the old fraction keeps
        // the phase StepGenerators relies on.
        std::uint32_t whole = detail::Whole16(counter);
        detail::TickToneWhole(whole, output, period);
        counter = detail::WithWhole16(counter, whole);
    };
    tone(ToneCounterA, ToneOutputA, detail::TonePeriod(0));
    tone(ToneCounterB, ToneOutputB, detail::TonePeriod(2));
    tone(ToneCounterC, ToneOutputC, detail::TonePeriod(4));
    std::uint32_t noise = detail::Whole16(NoiseCounter);
    detail::TickNoiseWhole(noise, NoiseOutput, detail::NoiseThreshold());
    NoiseCounter = detail::WithWhole16(NoiseCounter, noise);
    std::uint32_t envelope = detail::Whole32(EnvelopeCounter);
    detail::TickEnvelopeWhole(envelope, detail::EnvelopePeriod());
    EnvelopeCounter = detail::WithWhole32(EnvelopeCounter, envelope);
}

void StepGenerators() {
    const std::uint32_t step = SampleStep;
    detail::StepTone(ToneCounterA, ToneOutputA, detail::TonePeriod(0), step);
    detail::StepTone(ToneCounterB, ToneOutputB, detail::TonePeriod(2), step);
    detail::StepTone(ToneCounterC, ToneOutputC, detail::TonePeriod(4), step);
    detail::StepNoise(NoiseCounter, NoiseOutput, detail::NoisePeriod(), step);
    detail::StepEnvelope(EnvelopeCounter, detail::EnvelopePeriod(), step);
}

}  // namespace chip
