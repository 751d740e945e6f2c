// Block filling and frame sequencing: frame lengths across block boundaries, song ends, looping, the
// three register layouts and the plain frame decoder.
#include <gtest/gtest.h>

#include <algorithm>

#include "SongBuilder.h"
#include "platform/Resources.h"

using songs::EngineHolder;
using songs::Frame14;
using songs::Frame16;

namespace {

// Levels 1..15 repeating, so that every frame's output tells which frame it was.
std::uint8_t LevelOfFrame(std::size_t frame) {
    return static_cast<std::uint8_t>(frame % 15 + 1);
}

std::vector<Frame14> PlainFrames(std::size_t count) {
    std::vector<Frame14> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(songs::LevelFrame14(LevelOfFrame(i)));
    }
    return frames;
}

std::vector<Frame16> Frames16(std::size_t count) {
    std::vector<Frame16> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(songs::LevelFrame16(LevelOfFrame(i)));
    }
    return frames;
}

// Complete output samples in `ticks` ticks, by the renderer's window arithmetic.
std::size_t SamplesInTicks(std::uint64_t ticks, std::uint32_t sampleStep) {
    std::uint32_t window = sampleStep;
    std::uint64_t used = 0;
    std::size_t samples = 0;
    while (used + (window >> 16) <= ticks) {
        used += window >> 16;
        window = window + sampleStep - (window >> 16) * 65536U;
        ++samples;
    }
    return samples;
}

// Ticks that the first n output samples take, by the same arithmetic.
std::uint64_t TicksForSamples(std::size_t n, std::uint32_t sampleStep) {
    std::uint32_t window = sampleStep;
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        used += window >> 16;
        window = window + sampleStep - (window >> 16) * 65536U;
    }
    return used;
}

// The frame index (as LevelOfFrame numbers them) of every group of 882 stereo samples.
std::vector<int> FrameLevels(const CYmEngine* engine, const std::vector<std::int16_t>& values) {
    std::vector<int> levels;
    for (std::size_t at = 0; at + 1 < values.size(); at += 2 * 882) {
        int level = -1;
        for (int l = 0; l < 16; ++l) {
            if (values[at] == songs::LeftOfLevelA(engine, l)) {
                level = l;
            }
        }
        levels.push_back(level);
    }
    return levels;
}

}  // namespace

TEST(FillPlain, FramesKeepTheirLengthAcrossBlocksAndTheSongEnds) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Plain("YM2!", PlainFrames(40))));
    engine->SetCycleMode(false);  // 882 samples per frame exactly
    std::vector<std::uint32_t> sizes;
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 10, &sizes);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32640, 32640, 5280, 0}));
    EXPECT_TRUE(engine->Finished.load());
    ASSERT_EQ(values.size(), 40U * 882U * 2U);
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const std::size_t frame = i / 2 / 882;
        ASSERT_EQ(values[i], songs::LeftOfLevelA(engine.Engine, LevelOfFrame(frame))) << "sample " << i / 2;
    }
}

TEST(FillPlain, CycleTimeBaseGivesEveryFrameItsTicks) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Plain("YM3!", PlainFrames(40))));
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 10);
    EXPECT_EQ(values.size() / 2, SamplesInTicks(40ULL * 5000ULL, 371519));
}

TEST(FillPlain, LastFrameOverrunningTheBlockEndsInTheNextCall) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Plain("YM2!", PlainFrames(19))));
    engine->SetCycleMode(false);
    engine->Rewind();
    engine->Chip.BlockBuffer = engine->Buffer1;
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(engine->Chip.BlockFill, 32640);
    EXPECT_EQ(engine->Chip.FramePending, 1);
    EXPECT_FALSE(engine->Finished.load());
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(engine->Chip.BlockFill, 19 * 1764 - 32640);
    EXPECT_TRUE(engine->Finished.load());
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(engine->Chip.BlockFill, 0);
}

