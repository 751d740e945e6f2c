// The YM5!/YM6! effects, driven frame by frame and slice by slice: decoding of the command bits, the
// four effect kinds, the timer periods and the cases where a slot stays or goes idle.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "SongBuilder.h"

using songs::EngineHolder;
using songs::Frame16;

namespace {

// R1/R3 command bytes: voice in bits 4-5, kind in bits 6-7.
constexpr std::uint8_t Command(int voice, int kind) {
    return static_cast<std::uint8_t>(voice << 4 | kind << 6);
}

Frame16 Quiet() {
    Frame16 frame{};
    frame[7] = 0x3F;
    frame[13] = 0xFF;
    return frame;
}

// An engine with the frames loaded and rewound, stepping frames and slices by hand.
struct Stepper {
    EngineHolder Engine;
    Stepper(const std::vector<Frame16>& frames, const songs::Ym56Options& options = {}) {
        EXPECT_TRUE(songs::Load(Engine.Engine, songs::Ym56(frames, options)));
        Engine->Rewind();
    }
    CYmEngine* operator->() const { return Engine.Engine; }
    void Frame() {
        Engine->FrameElapsed = 0.0;
        const bool ym5 = Engine->Format == FormatYm5;
        ym5 ? Engine->ApplyFrameYm5Interleaved() : Engine->ApplyFrameYm6Interleaved();
    }
    // One slice: returns its length in units.
    double Slice() {
        Engine->AdvanceEffects();
        return static_cast<double>(Engine->SliceStep) / 4294967296.0;
    }
};

}  // namespace

TEST(SidVoice, TogglesBetweenItsLevelAndSilence) {
    Frame16 frame = Quiet();
    frame[1] = Command(1, SidVoice);
    frame[6] = 1 << 5;  // predivisor 4
    frame[8] = 0x1C;    // level 12 (bit 4 is dropped for the effect)
    frame[14] = 250;    // 4 × 250 timer cycles = 100 ticks
    Stepper s({frame, frame, Quiet()});
    s.Frame();
    EXPECT_EQ(s->EffectVoice[0], 1);
    EXPECT_EQ(s->EffectParam[0], 12);
    EXPECT_EQ(s->Chip.FixedLevelA, 1);
    EXPECT_DOUBLE_EQ(s->EffectPeriod[0], 100.0);

    std::vector<int> levels;
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(s.Slice(), 100.0);
        levels.push_back(s->Chip.ChipRegisters[8]);
    }
    EXPECT_EQ(levels, (std::vector<int>{12, 0, 12, 0}));

    s.Frame();  // the same command keeps the phase and the output
    EXPECT_EQ(s->SidOutput[0], 0);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[8], 12);

    s.Frame();  // no command: the slot stops and the voice gets its volume byte
    EXPECT_EQ(s->EffectVoice[0], 0);
    EXPECT_EQ(s->SidOutput[0], 0);
    EXPECT_EQ(s->EffectElapsed[0], 0.0);
    EXPECT_EQ(s->Chip.ChipRegisters[8], 0);
    EXPECT_DOUBLE_EQ(s.Slice(), 5000.0);
}

TEST(SidVoice, LevelZeroStaysSilent) {
    Frame16 frame = Quiet();
    frame[1] = Command(2, SidVoice);
    frame[6] = 1 << 5;
    frame[9] = 0x00;
    frame[14] = 10;
    Stepper s({frame});
    s.Frame();
    for (int i = 0; i < 6; ++i) {
        s.Slice();
        EXPECT_EQ(s->Chip.ChipRegisters[9], 0);
    }
}

TEST(TimerPeriod, InBothTimeBases) {
    struct Case {
        int Prediv;
        std::uint8_t Count;
        double Ticks;
    };
    const double predivisors[8] = {0, 4, 10, 16, 50, 64, 100, 200};
    for (const Case c : {Case{1, 1, 0.4}, Case{3, 200, 320.0}, Case{7, 255, 5100.0}}) {
        for (const bool cycle : {true, false}) {
            Frame16 frame = Quiet();
            frame[1] = Command(3, SinusSid);
            frame[6] = static_cast<std::uint8_t>(c.Prediv << 5);
            frame[10] = 7;
            frame[14] = c.Count;
            Stepper s({frame});
            s->SetCycleMode(cycle);
            s.Frame();
            const double expected = cycle ? c.Ticks : predivisors[c.Prediv] * c.Count / 2500000.0 * 44100.0;
            EXPECT_NEAR(s->EffectPeriod[0], expected, 1e-9) << c.Prediv << "/" << int{c.Count};
        }
    }
}

