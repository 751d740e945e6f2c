// Block filling and frame sequencing: frames are applied to the chip at their time and rendered into
// the block until it is full or the song ends; a frame cut by the block's end continues in the next.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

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

// The two effect slots' state while slices are worked out, copied out of the engine so that the
// byte-wide register and event stores in between do not force every value to be read again.
struct EffectSlots {
    std::uint8_t Voice[2];
    std::uint8_t Kind[2];
    std::uint8_t Param[2];
    std::uint8_t SidOutput[2];
    std::int32_t DrumPosition[2];
    std::int32_t SinusStep[2];
    double Elapsed[2];
    double Period[2];
    // A drum slot's samples and their count; a drum that does not exist (or a slot of another kind)
    // has the lowest count, so that every position is past its end.
    const std::uint8_t* DrumSamples[2];
    std::int32_t DrumSize[2];

    explicit EffectSlots(const CYmEngine& engine) {
        for (int slot = 0; slot < 2; ++slot) {
            const bool known =
                engine.EffectKind[slot] == DigiDrum && engine.EffectParam[slot] < engine.Digidrums.size();
            DrumSamples[slot] = known ? engine.Digidrums[engine.EffectParam[slot]].Samples : nullptr;
            DrumSize[slot] = known ? engine.Digidrums[engine.EffectParam[slot]].Size : INT32_MIN;
            Voice[slot] = engine.EffectVoice[slot];
            Kind[slot] = engine.EffectKind[slot];
            Param[slot] = engine.EffectParam[slot];
            SidOutput[slot] = engine.SidOutput[slot];
            DrumPosition[slot] = engine.DrumPosition[slot];
            SinusStep[slot] = engine.SinusStep[slot];
            Elapsed[slot] = engine.EffectElapsed[slot];
            Period[slot] = engine.EffectPeriod[slot];
        }
    }
    std::int32_t DrumSizeOf(int slot) const { return DrumSize[slot]; }
    const std::uint8_t* DrumSamplesOf(int slot) const { return DrumSamples[slot]; }
    // Kind, parameter and period stay as they are while slices pass.
    void StoreInto(CYmEngine& engine) const {
        for (int slot = 0; slot < 2; ++slot) {
            engine.EffectVoice[slot] = Voice[slot];
            engine.SidOutput[slot] = SidOutput[slot];
            engine.DrumPosition[slot] = DrumPosition[slot];
            engine.SinusStep[slot] = SinusStep[slot];
            engine.EffectElapsed[slot] = Elapsed[slot];
        }
    }
};

// The same fields in the engine itself, for a single slice, where copying them would cost more than
// it saves.
struct EngineSlots {
    const CYmEngine& Engine;
    std::uint8_t (&Voice)[2];
    const std::uint8_t (&Kind)[2];
    const std::uint8_t (&Param)[2];
    std::uint8_t (&SidOutput)[2];
    std::int32_t (&DrumPosition)[2];
    std::int32_t (&SinusStep)[2];
    double (&Elapsed)[2];
    const double (&Period)[2];

    explicit EngineSlots(CYmEngine& engine)
        : Engine(engine),
          Voice(engine.EffectVoice),
          Kind(engine.EffectKind),
          Param(engine.EffectParam),
          SidOutput(engine.SidOutput),
          DrumPosition(engine.DrumPosition),
          SinusStep(engine.SinusStep),
          Elapsed(engine.EffectElapsed),
          Period(engine.EffectPeriod) {}
    // As EffectSlots: a drum that does not exist has the lowest count.
    std::int32_t DrumSizeOf(int slot) const {
        return Param[slot] < Engine.Digidrums.size() ? Engine.Digidrums[Param[slot]].Size : INT32_MIN;
    }
    const std::uint8_t* DrumSamplesOf(int slot) const { return Engine.Digidrums[Param[slot]].Samples; }
};