TEST(FillPlain, LoopContinuesAtTheLoopFrame) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym3b(PlainFrames(3), 1)));
    engine->SetCycleMode(false);
    engine->SetLoop(true);
    std::vector<std::uint32_t> sizes;
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 3, &sizes);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32640, 32640, 32640}));
    EXPECT_FALSE(engine->Finished.load());
    // Held at the song's length (one more while a frame applied at the block's end is pending).
    EXPECT_LE(engine->FramesPlayed, engine->FramesToPlay + 1);
    const std::vector<int> levels = FrameLevels(engine.Engine, values);
    ASSERT_GE(levels.size(), 8U);
    const std::vector<int> start(levels.begin(), levels.begin() + 8);
    EXPECT_EQ(start, (std::vector<int>{1, 2, 3, 2, 3, 2, 3, 2}));
}

TEST(FillPlain, NonLoopingEndThenNothing) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Plain("YM2!", PlainFrames(2))));
    std::vector<std::uint32_t> sizes;
    songs::Render16(engine.Engine, 5, &sizes);
    ASSERT_EQ(sizes.size(), 2U);
    EXPECT_EQ(sizes[0], 2 * SamplesInTicks(10000, 371519));
    EXPECT_EQ(sizes[1], 0U);
    // Once finished, every further call yields nothing.
    engine->Chip.BlockBuffer = engine->Buffer1;
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(engine->Chip.BlockFill, 0);
}

TEST(FillAnyFormat, SongWithoutFramesEndsAtOnceLoopingOrNot) {
    const std::vector<std::vector<std::uint8_t>> empties = {
        {'Y', 'M', '2', '!'}, songs::Ym3b({}, 0), songs::Ym56({}), [] {
            songs::Ym56Options o;
            o.Magic = "YM5!";
            o.Interleaved = false;
            return songs::Ym56({}, o);
        }()};
    for (const auto& song : empties) {
        for (const bool loop : {false, true}) {
            EngineHolder engine;
            ASSERT_TRUE(songs::Load(engine.Engine, song));
            engine->SetLoop(loop);
            engine->Rewind();
            engine->Chip.BlockBuffer = engine->Buffer1;
            engine->FillBlock(*engine.Engine);
            EXPECT_EQ(engine->Chip.BlockFill, 0);
            EXPECT_TRUE(engine->Finished.load());
        }
    }
}

TEST(FillEffects, LayoutsAndFormatsAgreeWithPlainFrames) {
    const std::size_t count = 30;
    std::vector<std::int16_t> expected;
    {
        EngineHolder plain;
        ASSERT_TRUE(songs::Load(plain.Engine, songs::Plain("YM2!", PlainFrames(count))));
        expected = songs::Render16(plain.Engine, 10);
    }

    for (const char* magic : {"YM5!", "YM6!"}) {
        for (const bool interleaved : {true, false}) {
            EngineHolder engine;
            songs::Ym56Options options;
            options.Magic = magic;
            options.Interleaved = interleaved;
            ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(count), options)));
            EXPECT_EQ(songs::Render16(engine.Engine, 10), expected) << magic << " interleaved " << interleaved;
        }
    }
}

TEST(FillEffects, LoopingInBothLayouts) {
    for (const bool interleaved : {true, false}) {
        EngineHolder engine;
        songs::Ym56Options options;
        options.Interleaved = interleaved;
        options.Loop = 2;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(4), options)));
        engine->SetCycleMode(false);
        engine->SetLoop(true);
        const std::vector<int> levels = FrameLevels(engine.Engine, songs::Render16(engine.Engine, 1));
        const std::vector<int> start(levels.begin(), levels.begin() + 9);
        EXPECT_EQ(start, (std::vector<int>{1, 2, 3, 4, 3, 4, 3, 4, 3})) << "interleaved " << interleaved;
        EXPECT_EQ(engine->FramePosition % (interleaved ? 1 : 16), 0U);
        EXPECT_LT(engine->FramePosition, interleaved ? 4U : 64U);
    }
}

