// Chip: mixing the three voices and the eight renderers (time base x channels x width).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "chip/Chip.h"
#include "chip/GeneratorInline.h"

// Helpers of the render loops that must not turn into calls. The GNU attribute form, because the
// standard form placed after a lambda's parameters applies to its type, not to its call operator.
#define BW_ALWAYS_INLINE __attribute__((always_inline))

namespace chip {

namespace {

// 1 when the voice sounds on this tick: its square wave and the noise bit, each only where enabled.
inline std::uint32_t Gate(std::uint16_t noiseOutput, std::uint8_t toneOutput, std::uint8_t toneEnable,
                          std::uint8_t noiseEnable) {
    return (toneOutput | (toneEnable ^ 1u)) & (noiseOutput | (noiseEnable ^ 1u)) & 1u;
}

// The level index a voice plays; masked so that an unmasked register can never index past a table.
inline std::uint32_t LevelIndex(std::int16_t envelopePosition, std::uint8_t fixedLevel, std::uint8_t volume) {
    return (fixedLevel != 0 ? 2u * volume + 1u : static_cast<std::uint32_t>(envelopePosition)) & 31u;
}

}  // namespace

// Sums are unsigned so that any table contents wrap instead of overflowing.
template <int Side>
inline std::uint32_t Chip::MixSide(std::uint32_t start) const {
    std::uint32_t sum = start;
    if (Gate(NoiseOutput, ToneOutputA, ToneEnableA, NoiseEnableA) != 0) {
        sum += static_cast<std::uint32_t>(
            LevelTables[VoiceA][Side][LevelIndex(EnvelopePosition, FixedLevelA, ChipRegisters[8])]);
    }
    if (Gate(NoiseOutput, ToneOutputB, ToneEnableB, NoiseEnableB) != 0) {
        sum += static_cast<std::uint32_t>(
            LevelTables[VoiceB][Side][LevelIndex(EnvelopePosition, FixedLevelB, ChipRegisters[9])]);
    }
    if (Gate(NoiseOutput, ToneOutputC, ToneEnableC, NoiseEnableC) != 0) {
        sum += static_cast<std::uint32_t>(
            LevelTables[VoiceC][Side][LevelIndex(EnvelopePosition, FixedLevelC, ChipRegisters[10])]);
    }
    return sum;
}

inline std::uint32_t Chip::FrameWhole() const {
    return static_cast<std::uint32_t>(FrameTicks >> 32);
}

inline void Chip::FinishFrame() {
    FrameTicksDone = 0;
    FrameTicks &= 0xFFFFFFFFull;
}

// The block is full: the frame either continues into the next block or is finished.
inline void Chip::EndBlock() {
    if (FrameTicksDone < FrameWhole()) {
        FramePending = 1;
    } else {
        FinishFrame();
    }
}

namespace detail {

// What a voice needs for mixing during one renderer call (registers cannot change within a call).
struct VoiceMix {
    const std::int32_t* Left;
    const std::int32_t* Right;
    std::uint32_t ToneOff;    // 1 when the tone does not gate the voice
    std::uint32_t NoiseOff;   // 1 when the noise does not gate the voice
    std::uint32_t FixedMask;  // all ones for a fixed level, 0 for the envelope
    std::uint32_t FixedIndex;
};

inline VoiceMix MakeVoiceMix(const std::int32_t (&tables)[2][kLevelCount], std::uint8_t toneEnable,
                             std::uint8_t noiseEnable, std::uint8_t fixedLevel, std::uint8_t volume) {
    return {tables[SideLeft], tables[SideRight],          toneEnable ^ 1u,
            noiseEnable ^ 1u, fixedLevel != 0 ? ~0u : 0u, (2u * volume + 1u) & 31u};
}

struct CycleMix {
    VoiceMix A, B, C;
};

}  // namespace detail

// The three voices' mixing from the registers and flags as they stand at the start of a call.
BW_ALWAYS_INLINE inline detail::CycleMix Chip::CurrentMix() const {
    return {detail::MakeVoiceMix(LevelTables[VoiceA], ToneEnableA, NoiseEnableA, FixedLevelA, ChipRegisters[8]),
            detail::MakeVoiceMix(LevelTables[VoiceB], ToneEnableB, NoiseEnableB, FixedLevelB, ChipRegisters[9]),
            detail::MakeVoiceMix(LevelTables[VoiceC], ToneEnableC, NoiseEnableC, FixedLevelC, ChipRegisters[10])};
}

namespace {

using detail::CycleMix;
using detail::VoiceMix;

// One mix from the voices' outputs and an envelope level index (0..31).
template <bool Stereo>
BW_ALWAYS_INLINE inline void MixAt(const CycleMix& m, std::uint32_t outA, std::uint32_t outB, std::uint32_t outC,
                                   std::uint32_t noise, std::uint32_t envelope, std::uint32_t& left,
                                   std::uint32_t& right) {
    left = 0;
    right = 0;
    auto voice = [&](const VoiceMix& v, std::uint32_t out) BW_ALWAYS_INLINE {
        const std::uint32_t mask = 0u - ((out | v.ToneOff) & (noise | v.NoiseOff) & 1u);
        const std::uint32_t index = (v.FixedIndex & v.FixedMask) | (envelope & ~v.FixedMask);
        left += static_cast<std::uint32_t>(v.Left[index]) & mask;
        if constexpr (Stereo) {
            right += static_cast<std::uint32_t>(v.Right[index]) & mask;
        }
    };
    voice(m.A, outA);
    voice(m.B, outB);
    voice(m.C, outC);
}

template <bool Stereo>
BW_ALWAYS_INLINE inline void MixNow(const CycleMix& m, std::int16_t envelopePosition, std::uint8_t outA,
                                    std::uint8_t outB, std::uint8_t outC, std::uint16_t noise, std::uint32_t& left,
                                    std::uint32_t& right) {
    MixAt<Stereo>(m, outA, outB, outC, noise, static_cast<std::uint32_t>(envelopePosition) & 31u, left, right);
}

// The mix of each set of open voices (bit 0 A, 1 B, 2 C) at one envelope level, from `base` up; a
// voice is open when its tone and noise bits are high or not enabled. Sums wrap as the plain mix's.
template <bool Stereo>
struct MixTable {
    std::uint32_t Left[8] = {}, Right[8] = {};
    std::uint32_t ToneOff = 0, NoiseOff = 0;  // bit per voice

    explicit MixTable(const CycleMix& m)
        : ToneOff(m.A.ToneOff | (m.B.ToneOff << 1) | (m.C.ToneOff << 2)),
          NoiseOff(m.A.NoiseOff | (m.B.NoiseOff << 1) | (m.C.NoiseOff << 2)) {}

    BW_ALWAYS_INLINE void Build(const CycleMix& m, std::uint32_t envelopeIndex, std::uint32_t base) {
        auto level = [envelopeIndex](const VoiceMix& v, std::uint32_t& left, std::uint32_t& right) BW_ALWAYS_INLINE {
            const std::uint32_t index = (v.FixedIndex & v.FixedMask) | (envelopeIndex & ~v.FixedMask);
            left = static_cast<std::uint32_t>(v.Left[index]);
            right = Stereo ? static_cast<std::uint32_t>(v.Right[index]) : 0u;
        };
        std::uint32_t leftA, leftB, leftC, rightA, rightB, rightC;
        level(m.A, leftA, rightA);
        level(m.B, leftB, rightB);
        level(m.C, leftC, rightC);
        Fill(base, leftA, leftB, leftC, rightA, rightB, rightC);
    }

    // Every set of open voices: `base` plus the levels of the voices in it.
    BW_ALWAYS_INLINE void Fill(std::uint32_t base, std::uint32_t leftA, std::uint32_t leftB, std::uint32_t leftC,
                               std::uint32_t rightA, std::uint32_t rightB, std::uint32_t rightC) {
        auto fill8 = [base](std::uint32_t* table, std::uint32_t a, std::uint32_t b, std::uint32_t c) BW_ALWAYS_INLINE {
            table[0] = base;
            table[1] = base + a;
            table[2] = base + b;
            table[3] = base + a + b;
            table[4] = base + c;
            table[5] = base + a + c;
            table[6] = base + b + c;
            table[7] = base + a + b + c;
        };
        fill8(Left, leftA, leftB, leftC);
        if constexpr (Stereo) {
            fill8(Right, rightA, rightB, rightC);
        }
    }

