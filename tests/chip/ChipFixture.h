// Test helpers for the chip model: putting the process-wide chip into known states, snapshots of the
// whole state, and the engine-side set-up (rewind, running-state reset, renderer choice) in small form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "chip/CYmGlobals.h"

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
    chip::StepProc EnvelopeStep;
    std::uint32_t NoiseSeed;
    std::int32_t MixSumLeft, MixSumRight;
    std::uint8_t TicksInSample;
    std::uint32_t SampleWindow, SampleStep;
    std::uint16_t BlockFill;
    std::uint32_t BlockCapacity;
    std::uint64_t FrameTicks;
    std::uint32_t FrameTicksDone;
    std::uint8_t FramePending;

    static ChipSnapshot Take() {
        using namespace chip;
        ChipSnapshot s{};
        std::memcpy(s.Registers, ChipRegisters, sizeof s.Registers);
        const std::uint8_t flags[9] = {ToneEnableA,  ToneEnableB, ToneEnableC, NoiseEnableA, NoiseEnableB,
                                       NoiseEnableC, FixedLevelA, FixedLevelB, FixedLevelC};
        std::memcpy(s.Flags, flags, sizeof s.Flags);
        s.ToneCounters[0] = ToneCounterA;
        s.ToneCounters[1] = ToneCounterB;
        s.ToneCounters[2] = ToneCounterC;
        s.NoiseCounter = chip::NoiseCounter;
        s.EnvelopeCounter = chip::EnvelopeCounter;
        s.ToneOutputs[0] = ToneOutputA;
        s.ToneOutputs[1] = ToneOutputB;
        s.ToneOutputs[2] = ToneOutputC;
        s.NoiseOutput = chip::NoiseOutput;
        s.EnvelopePosition = chip::EnvelopePosition;
        s.EnvelopeActive = chip::EnvelopeActive;
        s.EnvelopeStep = chip::EnvelopeStep;
        s.NoiseSeed = chip::NoiseSeed;
        s.MixSumLeft = chip::MixSumLeft;
        s.MixSumRight = chip::MixSumRight;
        s.TicksInSample = chip::TicksInSample;
        s.SampleWindow = chip::SampleWindow;
        s.SampleStep = chip::SampleStep;
        s.BlockFill = chip::BlockFill;
        s.BlockCapacity = chip::BlockCapacity;
        s.FrameTicks = chip::FrameTicks;
        s.FrameTicksDone = chip::FrameTicksDone;
        s.FramePending = chip::FramePending;
        return s;
    }

    void Restore() const {
        using namespace chip;
        std::memcpy(ChipRegisters, Registers, sizeof Registers);
        ToneEnableA = Flags[0];
        ToneEnableB = Flags[1];
        ToneEnableC = Flags[2];
        NoiseEnableA = Flags[3];
        NoiseEnableB = Flags[4];
        NoiseEnableC = Flags[5];
        FixedLevelA = Flags[6];
        FixedLevelB = Flags[7];
        FixedLevelC = Flags[8];
        ToneCounterA = ToneCounters[0];
        ToneCounterB = ToneCounters[1];
        ToneCounterC = ToneCounters[2];
        chip::NoiseCounter = NoiseCounter;
        chip::EnvelopeCounter = EnvelopeCounter;
        ToneOutputA = ToneOutputs[0];
        ToneOutputB = ToneOutputs[1];
        ToneOutputC = ToneOutputs[2];
        chip::NoiseOutput = NoiseOutput;
        chip::EnvelopePosition = EnvelopePosition;
        chip::EnvelopeActive = EnvelopeActive;
        chip::EnvelopeStep = EnvelopeStep;
        chip::NoiseSeed = NoiseSeed;
        chip::MixSumLeft = MixSumLeft;
        chip::MixSumRight = MixSumRight;
        chip::TicksInSample = TicksInSample;
        chip::SampleWindow = SampleWindow;
        chip::SampleStep = SampleStep;
        chip::BlockFill = BlockFill;
        chip::BlockCapacity = BlockCapacity;
        chip::FrameTicks = FrameTicks;
        chip::FrameTicksDone = FrameTicksDone;
        chip::FramePending = FramePending;
    }

    bool operator==(const ChipSnapshot& other) const = default;
};

