// Test helpers for the chip model: putting a chip into known states, snapshots of its whole state,
// and the engine-side set-up (rewind, running-state reset, renderer choice) in small form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "chip/Chip.h"

namespace chiptest {

// Every item of the chip state, copied out so that a run can be repeated or compared.
struct ChipSnapshot {
    std::uint8_t Registers[chip::kRegisterCount];
    std::uint8_t Flags[9];
    std::uint32_t ToneCounters[3], NoiseCounter;
    std::uint64_t EnvelopeCounter;
    std::uint8_t ToneOutputs[3];
    std::uint16_t NoiseOutput;
    std::int16_t EnvelopePosition;
    std::uint8_t EnvelopeActive;
    chip::Chip::StepProc EnvelopeStep;
    std::uint32_t NoiseSeed;
    std::int32_t MixSumLeft, MixSumRight;
    std::uint8_t TicksInSample;
    std::uint32_t SampleWindow, SampleStep;
    std::uint16_t BlockFill;
    std::uint32_t BlockCapacity;
    std::uint64_t FrameTicks;
    std::uint32_t FrameTicksDone;
    std::uint8_t FramePending;

    static ChipSnapshot Take(const chip::Chip& c) {
        ChipSnapshot s{};
        std::memcpy(s.Registers, c.ChipRegisters, sizeof s.Registers);
        const std::uint8_t flags[9] = {c.ToneEnableA,  c.ToneEnableB, c.ToneEnableC, c.NoiseEnableA, c.NoiseEnableB,
                                       c.NoiseEnableC, c.FixedLevelA, c.FixedLevelB, c.FixedLevelC};
        std::memcpy(s.Flags, flags, sizeof s.Flags);
        s.ToneCounters[0] = c.ToneCounterA;
        s.ToneCounters[1] = c.ToneCounterB;
        s.ToneCounters[2] = c.ToneCounterC;
        s.NoiseCounter = c.NoiseCounter;
        s.EnvelopeCounter = c.EnvelopeCounter;
        s.ToneOutputs[0] = c.ToneOutputA;
        s.ToneOutputs[1] = c.ToneOutputB;
        s.ToneOutputs[2] = c.ToneOutputC;
        s.NoiseOutput = c.NoiseOutput;
        s.EnvelopePosition = c.EnvelopePosition;
        s.EnvelopeActive = c.EnvelopeActive;
        s.EnvelopeStep = c.EnvelopeStep;
        s.NoiseSeed = c.NoiseSeed;
        s.MixSumLeft = c.MixSumLeft;
        s.MixSumRight = c.MixSumRight;
        s.TicksInSample = c.TicksInSample;
        s.SampleWindow = c.SampleWindow;
        s.SampleStep = c.SampleStep;
        s.BlockFill = c.BlockFill;
        s.BlockCapacity = c.BlockCapacity;
        s.FrameTicks = c.FrameTicks;
        s.FrameTicksDone = c.FrameTicksDone;
        s.FramePending = c.FramePending;
        return s;
    }

    void Restore(chip::Chip& c) const {
        std::memcpy(c.ChipRegisters, Registers, sizeof Registers);
        c.ToneEnableA = Flags[0];
        c.ToneEnableB = Flags[1];
        c.ToneEnableC = Flags[2];
        c.NoiseEnableA = Flags[3];
        c.NoiseEnableB = Flags[4];
        c.NoiseEnableC = Flags[5];
        c.FixedLevelA = Flags[6];
        c.FixedLevelB = Flags[7];
        c.FixedLevelC = Flags[8];
        c.ToneCounterA = ToneCounters[0];
        c.ToneCounterB = ToneCounters[1];
        c.ToneCounterC = ToneCounters[2];
        c.NoiseCounter = NoiseCounter;
        c.EnvelopeCounter = EnvelopeCounter;
        c.ToneOutputA = ToneOutputs[0];
        c.ToneOutputB = ToneOutputs[1];
        c.ToneOutputC = ToneOutputs[2];
        c.NoiseOutput = NoiseOutput;
        c.EnvelopePosition = EnvelopePosition;
        c.EnvelopeActive = EnvelopeActive;
        c.EnvelopeStep = EnvelopeStep;
        c.NoiseSeed = NoiseSeed;
        c.MixSumLeft = MixSumLeft;
        c.MixSumRight = MixSumRight;
        c.TicksInSample = TicksInSample;
        c.SampleWindow = SampleWindow;
        c.SampleStep = SampleStep;
        c.BlockFill = BlockFill;
        c.BlockCapacity = BlockCapacity;
        c.FrameTicks = FrameTicks;
        c.FrameTicksDone = FrameTicksDone;
        c.FramePending = FramePending;
    }