    // One voice's level moved by (left, right), modulo 2^32 as the sums wrap: the four sets holding the
    // voice (`single`, `pairOne`, `pairTwo` and all three) move by it, which gives the entries a build
    // would.
    BW_ALWAYS_INLINE void Shift(std::uint32_t single, std::uint32_t pairOne, std::uint32_t pairTwo, std::uint32_t left,
                                std::uint32_t right) {
        Left[single] += left;
        Left[pairOne] += left;
        Left[pairTwo] += left;
        Left[7] += left;
        if constexpr (Stereo) {
            Right[single] += right;
            Right[pairOne] += right;
            Right[pairTwo] += right;
            Right[7] += right;
        }
    }
};

// The table sets holding each voice but the one of all three: the voice alone and with each other one.
inline constexpr std::uint8_t kVoiceSets[3][3] = {{1, 3, 5}, {2, 3, 6}, {4, 5, 6}};

// The voice (0 A, 1 B, 2 C) a volume event writes: its number modulo 3, without the division for the
// numbers the player writes.
BW_ALWAYS_INLINE inline std::uint32_t EventVoice(std::uint32_t written) {
    return written < 3u ? written : written % 3u;
}

template <bool Eight>
inline void Store(void* buffer, std::uint32_t at, std::int32_t value) {
    if constexpr (Eight) {
        static_cast<std::uint8_t*>(buffer)[at] = static_cast<std::uint8_t>(value);
    } else {
        std::uint8_t* p = static_cast<std::uint8_t*>(buffer) + 2 * static_cast<std::size_t>(at);
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> 8);
    }
}

// One output sample: one value, or the left and right values of a stereo pair (one word store where
// the byte order allows it; the bytes are the same).
template <bool Stereo, bool Eight>
BW_ALWAYS_INLINE inline void StoreSample(void* buffer, std::uint32_t at, std::uint32_t left, std::uint32_t right) {
    if constexpr (std::endian::native == std::endian::little && !(Eight && !Stereo)) {
        auto* p = static_cast<std::uint8_t*>(buffer) + (Eight ? 1 : 2) * static_cast<std::size_t>(at);
        if constexpr (Eight) {
            const auto pair = static_cast<std::uint16_t>((left & 0xFFu) | ((right & 0xFFu) << 8));
            std::memcpy(p, &pair, sizeof pair);
        } else if constexpr (Stereo) {
            const std::uint32_t pair = (left & 0xFFFFu) | (right << 16);
            std::memcpy(p, &pair, sizeof pair);
        } else {
            const auto value = static_cast<std::uint16_t>(left);
            std::memcpy(p, &value, sizeof value);
        }
    } else {
        Store<Eight>(buffer, at, static_cast<std::int32_t>(left));
        if constexpr (Stereo) {
            Store<Eight>(buffer, at + 1, static_cast<std::int32_t>(right));
        }
    }
}

// `count` equal samples from value `at` on. Out of line, away from the render loop's state in memory:
// inlined, its byte stores would have to be ordered against that state, and it would not run as a
// plain fill.
template <bool Stereo, bool Eight>
__attribute__((noinline)) void FillSamples(void* buffer, std::uint32_t at, std::uint32_t count, std::uint32_t left,
                                           std::uint32_t right) {
    if (count == 0) {
        return;
    }
    StoreSample<Stereo, Eight>(buffer, at, left, right);
    constexpr std::size_t bytes = (Eight ? 1u : 2u) * (Stereo ? 2u : 1u);
    std::uint8_t* const p = static_cast<std::uint8_t*>(buffer) + (Eight ? 1u : 2u) * std::size_t{at};
    std::uint8_t sample[bytes];
    std::memcpy(sample, p, bytes);
    for (std::size_t i = 1; i < count; ++i) {
        std::memcpy(p + i * bytes, sample, bytes);
    }
}

// --- The envelope as a state machine ----------------------------------------------------------------
//
// A state is (position, active) for positions -1..32 and active 0 or 1: index (position + 1) + 34 x
// active. One next-state table per step procedure, filled by running the procedures themselves, so
// the table can never disagree with them. Kind 8 is "no procedure installed": the envelope stands.

constexpr int kEnvelopeStates = 68;
constexpr int kEnvelopeKinds = 9;
constexpr int kEnvelopeJumps = 7;  // tables for 1, 2, 4, ..., 64 steps
constexpr std::uint8_t kOutside = 0xFF;

constexpr Chip::StepProc kStepProcs[8] = {&Chip::StepDecayHoldLow, &Chip::StepAttackHoldLow, &Chip::StepSawDown,
                                          &Chip::StepSawUp,        &Chip::StepDecayHoldHigh, &Chip::StepAttackHoldHigh,
                                          &Chip::StepTriangleDown, &Chip::StepTriangleUp};

struct EnvelopeMachine {
    // Jump[kind][j][state]: the state after 2^j steps (kOutside where a step leaves the range).
    std::uint8_t Jump[kEnvelopeKinds][kEnvelopeJumps][kEnvelopeStates];
    // A usable state's runs stay inside the range and, from 64 steps on, repeat with a length that
    // divides 64, so k steps may be taken as 64 + k mod 64. The renderers take the plain loop from
    // any other state; the states after a usable one are usable too.
    bool Usable[kEnvelopeKinds][kEnvelopeStates];
    std::uint8_t Index[kEnvelopeStates];  // the level index a state plays: position AND 31
};

constexpr int EnvelopeStateOf(int position, int active) {
    return position + 1 + 34 * active;
}

constexpr EnvelopeMachine BuildEnvelopeMachine() {
    EnvelopeMachine m{};
    Chip scratch;  // the step procedures run on a chip of the machine's own
    for (int kind = 0; kind < kEnvelopeKinds; ++kind) {
        std::uint8_t* next = m.Jump[kind][0];
        for (int s = 0; s < kEnvelopeStates; ++s) {
            scratch.EnvelopePosition = static_cast<std::int16_t>(s % 34 - 1);
            scratch.EnvelopeActive = static_cast<std::uint8_t>(s / 34);
            if (kind < 8) {
                (scratch.*kStepProcs[kind])();
            }
            const std::int16_t position = scratch.EnvelopePosition;
            const std::uint8_t active = scratch.EnvelopeActive;
            const bool inside = position >= -1 && position <= 32 && active <= 1;
            next[s] = inside ? static_cast<std::uint8_t>(EnvelopeStateOf(position, active)) : kOutside;
        }
        for (int s = 0; s < kEnvelopeStates; ++s) {
            int at = s;
            int after64 = kOutside;
            for (int k = 1; k <= 128 && at != kOutside; ++k) {
                at = next[at];
                if (k == 64) {
                    after64 = at;
                }
            }
            m.Usable[kind][s] = at != kOutside && at == after64;
        }
        for (int j = 1; j < kEnvelopeJumps; ++j) {
            for (int s = 0; s < kEnvelopeStates; ++s) {
                const std::uint8_t half = m.Jump[kind][j - 1][s];
                m.Jump[kind][j][s] = half == kOutside ? kOutside : m.Jump[kind][j - 1][half];
            }
        }
    }
    for (int s = 0; s < kEnvelopeStates; ++s) {
        m.Index[s] = static_cast<std::uint8_t>((s % 34 - 1) & 31);
    }
    return m;
}

// Built by the compiler: no start-up cost, and ready for a renderer run from any initializer.
constexpr EnvelopeMachine gEnvelopeMachine = BuildEnvelopeMachine();

}  // namespace

// The installed procedure's kind, or -1 for a procedure the machine does not know. Searched only
// when the procedure is not the one last searched for.
inline int Chip::EnvelopeKind() {
    if (EnvelopeStep == KnownEnvelopeStep) {
        return KnownEnvelopeKind;
    }
    int found = -1;
    if (EnvelopeStep == nullptr) {
        found = 8;
    }
    for (int kind = 0; kind < 8 && found < 0; ++kind) {
        if (EnvelopeStep == kStepProcs[kind]) {
            found = kind;
        }
    }
    KnownEnvelopeStep = EnvelopeStep;
    KnownEnvelopeKind = found;
    return found;
}