TEST(SinusSid, StepsThroughItsRow) {
    Frame16 frame = Quiet();
    frame[1] = Command(3, SinusSid);
    frame[6] = 2 << 5;
    frame[10] = 0x09;
    frame[14] = 100;
    Stepper s({frame});
    s.Frame();
    for (int step = 0; step < 10; ++step) {
        s.Slice();
        EXPECT_EQ(s->Chip.ChipRegisters[10], s->SinusTable[9][step % 8]) << step;
    }
}

TEST(SyncBuzzer, RestartsTheEnvelopeAtEveryEvent) {
    Frame16 frame = Quiet();
    frame[1] = Command(1, SyncBuzzer);
    frame[6] = 1 << 5;
    frame[8] = 0x1A;
    frame[14] = 50;
    Stepper s({frame});
    s.Frame();
    EXPECT_EQ(s->EffectParam[0], 10);
    EXPECT_EQ(s->Chip.ChipRegisters[8], 0x10);
    EXPECT_EQ(s->Chip.FixedLevelA, 0);  // follows the envelope
    for (int i = 0; i < 3; ++i) {
        s->Chip.EnvelopePosition = 7;
        s->Chip.ChipRegisters[13] = 0;
        s.Slice();
        EXPECT_EQ(s->Chip.ChipRegisters[13], 10);
        EXPECT_EQ(s->Chip.EnvelopePosition, 32);
    }
}

TEST(DigiDrum, PlaysItsSamplesWithToneAndNoiseOff) {
    songs::Ym56Options options;
    options.ExtraAttributes = 0x04;  // samples already levels
    options.Drums = {{3, 7, 15}};
    Frame16 start = Quiet();
    start[3] = Command(2, DigiDrum);
    start[7] = 0x00;
    start[8] = 1 << 5;  // second effect's predivisor, and voice A volume 0
    start[9] = 0;       // drum 0
    start[15] = 25;     // 10 ticks
    Frame16 carryOn = Quiet();
    carryOn[7] = 0x12;
    carryOn[9] = 0x0F;  // not written: the drum plays on voice B
    Frame16 toneBack = Quiet();
    toneBack[7] = 0x02;  // noise B back on

    Stepper s({start, carryOn, toneBack}, options);
    s.Frame();
    EXPECT_EQ(s->Chip.ChipRegisters[7], 0x12);
    EXPECT_EQ(s->EffectVoice[1], 2);
    EXPECT_EQ(s->EffectKind[1], DigiDrum);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[9], 3);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[9], 7);

    s.Frame();  // no command: the drum goes on, its timer restarts
    EXPECT_EQ(s->EffectVoice[1], 2);
    EXPECT_EQ(s->Chip.ChipRegisters[9], 7);
    EXPECT_EQ(s->EffectElapsed[1], 0.0);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[9], 15);
    EXPECT_EQ(s->EffectVoice[1], 0);  // last sample played
    EXPECT_DOUBLE_EQ(s.Slice(), 5000.0 - 10.0);

    // A fresh drum, ended by the mixer: tone B (bit 1) or noise B (bit 4) back on; with both still
    // off it plays on.
    for (const std::uint8_t mixer : {std::uint8_t{0x02}, std::uint8_t{0x10}, std::uint8_t{0x00}, std::uint8_t{0x12}}) {
        Frame16 next = Quiet();
        next[7] = mixer;
        Stepper t({start, next}, options);
        t.Frame();
        t.Slice();
        t.Frame();
        EXPECT_EQ(t->EffectVoice[1], mixer == 0x12 ? 2 : 0) << int{mixer};
        EXPECT_EQ(t->Chip.ChipRegisters[7], mixer);
    }
}

TEST(DigiDrum, MissingOrEmptyDrumLeavesTheSlotIdle) {
    for (const std::uint8_t drum : {std::uint8_t{1}, std::uint8_t{31}, std::uint8_t{2}}) {
        songs::Ym56Options options;
        options.Drums = {{128, 128}, {}, {}};  // drum 1 and 2 are empty, 31 does not exist
        if (drum == 2) {
            options.Drums.resize(2);  // now drum 2 does not exist either
        }
        Frame16 frame = Quiet();
        frame[1] = Command(1, DigiDrum);
        frame[6] = 1 << 5;
        frame[8] = drum;
        frame[14] = 10;
        Stepper s({frame}, options);
        s->Chip.ChipRegisters[8] = 0x1B;
        s.Frame();
        EXPECT_EQ(s->EffectVoice[0], 0) << int{drum};
        EXPECT_EQ(s->Chip.FixedLevelA, 1);
        EXPECT_DOUBLE_EQ(s.Slice(), 5000.0);
    }
}