// A slot's event at the slice's start, if one is due, and the slice cut at the slot's next event.
// A level event calls setLevel(voice index 0..2, level), a sync buzzer event restartEnvelope(shape).
// The slot is a constant so that the slots' fields stay in registers; so is the kind where the caller
// knows it (KnownKind, else -1).
template <int Slot, int KnownKind = -1, class Slots, class SetLevel, class RestartEnvelope>
__attribute__((always_inline)) inline void SlotEvent(Slots& slots, const CYmEngine& engine, double& slice,
                                                     SetLevel& setLevel, RestartEnvelope& restartEnvelope) {
    const int voice = slots.Voice[Slot];
    // A SID or sinus slot whose kind the caller knows is active (a join's role) and stays so.
    if (KnownKind != SidVoice && KnownKind != SinusSid && voice == 0) {
        return;
    }
    if (slots.Elapsed[Slot] == 0.0) {
        // Levels and shapes are cut to their ranges: a slot may carry a parameter that an earlier
        // command of another kind left (both slots commanded on one voice).
        switch (KnownKind >= 0 ? KnownKind : slots.Kind[Slot]) {
            case SidVoice:
                slots.SidOutput[Slot] = slots.SidOutput[Slot] == 0 ? (slots.Param[Slot] & 0x0F) : 0;
                setLevel(voice - 1, slots.SidOutput[Slot]);
                break;
            case DigiDrum: {
                const std::int32_t position = slots.DrumPosition[Slot];
                const std::int32_t size = slots.DrumSizeOf(Slot);
                if (position >= size || position < 0) {
                    slots.Voice[Slot] = 0;
                    break;
                }
                setLevel(voice - 1, static_cast<std::uint8_t>(slots.DrumSamplesOf(Slot)[position] & 0x0F));
                slots.DrumPosition[Slot] = position + 1;
                if (position + 1 >= size) {
                    slots.Voice[Slot] = 0;
                }
                break;
            }
            case SinusSid:
                setLevel(voice - 1, engine.SinusTable[slots.Param[Slot] & 0x0F][slots.SinusStep[Slot] & 7]);
                slots.SinusStep[Slot] = (slots.SinusStep[Slot] + 1) & 7;
                break;
            default: restartEnvelope(static_cast<std::uint8_t>(slots.Param[Slot] & 0x0F)); break;
        }
    }
    // A drum that ended just now still ends the slice at its period.
    slice = std::min(slice, slots.Period[Slot] - slots.Elapsed[Slot]);
}

// The slot's timer moves on by the slice, unless the slot is idle (or went idle in it). KnownActive:
// the caller knows that the slot is active.
template <int Slot, bool KnownActive = false, class Slots>
__attribute__((always_inline)) inline void SlotElapse(Slots& slots, double slice) {
    if (KnownActive || slots.Voice[Slot] != 0) {
        slots.Elapsed[Slot] += slice;
        if (slots.Elapsed[Slot] >= slots.Period[Slot]) {
            slots.Elapsed[Slot] = 0.0;
        }
    }
}

// One slice of the effects: the events due at its start (slot 0's first), then its length. `slice`
// comes in as the most the slice may last (the frame's rest, or up to the next write inside it) and
// goes out as its length; the slots' and the frame's elapsed times move on by it.
template <class Slots, class SetLevel, class RestartEnvelope>
__attribute__((always_inline)) inline void NextSlice(Slots& slots, const CYmEngine& engine, double& slice,
                                                     double& frameElapsed, SetLevel setLevel,
                                                     RestartEnvelope restartEnvelope) {
    SlotEvent<0>(slots, engine, slice, setLevel, restartEnvelope);
    SlotEvent<1>(slots, engine, slice, setLevel, restartEnvelope);
    slice = std::max(slice, 0.0);  // never a negative budget, whatever rounding left
    SlotElapse<0>(slots, slice);
    SlotElapse<1>(slots, slice);
    frameElapsed += slice;
}