namespace {

// The state after `steps` steps, by the jump tables (a run of 128 or more steps is taken as
// 64 + steps mod 64, which the machine guarantees for every usable state).
inline std::uint32_t EnvelopeAfter(const EnvelopeMachine& m, int kind, std::uint32_t state, std::uint32_t steps) {
    if (steps >= 128) {
        steps = 64 + (steps & 63);
    }
    for (int j = 0; steps != 0; ++j, steps >>= 1) {
        if ((steps & 1u) != 0) {
            state = m.Jump[kind][j][state];
        }
    }
    return state;
}

// --- Exact division of a level sum by a sample's tick count ---------------------------------------
//
// For a divisor d in 1..255 with l = ceil(log2 d) and M = ceil(2^(32+l) / d), floor(u / d) equals
// (u x M) >> (32 + l) for every u below 2^32: M x d - 2^(32+l) is below d <= 2^l, so u x M / 2^(32+l)
// exceeds u / d by less than u / 2^32 x 1/d < 1/d, too little to reach the next whole quotient.
// For |sum| <= 2^31 and M < 2^33 the product fits 64 bits. The sign is taken off and put back, so the
// quotient truncates toward zero as the signed division does.

struct Reciprocal {
    std::uint64_t Multiplier;
    std::uint32_t Shift;
};

constexpr Reciprocal MakeReciprocal(std::uint32_t d) {
    std::uint32_t l = 0;
    while ((1u << l) < d) {
        ++l;
    }
    const std::uint64_t power = std::uint64_t{1} << (32 + l);
    return {(power + d - 1) / d, 32 + l};
}

struct ReciprocalTable {
    Reciprocal Of[256];
    constexpr ReciprocalTable() : Of{} {
        Of[0] = MakeReciprocal(1);  // a count of 0 divides as 1
        for (std::uint32_t d = 1; d < 256; ++d) {
            Of[d] = MakeReciprocal(d);
        }
    }
};
constexpr ReciprocalTable kReciprocals;

// (int32) sum / count, truncating, as an unsigned value (count 1..255).
inline std::uint32_t DivideSum(std::uint32_t sum, const Reciprocal& r) {
    const auto sign = static_cast<std::uint32_t>(static_cast<std::int32_t>(sum) >> 31);
    const std::uint32_t magnitude = (sum ^ sign) - sign;
    const auto quotient = static_cast<std::uint32_t>((magnitude * r.Multiplier) >> r.Shift);
    return (quotient ^ sign) - sign;
}

// The same for a sum known to be non-negative as a signed value: no sign to take off.
inline std::uint32_t DivideNonNegative(std::uint32_t sum, const Reciprocal& r) {
    return static_cast<std::uint32_t>((sum * r.Multiplier) >> r.Shift);
}

// Whether every sum a sample of this table can reach stays non-negative as a signed value: each voice's
// entries (the table's single-voice sets; base 0) are in 0..2^20 - 1, so 255 ticks of three voices sum
// to less than 2^30, and with less than 2^30 carried in the sum stays below 2^31.
template <bool Stereo>
inline bool SmallNonNegative(const MixTable<Stereo>& table) {
    std::uint32_t entries = table.Left[1] | table.Left[2] | table.Left[4];
    if constexpr (Stereo) {
        entries |= table.Right[1] | table.Right[2] | table.Right[4];
    }
    return entries < (1u << 20);
}

// Whether every entry of the tables a renderer reads is in 0..2^20 - 1: then every mix, every change
// of a volume or the envelope included, is a SmallNonNegative table's, and a mix times a sample's
// ticks (up to 255) fits a signed 32-bit sum.
template <bool Stereo>
inline bool SmallLevels(const LevelTableSet& tables) {
    std::uint32_t entries = 0;
    for (const auto& voice : tables) {
        for (int side = 0; side < (Stereo ? 2 : 1); ++side) {
            for (const std::int32_t entry : voice[side]) {
                entries |= static_cast<std::uint32_t>(entry);
            }
        }
    }
    return entries < (1u << 20);
}

// --- The noise bit source jumped ahead --------------------------------------------------------------

// The generator x -> a x + 1 composed with itself n times is x -> Mul x + Add.
struct NoiseJump {
    std::uint32_t Mul, Add;
};

struct NoiseJumpTable {
    NoiseJump Of[257];  // 0..256 draws
    constexpr NoiseJumpTable() : Of{} {
        Of[0] = {1u, 0u};
        for (int n = 0; n < 256; ++n) {
            Of[n + 1] = {134775813u * Of[n].Mul, 134775813u * Of[n].Add + 1u};
        }
    }
};
constexpr NoiseJumpTable kNoiseJumps;

// NoiseSeed after `draws` draws: the low eight bits of the count from the table, the rest by squaring
// the 256-draw map (powers of one map commute, so the order does not matter).
inline std::uint32_t NoiseSeedAfter(std::uint32_t seed, std::uint32_t draws) {
    const NoiseJump& low = kNoiseJumps.Of[draws & 255u];
    std::uint32_t accMul = low.Mul, accAdd = low.Add;
    std::uint32_t mul = kNoiseJumps.Of[256].Mul, add = kNoiseJumps.Of[256].Add;
    draws >>= 8;
    while (draws != 0) {
        if ((draws & 1u) != 0) {
            accMul *= mul;
            accAdd = accAdd * mul + add;
        }
        add *= mul + 1u;
        mul *= mul;
        draws >>= 1;
    }
    return accMul * seed + accAdd;
}

// --- Tick-form generators by arithmetic -------------------------------------------------------------
//
// Each generator is periodic once it has had its first event: a tone toggles every P ticks (P = 0
// acting as 1), the noise redraws every Q = max(2 x R6, 2) ticks, the envelope steps every E ticks
// (E = 0 acting as 1). Only the first event depends on the counter's start value; these give the
// tick (1-based) of that first event, exactly as the one-tick code would reach it from any counter.

inline std::uint32_t ToneFirstEvent(std::uint32_t whole, std::uint32_t period) {
    if (whole == 0xFFFFu && period != 0) {
        return period + 1;  // wraps to 0 first, then counts up
    }
    const std::uint32_t p = period != 0 ? period : 1u;
    return whole + 1u >= p ? 1u : p - whole;
}

inline std::uint32_t NoiseFirstEvent(std::uint32_t whole, std::uint32_t threshold, std::uint32_t period) {
    if (whole < period) {
        return period - whole;
    }
    // Above a lowered threshold: the next even count ends the period (after a wrap, 0 may not).
    std::uint32_t count = whole;
    for (std::uint32_t tick = 1;; ++tick) {
        count = (count + 1u) & 0xFFFFu;
        if ((count & 1u) == 0 && count >= threshold) {
            return tick;
        }
        if (count < period) {
            return tick + period - count;
        }
    }
}

inline std::uint32_t EnvelopeFirstEvent(std::uint32_t whole, std::uint32_t period) {
    if (whole == 0) {
        return 1;
    }
    return whole < period ? period - whole + 1 : 2;
}

// A generator's count after `ticks` ticks given the tick of its next event `next` (> ticks).
inline std::uint32_t ToneCountBefore(std::uint64_t next, std::uint64_t ticks, std::uint32_t period) {
    return period - static_cast<std::uint32_t>(next - ticks);
}
inline std::uint32_t EnvelopeCountBefore(std::uint64_t next, std::uint64_t ticks, std::uint32_t period) {
    const auto left = static_cast<std::uint32_t>(next - ticks);
    return left == 1 ? 0u : period + 1u - left;
}

// Events of a generator that nobody heard during `ticks` ticks, counted from its first event.
struct Elapsed {
    std::uint32_t Events;
    std::uint64_t Next;  // tick of the next event
};
BW_ALWAYS_INLINE inline Elapsed EventsWithin(std::uint32_t first, std::uint32_t period, std::uint64_t ticks) {
    if (ticks < first) {
        return {0, first};
    }
    // A call runs fewer than 2^32 ticks; most unheard stretches hold one period or less.
    const auto since = static_cast<std::uint32_t>(ticks - first);
    const std::uint32_t events = 1u + (since < period ? 0u : since / period);
    return {events, first + static_cast<std::uint64_t>(events) * period};
}

// --- Chip-cycle time base ---------------------------------------------------------------------------
//
// The renderer works event by event: between two events (a tone toggle, a noise redraw, an envelope
// step) every tick mixes to the same levels, so a stretch of ticks adds its constant mix times its
// length, and an output sample without an event inside is that mix itself, without a division.
// Generators that no voice can be heard through (a tone the mixer switches off, noise no voice uses,
// the envelope no voice plays, anything on a voice held at a silent fixed level) are not stepped at
// all: their counters, outputs and the noise seed are brought up to date by arithmetic when the call
// ends, so the chip state after every call is the one-tick loop's, bit for bit.

// The plain loop, one tick at a time over the chip's globals: for the states the event form does not
// take (sample windows outside 1..255 ticks, a frame entered without budget, an unknown envelope step).
}  // namespace

