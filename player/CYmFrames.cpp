// Block filling and frame sequencing: frames are applied to the chip at their time and rendered into
// the block until it is full or the song ends; a frame cut by the block's end continues in the next.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "chip/Chip.h"
#include "player/CYmPlayer.h"

namespace {

constexpr std::uint64_t kFractionMask = 0xFFFFFFFFULL;

std::uint32_t WholeTicks(const chip::Chip& ym) {
    return static_cast<std::uint32_t>(ym.FrameTicks >> 32);
}

// After the last frame the song goes on at the loop frame. Positions count frames, or with `shift` 4
// the bytes of a linear song's 16-register frames.
void WrapAtSongEnd(CYmEngine& engine, unsigned shift) {
    if ((engine.FramePosition >> shift) == engine.FrameCount) {
        engine.FramePosition = static_cast<std::uint32_t>(engine.LoopFrame) << shift;
    }
}

// The start of every fill: the block is emptied, a song without frames is finished, and the frame the
// last block cut is rendered on. False when the block ends there.
template <void (CYmEngine::*Render)()>
bool BeginBlock(CYmEngine& engine) {
    engine.Chip.BlockFill = 0;
    if (engine.FrameCount == 0) {
        engine.Finished.store(true);  // nothing to play, looping or not
        return false;
    }
    if (engine.Chip.FramePending != 0) {
        (engine.*Render)();
        // The rest of the frame may have filled the block exactly: a block smaller than a frame (a
        // caller's pull of a few samples) ends here then, and the next one goes on with the song.
        if (engine.Chip.FramePending != 0 || engine.Chip.BlockFill >= engine.Chip.BlockCapacity) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CYmEngine::EndTest(bool frameDone) {
    if (FramesPlayed >= FramesToPlay) {
        if (Loop.load(std::memory_order_relaxed)) {
            FramesPlayed = FramesToPlay;
            return false;
        }
        if (!frameDone) {
            return false;  // the last frame still has time to play
        }
        Finished.store(true);
        return true;
    }
    return false;
}

void CYmEngine::WriteRegister(std::uint8_t reg, std::uint8_t value) {
    static constexpr std::uint8_t kMasks[13] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF};
    switch (reg) {
        case 7: Chip.WriteMixer(value & 0x3F); break;
        case 8: Chip.WriteVolumeA(value & 0x1F); break;
        case 9: Chip.WriteVolumeB(value & 0x1F); break;
        case 10: Chip.WriteVolumeC(value & 0x1F); break;
        case 13: Chip.WriteEnvelopeShape(value & 0x0F); break;
        default:
            if (reg < 13) {
                Chip.ChipRegisters[reg] = value & kMasks[reg];
            }
            break;
    }
}

void CYmEngine::ApplyFrame() {
    const std::uint8_t* frame = SongBytes().data() + DataOffset + FramePosition;
    const std::uint32_t stride = FrameCount;
    auto reg = [&](int r) { return frame[static_cast<std::size_t>(r) * stride]; };
    Chip.ChipRegisters[0] = reg(0);
    Chip.ChipRegisters[1] = reg(1) & 0x0F;
    Chip.ChipRegisters[2] = reg(2);
    Chip.ChipRegisters[3] = reg(3) & 0x0F;
    Chip.ChipRegisters[4] = reg(4);
    Chip.ChipRegisters[5] = reg(5) & 0x0F;
    Chip.ChipRegisters[6] = reg(6) & 0x1F;
    Chip.WriteMixer(reg(7) & 0x3F);
    Chip.WriteVolumeA(reg(8) & 0x1F);
    Chip.WriteVolumeB(reg(9) & 0x1F);
    Chip.WriteVolumeC(reg(10) & 0x1F);
    Chip.ChipRegisters[11] = reg(11);
    Chip.ChipRegisters[12] = reg(12);
    if (reg(13) != 0xFF) {
        Chip.WriteEnvelopeShape(reg(13) & 0x0F);
    }
    ++FramesPlayed;
    ++FramePosition;
}

void CYmEngine::RenderFrame() {
    if (Chip.FramePending != 0) {
        Chip.FramePending = 0;
    } else {
        const std::uint64_t whole = CycleMode ? CyclesPerFrame : SamplesPerFrame;
        Chip.FrameTicks = (Chip.FrameTicks & kFractionMask) | (whole << 32);
    }
    Chip.Render();
}

void CYmEngine::FlushVolumeEvents() {
    if (Chip.VolumeEventCount != 0 && Chip.FramePending == 0) {
        Chip.ApplyVolumeEvents(~std::uint32_t{0});
        Chip.VolumeEventCount = 0;
        Chip.VolumeEventNext = 0;
    }
}

void CYmEngine::RenderSlice() {
    if (Chip.FramePending != 0) {
        Chip.FramePending = 0;
        Chip.Render();
        FlushVolumeEvents();
        return;
    }
    Chip.FrameTicks += static_cast<std::uint64_t>(SliceStep);
    if (WholeTicks(Chip) == 0) {
        FlushVolumeEvents();
        return;  // shorter than one unit: its length waits in the fraction
    }
    Chip.Render();
    FlushVolumeEvents();
}

namespace {

// The effects' next slice (CYmEngine::AdvanceEffects), inlined into the slice loop, which calls it for
// every slice.
__attribute__((always_inline)) inline void AdvanceEffectsOf(CYmEngine& engine) {
    const double frameLength = engine.CycleMode ? engine.CyclesPerFrameExact : engine.SamplesPerFrameExact;
    double slice = frameLength - engine.FrameElapsed;
    // Writes inside the frame whose time has come, then the next one's time ends the slice.
    while (engine.InsideNext < engine.InsideEnd &&
           engine.InsideWrites[engine.InsideNext].At * frameLength <= engine.FrameElapsed) {
        engine.WriteRegister(engine.InsideWrites[engine.InsideNext].Register,
                             engine.InsideWrites[engine.InsideNext].Value);
        ++engine.InsideNext;
    }
    if (engine.InsideNext < engine.InsideEnd) {
        slice = std::min(slice, engine.InsideWrites[engine.InsideNext].At * frameLength - engine.FrameElapsed);
    }
    for (int slot = 0; slot < 2; ++slot) {
        const int voice = engine.EffectVoice[slot];
        if (voice == 0) {
            continue;
        }
        if (engine.EffectElapsed[slot] == 0.0) {
            std::uint8_t& volume = engine.Chip.ChipRegisters[7 + voice];
            // Levels and shapes are cut to their ranges: a slot may carry a parameter that an earlier
            // command of another kind left (both slots commanded on one voice).
            switch (engine.EffectKind[slot]) {
                case SidVoice:
                    engine.SidOutput[slot] = engine.SidOutput[slot] == 0 ? (engine.EffectParam[slot] & 0x0F) : 0;
                    volume = engine.SidOutput[slot];
                    break;
                case DigiDrum: {
                    const std::uint8_t drum = engine.EffectParam[slot];
                    if (drum >= engine.Digidrums.size() || engine.DrumPosition[slot] >= engine.Digidrums[drum].Size ||
                        engine.DrumPosition[slot] < 0) {
                        engine.EffectVoice[slot] = 0;
                        break;
                    }
                    volume = engine.Digidrums[drum].Samples[engine.DrumPosition[slot]] & 0x0F;
                    if (++engine.DrumPosition[slot] >= engine.Digidrums[drum].Size) {
                        engine.EffectVoice[slot] = 0;
                    }
                    break;
                }
                case SinusSid:
                    volume = engine.SinusTable[engine.EffectParam[slot] & 0x0F][engine.SinusStep[slot] & 7];
                    engine.SinusStep[slot] = (engine.SinusStep[slot] + 1) & 7;
                    break;
                default: engine.Chip.WriteEnvelopeShape(engine.EffectParam[slot] & 0x0F); break;
            }
        }
        slice = std::min(slice, engine.EffectPeriod[slot] - engine.EffectElapsed[slot]);
    }
    slice = std::max(slice, 0.0);  // never a negative budget, whatever rounding left
    engine.SliceStep = static_cast<std::int64_t>(std::nearbyint(slice * 4294967296.0));
    for (int slot = 0; slot < 2; ++slot) {
        if (engine.EffectVoice[slot] != 0) {
            engine.EffectElapsed[slot] += slice;
            if (engine.EffectElapsed[slot] >= engine.EffectPeriod[slot]) {
                engine.EffectElapsed[slot] = 0.0;
            }
        }
    }
    engine.FrameElapsed += slice;
}

}  // namespace

void CYmEngine::AdvanceEffects() {
    AdvanceEffectsOf(*this);
}

bool CYmEngine::NextEffectsWriteOnlyLevels() const {
    for (int slot = 0; slot < 2; ++slot) {
        if (EffectKind[slot] == SyncBuzzer && EffectVoice[slot] != 0 && EffectElapsed[slot] == 0.0) {
            return false;  // the sync buzzer restarts the envelope
        }
    }
    // Neither the next frame nor a write inside this one may come first.
    const double frameLength = CycleMode ? CyclesPerFrameExact : SamplesPerFrameExact;
    return FrameElapsed < frameLength && InsideNext >= InsideEnd;
}

bool CYmEngine::NextEffectsChangeNothing() const {
    for (int slot = 0; slot < 2; ++slot) {
        const int voice = EffectVoice[slot];
        if (voice == 0 || EffectElapsed[slot] != 0.0) {
            continue;  // no event of this slot at the slice's start
        }
        // What AdvanceEffects writes into the voice's volume, against what stands there.
        const std::uint8_t volume = Chip.ChipRegisters[7 + voice];
        switch (EffectKind[slot]) {
            case SidVoice:
                if ((SidOutput[slot] == 0 ? (EffectParam[slot] & 0x0F) : 0) != volume) {
                    return false;
                }
                break;
            case DigiDrum: {
                const std::uint8_t drum = EffectParam[slot];
                if (drum >= Digidrums.size() || DrumPosition[slot] >= Digidrums[drum].Size || DrumPosition[slot] < 0) {
                    break;  // the drum ends without a write
                }
                if ((Digidrums[drum].Samples[DrumPosition[slot]] & 0x0F) != volume) {
                    return false;
                }
                break;
            }
            case SinusSid:
                if (SinusTable[EffectParam[slot] & 0x0F][SinusStep[slot] & 7] != volume) {
                    return false;
                }
                break;
            default: return false;  // the sync buzzer restarts the envelope
        }
    }
    // Neither the next frame nor a write inside this one may come first.
    const double frameLength = CycleMode ? CyclesPerFrameExact : SamplesPerFrameExact;
    return FrameElapsed < frameLength && InsideNext >= InsideEnd;
}

void CYmEngine::FillBlockPlain(CYmEngine& engine) {
    if (!BeginBlock<&CYmEngine::RenderFrame>(engine) || engine.EndTest(true)) {
        return;
    }
    // A song that ended without looping stands after its last frame; looping now, it goes on at
    // the loop frame.
    WrapAtSongEnd(engine, 0);
    for (;;) {
        engine.ApplyFrame();
        engine.RenderFrame();
        if (engine.Chip.FramePending == 0 && engine.EndTest(true)) {
            return;
        }
        WrapAtSongEnd(engine, 0);
        if (engine.Chip.BlockFill == engine.Chip.BlockCapacity) {
            return;
        }
    }
}

template <void (CYmEngine::*Interleaved)(), void (CYmEngine::*Linear)()>
void CYmEngine::FillBlockEffects(CYmEngine& engine) {
    const double frameLength = engine.CycleMode ? engine.CyclesPerFrameExact : engine.SamplesPerFrameExact;
    // A frame cut into slices by effect events is over only when its time is used up, the moment at
    // which the next pass would apply the next frame; the last frame plays in full like any other.
    auto frameDone = [&] { return engine.FrameElapsed >= frameLength; };
    if (!BeginBlock<&CYmEngine::RenderSlice>(engine) || engine.EndTest(frameDone())) {
        return;
    }
    const bool interleaved = (engine.SongBytes()[19] & 0x01) != 0;
    void (CYmEngine::*const applyFrame)() = interleaved ? Interleaved : Linear;
    const unsigned shift = interleaved ? 0 : 4;
    // As in FillBlockPlain: after an end without looping, looping now goes on at the loop frame.
    WrapAtSongEnd(engine, shift);
    for (;;) {
        if (engine.FrameElapsed >= frameLength) {
            engine.FrameElapsed -= frameLength;
            (engine.*applyFrame)();
            if (!engine.InsideStart.empty()) {
                // The frame just applied is the one before the position.
                const std::uint32_t frame = (engine.FramePosition >> shift) - 1;
                engine.InsideNext = engine.InsideStart[frame];
                engine.InsideEnd = engine.InsideStart[frame + 1];
            }
        }
        AdvanceEffectsOf(engine);
        // Slices joined by events that change nothing are one renderer call: the budgets add up as
        // the separate slices' would, and the chip renders split or whole alike.
        std::int64_t joined = engine.SliceStep;
        chip::Chip& ym = engine.Chip;
        if (engine.CycleMode) {
            // The chip-cycle renderers also take the level writes of the slices joined, as volume
            // events at the tick where the separate call would have ended: the whole ticks of the
            // budgets so far (FramePending is 0 here, so FrameTicks holds the fraction carried).
            // The volumes the call starts with stay in the registers; `latest` follows the events.
            std::uint8_t standing[3], latest[3];
            std::memcpy(standing, ym.ChipRegisters + 8, 3);
            std::memcpy(latest, standing, 3);
            // No slice is joined past the tick at which the block fills (the whole ticks of the sample
            // windows left), so that the effects' time stays with the chip's as with separate calls.
            const std::uint32_t valuesPerSample = engine.Channels == 2 ? 2u : 1u;
            const std::uint64_t samplesLeft =
                ym.BlockFill < ym.BlockCapacity
                    ? (ym.BlockCapacity - ym.BlockFill + valuesPerSample - 1) / valuesPerSample
                    : 1u;
            const std::uint64_t blockEnd = ((ym.SampleWindow + (samplesLeft - 1) * ym.SampleStep) >> 16) -
                                           std::min<std::uint64_t>(ym.TicksInSample, ym.SampleWindow >> 16);
            while (ym.VolumeEventCount + 2 <= chip::Chip::kVolumeEventCapacity && engine.NextEffectsWriteOnlyLevels()) {
                const std::uint64_t budget = ym.FrameTicks + static_cast<std::uint64_t>(joined);
                if ((budget >> 32) >= blockEnd) {
                    break;
                }
                const auto tick = static_cast<std::uint32_t>(budget >> 32);
                AdvanceEffectsOf(engine);
                for (std::uint8_t voice = 0; voice < 3; ++voice) {
                    const std::uint8_t volume = ym.ChipRegisters[8 + voice];
                    if (volume != latest[voice]) {
                        ym.VolumeEvents[ym.VolumeEventCount++] = {tick, voice, volume};
                        latest[voice] = volume;
                    }
                }
                joined += engine.SliceStep;
            }
            std::memcpy(ym.ChipRegisters + 8, standing, 3);
        } else {
            while (engine.NextEffectsChangeNothing()) {
                AdvanceEffectsOf(engine);
                joined += engine.SliceStep;
            }
        }
        engine.SliceStep = joined;
        engine.RenderSlice();
        if (engine.Chip.FramePending == 0 && engine.EndTest(frameDone())) {
            return;
        }
        WrapAtSongEnd(engine, shift);
        if (engine.Chip.BlockFill == engine.Chip.BlockCapacity) {
            return;
        }
    }
}

void CYmEngine::FillBlockYm5(CYmEngine& engine) {
    FillBlockEffects<&CYmEngine::ApplyFrameYm5Interleaved, &CYmEngine::ApplyFrameYm5Linear>(engine);
}

void CYmEngine::FillBlockYm6(CYmEngine& engine) {
    FillBlockEffects<&CYmEngine::ApplyFrameYm6Interleaved, &CYmEngine::ApplyFrameYm6Linear>(engine);
}