// The effects' next slice (CYmEngine::AdvanceEffects), inlined into the slice loop, which calls it for
// every renderer call.
__attribute__((always_inline)) inline void AdvanceEffectsOf(CYmEngine& engine, double frameLength) {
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
    EngineSlots slots(engine);
    NextSlice(
        slots, engine, slice, engine.FrameElapsed,
        [&](int voice, std::uint8_t level) { engine.Chip.ChipRegisters[8 + voice] = level; },
        [&](std::uint8_t shape) { engine.Chip.WriteEnvelopeShape(shape); });
    engine.SliceStep = CYmEngine::SliceStepOf(slice);
}

// True when a slot's event at the next slice's start is a sync buzzer's (an envelope restart).
bool SyncBuzzerDue(const EffectSlots& slots) {
    auto due = [&](int slot) {
        return slots.Kind[slot] == SyncBuzzer && slots.Voice[slot] != 0 && slots.Elapsed[slot] == 0.0;
    };
    return due(0) || due(1);
}

// What a slot does during a join, fixed for the whole join: idle (voice 0, which stays 0), a SID,
// drum or sinus SID writing levels (a drum may end and go idle), or a sync buzzer, whose event ends
// the join, so that only its timer runs. Any: decided slice by slice, for a pair with a slot of no
// known kind (which restarts the envelope as a separate slice would).
enum class JoinRole : std::uint8_t { Idle, Sid, Drum, Sinus, Buzzer, Any };
constexpr int kJoinRoles = 5;  // the roles before Any

// SlotEvent for a slot in its role.
template <int Slot, JoinRole Role, class SetLevel, class RestartEnvelope>
__attribute__((always_inline)) inline void SlotEventAs(EffectSlots& slots, const CYmEngine& engine, double& slice,
                                                       SetLevel& setLevel, RestartEnvelope& restartEnvelope) {
    if constexpr (Role == JoinRole::Sid) {
        SlotEvent<Slot, SidVoice>(slots, engine, slice, setLevel, restartEnvelope);
    } else if constexpr (Role == JoinRole::Drum) {
        SlotEvent<Slot, DigiDrum>(slots, engine, slice, setLevel, restartEnvelope);
    } else if constexpr (Role == JoinRole::Sinus) {
        SlotEvent<Slot, SinusSid>(slots, engine, slice, setLevel, restartEnvelope);
    } else if constexpr (Role == JoinRole::Any) {
        SlotEvent<Slot>(slots, engine, slice, setLevel, restartEnvelope);
    } else if constexpr (Role == JoinRole::Buzzer) {
        slice = std::min(slice, slots.Period[Slot] - slots.Elapsed[Slot]);  // its event never comes here
    }
}

// SlotElapse for a slot in its role: only a drum or a slot of no known kind may go idle.
template <int Slot, JoinRole Role>
__attribute__((always_inline)) inline void SlotElapseAs(EffectSlots& slots, double slice) {
    if constexpr (Role != JoinRole::Idle) {
        SlotElapse<Slot, Role != JoinRole::Drum && Role != JoinRole::Any>(slots, slice);
    }
}

