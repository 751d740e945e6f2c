// Block filling and frame sequencing: frame lengths across block boundaries, song ends, looping, the
// three register layouts and the plain frame decoder.
#include <gtest/gtest.h>

#include "SongBuilder.h"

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
std::vector<int> FrameLevels(const std::vector<std::int16_t>& values) {
    std::vector<int> levels;
    for (std::size_t at = 0; at + 1 < values.size(); at += 2 * 882) {
        int level = -1;
        for (int l = 0; l < 16; ++l) {
            if (values[at] == songs::LeftOfLevelA(l)) {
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
        ASSERT_EQ(values[i], songs::LeftOfLevelA(LevelOfFrame(frame))) << "sample " << i / 2;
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
    chip::BlockBuffer = engine->Buffer1;
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(chip::BlockFill, 32640);
    EXPECT_EQ(chip::FramePending, 1);
    EXPECT_FALSE(engine->Finished.load());
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(chip::BlockFill, 19 * 1764 - 32640);
    EXPECT_TRUE(engine->Finished.load());
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(chip::BlockFill, 0);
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
    const std::vector<int> levels = FrameLevels(values);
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
    chip::BlockBuffer = engine->Buffer1;
    engine->FillBlock(*engine.Engine);
    EXPECT_EQ(chip::BlockFill, 0);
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
            chip::BlockBuffer = engine->Buffer1;
            engine->FillBlock(*engine.Engine);
            EXPECT_EQ(chip::BlockFill, 0);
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
        const std::vector<int> levels = FrameLevels(songs::Render16(engine.Engine, 1));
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
        chip::BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        ASSERT_EQ(chip::BlockFill, 32640U) << c.What;
        const auto* values = reinterpret_cast<const std::int16_t*>(engine->Buffer1);
        const std::vector<int> levels =
            FrameLevels(std::vector<std::int16_t>(values, values + chip::BlockFill));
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
    EXPECT_EQ(values[0], songs::LeftOfLevelA(LevelOfFrame(0)));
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

TEST(FillEffects, LastFrameRendersOnlyItsFirstSlice) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(SidFrames(1, 250))));  // 100 ticks per event
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 2);
    EXPECT_EQ(values.size() / 2, SamplesInTicks(100, 371519));
    EXPECT_TRUE(engine->Finished.load());
}

TEST(FillEffects, TimersFasterThanOneUnitKeepTheFrameLength) {
    // Events every 0.4 ticks (cycle time base) or 0.07 samples: most slices render nothing, and
    // their time is carried, so frames still start at exact multiples of the frame length.
    for (const bool cycle : {true, false}) {
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(SidFrames(40, 1))));
        engine->SetCycleMode(cycle);
        engine->Rewind();
        chip::BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine.Engine);
        ASSERT_EQ(chip::BlockFill, 32640);
        // 16320 samples: 18.5 frames; the time into frame 19 follows the exact frame length.
        EXPECT_EQ(engine->FramesPlayed, 19U) << "cycle " << cycle;
        const double into = cycle ? static_cast<double>(TicksForSamples(16320, 371519)) - 18 * 5000.0
                                  : 16320.0 - 18 * 882.0;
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
    const std::uint8_t expected[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0x3F, 0x0F, 0x1F, 0x1F, 0xFF, 0xFF, 0x08};
    for (int r = 0; r < 14; ++r) {
        EXPECT_EQ(chip::ChipRegisters[r], expected[r]) << "R" << r;
    }
    EXPECT_EQ(chip::FixedLevelA, 1);
    EXPECT_EQ(chip::FixedLevelB, 0);
    EXPECT_EQ(chip::EnvelopePosition, 32);  // shape 8 restarted
    EXPECT_EQ(engine->FramesPlayed, 1U);
    EXPECT_EQ(engine->FramePosition, 1U);

    chip::EnvelopePosition = 5;  // as if the envelope had been running
    chip::EnvelopeActive = 0;
    engine->ApplyFrame();  // R13 = 0xFF leaves it alone
    EXPECT_EQ(chip::EnvelopePosition, 5);
    EXPECT_EQ(chip::EnvelopeActive, 0);
    EXPECT_EQ(chip::ChipRegisters[13], 0x08);

    engine->ApplyFrame();  // the same shape again restarts it
    EXPECT_EQ(chip::EnvelopePosition, 32);
    EXPECT_EQ(chip::EnvelopeActive, 1);
}