    bool operator==(const ChipSnapshot& other) const = default;
};

// The chip as newly made: everything zero, nothing installed.
inline void ClearChip(chip::Chip& c) {
    std::memset(c.ChipRegisters, 0, sizeof c.ChipRegisters);
    c.ToneEnableA = c.ToneEnableB = c.ToneEnableC = 0;
    c.NoiseEnableA = c.NoiseEnableB = c.NoiseEnableC = 0;
    c.FixedLevelA = c.FixedLevelB = c.FixedLevelC = 0;
    c.ToneCounterA = c.ToneCounterB = c.ToneCounterC = c.NoiseCounter = 0;
    c.EnvelopeCounter = 0;
    c.ToneOutputA = c.ToneOutputB = c.ToneOutputC = 0;
    c.NoiseOutput = 0;
    c.EnvelopePosition = 0;
    c.EnvelopeActive = 0;
    c.EnvelopeStep = nullptr;
    c.NoiseSeed = 0;
    std::memset(c.LevelTables, 0, sizeof c.LevelTables);
    c.MixSumLeft = c.MixSumRight = 0;
    c.TicksInSample = 0;
    c.SampleWindow = c.SampleStep = 0;
    c.BlockBuffer = nullptr;
    c.BlockFill = 0;
    c.BlockCapacity = 0;
    c.FrameTicks = 0;
    c.FrameTicksDone = 0;
    c.FramePending = 0;
    c.ChipRenderProc = nullptr;
}

// The engine's rewind: silent start state.
inline void RewindChip(chip::Chip& c) {
    for (int r = 0; r <= 12; ++r) {
        c.ChipRegisters[r] = 0;
    }
    c.WriteEnvelopeShape(0);
    c.WriteMixer(0);
    c.WriteVolumeA(0);
    c.WriteVolumeB(0);
    c.WriteVolumeC(0);
    c.EnvelopeActive = 0;
    c.EnvelopePosition = 0;
}

// The engine's running-state reset; like the engine's, it starts the noise from seed 0.
inline void ResetChipState(chip::Chip& c, void* buffer) {
    c.FramePending = 0;
    c.FrameTicks = 0;
    c.FrameTicksDone = 0;
    c.BlockBuffer = buffer;
    c.EnvelopeCounter = 0;
    c.ToneCounterA = c.ToneCounterB = c.ToneCounterC = c.NoiseCounter = 0;
    c.ToneOutputA = c.ToneOutputB = c.ToneOutputC = 0;
    c.NoiseOutput = 0;
    c.MixSumLeft = c.MixSumRight = 0;
    c.TicksInSample = 0;
    c.SampleWindow = c.SampleStep;
    c.NoiseSeed = 0;
}

// Gives the current frame a budget of whole ticks or samples (the fraction stays).
inline void GiveBudget(chip::Chip& c, std::uint32_t whole) {
    c.FrameTicks = (c.FrameTicks & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(whole) << 32);
}

inline constexpr std::uint32_t kStep2MHz = 371519;  // 2 MHz clock at 44100 Hz
inline constexpr std::uint32_t kBlockBytes = 65280;

// Sets a chip up as after loading a song: default tables for the format, 2 MHz at 44100 Hz, rewound
// and reset, the renderer for the format installed, `block` (65280 bytes of 0xEE) as its block.
inline void ConfigureChip(chip::Chip& c, std::vector<std::uint8_t>& block, bool cycleMode, std::int32_t channels,
                          std::uint8_t bits) {
    ClearChip(c);
    chip::LevelTableSettings settings;
    settings.Channels = channels;
    settings.SampleBits = bits;
    c.FillLevelTables(settings);
    c.SampleStep = kStep2MHz;
    c.BlockCapacity = bits == 8 ? kBlockBytes : kBlockBytes / 2;
    c.ChipRenderProc = chip::Chip::ChooseRenderer(cycleMode, channels, bits);
    block.assign(kBlockBytes, 0xEE);
    RewindChip(c);
    ResetChipState(c, block.data());
}

// A new chip, C, set up by ConfigureChip.
class ChipTest : public ::testing::Test {
protected:
    void SetUp() override { Configure(true, 2, 16); }

    void Configure(bool cycleMode, std::int32_t channels, std::uint8_t bits) {
        ConfigureChip(C, Block, cycleMode, channels, bits);
        Bits = bits;
    }

    // Value i of the block in the current width (16-bit values read signed).
    int Value(std::size_t i) const {
        if (Bits == 8) {
            return Block[i];
        }
        return static_cast<std::int16_t>(Block[2 * i] | (Block[2 * i + 1] << 8));
    }

    std::vector<int> Values() const {
        std::vector<int> out;
        for (std::size_t i = 0; i < C.BlockFill; ++i) {
            out.push_back(Value(i));
        }
        return out;
    }

    chip::Chip C;
    std::uint8_t Bits = 16;
    std::vector<std::uint8_t> Block;
};

}  // namespace chiptest
