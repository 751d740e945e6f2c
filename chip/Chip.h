// Chip: one emulated YM2149 - its whole state, register writes, generators, renderers and output level
// tables.
//
// Every engine owns one Chip; nothing here is process-wide except constant tables, so any number of
// chips run at once (one thread per chip at a time; nothing here locks, callers keep register writes
// and configuration between two renderer calls). A new chip starts with every field at zero,
// NoiseSeed included.
//
// Time is counted in ticks of 8 master-clock cycles. Tone and noise counters are 16.16 fixed point
// (whole ticks in the high 16 bits); EnvelopeCounter and FrameTicks are 32.32.
#pragma once

#include <cstdint>

namespace chip {

inline constexpr int kRegisterCount = 14;

// LevelTables[voice][side][level index]: what the voice adds to that output channel at that level.
// The mono renderers read only the left tables.
enum ChipVoice : int { VoiceA = 0, VoiceB = 1, VoiceC = 2 };
enum ChipSide : int { SideLeft = 0, SideRight = 1 };
inline constexpr int kLevelCount = 32;
using LevelTableSet = std::int32_t[3][2][kLevelCount];

struct LevelTableSettings;
namespace detail {
struct CycleMix;
}

class Chip {
public:
    using StepProc = void (Chip::*)();
    using RenderProc = void (Chip::*)();

    // --- Register file ----------------------------------------------------------------------------
    // R0..R13. The chip masks nothing: the frame code stores each register already masked to its range.
    std::uint8_t ChipRegisters[kRegisterCount] = {};

    // --- Mixer and volume flags (0 or 1, derived by the write operations) ---------------------------
    std::uint8_t ToneEnableA = 0, ToneEnableB = 0, ToneEnableC = 0;
    std::uint8_t NoiseEnableA = 0, NoiseEnableB = 0, NoiseEnableC = 0;
    std::uint8_t FixedLevelA = 0, FixedLevelB = 0, FixedLevelC = 0;

    // --- Generator state --------------------------------------------------------------------------
    std::uint32_t ToneCounterA = 0, ToneCounterB = 0, ToneCounterC = 0;  // 16.16
    std::uint32_t NoiseCounter = 0;                                      // 16.16
    std::uint64_t EnvelopeCounter = 0;                                   // 32.32
    std::uint8_t ToneOutputA = 0, ToneOutputB = 0, ToneOutputC = 0;      // 0 or 1
    std::uint16_t NoiseOutput = 0;                                       // 0 or 1
    std::int16_t EnvelopePosition = 0;                                   // level index, 0..31 when mixed
    std::uint8_t EnvelopeActive = 0;
    StepProc EnvelopeStep = nullptr;  // step procedure of the current shape, chosen by WriteEnvelopeShape
    std::uint32_t NoiseSeed = 0;

    // --- Output state -----------------------------------------------------------------------------
    LevelTableSet LevelTables = {};

    std::int32_t MixSumLeft = 0, MixSumRight = 0;  // level sums of the output sample being accumulated
    std::uint8_t TicksInSample = 0;                // ticks accumulated into it
    std::uint32_t SampleWindow = 0;                // 16.16 length of that output sample in ticks
    std::uint32_t SampleStep = 0;                  // 16.16 ticks per output sample

    // Block cursor: 16-bit signed little-endian or 8-bit unsigned sample values, stereo interleaved L, R.
    void* BlockBuffer = nullptr;
    std::uint16_t BlockFill = 0;      // values written so far
    std::uint32_t BlockCapacity = 0;  // values in a full block (even)

    // Frame budget: ticks (chip-cycle time base) or output samples (output-sample time base), 32.32.
    std::uint64_t FrameTicks = 0;
    std::uint32_t FrameTicksDone = 0;
    std::uint8_t FramePending = 0;  // the block filled before the frame's budget was used