TEST(Slots, CountOrPredivisorZeroLeavesTheSlotIdleButTakesTheVolumeByte) {
    struct Case {
        int Kind;
        std::uint8_t Prediv;
        std::uint8_t Count;
    };
    songs::Ym56Options options;
    options.Drums = {{255}};
    for (const Case c : {Case{SidVoice, 1, 0}, Case{SidVoice, 0, 9}, Case{SinusSid, 0, 9}, Case{DigiDrum, 1, 0},
                         Case{DigiDrum, 0, 9}}) {
        Frame16 before = Quiet();
        before[8] = 0x1B;  // voice A on the envelope, register 0x1B
        Frame16 frame = Quiet();
        frame[1] = Command(1, c.Kind);
        frame[6] = static_cast<std::uint8_t>(c.Prediv << 5);
        frame[8] = 0x05 | (c.Kind == DigiDrum ? 0 : 0x10);
        frame[14] = c.Count;
        Stepper s({before, frame}, options);
        s.Frame();
        ASSERT_EQ(s->Chip.FixedLevelA, 0);
        s.Frame();
        EXPECT_EQ(s->EffectVoice[0], 0) << c.Kind;
        EXPECT_EQ(s->EffectParam[0], 0x05);
        EXPECT_EQ(s->Chip.FixedLevelA, 1);
        EXPECT_EQ(s->Chip.ChipRegisters[8], 0x0B);  // the old level's low four bits
    }
}

TEST(Slots, FrameWithoutCommandsWritesVolumesAndStopsAllButDrums) {
    songs::Ym56Options options;
    options.ExtraAttributes = 0x04;
    options.Drums = {{1, 2, 3, 4, 5, 6}};
    Frame16 start = Quiet();
    start[1] = Command(1, SinusSid);
    start[3] = Command(3, DigiDrum);
    start[6] = 1 << 5;
    start[8] = 0x20 | 0x04;  // second predivisor 4; sinus level 4
    start[10] = 0;           // drum 0
    start[14] = 10;
    start[15] = 10;
    Frame16 plain = Quiet();
    plain[7] = 0x3F;
    plain[8] = 0x13;
    plain[9] = 0x0A;
    plain[10] = 0x0E;
    Stepper s({start, plain}, options);
    s.Frame();
    ASSERT_EQ(s->EffectVoice[0], 1);
    ASSERT_EQ(s->EffectVoice[1], 3);
    s.Slice();
    s.Frame();
    EXPECT_EQ(s->EffectVoice[0], 0);
    EXPECT_EQ(s->EffectVoice[1], 3);
    EXPECT_EQ(s->Chip.ChipRegisters[8], 0x13);
    EXPECT_EQ(s->Chip.FixedLevelA, 0);
    EXPECT_EQ(s->Chip.ChipRegisters[9], 0x0A);
    EXPECT_EQ(s->Chip.ChipRegisters[10], 1);  // the drum's first sample, not 0x0E
}

TEST(Slots, IdleSlotCommandedAgainFiresAtOnce) {
    Frame16 sid = Quiet();
    sid[1] = Command(1, SidVoice);
    sid[6] = 1 << 5;
    sid[8] = 9;
    sid[14] = 250;
    Stepper s({sid, Quiet(), sid});
    s.Frame();
    s.Slice();
    s.Slice();
    s.Frame();
    s.Frame();
    EXPECT_EQ(s->EffectElapsed[0], 0.0);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[8], 9);  // from 0 to its level first
}

TEST(Slots, BothSlotsOnOneVoiceStayInRange) {
    // The second slot keeps the parameter an earlier drum command left (31) when both slots name
    // voice A; its sinus and SID levels must still be levels.
    songs::Ym56Options options;
    Frame16 drum = Quiet();
    drum[3] = Command(1, DigiDrum);
    drum[8] = 0x20 | 31;
    drum[15] = 0;  // idle at once, but the parameter stays
    Frame16 both = Quiet();
    both[1] = Command(1, SidVoice);
    both[3] = Command(1, SinusSid);
    both[6] = 1 << 5;
    both[8] = 0x20 | 0x03;
    both[14] = 5;
    both[15] = 7;
    Stepper s({drum, both}, options);
    s.Frame();
    EXPECT_EQ(s->EffectParam[1], 31);
    s.Frame();
    for (int i = 0; i < 20; ++i) {
        s.Slice();
        EXPECT_LE(s->Chip.ChipRegisters[8], 15);
    }
}