// JoinLevelSlices for one pair of roles, so that the loop tests and does only what the two slots can.
template <JoinRole Role0, JoinRole Role1>
void JoinLevelSlicesAs(CYmEngine& engine, EffectSlots& slots, double frameLength, std::uint64_t blockEnd,
                       std::int64_t& joined) {
    chip::Chip& ym = engine.Chip;
    double frameElapsed = engine.FrameElapsed;
    std::uint8_t latest[3];  // the levels of the events so far
    std::memcpy(latest, ym.ChipRegisters + 8, 3);
    const std::uint64_t carried = ym.FrameTicks;
    chip::Chip::VolumeEvent* const events = ym.VolumeEvents;
    unsigned count = ym.VolumeEventCount;
    std::int64_t total = joined;
    // The sync buzzer restarts the envelope: its event ends the join.
    auto buzzerDue = [&] {
        if constexpr (Role0 == JoinRole::Any) {
            static_assert(Role1 == JoinRole::Any);
            return SyncBuzzerDue(slots);
        }
        return (Role0 == JoinRole::Buzzer && slots.Elapsed[0] == 0.0) ||
               (Role1 == JoinRole::Buzzer && slots.Elapsed[1] == 0.0);
    };
    // A slice writes at most two levels, one a slot.
    while (count + 2 <= chip::Chip::kVolumeEventCapacity && frameElapsed < frameLength && !buzzerDue()) {
        const std::uint64_t budget = carried + static_cast<std::uint64_t>(total);
        if ((budget >> 32) >= blockEnd) {
            break;
        }
        const auto tick = static_cast<std::uint32_t>(budget >> 32);
        double slice = frameLength - frameElapsed;
        // The slots' writes: voice index (-1 none) and level.
        int first = -1, second = -1;
        std::uint8_t firstLevel = 0, secondLevel = 0;
        auto firstWrite = [&](int voice, std::uint8_t level) {
            first = voice;
            firstLevel = level;
        };
        auto secondWrite = [&](int voice, std::uint8_t level) {
            second = voice;
            secondLevel = level;
        };
        // A slot of no known kind restarts the envelope as in a separate slice.
        auto restart = [&](std::uint8_t shape) { ym.WriteEnvelopeShape(shape); };
        SlotEventAs<0, Role0>(slots, engine, slice, firstWrite, restart);
        SlotEventAs<1, Role1>(slots, engine, slice, secondWrite, restart);
        slice = std::max(slice, 0.0);  // as in NextSlice
        SlotElapseAs<0, Role0>(slots, slice);
        SlotElapseAs<1, Role1>(slots, slice);
        frameElapsed += slice;
        // The events in voice order; of two writes to one voice the second stands.
        if (second >= 0 && first >= 0) {
            if (second == first) {
                first = -1;
            } else if (second < first) {
                std::swap(first, second);
                std::swap(firstLevel, secondLevel);
            }
        }
        auto event = [&](int voice, std::uint8_t level) {
            if (voice >= 0 && level != latest[voice]) {
                events[count++] = {tick, static_cast<std::uint8_t>(voice), level};
                latest[voice] = level;
            }
        };
        event(first, firstLevel);
        event(second, secondLevel);
        total += CYmEngine::SliceStepOf(slice);
    }
    engine.FrameElapsed = frameElapsed;
    ym.VolumeEventCount = static_cast<std::uint8_t>(count);
    joined = total;
}

using JoinProc = void (*)(CYmEngine&, EffectSlots&, double, std::uint64_t, std::int64_t&);

template <std::size_t... Pair>
constexpr std::array<JoinProc, sizeof...(Pair)> MakeJoins(std::index_sequence<Pair...>) {
    return {&JoinLevelSlicesAs<static_cast<JoinRole>(Pair / kJoinRoles), static_cast<JoinRole>(Pair % kJoinRoles)>...};
}

// By the first slot's role times kJoinRoles plus the second's.
constexpr std::size_t kJoinPairs = kJoinRoles * kJoinRoles;
constexpr std::array<JoinProc, kJoinPairs> kJoins = MakeJoins(std::make_index_sequence<kJoinPairs>{});

// The chip-cycle time base's join: the slices after the one just worked out whose events write only
// levels, added to `joined` (the call's budget so far) with each level change as a volume event at
// the tick where the separate call would have ended (the whole ticks of the budgets so far; FramePending
// is 0 here, so FrameTicks holds the fraction carried). The volumes the call starts with stay in the
// registers. No slice is joined past `blockEnd`, the tick at which the block fills, so that the
// effects' time stays with the chip's as with separate calls; none past the frame's end or a write
// inside it, which stays the next one for the whole join.
void JoinLevelSlices(CYmEngine& engine, double frameLength, std::uint64_t blockEnd, std::int64_t& joined) {
    if (engine.InsideNext < engine.InsideEnd) {
        return;
    }
    EffectSlots slots(engine);
    auto role = [&](int slot) {
        if (slots.Voice[slot] == 0) {
            return JoinRole::Idle;
        }
        switch (slots.Kind[slot]) {
            case SidVoice: return JoinRole::Sid;
            case DigiDrum: return JoinRole::Drum;
            case SinusSid: return JoinRole::Sinus;
            case SyncBuzzer: return JoinRole::Buzzer;
            default: return JoinRole::Any;
        }
    };
    const JoinRole first = role(0), second = role(1);
    if (first == JoinRole::Any || second == JoinRole::Any) {
        JoinLevelSlicesAs<JoinRole::Any, JoinRole::Any>(engine, slots, frameLength, blockEnd, joined);
    } else {
        kJoins[static_cast<int>(first) * kJoinRoles + static_cast<int>(second)](engine, slots, frameLength, blockEnd,
                                                                                joined);
    }
    slots.StoreInto(engine);
}