template <bool Stereo, bool Eight>
void Chip::RenderCyclePlain() {
    constexpr std::uint32_t offset = Eight ? 128u : 0u;
    for (;;) {
        if (VolumeEventNext < VolumeEventCount) {
            ApplyVolumeEvents(FrameTicksDone);
        }
        TickGenerators();
        if constexpr (Stereo) {
            MixStereo();
        } else {
            MixMono();
        }
        ++FrameTicksDone;
        TicksInSample = static_cast<std::uint8_t>(TicksInSample + 1);
        if (TicksInSample >= (SampleWindow >> 16)) {
            SampleWindow = SampleWindow + SampleStep - TicksInSample * 65536u;
            // A count of 0 (left only by a window changed within a 256-tick sample) divides as 1.
            const std::int32_t divisor = TicksInSample != 0 ? TicksInSample : 1;
            // The offset is added unsigned: a quotient near the 32-bit limit wraps instead of overflowing.
            Store<Eight>(BlockBuffer, BlockFill++,
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(MixSumLeft / divisor) + offset));
            if constexpr (Stereo) {
                Store<Eight>(BlockBuffer, BlockFill++,
                             static_cast<std::int32_t>(static_cast<std::uint32_t>(MixSumRight / divisor) + offset));
            }
            MixSumLeft = 0;
            if constexpr (Stereo) {
                MixSumRight = 0;
            }
            TicksInSample = 0;
            if (BlockFill >= BlockCapacity) {
                EndBlock();
                return;
            }
        }
        if (FrameTicksDone < FrameWhole()) {
            continue;
        }
        FinishFrame();
        return;
    }
}

namespace {
// Change points are tick offsets within one call, in 32 bits: "never" is the largest value, and the
// event form takes calls of at most kEventTicks ticks, so that a heard generator's change point plus
// its period (below 2^17) stays below it.
constexpr std::uint32_t kNever = ~std::uint32_t{0};
constexpr std::uint32_t kEventTicks = 0xFFFE0000u;
}  // namespace