TEST(Ym5, RestartBitFiresTheSidAtFrameStart) {
    for (const bool restart : {false, true}) {
        Frame16 frame = Quiet();
        frame[1] = Command(1, 0) | 0x80 | (restart ? 0x40 : 0x00);  // bit 7 means nothing in YM5!
        frame[6] = 1 << 5;
        frame[8] = 6;
        frame[14] = 250;  // 100 ticks
        songs::Ym56Options options;
        options.Magic = "YM5!";
        Stepper s({frame, frame}, options);
        s.Frame();
        EXPECT_EQ(s->EffectKind[0], SidVoice);
        s->FrameElapsed = 5000.0 - 30.0;  // only 30 ticks left of this frame
        EXPECT_DOUBLE_EQ(s.Slice(), 30.0);
        EXPECT_EQ(s->Chip.ChipRegisters[8], 6);
        s.Frame();
        if (restart) {
            EXPECT_EQ(s->EffectElapsed[0], 0.0);
            EXPECT_DOUBLE_EQ(s.Slice(), 100.0);
            EXPECT_EQ(s->Chip.ChipRegisters[8], 0);  // toggled at once
        } else {
            EXPECT_DOUBLE_EQ(s->EffectElapsed[0], 30.0);
            EXPECT_DOUBLE_EQ(s.Slice(), 70.0);
            EXPECT_EQ(s->Chip.ChipRegisters[8], 6);  // the phase goes on
        }
    }
}

TEST(Ym5, SecondSlotIsAlwaysADrum) {
    songs::Ym56Options options;
    options.Magic = "YM5!";
    options.ExtraAttributes = 0x04;
    options.Drums = {{4, 5}};
    Frame16 frame = Quiet();
    frame[3] = Command(3, SinusSid);  // the kind bits mean nothing in YM5!
    frame[7] = 0;
    frame[8] = 1 << 5;
    frame[10] = 0;
    frame[15] = 10;
    Stepper s({frame, Quiet()}, options);
    s.Frame();
    EXPECT_EQ(s->EffectKind[1], DigiDrum);
    EXPECT_EQ(s->Chip.ChipRegisters[7], 0x24);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[10], 4);
    s.Frame();  // no command: plays on
    EXPECT_EQ(s->EffectVoice[1], 3);
    s.Slice();
    EXPECT_EQ(s->Chip.ChipRegisters[10], 5);
}

TEST(Slots, RepeatedCommandKeepsThePhaseOnlyWhileBelowTheNewPeriod) {
    struct Case {
        std::uint8_t NextCount;  // the second frame's timer count (predivisor 4: 0.4 ticks a count)
        double Elapsed;          // EffectElapsed right after the second frame
    };
    // The first frame's period is 100 ticks; 60 of them have run when the second frame comes.
    for (const Case c : {Case{250, 60.0}, Case{160, 60.0}, Case{125, 0.0}, Case{100, 0.0}}) {
        Frame16 first = Quiet();
        first[1] = Command(1, SidVoice);
        first[6] = 1 << 5;
        first[8] = 5;
        first[14] = 250;
        Frame16 second = first;
        second[14] = c.NextCount;
        Stepper s({first, second});
        s.Frame();
        s->FrameElapsed = 5000.0 - 60.0;
        EXPECT_DOUBLE_EQ(s.Slice(), 60.0);
        ASSERT_DOUBLE_EQ(s->EffectElapsed[0], 60.0);
        s.Frame();
        EXPECT_NEAR(s->EffectPeriod[0], c.NextCount * 0.4, 1e-9);
        EXPECT_EQ(s->EffectElapsed[0], c.Elapsed) << int{c.NextCount};
        s.Slice();
        // An event at the frame's start toggles the SID back to 0; a running phase leaves it at 5.
        EXPECT_EQ(s->Chip.ChipRegisters[8], c.Elapsed == 0.0 ? 0 : 5) << int{c.NextCount};
    }
}