TEST(FillAnyFormat, LoopSwitchedOnAfterTheEndGoesOnAtTheLoopFrame) {
    // A song that ended without looping stands after its last frame; switched to looping, it goes
    // on at the loop frame and reads nothing past its register data.
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Song;
    };
    songs::Ym56Options interleaved;
    interleaved.Loop = 1;
    songs::Ym56Options linear = interleaved;
    linear.Interleaved = false;
    const Case cases[] = {
        {"YM3b", songs::Ym3b(PlainFrames(3), 1)},
        {"YM6! interleaved", songs::Ym56(Frames16(3), interleaved)},
        {"YM6! linear", songs::Ym56(Frames16(3), linear)},
    };
    for (const Case& c : cases) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, c.Song)) << c.What;
        engine->SetCycleMode(false);
        std::vector<std::uint32_t> sizes;
        songs::Render16(engine.Engine, 3, &sizes);
        ASSERT_EQ(sizes, (std::vector<std::uint32_t>{3 * 1764, 0})) << c.What;
        engine->SetLoop(true);
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        ASSERT_EQ(engine->Chip.BlockFill, 32640U) << c.What;
        const auto* values = reinterpret_cast<const std::int16_t*>(engine->Buffer1);
        const std::vector<int> levels =
            FrameLevels(engine.Engine, std::vector<std::int16_t>(values, values + engine->Chip.BlockFill));
        const std::vector<int> start(levels.begin(), levels.begin() + 5);
        EXPECT_EQ(start, (std::vector<int>{2, 3, 2, 3, 2})) << c.What;
    }
}

TEST(FillEffects, WithoutEffectsAFrameIsOneSliceOfExactly5000Ticks) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(3))));
    engine->Rewind();
    engine->FrameElapsed = 0.0;
    engine->ApplyFrameYm6Interleaved();
    engine->AdvanceEffects();
    EXPECT_EQ(engine->SliceStep, std::int64_t{5000} << 32);
    EXPECT_DOUBLE_EQ(engine->FrameElapsed, 5000.0);
}

TEST(FillEffects, FirstPassAppliesFrameZeroBeforeAnySample) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames16(2))));
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 1);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values[0], songs::LeftOfLevelA(engine.Engine, LevelOfFrame(0)));
}

namespace {

// Frames with a SID voice on A whose timer runs at `count` × 4 timer cycles.
std::vector<Frame16> SidFrames(std::size_t frames, std::uint8_t count) {
    std::vector<Frame16> out;
    for (std::size_t i = 0; i < frames; ++i) {
        Frame16 frame = songs::LevelFrame16(12);
        frame[1] = 0x10;  // first effect on voice A, SidVoice
        frame[6] = 1 << 5;
        frame[14] = count;
        out.push_back(frame);
    }
    return out;
}

}  // namespace

namespace {

// Level changes between consecutive left values: how often an effect moved the output.
int LeftChanges(const std::vector<std::int16_t>& values, std::size_t fromSample) {
    int changes = 0;
    for (std::size_t i = 2 * fromSample + 2; i < values.size(); i += 2) {
        changes += values[i] != values[i - 2] ? 1 : 0;
    }
    return changes;
}

}  // namespace

TEST(FillEffects, LastFramePlaysInFullWhateverItsEffects) {
    // 100 frames at level 12; only the last carries an effect command. The song ends when the last
    // frame's time is used up, as it would without the command.
    struct Case {
        const char* What;
        const char* Magic;
        int Register;  // 1: first slot (R1, predivisor R6, count R14); 3: second (R3, R8, R15)
        std::uint8_t Command;
        std::uint8_t Volume;  // the driven voice's volume byte
        int MinChanges;       // level changes the effect makes in the last frame
    };
    const Case cases[] = {
        {"YM6! SID voice", "YM6!", 1, 0x11, 12, 40},
        {"YM6! sinus SID", "YM6!", 1, 0x91, 12, 40},
        {"YM6! sync buzzer", "YM6!", 1, 0xD1, 0x1C, 0},
        {"YM6! digidrum", "YM6!", 1, 0x51, 0, 40},
        {"YM6! SID voice, second slot", "YM6!", 3, 0x10, 12, 40},
        {"YM5! SID voice", "YM5!", 1, 0x11, 12, 40},
        {"YM5! digidrum", "YM5!", 3, 0x10, 0, 40},
    };
    for (const Case& c : cases) {
        for (const bool interleaved : {true, false}) {
            for (const bool cycle : {true, false}) {
                const std::string what = std::string(c.What) + (interleaved ? ", interleaved" : ", linear") +
                                         (cycle ? ", cycle" : ", sample");
                std::vector<Frame16> frames(100, songs::LevelFrame16(12));
                Frame16& last = frames.back();
                last[static_cast<std::size_t>(c.Register)] = c.Command;
                last[c.Register == 1 ? 6 : 8] = 1 << 5;  // predivisor 4
                last[c.Register == 1 ? 14 : 15] = 250;   // an event every 100 ticks
                last[8] = static_cast<std::uint8_t>((last[8] & 0xE0) | c.Volume);
                last[11] = 0x40;  // envelope period for the buzzer
                songs::Ym56Options options;
                options.Magic = c.Magic;
                options.Interleaved = interleaved;
                std::vector<std::uint8_t> drum(200);
                for (std::size_t i = 0; i < drum.size(); ++i) {
                    drum[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x10 : 0xF0);
                }
                options.Drums = {drum};
                EngineHolder engine;
                ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(frames, options))) << what;
                engine->SetCycleMode(cycle);
                std::vector<std::uint32_t> sizes;
                const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 10, &sizes);
                const std::size_t samples = values.size() / 2;
                if (cycle) {
                    EXPECT_EQ(samples, SamplesInTicks(100 * 5000, 371519)) << what;
                } else {
                    // Slice lengths are carried in 32.32 fixed point: the song's end may fall just
                    // short of its last whole sample.
                    EXPECT_GE(samples, 100U * 882U - 1) << what;
                    EXPECT_LE(samples, 100U * 882U) << what;
                }
                EXPECT_TRUE(engine->Finished.load()) << what;
                ASSERT_FALSE(sizes.empty()) << what;
                EXPECT_EQ(sizes.back(), 0U) << what;
                if (c.MinChanges > 0 && samples > 99 * 882) {
                    EXPECT_GE(LeftChanges(values, 99 * 882), c.MinChanges) << what;
                }
            }
        }
    }
}