template <bool Stereo, bool Eight, bool Events, bool Small>
void Chip::RenderCycle() {
    if (Events) {
        ApplyVolumeEvents(FrameTicksDone);  // those due before the first tick of this call
    }
    const std::uint32_t frameWhole = FrameWhole();
    const std::uint32_t done = FrameTicksDone;
    const std::uint32_t stepWhole = SampleStep >> 16;
    std::uint32_t window = SampleWindow;
    std::uint32_t ticksIn = TicksInSample;
    const int kind = EnvelopeKind();
    const bool envelopeInRange = EnvelopePosition >= -1 && EnvelopePosition <= 32 && EnvelopeActive <= 1;
    if (done >= frameWhole || stepWhole == 0 || stepWhole > 254 || (window >> 16) == 0 || (window >> 16) > 255 ||
        ticksIn >= (window >> 16) || kind < 0 || !envelopeInRange || frameWhole - done > kEventTicks) {
        RenderCyclePlain<Stereo, Eight>();
        return;
    }
    std::uint32_t envState = static_cast<std::uint32_t>(EnvelopeStateOf(EnvelopePosition, EnvelopeActive));
    if (!gEnvelopeMachine.Usable[kind][envState]) {
        RenderCyclePlain<Stereo, Eight>();
        return;
    }
    const std::uint8_t* const envNext = gEnvelopeMachine.Jump[kind][0];

    CycleMix mix = CurrentMix();
    MixTable<Stereo> table(mix);
    table.Build(mix, gEnvelopeMachine.Index[envState], 0u);
    // The volume writes due within this call, and the voices they reach: those may sound later even
    // when silent now.
    const std::uint32_t eventsEnd = Events ? std::min<std::uint32_t>(VolumeEventCount, kVolumeEventCapacity) : 0u;
    const std::uint32_t eventsStart = std::min<std::uint32_t>(VolumeEventNext, eventsEnd);
    std::uint32_t eventNext = eventsStart;
    std::uint32_t eventVoices = 0;
    // Each write as the move of its voice's entries from the level before (none for a voice on the
    // envelope), worked out once here; and whether every level the writes set keeps the sums small.
    // The change point of each write comes with it (after its tick of the frame, as a call would end
    // there); one past the last is never.
    struct LevelMove {
        std::uint32_t At, Left, Right;
        std::uint8_t Single, PairOne, PairTwo;
    };
    LevelMove moves[Events ? kVolumeEventCapacity + 1 : 1];
    std::uint32_t movedLevels = 0;
    if constexpr (Events) {
        std::uint32_t standingLeft[3] = {table.Left[1], table.Left[2], table.Left[4]};
        std::uint32_t standingRight[3] = {table.Right[1], table.Right[2], table.Right[4]};
        const VoiceMix* const voices[3] = {&mix.A, &mix.B, &mix.C};
        for (std::uint32_t i = eventsStart; i < eventsEnd; ++i) {
            const std::uint32_t voice = EventVoice(VolumeEvents[i].Voice);
            eventVoices |= 1u << voice;
            const VoiceMix& v = *voices[voice];
            const std::uint32_t index = (2u * VolumeEvents[i].Value + 1u) & 31u;
            const std::uint32_t left =
                v.FixedMask != 0 ? static_cast<std::uint32_t>(v.Left[index]) : standingLeft[voice];
            const std::uint32_t right =
                Stereo && v.FixedMask != 0 ? static_cast<std::uint32_t>(v.Right[index]) : standingRight[voice];
            moves[i] = {std::max(VolumeEvents[i].Tick, done + 1u) - done,
                        left - standingLeft[voice],
                        right - standingRight[voice],
                        kVoiceSets[voice][0],
                        kVoiceSets[voice][1],
                        kVoiceSets[voice][2]};
            standingLeft[voice] = left;
            standingRight[voice] = right;
            if constexpr (!Small) {
                movedLevels |= left | right;
            }
        }
        moves[eventsEnd].At = kNever;
    }
    // Bit per voice (0 A, 1 B, 2 C). A voice at a fixed level whose entries are 0 on both sides is
    // silent whatever its gate; the table's single-voice entries are those levels.
    const std::uint32_t fixedVoices =
        (mix.A.FixedMask & 1u) | ((mix.B.FixedMask & 1u) << 1) | ((mix.C.FixedMask & 1u) << 2);
    auto zero = [&table](int entry)
                    BW_ALWAYS_INLINE { return (table.Left[entry] | table.Right[entry]) == 0 ? 1u : 0u; };
    const std::uint32_t silentVoices = fixedVoices & (zero(1) | (zero(2) << 1) | (zero(4) << 2)) & ~eventVoices;
    const std::uint32_t heardTones = ~(table.ToneOff | silentVoices) & 7u;
    const bool hearToneA = (heardTones & 1u) != 0;
    const bool hearToneB = (heardTones & 2u) != 0;
    const bool hearToneC = (heardTones & 4u) != 0;
    const bool hearNoise = (~(table.NoiseOff | silentVoices) & 7u) != 0;
    const bool hearEnvelope = fixedVoices != 7u;
    // The voices on the envelope, bit per voice.
    const std::uint32_t envelopeVoices = ~fixedVoices & 7u;

    const std::uint32_t regA = detail::TonePeriod(*this, 0), regB = detail::TonePeriod(*this, 2),
                        regC = detail::TonePeriod(*this, 4);
    const std::uint32_t periodA = std::max(regA, 1u), periodB = std::max(regB, 1u), periodC = std::max(regC, 1u);
    const std::uint32_t threshold = detail::NoiseThreshold(*this);
    const std::uint32_t noisePeriod = std::max(threshold, 2u);
    const std::uint32_t envelopePeriod = std::max(detail::EnvelopePeriod(*this), 1u);

    const std::uint32_t wholeA = detail::Whole16(ToneCounterA), wholeB = detail::Whole16(ToneCounterB),
                        wholeC = detail::Whole16(ToneCounterC);
    const std::uint32_t wholeNoise = detail::Whole16(NoiseCounter);
    const std::uint32_t wholeEnvelope = detail::Whole32(EnvelopeCounter);
    const std::uint32_t firstA = ToneFirstEvent(wholeA, regA), firstB = ToneFirstEvent(wholeB, regB),
                        firstC = ToneFirstEvent(wholeC, regC);
    const std::uint32_t firstNoise = NoiseFirstEvent(wholeNoise, threshold, noisePeriod);
    const std::uint32_t firstEnvelope = EnvelopeFirstEvent(wholeEnvelope, envelopePeriod);

    // Change points: the number of ticks done before the tick on which a generator's next event
    // shows in the mix; kNever for the generators nobody hears.
    const std::uint32_t startA = hearToneA ? firstA - 1u : kNever;
    const std::uint32_t startB = hearToneB ? firstB - 1u : kNever;
    const std::uint32_t startC = hearToneC ? firstC - 1u : kNever;
    const std::uint32_t startNoise = hearNoise ? firstNoise - 1u : kNever;
    const std::uint32_t startEnvelope = hearEnvelope ? firstEnvelope - 1u : kNever;
    std::uint32_t atA = startA, atB = startB, atC = startC, atNoise = startNoise, atEnvelope = startEnvelope;
    // Change point of the next volume write: after its tick of the frame, as a call would end there.
    auto volumeAt = [&]() BW_ALWAYS_INLINE {
        if constexpr (!Events) {
            return kNever;
        }
        return moves[eventNext].At;
    };
    std::uint32_t atVolume = volumeAt();
    // The first change point of the tones and the volume writes, which in most songs come seldom next
    // to the noise and the envelope: the mix's next change point takes them as one.
    auto seldom = [&]() BW_ALWAYS_INLINE {
        const std::uint32_t tones = std::min(std::min(atA, atB), atC);
        return Events ? std::min(tones, atVolume) : tones;
    };
    std::uint32_t atSeldom = seldom();

    const std::uint32_t step = SampleStep;
    const std::uint32_t capacity = BlockCapacity;
    void* const buffer = BlockBuffer;
    constexpr std::uint32_t offset = Eight ? 128u : 0u;
    const std::uint32_t ticksEnd = frameWhole - done;  // ticks this call may run

    // The voices' gates, bit per voice: high where the tone is high or not enabled, and where the
    // noise is high or not enabled; a voice is open where both are. A tone event flips its bit (an
    // enabled tone's, the only kind that has events).
    const std::uint32_t tonesAtStart = (ToneOutputA & 1u) | ((ToneOutputB & 1u) << 1) | ((ToneOutputC & 1u) << 2);
    const std::uint32_t gatesAtStart = (tonesAtStart | table.ToneOff) & 7u;
    std::uint32_t gates = gatesAtStart;
    std::uint32_t noiseOut = NoiseOutput;
    auto noiseGateOf = [&table](std::uint32_t bit)
                           BW_ALWAYS_INLINE { return ((0u - (bit & 1u)) | table.NoiseOff) & 7u; };
    std::uint32_t noiseGate = noiseGateOf(noiseOut);
    std::uint32_t seed = NoiseSeed;
    auto sumLeft = static_cast<std::uint32_t>(MixSumLeft);
    auto sumRight = static_cast<std::uint32_t>(MixSumRight);
    std::uint32_t fill = BlockFill;
    std::uint32_t t = 0;  // ticks done in this call

    // Sums that stay non-negative divide without the sign fold. Once false, false for the rest of the
    // call, so that it covers every tick of a sample under way.
    // Levels the writes set later count from the start: either division is exact on these sums.
    bool nonNegative = (Small || (SmallNonNegative(table) && movedLevels < (1u << 20))) && sumLeft < (1u << 30) &&
                       (!Stereo || sumRight < (1u << 30));
    bool mixSmall = Small;  // the mix times any tick count fits a signed 32-bit sum
    std::uint32_t mixLeft = 0, mixRight = 0;
    std::uint32_t atNext = 0;
    // The mix after a change; gives the next change point.
    auto remix = [&]() BW_ALWAYS_INLINE {
        const std::uint32_t open = gates & noiseGate;
        mixLeft = table.Left[open];
        mixRight = table.Right[open];
        if constexpr (!Small) {
            std::uint32_t spread = mixLeft + 0x800000u;
            if constexpr (Stereo) {
                spread |= mixRight + 0x800000u;
            }
            mixSmall = spread < 0x1000000u;
        }
        return std::min(std::min(atSeldom, atNoise), atEnvelope);
    };
    // The events at change point atNext; gives the next change point.
    auto fire = [&]() BW_ALWAYS_INLINE {
        const std::uint32_t p = atNext;
        if (atSeldom == p) {
            if (atA == p) {
                gates ^= 1u;
                atA += periodA;
            }
            if (atB == p) {
                gates ^= 2u;
                atB += periodB;
            }
            if (atC == p) {
                gates ^= 4u;
                atC += periodC;
            }
            if (Events && atVolume == p) {
                // Every write due at this point, in order: the entries of its voice move.
                do {
                    const LevelMove& move = moves[eventNext++];
                    table.Shift(move.Single, move.PairOne, move.PairTwo, move.Left, move.Right);
                } while (volumeAt() == p);
                atVolume = volumeAt();
            }
            atSeldom = seldom();
        }
        if (atNoise == p) {
            seed = seed * 134775813u + 1u;
            noiseOut = seed >> 31;
            noiseGate = noiseGateOf(noiseOut);
            atNoise += noisePeriod;
        }
        if (atEnvelope == p) {
            envState = envNext[envState];
            atEnvelope += envelopePeriod;
            // The voices on the envelope take its level; the fixed voices' entries stay.
            const std::uint32_t index = gEnvelopeMachine.Index[envState];
            auto follow = [&table, index](const VoiceMix& v, auto voice) BW_ALWAYS_INLINE {
                constexpr std::uint32_t single = kVoiceSets[voice][0];
                const std::uint32_t right =
                    Stereo ? static_cast<std::uint32_t>(v.Right[index]) - table.Right[single] : 0u;
                table.Shift(single, kVoiceSets[voice][1], kVoiceSets[voice][2],
                            static_cast<std::uint32_t>(v.Left[index]) - table.Left[single], right);
            };
            switch (envelopeVoices) {
                case 1: follow(mix.A, std::integral_constant<int, 0>{}); break;
                case 2: follow(mix.B, std::integral_constant<int, 1>{}); break;
                case 4: follow(mix.C, std::integral_constant<int, 2>{}); break;
                default:
                    if ((envelopeVoices & 1u) != 0) {
                        follow(mix.A, std::integral_constant<int, 0>{});
                    }
                    if ((envelopeVoices & 2u) != 0) {
                        follow(mix.B, std::integral_constant<int, 1>{});
                    }
                    if ((envelopeVoices & 4u) != 0) {
                        follow(mix.C, std::integral_constant<int, 2>{});
                    }
                    break;
            }
            if constexpr (!Small) {
                nonNegative = nonNegative && SmallNonNegative(table);
            }
        }
        return remix();
    };
    // Ticks up to `end` (ticks done in this call) into the sums, events on the way.
    auto run = [&](std::uint32_t end) BW_ALWAYS_INLINE {
        while (atNext < end) {
            const std::uint32_t ticks = atNext - t;
            sumLeft += mixLeft * ticks;
            if constexpr (Stereo) {
                sumRight += mixRight * ticks;
            }
            t = atNext;
            atNext = fire();
        }
        const std::uint32_t ticks = end - t;
        sumLeft += mixLeft * ticks;
        if constexpr (Stereo) {
            sumRight += mixRight * ticks;
        }
        t = end;
    };
    auto writeBack = [&]() BW_ALWAYS_INLINE {
        const std::uint64_t n = t;
        auto tone = [&](std::uint32_t& counter, std::uint8_t& output, std::uint32_t out, std::uint32_t at,
                        std::uint32_t start, std::uint32_t whole, std::uint32_t first,
                        std::uint32_t period) BW_ALWAYS_INLINE {
            std::uint64_t next = std::uint64_t{at} + 1;
            if (start == kNever) {
                const Elapsed e = EventsWithin(first, period, n);
                out ^= e.Events & 1u;
                next = e.Next;
            }
            const std::uint32_t count =
                next == first ? (whole + static_cast<std::uint32_t>(n)) & 0xFFFFu : ToneCountBefore(next, n, period);
            counter = detail::WithWhole16(counter, count);
            output = static_cast<std::uint8_t>(out);
        };
        // Each heard tone's output flipped as often as its gate bit.
        const std::uint32_t flips = gates ^ gatesAtStart;
        tone(ToneCounterA, ToneOutputA, ToneOutputA ^ (flips & 1u), atA, startA, wholeA, firstA, periodA);
        tone(ToneCounterB, ToneOutputB, ToneOutputB ^ ((flips >> 1) & 1u), atB, startB, wholeB, firstB, periodB);
        tone(ToneCounterC, ToneOutputC, ToneOutputC ^ ((flips >> 2) & 1u), atC, startC, wholeC, firstC, periodC);

        std::uint64_t nextNoise = std::uint64_t{atNoise} + 1;
        if (startNoise == kNever) {
            const Elapsed e = EventsWithin(firstNoise, noisePeriod, n);
            if (e.Events != 0) {
                seed = NoiseSeedAfter(seed, e.Events);
                noiseOut = seed >> 31;
            }
            nextNoise = e.Next;
        }
        const std::uint32_t noiseCount = nextNoise == firstNoise
                                             ? (wholeNoise + static_cast<std::uint32_t>(n)) & 0xFFFFu
                                             : ToneCountBefore(nextNoise, n, noisePeriod);
        NoiseCounter = detail::WithWhole16(NoiseCounter, noiseCount);
        NoiseOutput = static_cast<std::uint16_t>(noiseOut);
        NoiseSeed = seed;

        std::uint64_t nextEnvelope = std::uint64_t{atEnvelope} + 1;
        if (startEnvelope == kNever) {
            const Elapsed e = EventsWithin(firstEnvelope, envelopePeriod, n);
            envState = EnvelopeAfter(gEnvelopeMachine, kind, envState, e.Events);
            nextEnvelope = e.Next;
        }
        std::uint32_t envelopeCount;
        if (nextEnvelope == firstEnvelope) {
            const std::uint64_t count = wholeEnvelope + n;
            envelopeCount = count >= envelopePeriod ? 0u : static_cast<std::uint32_t>(count);
        } else {
            envelopeCount = EnvelopeCountBefore(nextEnvelope, n, envelopePeriod);
        }
        EnvelopeCounter = detail::WithWhole32(EnvelopeCounter, envelopeCount);
        EnvelopePosition = static_cast<std::int16_t>(static_cast<int>(envState % 34) - 1);
        EnvelopeActive = static_cast<std::uint8_t>(envState / 34);

        for (std::uint32_t i = eventsStart; i < eventNext; ++i) {
            ChipRegisters[8 + EventVoice(VolumeEvents[i].Voice)] = VolumeEvents[i].Value;
        }
        VolumeEventNext = static_cast<std::uint8_t>(eventNext);

        MixSumLeft = static_cast<std::int32_t>(sumLeft);
        if constexpr (Stereo) {
            MixSumRight = static_cast<std::int32_t>(sumRight);
        }
        TicksInSample = static_cast<std::uint8_t>(ticksIn);
        SampleWindow = window;
        BlockFill = static_cast<std::uint16_t>(fill);
        FrameTicksDone = done + static_cast<std::uint32_t>(n);
    };

    atNext = remix();
    // Nothing carried into the first sample: whole samples of a constant mix need no division.
    bool fresh = ticksIn == 0 && sumLeft == 0;
    if constexpr (Stereo) {
        fresh = fresh && sumRight == 0;
    }
    constexpr std::uint32_t valuesPerSample = Stereo ? 2u : 1u;
    for (;;) {
        // The samples that end before the next change and by the frame's end are the mix itself, their
        // average, exactly: here when at least the sample under way is one of them.
        const std::uint32_t limit = std::min(atNext, ticksEnd);
        if (fresh && mixSmall && t + (window >> 16) <= limit) {
            const std::uint32_t left = mixLeft + offset, right = mixRight + offset;
            if (step == 0x10000u && window == 0x10000u) {
                // One tick per sample (the tick-rate output): the window stays one tick, so the run
                // is a plain fill up to the change or the block's end, whichever comes first.
                const std::uint32_t room = (capacity - fill + valuesPerSample - 1u) / valuesPerSample;
                const std::uint32_t count = std::min(limit - t, room);
                FillSamples<Stereo, Eight>(buffer, fill, count, left, right);
                t += count;
                fill += count * valuesPerSample;
                if (fill >= capacity) {
                    writeBack();
                    EndBlock();
                    return;
                }
            } else {
                // The sample under way ends at tick `sampleEnd` >> 16 (16.16 fixed point), and each next
                // one a sample step later; one fits while it ends by the limit.
                std::uint64_t sampleEnd = (std::uint64_t{t} << 16) + window;
                const std::uint64_t lastEnd = (std::uint64_t{limit} << 16) | 0xFFFFu;
                do {
                    StoreSample<Stereo, Eight>(buffer, fill, left, right);
                    fill += valuesPerSample;
                    if (fill >= capacity) {
                        t = static_cast<std::uint32_t>(sampleEnd >> 16);
                        window = static_cast<std::uint32_t>(sampleEnd & 0xFFFFu) + step;
                        writeBack();
                        EndBlock();
                        return;
                    }
                    sampleEnd += step;
                } while (sampleEnd <= lastEnd);
                // Back to the start and window of the sample that did not fit.
                t = static_cast<std::uint32_t>((sampleEnd - step) >> 16);
                window = static_cast<std::uint32_t>(sampleEnd - (std::uint64_t{t} << 16));
            }
            if (t == ticksEnd) {
                writeBack();
                FinishFrame();
                return;
            }
        }
        // A sample with a change inside, one carried in, or one the frame ends in.
        const std::uint32_t windowTicks = window >> 16;
        const std::uint32_t sampleEnd = t + (windowTicks - ticksIn);
        if (sampleEnd > ticksEnd) {
            // The frame ends inside this sample: its ticks so far wait in the sums.
            ticksIn += static_cast<std::uint32_t>(ticksEnd - t);
            run(ticksEnd);
            writeBack();
            FinishFrame();
            return;
        }
        run(sampleEnd);
        const Reciprocal& r = kReciprocals.Of[windowTicks];
        std::uint32_t left, right = 0;
        if (nonNegative) {
            left = DivideNonNegative(sumLeft, r);
            if constexpr (Stereo) {
                right = DivideNonNegative(sumRight, r);
            }
        } else {
            left = DivideSum(sumLeft, r);
            if constexpr (Stereo) {
                right = DivideSum(sumRight, r);
            }
        }
        sumLeft = 0;
        sumRight = 0;
        ticksIn = 0;
        fresh = true;
        window = (window & 0xFFFFu) + step;  // the fraction carried into the next window
        StoreSample<Stereo, Eight>(buffer, fill, left + offset, right + offset);
        fill += valuesPerSample;
        if (fill >= capacity) {
            writeBack();
            EndBlock();
            return;
        }
        if (t < ticksEnd) {
            continue;
        }
        writeBack();
        FinishFrame();
        return;
    }
}