    // Volume writes inside a frame, for the chip-cycle renderers: after Tick ticks of the frame,
    // ChipRegisters[8 + Voice] becomes Value, as if one renderer call had ended there, the register
    // been written and the next call begun, so that a frame cut by level changes is one call. Sorted by
    // Tick; the renderers apply them as they come and advance VolumeEventNext, the caller applies those
    // left after the frame (ApplyVolumeEvents) and empties the list. The other renderers and the
    // counters apply none.
    struct VolumeEvent {
        std::uint32_t Tick = 0;
        std::uint8_t Voice = 0;  // 0 A, 1 B, 2 C
        std::uint8_t Value = 0;
    };
    static constexpr int kVolumeEventCapacity = 128;
    VolumeEvent VolumeEvents[kVolumeEventCapacity] = {};
    std::uint8_t VolumeEventCount = 0, VolumeEventNext = 0;
    // Writes the events from VolumeEventNext on whose Tick is at most `tick`.
    void ApplyVolumeEvents(std::uint32_t tick);

    RenderProc ChipRenderProc = nullptr;  // renderer for the time base, width and channel count

    // --- Register writes --------------------------------------------------------------------------
    void WriteMixer(std::uint8_t value);          // R7; a clear bit enables tone A/B/C (bits 0-2), noise (3-5)
    void WriteVolumeA(std::uint8_t value);        // R8; bit 4 clear = fixed level
    void WriteVolumeB(std::uint8_t value);        // R9
    void WriteVolumeC(std::uint8_t value);        // R10
    void WriteEnvelopeShape(std::uint8_t shape);  // R13; always restarts the envelope

