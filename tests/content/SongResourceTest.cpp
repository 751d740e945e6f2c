// The built-in song as the intro finds it: the YM resource "MUSIC" unpacks through the resource path,
// parses as YM6! with a loop frame inside the song, carries effect commands, and renders through the
// engine without touching full scale and without a jump at the loop point larger than the music makes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "chip/Chip.h"
#include "platform/Resources.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"

namespace {

class SongResource : public ::testing::Test {
protected:
    void SetUp() override {
        Handle = MakeEngine();
        Engine = Handle.get();
        ASSERT_TRUE(Engine->LoadSong("MUSIC.YM")) << "the YM resource MUSIC does not unpack";
        ASSERT_TRUE(Engine->Loaded) << DescribeSongProblem(Engine->Problem);
    }

    // Renders `frames` song frames from the start (looping), 16-bit stereo as the intro plays it.
    std::vector<std::int16_t> Render(std::uint32_t frames) {
        Engine->SetLoop(true);
        Engine->Rewind();
        const std::size_t wanted = static_cast<std::size_t>(frames) * 882u * 2u;
        std::vector<std::int16_t> out;
        out.reserve(wanted + CYmEngine::BlockBytes / 2);
        while (out.size() < wanted) {
            Engine->Chip.BlockBuffer = Engine->Buffer1;
            Engine->FillBlock(*Engine);
            const auto* values = reinterpret_cast<const std::int16_t*>(Engine->Buffer1);
            if (Engine->Chip.BlockFill == 0) {
                break;
            }
            out.insert(out.end(), values, values + Engine->Chip.BlockFill);
        }
        out.resize(std::min(out.size(), wanted));
        return out;
    }

    std::uint8_t Register(std::uint32_t frame, std::uint32_t r) const {
        return Engine->SongBytes()[Engine->DataOffset + r * Engine->FrameCount + frame];
    }

    EngineHandle Handle;
    CYmEngine* Engine = nullptr;
};

TEST_F(SongResource, IsAPackedYm6SongOfOneToTwoMinutesThatLoopsInsideItself) {
    const auto stored = platform::FindResource("YM", "MUSIC");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored->data()) + 2, 5), "-lh5-");
    EXPECT_EQ((*stored)[20], 0) << "header level";

    EXPECT_EQ(Engine->Format, FormatYm6);
    EXPECT_EQ(Engine->FillBlock, &CYmEngine::FillBlockYm6);
    EXPECT_EQ(Engine->SongBytes()[19] & 1, 1) << "registers interleaved";
    EXPECT_GE(Engine->DurationMs, 60000);
    EXPECT_LE(Engine->DurationMs, 120000);
    EXPECT_GE(Engine->LoopFrame, 0);
    EXPECT_LT(static_cast<std::uint32_t>(Engine->LoopFrame), Engine->FrameCount);
    EXPECT_EQ(Engine->Song->Name, "Brightwater");
    EXPECT_EQ(Engine->Song->Author, "Korvel");
    EXPECT_FALSE(Engine->Song->Comment.empty());
    EXPECT_EQ(Engine->Song->Clock, 2000000);
    EXPECT_EQ(Engine->Song->FrameRate, 50000);
}

TEST_F(SongResource, PlaysAtLeastTwoEffectKindsWithItsOwnDigidrums) {
    std::set<int> kinds;
    for (std::uint32_t f = 0; f < Engine->FrameCount; ++f) {
        for (const std::uint32_t r : {1u, 3u}) {
            const std::uint8_t value = Register(f, r);
            if ((value & 0x30) != 0) {
                kinds.insert(value >> 6);
            }
        }
    }
    EXPECT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.count(DigiDrum), 1u);
    ASSERT_FALSE(Engine->Digidrums.empty());
    for (const CYmDigidrum& drum : Engine->Digidrums) {
        ASSERT_GT(drum.Size, 0);
        EXPECT_EQ(drum.Samples[drum.Size - 1], 0) << "a drum that ends above level 0 leaves its voice humming";
    }
}

TEST_F(SongResource, RendersBelowFullScaleAndLoopsWithoutAClick) {
    const std::uint32_t frames = Engine->FrameCount + 250;  // the whole song and five seconds past the loop
    const std::vector<std::int16_t> pcm = Render(frames);
    ASSERT_EQ(pcm.size() / 2, static_cast<std::size_t>(frames) * 882u);

    const auto [low, high] = std::minmax_element(pcm.begin(), pcm.end());
    EXPECT_GT(*low, -32768);
    EXPECT_LT(*high, 32767);
    EXPECT_GT(*high - *low, 16000) << "the song is nearly silent";

    // A click is a sudden step of the signal's level: average each channel over 1 ms windows and
    // look at the steps between neighbouring windows.
    constexpr std::size_t kWindow = 44;
    auto levels = [&](int channel) {
        std::vector<double> out;
        for (std::size_t start = 0; start + kWindow <= pcm.size() / 2; start += kWindow) {
            double sum = 0.0;
            for (std::size_t i = start; i < start + kWindow; ++i) {
                sum += pcm[2 * i + static_cast<std::size_t>(channel)];
            }
            out.push_back(sum / kWindow);
        }
        return out;
    };
    // A step that the music itself makes a hundred times in one pass (note starts, drum hits,
    // envelope restarts) is part of the tune; the wrap must not step harder than that.
    const std::size_t wrap = static_cast<std::size_t>(Engine->FrameCount) * 882u / kWindow;
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<double> level = levels(channel);
        std::vector<double> steps;
        double atWrap = 0.0;
        for (std::size_t i = 1; i < level.size(); ++i) {
            const double step = std::fabs(level[i] - level[i - 1]);
            if (i + 20 < wrap) {
                steps.push_back(step);
            } else if (i <= wrap + 20) {
                atWrap = std::max(atWrap, step);
            }
        }
        ASSERT_GT(steps.size(), 100u);
        std::nth_element(steps.begin(), steps.begin() + 99, steps.end(), std::greater<double>());
        EXPECT_LE(atWrap, steps[99]) << "channel " << channel;
    }
}

}  // namespace