// --- Output-sample time base ------------------------------------------------------------------------

// The generators stepped once per output sample over the chip's own envelope procedures: for the
// envelope states the state machine does not take.
template <bool Stereo, bool Eight>
void Chip::RenderSamplePlain() {
    const CycleMix mix = CurrentMix();
    const std::uint32_t periodA = detail::TonePeriod(*this, 0);
    const std::uint32_t periodB = detail::TonePeriod(*this, 2);
    const std::uint32_t periodC = detail::TonePeriod(*this, 4);
    const std::uint32_t noisePeriod = detail::NoisePeriod(*this);
    const std::uint32_t envelopePeriod = detail::EnvelopePeriod(*this);
    const std::uint32_t frameWhole = FrameWhole();
    const std::uint32_t step = SampleStep;
    const std::uint32_t capacity = BlockCapacity;
    void* const buffer = BlockBuffer;
    constexpr std::uint32_t start = Eight ? 128u : 0u;

    std::uint32_t toneA = ToneCounterA, toneB = ToneCounterB, toneC = ToneCounterC;
    std::uint32_t noise = NoiseCounter;
    std::uint64_t envelope = EnvelopeCounter;
    std::uint8_t outA = ToneOutputA, outB = ToneOutputB, outC = ToneOutputC;
    std::uint16_t noiseOut = NoiseOutput;
    std::uint32_t fill = BlockFill;
    std::uint32_t done = FrameTicksDone;

    auto writeBack = [&] {
        ToneCounterA = toneA;
        ToneCounterB = toneB;
        ToneCounterC = toneC;
        NoiseCounter = noise;
        EnvelopeCounter = envelope;
        ToneOutputA = outA;
        ToneOutputB = outB;
        ToneOutputC = outC;
        NoiseOutput = noiseOut;
        BlockFill = static_cast<std::uint16_t>(fill);
        FrameTicksDone = done;
    };

    for (;;) {
        detail::StepTone(toneA, outA, periodA, step);
        detail::StepTone(toneB, outB, periodB, step);
        detail::StepTone(toneC, outC, periodC, step);
        detail::StepNoise(*this, noise, noiseOut, noisePeriod, step);
        detail::StepEnvelope(*this, envelope, envelopePeriod, step);
        std::uint32_t left, right;
        MixNow<Stereo>(mix, EnvelopePosition, outA, outB, outC, noiseOut, left, right);
        Store<Eight>(buffer, fill++, static_cast<std::int32_t>(left + start));
        if constexpr (Stereo) {
            Store<Eight>(buffer, fill++, static_cast<std::int32_t>(right + start));
        }
        ++done;
        if (fill >= capacity) {
            writeBack();
            EndBlock();
            return;
        }
        if (done < frameWhole) {
            continue;
        }
        writeBack();
        FinishFrame();
        return;
    }
}

