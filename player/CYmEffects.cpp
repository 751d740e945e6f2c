// The YM5!/YM6! special effects: decoding 16-register frames with their effect commands, and the two
// effect timers that cut a frame into slices at their events (SID voice, digidrum, sinus SID, sync
// buzzer).
#include <algorithm>
#include <array>
#include <cmath>

#include "chip/Chip.h"
#include "player/CYmPlayer.h"

namespace {

// Mixer bits (tone and noise) of voice 1..3.
constexpr std::uint8_t kVoiceMixerBits[4] = {0x00, 0x09, 0x12, 0x24};

void WriteVolume(chip::Chip& ym, int voice, std::uint8_t value) {
    switch (voice) {
        case 1: ym.WriteVolumeA(value); break;
        case 2: ym.WriteVolumeB(value); break;
        default: ym.WriteVolumeC(value); break;
    }
}

// An effect plays its own levels on the voice: fixed level, the register cut to a level 0..15.
void PutOnFixedLevel(chip::Chip& ym, int voice) {
    switch (voice) {
        case 1: ym.FixedLevelA = 1; break;
        case 2: ym.FixedLevelB = 1; break;
        default: ym.FixedLevelC = 1; break;
    }
    ym.ChipRegisters[7 + voice] &= 0x0F;
}

// Registers 0..6 without the effect bits they carry: the three tone periods and the noise period.
void WriteToneAndNoise(chip::Chip& ym, const std::array<std::uint8_t, 16>& r) {
    ym.ChipRegisters[0] = r[0];
    ym.ChipRegisters[1] = r[1] & 0x0F;
    ym.ChipRegisters[2] = r[2];
    ym.ChipRegisters[3] = r[3] & 0x0F;
    ym.ChipRegisters[4] = r[4];
    ym.ChipRegisters[5] = r[5] & 0x0F;
    ym.ChipRegisters[6] = r[6] & 0x1F;
}

// Registers 11..13: the envelope period, and its shape unless the frame leaves it alone (0xFF).
void WriteEnvelope(chip::Chip& ym, const std::array<std::uint8_t, 16>& r) {
    ym.ChipRegisters[11] = r[11];
    ym.ChipRegisters[12] = r[12];
    if (r[13] != 0xFF) {
        ym.WriteEnvelopeShape(r[13] & 0x0F);
    }
}

}  // namespace

double CYmEngine::TimerUnit(std::uint8_t count) const {
    const double unitsPerSecond = CycleMode ? MasterClock / 8.0 : static_cast<double>(SampleRate);
    return 1.0 / ((TimerClock / static_cast<double>(count)) / unitsPerSecond);
}

// Starts the slot with this frame's command (voice 1..3, timer count, the predivisor already stored),
// or leaves it idle when the count or predivisor is 0. With setKind false the slot keeps its kind:
// YM5! slots have fixed kinds.
void CYmEngine::StartSlot(int slot, std::uint8_t voice, std::uint8_t count, bool setKind, std::uint8_t kind) {
    if (setKind) {
        EffectKind[slot] = kind;
    }
    EffectVoice[slot] = voice;
    DrumPosition[slot] = 0;
    if (count == 0) {
        EffectVoice[slot] = 0;
    } else {
        const double unit = TimerUnit(count);
        if (EffectPrediv[slot] == 0) {
            EffectVoice[slot] = 0;
        } else {
            EffectPeriod[slot] = unit * TimerPredivisors[EffectPrediv[slot] & 7];
        }
    }
    // A drum that does not exist or has no samples never starts.
    if (EffectKind[slot] == DigiDrum && EffectVoice[slot] != 0 &&
        (EffectParam[slot] >= Digidrums.size() || Digidrums[EffectParam[slot]].Size <= 0)) {
        EffectVoice[slot] = 0;
    }
    if (EffectElapsed[slot] >= EffectPeriod[slot]) {
        EffectElapsed[slot] = 0.0;
    }
}

template <bool Interleaved>
CYmEngine::FrameRegisters CYmEngine::ReadFrame() {
    const std::uint8_t* frame = SongBytes().data() + DataOffset + FramePosition;
    FrameRegisters r{};
    for (std::size_t i = 0; i < r.size(); ++i) {
        r[i] = Interleaved ? frame[i * FrameCount] : frame[i];
    }
    ++FramesPlayed;
    FramePosition += Interleaved ? 1 : 16;
    return r;
}