TEST(DigiDrum, RepeatedCommandRestartsTheDrum) {
    songs::Ym56Options options;
    options.ExtraAttributes = 0x04;
    options.Drums = {{3, 7, 11, 13}};
    Frame16 frame = Quiet();
    frame[1] = Command(1, DigiDrum);
    frame[6] = 1 << 5;
    frame[8] = 0;
    frame[14] = 25;  // 10 ticks
    Stepper s({frame, frame}, options);
    s.Frame();
    std::vector<int> levels;
    for (int i = 0; i < 3; ++i) {
        s.Slice();
        levels.push_back(s->Chip.ChipRegisters[8]);
    }
    s.Frame();
    EXPECT_EQ(s->DrumPosition[0], 0);
    for (int i = 0; i < 2; ++i) {
        s.Slice();
        levels.push_back(s->Chip.ChipRegisters[8]);
    }
    EXPECT_EQ(levels, (std::vector<int>{3, 7, 11, 3, 7}));
}

namespace {

// The effect frames' output as one renderer call per slice (AdvanceEffects, then RenderSlice), the
// frames applied at their time, into one block large enough for the whole song.
std::vector<std::int16_t> SliceBySlice(CYmEngine* engine) {
    engine->Rewind();
    engine->Chip.BlockBuffer = engine->Buffer1;
    engine->Chip.BlockFill = 0;
    const double frameLength = engine->CycleMode ? engine->CyclesPerFrameExact : engine->SamplesPerFrameExact;
    for (;;) {
        if (engine->FrameElapsed >= frameLength) {
            if (engine->FramePosition == engine->FrameCount) {
                break;
            }
            engine->FrameElapsed -= frameLength;
            engine->ApplyFrameYm6Interleaved();
        }
        engine->AdvanceEffects();
        engine->RenderSlice();
        EXPECT_EQ(engine->Chip.FramePending, 0);
    }
    const auto* p = reinterpret_cast<const std::int16_t*>(engine->Buffer1);
    return {p, p + engine->Chip.BlockFill};
}

// The song from its start through FillBlock in blocks of `capacity` values, until a block comes back
// empty.
std::vector<std::int16_t> InBlocks(CYmEngine* engine, std::uint32_t capacity) {
    std::vector<std::int16_t> pieces;
    engine->Rewind();
    engine->Chip.BlockCapacity = capacity;
    for (int block = 0; block < 10000; ++block) {
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
        const auto* p = reinterpret_cast<const std::int16_t*>(engine->Buffer1);
        pieces.insert(pieces.end(), p, p + engine->Chip.BlockFill);
        if (engine->Chip.BlockFill == 0) {
            break;
        }
    }
    return pieces;
}

}  // namespace

// FillBlock renders slices whose events change nothing (a drum sample, SID or sinus level equal to the
// volume standing) in one call; the output must be that of one call per slice, in one block, in blocks
// of a few samples, in both time bases. The drum's levels come in runs, the SID voice at level 0 never
// changes its volume, the sinus SID at level 0 neither, a SID at level 9 and the sync buzzer always do.
TEST(Slots, SlicesJoinedByUnchangingEventsPlayAsSeparateSlices) {
    songs::Ym56Options options;
    options.ExtraAttributes = 0x04;  // samples already levels
    std::vector<std::uint8_t> drum(700);
    for (std::size_t i = 0; i < drum.size(); ++i) {
        drum[i] = static_cast<std::uint8_t>((i / 5 * 7) % 16);
    }
    options.Drums = {drum};
    auto frame = [](std::uint8_t command1, std::uint8_t level1, std::uint8_t count1, std::uint8_t count2) {
        Frame16 f = Quiet();
        f[0] = 200;  // tone A, B, C on, noise off
        f[2] = 150;
        f[4] = 90;
        f[7] = 0x38;
        f[1] = command1;
        f[6] = 1 << 5;  // first predivisor 4
        f[8] = static_cast<std::uint8_t>(1 << 5 | level1);
        f[14] = count1;
        f[3] = Command(2, DigiDrum);  // drum 0 on voice B, about 10 kHz
        f[9] = 0;
        f[15] = count2;
        f[10] = 0x10;  // C on the envelope
        f[11] = 40;
        return f;
    };
    std::vector<Frame16> frames = {frame(Command(1, SidVoice), 0, 40, 62), frame(Command(1, SidVoice), 0, 40, 0),
                                   frame(Command(1, SinusSid), 0, 30, 62), frame(Command(1, SidVoice), 9, 90, 62),
                                   frame(Command(3, SyncBuzzer), 8, 120, 62)};
    frames[1][3] = 0;  // the drum plays on without a command
    frames[1][7] = 0x3A;
    frames[4][10] = 0x10;
    frames.push_back(frames[0]);

    for (const bool cycle : {true, false}) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(frames, options)));
        engine->SetOutputFormat(2, 16, cycle);
        const std::vector<std::int16_t> expected = SliceBySlice(engine.Engine);
        ASSERT_GE(expected.size(), 2u * frames.size() * 882u - 2u) << cycle;  // 882 samples a frame
        EXPECT_EQ(songs::Render16(engine.Engine, 10), expected) << cycle;

        EXPECT_EQ(InBlocks(engine.Engine, 14), expected) << cycle;  // seven stereo samples a block
    }
}