// True when the events of the next slice within this frame write nothing that changes the chip (a drum
// sample, SID or sinus level equal to the voice's volume): the output-sample time base's slice loop
// then renders that slice in one call with the one before, whose output and chip state it leaves as
// they are.
__attribute__((always_inline)) inline bool NextEffectsChangeNothingOf(const CYmEngine& engine, double frameLength) {
    for (int slot = 0; slot < 2; ++slot) {
        const int voice = engine.EffectVoice[slot];
        if (voice == 0 || engine.EffectElapsed[slot] != 0.0) {
            continue;  // no event of this slot at the slice's start
        }
        // What AdvanceEffects writes into the voice's volume, against what stands there.
        const std::uint8_t volume = engine.Chip.ChipRegisters[7 + voice];
        switch (engine.EffectKind[slot]) {
            case SidVoice:
                if ((engine.SidOutput[slot] == 0 ? (engine.EffectParam[slot] & 0x0F) : 0) != volume) {
                    return false;
                }
                break;
            case DigiDrum: {
                const std::uint8_t drum = engine.EffectParam[slot];
                if (drum >= engine.Digidrums.size() || engine.DrumPosition[slot] >= engine.Digidrums[drum].Size ||
                    engine.DrumPosition[slot] < 0) {
                    break;  // the drum ends without a write
                }
                if ((engine.Digidrums[drum].Samples[engine.DrumPosition[slot]] & 0x0F) != volume) {
                    return false;
                }
                break;
            }
            case SinusSid:
                if (engine.SinusTable[engine.EffectParam[slot] & 0x0F][engine.SinusStep[slot] & 7] != volume) {
                    return false;
                }
                break;
            default: return false;  // the sync buzzer restarts the envelope
        }
    }
    // Neither the next frame nor a write inside this one may come first.
    return engine.FrameElapsed < frameLength && engine.InsideNext >= engine.InsideEnd;
}

}  // namespace

void CYmEngine::AdvanceEffects() {
    AdvanceEffectsOf(*this, CycleMode ? CyclesPerFrameExact : SamplesPerFrameExact);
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
        AdvanceEffectsOf(engine, frameLength);
        // Slices joined by events that change nothing are one renderer call: the budgets add up as
        // the separate slices' would, and the chip renders split or whole alike.
        std::int64_t joined = engine.SliceStep;
        const chip::Chip& ym = engine.Chip;
        if (engine.CycleMode) {
            // The chip-cycle renderers also take the level writes of the slices joined, as volume
            // events. The join ends at the tick at which the block fills: the whole ticks of the
            // sample windows left.
            const std::uint32_t valuesPerSample = engine.Channels == 2 ? 2u : 1u;
            const std::uint64_t samplesLeft =
                ym.BlockFill < ym.BlockCapacity
                    ? (ym.BlockCapacity - ym.BlockFill + valuesPerSample - 1) / valuesPerSample
                    : 1u;
            const std::uint64_t blockEnd = ((ym.SampleWindow + (samplesLeft - 1) * ym.SampleStep) >> 16) -
                                           std::min<std::uint64_t>(ym.TicksInSample, ym.SampleWindow >> 16);
            JoinLevelSlices(engine, frameLength, blockEnd, joined);
        } else {
            while (NextEffectsChangeNothingOf(engine, frameLength)) {
                AdvanceEffectsOf(engine, frameLength);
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