// YM5!: the first slot is always a SID voice and follows every frame's command bits at once; the
// second is always a digidrum, which plays on until its voice's tone or noise comes back on.
void CYmEngine::DecodeYm5Frame(const FrameRegisters& r) {
    const auto voice1 = static_cast<std::uint8_t>((r[1] >> 4) & 3);
    const auto voice2 = static_cast<std::uint8_t>((r[3] >> 4) & 3);
    EffectVoice[0] = voice1;
    EffectKind[0] = SidVoice;
    if (voice1 != 0 && (r[1] & 0x40) != 0) {
        EffectElapsed[0] = 0.0;  // restart the SID timer
    }
    EffectKind[1] = DigiDrum;

    WriteToneAndNoise(Chip, r);
    if (EffectVoice[0] != 0) {
        EffectPrediv[0] = static_cast<std::uint8_t>(r[6] >> 5);
    }

    // A drum's voice plays with tone and noise off.
    std::uint8_t mixer = r[7] & 0x3F;
    if (voice2 != 0) {
        mixer |= kVoiceMixerBits[voice2];
    } else {
        const std::uint8_t bits = kVoiceMixerBits[EffectVoice[1] & 3];
        if (EffectVoice[1] != 0 && (mixer & bits) != bits) {
            EffectVoice[1] = 0;
        }
    }
    Chip.WriteMixer(mixer);
    if (voice2 != 0) {
        EffectPrediv[1] = static_cast<std::uint8_t>(r[8] >> 5);
    }

    for (int n = 1; n <= 3; ++n) {
        const std::uint8_t b = r[7 + n];
        if (EffectVoice[0] == n) {
            EffectParam[0] = b & 0x0F;
            PutOnFixedLevel(Chip, n);
        } else if (voice2 == n) {
            EffectParam[1] = b & 0x1F;
            PutOnFixedLevel(Chip, n);
        } else if (EffectVoice[1] != n) {
            WriteVolume(Chip, n, b & 0x1F);
        }
    }

    WriteEnvelope(Chip, r);

    if (EffectVoice[0] != 0) {
        // Only the timer: the SID voice's kind, voice and position stay.
        const std::int32_t position = DrumPosition[0];
        StartSlot(0, EffectVoice[0], r[14], false, SidVoice);
        DrumPosition[0] = position;
    } else {
        EffectElapsed[0] = 0.0;
        SidOutput[0] = 0;
    }
    if (voice2 != 0) {
        StartSlot(1, voice2, r[15], false, DigiDrum);
    } else {
        EffectElapsed[1] = 0.0;  // a drum plays on
    }
}

// YM6!: each slot's command names its kind (SID voice, digidrum, sinus SID, sync buzzer) frame by
// frame.
void CYmEngine::DecodeYm6Frame(const FrameRegisters& r) {
    const auto voice1 = static_cast<std::uint8_t>((r[1] >> 4) & 3);
    const auto kind1 = static_cast<std::uint8_t>(r[1] >> 6);
    const auto voice2 = static_cast<std::uint8_t>((r[3] >> 4) & 3);
    const auto kind2 = static_cast<std::uint8_t>(r[3] >> 6);

    WriteToneAndNoise(Chip, r);
    if (voice1 != 0) {
        EffectPrediv[0] = static_cast<std::uint8_t>(r[6] >> 5);
    }

    // A drum's voice plays with tone and noise off.
    std::uint8_t mixer = r[7] & 0x3F;
    if (kind1 == DigiDrum && voice1 != 0) {
        mixer |= kVoiceMixerBits[voice1];
    }
    if (kind2 == DigiDrum && voice2 != 0) {
        mixer |= kVoiceMixerBits[voice2];
    }
    for (int slot = 0; slot < 2; ++slot) {
        const std::uint8_t bits = kVoiceMixerBits[EffectVoice[slot] & 3];
        if (EffectKind[slot] == DigiDrum && EffectVoice[slot] != 0 && (mixer & bits) != bits) {
            EffectVoice[slot] = 0;  // tone or noise back on ends the drum
        }
    }
    Chip.WriteMixer(mixer);
    if (voice2 != 0) {
        EffectPrediv[1] = static_cast<std::uint8_t>(r[8] >> 5);
    }

    for (int n = 1; n <= 3; ++n) {
        const std::uint8_t b = r[7 + n];
        int slot = -1;
        std::uint8_t kind = 0;
        if (voice1 == n) {
            slot = 0;
            kind = kind1;
        } else if (voice2 == n) {
            slot = 1;
            kind = kind2;
        }
        if (slot >= 0) {
            if (kind == SyncBuzzer) {
                EffectParam[slot] = b & 0x0F;
                WriteVolume(Chip, n, b & 0x10);
            } else if (kind == DigiDrum) {
                EffectParam[slot] = b & 0x1F;
                PutOnFixedLevel(Chip, n);
            } else {
                EffectParam[slot] = b & 0x0F;
                PutOnFixedLevel(Chip, n);
            }
        } else if (!((EffectKind[0] == DigiDrum && EffectVoice[0] == n) ||
                     (EffectKind[1] == DigiDrum && EffectVoice[1] == n))) {
            WriteVolume(Chip, n, b & 0x1F);
        }
    }

    WriteEnvelope(Chip, r);

    const std::uint8_t voices[2] = {voice1, voice2};
    const std::uint8_t kinds[2] = {kind1, kind2};
    for (int slot = 0; slot < 2; ++slot) {
        if (voices[slot] != 0) {
            StartSlot(slot, voices[slot], r[14 + slot], true, kinds[slot]);
        } else {
            if (EffectKind[slot] != DigiDrum) {
                EffectVoice[slot] = 0;
            }
            EffectElapsed[slot] = 0.0;
            SidOutput[slot] = 0;
        }
    }
}

void CYmEngine::ApplyFrameYm5Interleaved() {
    DecodeYm5Frame(ReadFrame<true>());
}

void CYmEngine::ApplyFrameYm5Linear() {
    DecodeYm5Frame(ReadFrame<false>());
}

void CYmEngine::ApplyFrameYm6Interleaved() {
    DecodeYm6Frame(ReadFrame<true>());
}

void CYmEngine::ApplyFrameYm6Linear() {
    DecodeYm6Frame(ReadFrame<false>());
}