// The same steps with the envelope as a local state of the machine. The eight mixes of open and closed
// voices are worked out when the call starts and again whenever the envelope moves, so a sample costs
// the generator steps and one table look-up.
template <bool Stereo, bool Eight>
void Chip::RenderSample() {
    const int kind = EnvelopeKind();
    if (kind < 0 || EnvelopePosition < -1 || EnvelopePosition > 32 || EnvelopeActive > 1) {
        RenderSamplePlain<Stereo, Eight>();
        return;
    }
    std::uint32_t envState = static_cast<std::uint32_t>(EnvelopeStateOf(EnvelopePosition, EnvelopeActive));
    if (!gEnvelopeMachine.Usable[kind][envState]) {
        RenderSamplePlain<Stereo, Eight>();
        return;
    }
    const std::uint8_t* const envNext = gEnvelopeMachine.Jump[kind][0];

    const CycleMix mix = CurrentMix();
    const std::uint32_t periodA = detail::TonePeriod(*this, 0);
    const std::uint32_t periodB = detail::TonePeriod(*this, 2);
    const std::uint32_t periodC = detail::TonePeriod(*this, 4);
    const std::uint32_t noisePeriod = detail::NoisePeriod(*this);
    const std::uint32_t envelopePeriod = std::max(detail::EnvelopePeriod(*this), 1u);
    const std::uint32_t frameWhole = FrameWhole();
    const std::uint32_t step = SampleStep;
    const std::uint32_t capacity = BlockCapacity;
    void* const buffer = BlockBuffer;
    constexpr std::uint32_t start = Eight ? 128u : 0u;
    constexpr std::uint32_t valuesPerSample = Stereo ? 2u : 1u;

    std::uint32_t toneA = ToneCounterA, toneB = ToneCounterB, toneC = ToneCounterC;
    std::uint32_t noise = NoiseCounter;
    std::uint64_t envelope = EnvelopeCounter;
    std::uint8_t outA = ToneOutputA, outB = ToneOutputB, outC = ToneOutputC;
    std::uint16_t noiseOut = NoiseOutput;
    // A local seed: the output is written through a byte pointer, which may alias any field of the
    // chip, so a seed left in the chip would be reloaded and stored on every draw.
    std::uint32_t seed = NoiseSeed;
    std::uint32_t fill = BlockFill;
    std::uint32_t done = FrameTicksDone;

    MixTable<Stereo> table(mix);
    table.Build(mix, gEnvelopeMachine.Index[envState], start);

    auto writeBack = [&]() BW_ALWAYS_INLINE {
        ToneCounterA = toneA;
        ToneCounterB = toneB;
        ToneCounterC = toneC;
        NoiseCounter = noise;
        EnvelopeCounter = envelope;
        ToneOutputA = outA;
        ToneOutputB = outB;
        ToneOutputC = outC;
        NoiseOutput = noiseOut;
        NoiseSeed = seed;
        EnvelopePosition = static_cast<std::int16_t>(static_cast<int>(envState % 34) - 1);
        EnvelopeActive = static_cast<std::uint8_t>(envState / 34);
        BlockFill = static_cast<std::uint16_t>(fill);
        FrameTicksDone = done;
    };

    // The samples this call writes: up to the block's end or the frame's, whichever comes first, and
    // at least one (a frame entered without budget still plays a sample, as the plain loop does).
    const std::uint32_t room = capacity > fill ? (capacity - fill + valuesPerSample - 1) / valuesPerSample : 0u;
    const std::uint32_t budget = done < frameWhole ? frameWhole - done : 1u;
    const std::uint32_t samples = std::max(std::min(room, budget), 1u);
    std::uint32_t tones = (outA & 1u) | ((outB & 1u) << 1) | ((outC & 1u) << 2);  // bit 0 A, 1 B, 2 C
    // The voices the noise leaves open, and those the tones cannot close: a voice is open in both.
    std::uint32_t noiseOpen = (noiseOut & 1u) != 0 ? 7u : table.NoiseOff;
    const std::uint32_t toneOff = table.ToneOff;
    auto* const out = static_cast<std::uint8_t*>(buffer) + (Eight ? 1u : 2u) * fill;
    // Whole ticks w - 1 >= period - 1 (modulo 2^32) holds exactly for w = 0 and w >= period, and on the
    // 32.32 counter less one tick it is a compare with (period - 1) ticks.
    constexpr std::uint64_t kOneTick = 0x100000000ull;
    const std::uint64_t envelopeLowEnd = std::uint64_t{envelopePeriod - 1u} * kOneTick;
    const std::uint64_t envelopeStep = static_cast<std::uint64_t>(step) << 16;
    std::uint64_t envelopeLow = envelope - kOneTick;
    // The noise, the envelope and the output of sample i, after its tone steps.
    auto finishSample = [&](std::uint32_t i) BW_ALWAYS_INLINE {
        if (detail::StepNoiseEnds(noise, noisePeriod, step)) {
            seed = seed * 134775813u + 1u;
            noiseOpen = (seed >> 31) != 0 ? 7u : table.NoiseOff;
        }
        // The envelope's whole ticks: a count of 0 ends a period at once; whole periods are steps. The
        // counter is held one tick low, so that both cases are one unsigned test of it.
        if (envelopeLow >= envelopeLowEnd) {
            auto whole = static_cast<std::uint32_t>((envelopeLow + kOneTick) >> 32);
            if (whole == 0) {
                whole = envelopePeriod;
            }
            const std::uint32_t steps = whole < 2 * envelopePeriod ? 1u : whole / envelopePeriod;
            whole -= steps * envelopePeriod;
            envState = steps == 1 ? envNext[envState] : EnvelopeAfter(gEnvelopeMachine, kind, envState, steps);
            table.Build(mix, gEnvelopeMachine.Index[envState], start);
            envelopeLow = (envelopeLow & 0xFFFFFFFFull) + std::uint64_t{whole} * kOneTick - kOneTick;
        }
        envelopeLow += envelopeStep;

        const std::uint32_t open = (tones | toneOff) & noiseOpen;
        StoreSample<Stereo, Eight>(out, valuesPerSample * i, table.Left[open], Stereo ? table.Right[open] : 0u);
    };

    // A tone's check fires seldom (a half-period spans tens of samples), so the tone counters move only
    // on the samples they may fire, by all the steps since they last moved, and once more at the end.
    // Below its end a counter takes no other path, so the sum of the steps is the running sum; should the
    // sum wrap past 2^32 on the sample it was due, the check finds no end there, as it would step by step.
    std::uint32_t toneCounters[3] = {toneA, toneB, toneC};
    const std::uint32_t tonePeriods[3] = {periodA, periodB, periodC};
    std::uint32_t toneEnds[3];
    for (std::uint32_t v = 0; v < 3; ++v) {
        toneEnds[v] = std::max(tonePeriods[v], 1u) << 16;
    }
    // Counter v holds its value before sample toneSynced[v]'s step; its check next fires on sample
    // toneDue[v] (`samples` when not in this call). A counter at or past its end (left by a lowered
    // period) fires on its next step; after that the check keeps it below.
    std::uint32_t toneSynced[3] = {0, 0, 0};
    std::uint32_t toneDue[3];
    auto dueFrom = [&](std::uint32_t v) BW_ALWAYS_INLINE {
        if (toneCounters[v] >= toneEnds[v]) {
            return toneSynced[v];
        }
        if (step == 0) {
            return samples;
        }
        const std::uint64_t steps = (std::uint64_t{toneEnds[v] - toneCounters[v]} + step - 1u) / step;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(toneSynced[v] + steps - 1u, samples));
    };
    for (std::uint32_t v = 0; v < 3; ++v) {
        toneDue[v] = dueFrom(v);
    }
    std::uint32_t nextTone = std::min({toneDue[0], toneDue[1], toneDue[2]});
    for (std::uint32_t i = 0; i < samples; ++i) {
        if (i == nextTone) {
            for (std::uint32_t v = 0; v < 3; ++v) {
                if (toneDue[v] == i) {
                    toneCounters[v] += (i + 1u - toneSynced[v]) * step;
                    tones ^= detail::SettleToneToggle(toneCounters[v], tonePeriods[v]) << v;
                    toneSynced[v] = i + 1u;
                    toneDue[v] = dueFrom(v);
                }
            }
            nextTone = std::min({toneDue[0], toneDue[1], toneDue[2]});
        }
        finishSample(i);
    }
    for (std::uint32_t v = 0; v < 3; ++v) {
        toneCounters[v] += (samples - toneSynced[v]) * step;
    }
    toneA = toneCounters[0];
    toneB = toneCounters[1];
    toneC = toneCounters[2];
    // The seed runs through all 2^32 values before it repeats, so it differs from the chip's exactly
    // when this call drew a bit; the output is then the last draw's.
    if (seed != NoiseSeed) {
        noiseOut = static_cast<std::uint16_t>(seed >> 31);
    }
    envelope = envelopeLow + kOneTick;
    outA = static_cast<std::uint8_t>(tones & 1u);
    outB = static_cast<std::uint8_t>((tones >> 1) & 1u);
    outC = static_cast<std::uint8_t>((tones >> 2) & 1u);
    fill += valuesPerSample * samples;
    done += samples;
    writeBack();
    if (fill >= capacity) {
        EndBlock();
    } else {
        FinishFrame();
    }
}