TEST(FillEffects, BuiltInSongPlaysItsLastFrameInFull) {
    if (!platform::FindResource("YM", "MUSIC")) {
        GTEST_SKIP() << "no built-in song in this build";
    }
    EngineHolder engine;
    ASSERT_TRUE(engine->LoadSong("MUSIC.YM"));
    ASSERT_TRUE(engine->Loaded);
    const std::uint32_t frames = engine->FrameCount;
    // Its last frame carries effects; it used to end after that frame's first slice (3386005
    // samples). In the cycle time base the whole song is frames × 5000 ticks (3386882 samples for
    // 3840 frames with the rounded ticks per sample); in the sample time base frames × 882.
    EXPECT_EQ(songs::Render16(engine.Engine, 400).size() / 2, SamplesInTicks(frames * 5000ULL, 371519));
    EXPECT_TRUE(engine->Finished.load());
    engine->SetCycleMode(false);
    const std::size_t samples = songs::Render16(engine.Engine, 400).size() / 2;
    EXPECT_GE(samples, frames * 882ULL - 1);
    EXPECT_LE(samples, frames * 882ULL);
}

namespace {

// Frames that exercise tones, noise, the envelope and its restarts, but no effect commands.
std::vector<Frame16> BusyFrames(std::size_t count) {
    static constexpr std::uint8_t kMixers[4] = {0x38, 0x30, 0x2A, 0x00};
    std::vector<Frame16> frames;
    for (std::size_t i = 0; i < count; ++i) {
        Frame16 f{};
        f[0] = static_cast<std::uint8_t>(i * 37);
        f[1] = static_cast<std::uint8_t>(i % 3);
        f[2] = static_cast<std::uint8_t>(i * 11 + 5);
        f[3] = 1;
        f[4] = static_cast<std::uint8_t>(0x40 + i);
        f[6] = static_cast<std::uint8_t>(i & 0x1F);
        f[7] = kMixers[i % 4];
        f[8] = 0x0F;
        f[9] = 0x10;
        f[10] = static_cast<std::uint8_t>(8 + i % 8);
        f[11] = static_cast<std::uint8_t>(0x80 + i);
        f[13] = i % 7 == 0 ? static_cast<std::uint8_t>(i / 7 % 16) : 0xFF;
        frames.push_back(f);
    }
    return frames;
}

std::uint64_t Fnv1a(const std::vector<std::int16_t>& values) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::int16_t v : values) {
        for (const int shift : {0, 8}) {
            hash = (hash ^ ((static_cast<std::uint16_t>(v) >> shift) & 0xFFU)) * 1099511628211ULL;
        }
    }
    return hash;
}

}  // namespace