// Two slots whose timers run alike fire in the same slice, also inside a joined call: on one voice the
// second slot's level is the one that stands; on two voices both are written, whichever voice the
// first slot has. The output must be that of one call per slice, whole and in blocks of a few samples.
TEST(Slots, SlotsFiringTogetherInAJoinedCallPlayAsSeparateSlices) {
    auto frame = [](int voice1, int voice2, std::uint8_t levelA, std::uint8_t levelC) {
        Frame16 f = Quiet();
        f[0] = 200;  // tone A, B, C on, noise off
        f[2] = 150;
        f[4] = 90;
        f[7] = 0x38;
        f[1] = Command(voice1, SidVoice);
        f[3] = Command(voice2, SidVoice);
        f[6] = 1 << 5;  // both predivisors 4, both counts 50: the same period
        f[8] = static_cast<std::uint8_t>(1 << 5 | levelA);
        f[9] = 12;
        f[10] = levelC;
        f[14] = 50;
        f[15] = 50;
        return f;
    };
    struct Case {
        const char* Name;
        std::vector<Frame16> Frames;
    };
    const Case cases[] = {
        // Both on A: the first slot's SID at 9, the second's at 0 (its level is never given), so A
        // stays silent only when the second slot's write stands.
        {"one voice", {frame(1, 1, 9, 0), frame(1, 1, 9, 0)}},
        {"first slot on the higher voice", {frame(3, 1, 5, 11), frame(3, 1, 7, 11)}},
        {"first slot on the lower voice", {frame(1, 3, 5, 11), frame(1, 3, 7, 11)}},
    };
    for (const Case& c : cases) {
        for (const bool cycle : {true, false}) {
            EngineHolder engine;
            ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(c.Frames)));
            engine->SetOutputFormat(2, 16, cycle);
            const std::vector<std::int16_t> expected = SliceBySlice(engine.Engine);
            ASSERT_GE(expected.size(), 2u * c.Frames.size() * 882u - 2u) << c.Name << cycle;
            EXPECT_EQ(songs::Render16(engine.Engine, 10), expected) << c.Name << cycle;

            EXPECT_EQ(InBlocks(engine.Engine, 10), expected) << c.Name << cycle;  // five stereo samples a block
        }
    }
}

// SliceStepOf is std::nearbyint of the 32.32 budget, in every rounding mode: ties, the ends of the
// inline range (2^52 - 1, 2^52 - 0.5, 2^52 and beyond), zero and lengths as real slices have them.
TEST(SliceStep, RoundsAsNearbyintInEveryMode) {
    constexpr double kUnit = 4294967296.0;  // budget units per tick
    std::vector<double> slices = {0.0,
                                  0.5 / kUnit,
                                  1.5 / kUnit,
                                  2.5 / kUnit,
                                  12345.5 / kUnit,
                                  (4503599627370496.0 - 1.0) / kUnit,
                                  (4503599627370496.0 - 0.5) / kUnit,
                                  4503599627370496.0 / kUnit,
                                  (4503599627370496.0 + 1.0) / kUnit,
                                  9007199254740991.0 / kUnit,
                                  5000.0,
                                  882.0,
                                  5000.0 / 153.0,
                                  1.0 / ((2500000.0 / 50.0) / 250000.0) * 4.0};
    std::uint64_t seed = 12345;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        slices.push_back(static_cast<double>(seed >> 11) / 9007199254740992.0 * 65536.0);
    }
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const double slice : slices) {
            const auto expected = static_cast<std::int64_t>(std::nearbyint(slice * kUnit));
            EXPECT_EQ(CYmEngine::SliceStepOf(slice), expected) << mode << " " << slice;
        }
    }
    std::fesetround(FE_TONEAREST);
}