    // Envelope step procedures, installed in EnvelopeStep by WriteEnvelopeShape. Defined here, as
    // constexpr, so that the renderers' envelope tables are built from them at compile time.
    constexpr void StepDecayHoldLow() {
        if (EnvelopeActive != 0) {
            --EnvelopePosition;
            if (EnvelopePosition == 0) {
                EnvelopeActive = 0;
            }
        }
    }
    constexpr void StepAttackHoldLow() {
        if (EnvelopeActive != 0) {
            ++EnvelopePosition;
            if (EnvelopePosition == 32) {
                EnvelopePosition = 0;
                EnvelopeActive = 0;
            }
        }
    }
    constexpr void StepSawDown() { EnvelopePosition = static_cast<std::int16_t>((EnvelopePosition - 1) & 31); }
    constexpr void StepSawUp() { EnvelopePosition = static_cast<std::int16_t>((EnvelopePosition + 1) & 31); }
    constexpr void StepDecayHoldHigh() {
        if (EnvelopeActive != 0) {
            --EnvelopePosition;
            if (EnvelopePosition == -1) {
                EnvelopePosition = 31;
                EnvelopeActive = 0;
            }
        }
    }
    constexpr void StepAttackHoldHigh() {
        if (EnvelopeActive != 0) {
            ++EnvelopePosition;
            if (EnvelopePosition == 32) {
                EnvelopePosition = 31;
                EnvelopeActive = 0;
            }
        }
    }
    constexpr void StepTriangleDown() {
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
    constexpr void StepTriangleUp() {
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

    // --- Generators -------------------------------------------------------------------------------
    void TickGenerators();         // advance by one tick
    void StepGenerators();         // advance by one output sample (SampleStep ticks)
    std::uint16_t NextNoiseBit();  // 0 or 1; advances NoiseSeed

    // --- Mixing and renderers ---------------------------------------------------------------------
    void MixStereo();  // add one tick's left and right level sums to MixSumLeft, MixSumRight
    void MixMono();    // add one tick's mono level sum to MixSumLeft

    // Each renders until the frame's budget is used up or the block is full (then FramePending says
    // whether budget remains). Preconditions: BlockFill < BlockCapacity, FrameTicksDone below the whole
    // part of FrameTicks.
    void RenderCycleStereo16();
    void RenderCycleStereo8();
    void RenderCycleMono16();
    void RenderCycleMono8();
    void RenderSampleStereo16();
    void RenderSampleStereo8();
    void RenderSampleMono16();
    void RenderSampleMono8();

    // Runs the installed renderer.
    void Render() { (this->*ChipRenderProc)(); }

    // The renderer for a configuration: stereo when channels is 2, 8-bit when sampleBits is 8.
    static RenderProc ChooseRenderer(bool cycleMode, std::int32_t channels, std::uint8_t sampleBits);

    // Counters: they move the frame budget, the sample windows and the block cursor exactly as the
    // renderers of the same time base and channel count do, but neither step the generators nor
    // write a sample, so that a song's length in samples is known for the cost of its timing alone.
    void CountCycleStereo();
    void CountCycleMono();
    void CountSampleStereo();
    void CountSampleMono();
    static RenderProc ChooseCounter(bool cycleMode, std::int32_t channels);

    // Computes the level tables for the settings into LevelTables (the arithmetic of the engine's
    // BuildLevelTables).
    void FillLevelTables(const LevelTableSettings& settings);

private:
    // The render loops and what they read of the state; chip/CYmRender.cpp.
    std::uint32_t FrameWhole() const;
    void FinishFrame();
    void EndBlock();
    int EnvelopeKind();

    // The envelope kind last found for a step procedure, so that a renderer call searches only after
    // the procedure changed (8: no procedure, as for nullptr).
    StepProc KnownEnvelopeStep = nullptr;
    int KnownEnvelopeKind = 8;
    detail::CycleMix CurrentMix() const;
    template <int Side>
    std::uint32_t MixSide(std::uint32_t start) const;
    template <bool Stereo, bool Eight>
    void RenderCyclePlain();
    // Events: the call has volume events to apply; Small: every table entry is in 0..2^20 - 1.
    template <bool Stereo, bool Eight, bool Events, bool Small>
    void RenderCycle();
    template <bool Stereo, bool Eight>
    void RenderCycleFor();
    template <bool Stereo, bool Eight>
    void RenderSamplePlain();
    template <bool Stereo, bool Eight>
    void RenderSample();
    template <bool Stereo>
    void CountCycle();
    template <bool Stereo>
    void CountSample();
};

// --- Output levels --------------------------------------------------------------------------------
// The chip's level curve over the level index 0..31; a fixed level L plays as index 2L + 1.
inline constexpr std::uint16_t VolumeCurve[kLevelCount] = {
    0,     0,     1050,  2260,  4520,  6779,  9039,  11299, 13559, 15819, 18079, 20338, 22598, 24858, 27118, 29378,
    31638, 33897, 36157, 38417, 40677, 42937, 45197, 47456, 49716, 51976, 54235, 56496, 58756, 61015, 63275, 65535};

// Which level curve the tables follow. Chip is the chip's own VolumeCurve; the two others are curves
// measured on real chips (docs/output-stage.md gives their sources): the YM2149 with 32 envelope steps,
// the AY-3-8910 with 16 levels, whose envelope moves in 16 steps (each spans two level indexes).
enum class LevelCurve : std::uint8_t { Chip = 0, Ym2149 = 1, Ay8910 = 2 };
// The curve's 32 values over the level index (0..65535, entry 31 is 65535).
const std::uint16_t* LevelCurveValues(LevelCurve curve);
inline constexpr std::uint8_t kAllVoices = 7;  // VoiceMask with A, B and C sounding

// What the level tables are built from (the engine's output configuration).
struct LevelTableSettings {
    std::uint8_t PanLeftA = 255, PanLeftB = 170, PanLeftC = 13;
    std::uint8_t PanRightA = 13, PanRightB = 170, PanRightC = 255;
    std::uint8_t SampleBits = 16;                             // 8 = 8-bit range, anything else 16-bit
    std::int32_t Channels = 2;                                // 2 = stereo tables, anything else mono
    std::uint8_t GainNumerator = 255, GainDenominator = 255;  // gain 2^(n/d) - 1
    LevelCurve Curve = LevelCurve::Chip;
    // Bit v (0 A, 1 B, 2 C) set: voice v sounds. A voice left out gets all-zero tables; the others
    // keep the scale they have with all three, so that the parts of a mix add up to it.
    std::uint8_t VoiceMask = kAllVoices;
};

// Computes the six tables for the settings into `tables`.
void ComputeLevelTables(const LevelTableSettings& settings, LevelTableSet& tables);

}  // namespace chip