TEST(FillAnyFormat, SongsWithoutEffectsKeepTheirOutput) {
    // Hashes of renders made before the last frame of an effect song was played in full: songs
    // without effect commands must still give exactly these values.
    std::vector<Frame14> plain;
    for (const Frame16& f : BusyFrames(60)) {
        Frame14 p{};
        std::copy(f.begin(), f.begin() + 14, p.begin());
        plain.push_back(p);
    }
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Song;
        bool Cycle;
        std::uint64_t Hash;
    };
    const Case cases[] = {
        {"YM2! cycle", songs::Plain("YM2!", plain), true, 6461319350065074700ULL},
        {"YM2! sample", songs::Plain("YM2!", plain), false, 12908158969955102625ULL},
        {"YM6! cycle", songs::Ym56(BusyFrames(60)), true, 6461319350065074700ULL},
        {"YM6! sample", songs::Ym56(BusyFrames(60)), false, 12908158969955102625ULL},
    };
    for (const Case& c : cases) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, c.Song)) << c.What;
        engine->SetCycleMode(c.Cycle);
        engine->Chip.NoiseSeed = 0xDEADBEEF;  // a seed left over: the rewind starts the noise from 0 again
        const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 10);
        EXPECT_EQ(Fnv1a(values), c.Hash) << c.What << " (" << values.size() / 2 << " samples)";
    }
}

TEST(FillEffects, TimersFasterThanOneUnitKeepTheFrameLength) {
    // Events every 0.4 ticks (cycle time base) or 0.07 samples: most slices render nothing, and
    // their time is carried, so frames still start at exact multiples of the frame length.
    for (const bool cycle : {true, false}) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(SidFrames(40, 1))));
        engine->SetCycleMode(cycle);
        engine->Rewind();
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        ASSERT_EQ(engine->Chip.BlockFill, 32640);
        // 16320 samples: 18.5 frames; the time into frame 19 follows the exact frame length.
        EXPECT_EQ(engine->FramesPlayed, 19U) << "cycle " << cycle;
        const double into =
            cycle ? static_cast<double>(TicksForSamples(16320, 371519)) - 18 * 5000.0 : 16320.0 - 18 * 882.0;
        EXPECT_NEAR(engine->FrameElapsed, into, 1.0) << "cycle " << cycle;
        engine->FillBlock(*engine.Engine);
        EXPECT_EQ(engine->FramesPlayed, 38U) << "cycle " << cycle;  // 37.007 frames in two blocks
    }
}

TEST(ApplyFrame, MasksRegistersAndHandlesR13) {
    Frame14 first{};
    for (int r = 0; r < 13; ++r) {
        first[r] = 0xFF;
    }
    first[8] = 0xEF;  // bit 4 clear: fixed level 15 after the mask
    first[13] = 0x18;
    Frame14 keep = first;
    keep[13] = 0xFF;
    Frame14 again = first;
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Plain("YM2!", {first, keep, again})));
    engine->Rewind();

    engine->ApplyFrame();
    const std::uint8_t expected[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                       0x3F, 0x0F, 0x1F, 0x1F, 0xFF, 0xFF, 0x08};
    for (int r = 0; r < 14; ++r) {
        EXPECT_EQ(engine->Chip.ChipRegisters[r], expected[r]) << "R" << r;
    }
    EXPECT_EQ(engine->Chip.FixedLevelA, 1);
    EXPECT_EQ(engine->Chip.FixedLevelB, 0);
    EXPECT_EQ(engine->Chip.EnvelopePosition, 32);  // shape 8 restarted
    EXPECT_EQ(engine->FramesPlayed, 1U);
    EXPECT_EQ(engine->FramePosition, 1U);

    engine->Chip.EnvelopePosition = 5;  // as if the envelope had been running
    engine->Chip.EnvelopeActive = 0;
    engine->ApplyFrame();  // R13 = 0xFF leaves it alone
    EXPECT_EQ(engine->Chip.EnvelopePosition, 5);
    EXPECT_EQ(engine->Chip.EnvelopeActive, 0);
    EXPECT_EQ(engine->Chip.ChipRegisters[13], 0x08);

    engine->ApplyFrame();  // the same shape again restarts it
    EXPECT_EQ(engine->Chip.EnvelopePosition, 32);
    EXPECT_EQ(engine->Chip.EnvelopeActive, 1);
}