// The chip as at process start: everything zero, nothing installed.
inline void ClearChip() {
    using namespace chip;
    std::memset(ChipRegisters, 0, sizeof ChipRegisters);
    ToneEnableA = ToneEnableB = ToneEnableC = 0;
    NoiseEnableA = NoiseEnableB = NoiseEnableC = 0;
    FixedLevelA = FixedLevelB = FixedLevelC = 0;
    ToneCounterA = ToneCounterB = ToneCounterC = NoiseCounter = 0;
    EnvelopeCounter = 0;
    ToneOutputA = ToneOutputB = ToneOutputC = 0;
    NoiseOutput = 0;
    EnvelopePosition = 0;
    EnvelopeActive = 0;
    EnvelopeStep = nullptr;
    NoiseSeed = 0;
    std::memset(LevelTables, 0, sizeof LevelTables);
    MixSumLeft = MixSumRight = 0;
    TicksInSample = 0;
    SampleWindow = SampleStep = 0;
    BlockBuffer = nullptr;
    BlockFill = 0;
    BlockCapacity = 0;
    FrameTicks = 0;
    FrameTicksDone = 0;
    FramePending = 0;
    ChipRenderProc = nullptr;
}

// The engine's rewind: silent start state.
inline void RewindChip() {
    using namespace chip;
    for (int r = 0; r <= 12; ++r) {
        ChipRegisters[r] = 0;
    }
    WriteEnvelopeShape(0);
    WriteMixer(0);
    WriteVolumeA(0);
    WriteVolumeB(0);
    WriteVolumeC(0);
    EnvelopeActive = 0;
    EnvelopePosition = 0;
}

// The engine's running-state reset.
inline void ResetChipState(void* buffer) {
    using namespace chip;
    FramePending = 0;
    FrameTicks = 0;
    FrameTicksDone = 0;
    BlockBuffer = buffer;
    EnvelopeCounter = 0;
    ToneCounterA = ToneCounterB = ToneCounterC = NoiseCounter = 0;
    ToneOutputA = ToneOutputB = ToneOutputC = 0;
    NoiseOutput = 0;
    MixSumLeft = MixSumRight = 0;
    TicksInSample = 0;
    SampleWindow = SampleStep;
}

// Gives the current frame a budget of whole ticks or samples (the fraction stays).
inline void GiveBudget(std::uint32_t whole) {
    chip::FrameTicks = (chip::FrameTicks & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(whole) << 32);
}

inline constexpr std::uint32_t kStep2MHz = 371519;  // 2 MHz clock at 44100 Hz
inline constexpr std::uint32_t kBlockBytes = 65280;

// A process-start chip set up as after loading a song: default tables for the format, 2 MHz at
// 44100 Hz, rewound and reset, the renderer for the format installed, one 65280-byte block.
class ChipTest : public ::testing::Test {
protected:
    void SetUp() override { Configure(true, 2, 16); }

    void Configure(bool cycleMode, std::int32_t channels, std::uint8_t bits) {
        ClearChip();
        chip::LevelTableSettings settings;
        settings.Channels = channels;
        settings.SampleBits = bits;
        chip::FillLevelTables(settings);
        chip::SampleStep = kStep2MHz;
        chip::BlockCapacity = bits == 8 ? kBlockBytes : kBlockBytes / 2;
        chip::ChipRenderProc = chip::ChooseRenderer(cycleMode, channels, bits);
        Bits = bits;
        Block.assign(kBlockBytes, 0xEE);
        RewindChip();
        ResetChipState(Block.data());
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
        for (std::size_t i = 0; i < chip::BlockFill; ++i) {
            out.push_back(Value(i));
        }
        return out;
    }

    std::uint8_t Bits = 16;
    std::vector<std::uint8_t> Block;
};

}  // namespace chiptest