// --- Counting --------------------------------------------------------------------------------------

// The tick loop's budget and window arithmetic, a whole sample at a time: each sample ends on the
// tick at which the ticks accumulated into it reach its window's whole part (at least one tick),
// and a frame entered without budget still runs one tick.
template <bool Stereo>
void Chip::CountCycle() {
    constexpr std::uint32_t valuesPerSample = Stereo ? 2u : 1u;
    const std::uint32_t frameWhole = FrameWhole();
    // The usual case in closed form: with every window at least a tick long and the sample under way
    // not yet over its window, the n-th sample from here ends E(n) = (W + (n - 1) S) >> 16 ticks after
    // the present sample began (W the window, S the step, 16.16), and the windows' sum is E(n).
    const std::uint32_t ticksIn = TicksInSample;
    if ((SampleStep >> 16) != 0 && ticksIn < (SampleWindow >> 16) && FrameTicksDone < frameWhole &&
        BlockFill < BlockCapacity) {
        const std::uint64_t window = SampleWindow;
        const std::uint64_t step = SampleStep;
        const std::uint64_t left = frameWhole - FrameTicksDone;
        const std::uint64_t room = (BlockCapacity - BlockFill + valuesPerSample - 1) / valuesPerSample;
        const std::uint64_t reach = (left + ticksIn + 1) * 65536u;  // the samples must end before this
        const std::uint64_t fit = reach > window ? (reach - window - 1) / step + 1 : 0;
        const std::uint64_t samples = std::min(fit, room);
        std::uint64_t used = 0;
        if (samples != 0) {
            const std::uint64_t end = (window + (samples - 1) * step) >> 16;
            used = end - ticksIn;
            SampleWindow = static_cast<std::uint32_t>(window + samples * step - end * 65536u);
            TicksInSample = 0;
            BlockFill = static_cast<std::uint16_t>(BlockFill + valuesPerSample * samples);
            FrameTicksDone += static_cast<std::uint32_t>(used);
            if (BlockFill >= BlockCapacity) {
                EndBlock();
                return;
            }
        }
        // The frame's last ticks go into the sample under way.
        TicksInSample = static_cast<std::uint8_t>(TicksInSample + (left - used));
        FrameTicksDone = frameWhole;
        FinishFrame();
        return;
    }
    bool first = true;
    for (;;) {
        const std::uint32_t windowWhole = SampleWindow >> 16;
        const std::uint32_t ticksIn = TicksInSample;
        const std::uint32_t toSample = ticksIn + 1u > windowWhole ? 1u : windowWhole - ticksIn;
        std::uint32_t left = FrameTicksDone < frameWhole ? frameWhole - FrameTicksDone : 0u;
        if (left == 0 && first) {
            left = 1;
        }
        first = false;
        if (toSample > left) {
            FrameTicksDone += left;
            TicksInSample = static_cast<std::uint8_t>(ticksIn + left);
            FinishFrame();
            return;
        }
        FrameTicksDone += toSample;
        SampleWindow = SampleWindow + SampleStep - (ticksIn + toSample) * 65536u;
        TicksInSample = 0;
        BlockFill = static_cast<std::uint16_t>(BlockFill + valuesPerSample);
        if (BlockFill >= BlockCapacity) {
            EndBlock();
            return;
        }
        if (FrameTicksDone < frameWhole) {
            continue;
        }
        FinishFrame();
        return;
    }
}

// One sample per unit of budget, and one when a frame is entered without budget, as RenderSample.
template <bool Stereo>
void Chip::CountSample() {
    constexpr std::uint32_t valuesPerSample = Stereo ? 2u : 1u;
    const std::uint32_t frameWhole = FrameWhole();
    const std::uint32_t fill = BlockFill;
    const std::uint32_t done = FrameTicksDone;
    const std::uint32_t room =
        BlockCapacity > fill ? (BlockCapacity - fill + valuesPerSample - 1) / valuesPerSample : 0u;
    const std::uint32_t budget = done < frameWhole ? frameWhole - done : 1u;
    const std::uint32_t samples = std::max(std::min(room, budget), 1u);
    BlockFill = static_cast<std::uint16_t>(fill + valuesPerSample * samples);
    FrameTicksDone = done + samples;
    if (BlockFill >= BlockCapacity) {
        EndBlock();
    } else {
        FinishFrame();
    }
}

void Chip::CountCycleStereo() {
    CountCycle<true>();
}
void Chip::CountCycleMono() {
    CountCycle<false>();
}
void Chip::CountSampleStereo() {
    CountSample<true>();
}
void Chip::CountSampleMono() {
    CountSample<false>();
}

Chip::RenderProc Chip::ChooseCounter(bool cycleMode, std::int32_t channels) {
    const bool stereo = channels == 2;
    if (cycleMode) {
        return stereo ? &Chip::CountCycleStereo : &Chip::CountCycleMono;
    }
    return stereo ? &Chip::CountSampleStereo : &Chip::CountSampleMono;
}

void Chip::MixStereo() {
    MixSumLeft = static_cast<std::int32_t>(MixSide<SideLeft>(static_cast<std::uint32_t>(MixSumLeft)));
    MixSumRight = static_cast<std::int32_t>(MixSide<SideRight>(static_cast<std::uint32_t>(MixSumRight)));
}

void Chip::MixMono() {
    MixSumLeft = static_cast<std::int32_t>(MixSide<SideLeft>(static_cast<std::uint32_t>(MixSumLeft)));
}

// The renderer for the call: with the volume events due or without, and on small levels or not.
template <bool Stereo, bool Eight>
void Chip::RenderCycleFor() {
    const bool events = VolumeEventNext < VolumeEventCount;
    if (SmallLevels<Stereo>(LevelTables)) {
        if (events) {
            RenderCycle<Stereo, Eight, true, true>();
        } else {
            RenderCycle<Stereo, Eight, false, true>();
        }
    } else if (events) {
        RenderCycle<Stereo, Eight, true, false>();
    } else {
        RenderCycle<Stereo, Eight, false, false>();
    }
}

void Chip::RenderCycleStereo16() {
    RenderCycleFor<true, false>();
}
void Chip::RenderCycleStereo8() {
    RenderCycleFor<true, true>();
}
void Chip::RenderCycleMono16() {
    RenderCycleFor<false, false>();
}
void Chip::RenderCycleMono8() {
    RenderCycleFor<false, true>();
}
void Chip::RenderSampleStereo16() {
    RenderSample<true, false>();
}
void Chip::RenderSampleStereo8() {
    RenderSample<true, true>();
}
void Chip::RenderSampleMono16() {
    RenderSample<false, false>();
}
void Chip::RenderSampleMono8() {
    RenderSample<false, true>();
}

Chip::RenderProc Chip::ChooseRenderer(bool cycleMode, std::int32_t channels, std::uint8_t sampleBits) {
    const bool stereo = channels == 2;
    const bool eight = sampleBits == 8;
    if (cycleMode) {
        if (stereo) {
            return eight ? &Chip::RenderCycleStereo8 : &Chip::RenderCycleStereo16;
        }
        return eight ? &Chip::RenderCycleMono8 : &Chip::RenderCycleMono16;
    }
    if (stereo) {
        return eight ? &Chip::RenderSampleStereo8 : &Chip::RenderSampleStereo16;
    }
    return eight ? &Chip::RenderSampleMono8 : &Chip::RenderSampleMono16;
}

}  // namespace chip
