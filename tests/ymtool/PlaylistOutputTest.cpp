// ymtool play's output in front of the device: the engine streams through it onto the test wave-out
// device, song after song on one open device; pausing takes nothing, a skip leaves out exactly its
// bytes, a restart can begin further in, and the next song follows the last one without a gap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "SongBuilder.h"
#include "platform/TestWaveOut.h"
#include "tools/ymtool/PlaylistOutput.h"

using platform::TestWaveOut;
using songs::EngineHolder;
using songs::Frame16;
using ymtool::PlaylistOutput;

namespace {

// A YM6! song of `count` frames whose tone changes every frame, so every stretch of it differs.
std::vector<std::uint8_t> Song(std::size_t count, std::uint8_t seed) {
    std::vector<Frame16> frames;
    for (std::size_t i = 0; i < count; ++i) {
        Frame16 frame = songs::LevelFrame16(static_cast<std::uint8_t>((i + seed) % 15 + 1));
        frame[0] = static_cast<std::uint8_t>(i * 7 + seed);
        frame[7] = 0x3E;
        frames.push_back(frame);
    }
    return songs::Ym56(frames);
}

// The song's whole output, rendered without a device.
std::vector<std::uint8_t> Rendered(const std::vector<std::uint8_t>& song) {
    EngineHolder engine;
    EXPECT_TRUE(songs::Load(engine.Engine, song));
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 1000);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    return {bytes, bytes + values.size() * 2};
}

std::vector<std::uint8_t> Part(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + count))};
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void AwaitEnd(CYmEngine* engine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine->Playing.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(engine->Playing.load()) << "the song did not end";
    engine->Stop();
}

class PlaylistOutputTest : public ::testing::Test {
protected:
    TestWaveOut Device;
    PlaylistOutput Output{Device};
    platform::ScopedWaveOutBackend Use{&Output};
};

// The engine that streams is the one created last (the notifications find it as CurrentEngine): each
// test makes it after its reference renders.

TEST_F(PlaylistOutputTest, PausingTakesNothingAndSkippingLeavesOutExactlyItsBytes) {
    const std::vector<std::uint8_t> song = Song(150, 0);  // 3 s, several blocks
    const std::vector<std::uint8_t> whole = Rendered(song);
    EngineHolder Engine;
    ASSERT_TRUE(songs::Load(Engine.Engine, song));
    Engine->Play();

    EXPECT_EQ(Device.Advance(10000), 10000U);
    EXPECT_EQ(Output.Position(), 10000U);
    Output.SetPaused(true);
    EXPECT_TRUE(Output.Paused());
    EXPECT_EQ(Device.Advance(50000), 0U) << "a paused device plays silence";
    EXPECT_EQ(Output.Position(), 10000U);
    Output.SetPaused(false);
    EXPECT_EQ(Device.Advance(6000), 6000U);

    // Further than the two queued blocks: the refills render the rest while nobody listens.
    const std::size_t skip = 200000;
    Output.Skip(skip);
    EXPECT_EQ(Output.Position(), 16000U + skip) << "the position jumps at once";
    for (int i = 0; i < 200 && Output.Skipping(); ++i) {
        Device.Advance(4000);
    }
    ASSERT_FALSE(Output.Skipping());
    // Then on to the end (what the device got is compared whole below).
    for (int i = 0; i < 2000 && Engine->Playing.load(); ++i) {
        Device.Advance(4000);
    }
    AwaitEnd(Engine.Engine);
    EXPECT_EQ(Output.Position(), whole.size());
    EXPECT_EQ(Device.PlayedBytes(), Join(Part(whole, 0, 16000), Part(whole, 16000 + skip, whole.size())));
    EXPECT_TRUE(Device.IsOpen()) << "the device stays open for the next song";
    Output.Close();
    EXPECT_FALSE(Device.IsOpen());
}

// A seek back: the stream stops, its source moves to the point, and the next stream begins there,
// counted from the song's start.
TEST_F(PlaylistOutputTest, ARestartBeginsWhereItIsToldAndCountsFromTheSongsStart) {
    const std::vector<std::uint8_t> whole = Rendered(Song(120, 3));
    // The song's bytes from a point on, as a player that has sought there hands them out.
    struct FromPoint final : CYmEngine::BlockSource {
        const std::vector<std::uint8_t>* Bytes = nullptr;
        std::size_t At = 0;
        std::size_t FillBlock(std::uint8_t* into, std::size_t bytes) noexcept override {
            const std::size_t n = std::min(bytes, Bytes->size() - At);
            std::memcpy(into, Bytes->data() + At, n);
            At += n;
            return n;
        }
    } source;
    source.Bytes = &whole;
    EngineHolder Engine;
    ASSERT_TRUE(Engine->StreamFrom(source, 44100, 2, 16));
    Engine->Play();
    EXPECT_EQ(Device.Advance(90000), 90000U);
    Engine->Stop();
    source.At = 70000;
    Output.NextStartsAt(70000);
    Engine->Play();
    EXPECT_EQ(Output.Position(), 70000U);
    std::size_t got = 0;
    for (int i = 0; i < 100 && got < 30000; ++i) {
        got += Device.Advance(30000 - got);
    }
    EXPECT_EQ(Output.Position(), 100000U);
    Engine->Stop();
    EXPECT_EQ(Device.PlayedBytes(), Join(Part(whole, 0, 90000), Part(whole, 70000, 30000)));

    // The shape counts from the song's start too: a stream begun past its end gives nothing.
    PlaylistOutput::Shape shape;
    shape.EndAt = 80000;
    Output.SetShape(shape);
    source.At = 90000;
    Output.NextStartsAt(90000);
    EXPECT_EQ(Output.Position(), 90000U) << "where the song stands before its stream starts";
    Engine->Play();
    EXPECT_EQ(Device.Advance(20000), 0U);
    EXPECT_TRUE(Output.Ended());
    Engine->Stop();
}

// The device waits for the next song's stream instead of playing silence between them, and gives up
// on it when told the next song is not coming.
TEST_F(PlaylistOutputTest, TheNextSongFollowsWithoutAGap) {
    const std::vector<std::uint8_t> first = Song(40, 1);
    const std::vector<std::uint8_t> second = Song(60, 9);
    const std::vector<std::uint8_t> firstBytes = Rendered(first);
    const std::vector<std::uint8_t> secondBytes = Rendered(second);
    EngineHolder Engine;
    ASSERT_TRUE(songs::Load(Engine.Engine, first));
    Engine->Play();
    while (!Engine->Finished.load()) {
        ASSERT_GT(Device.Advance(4000), 0U);
    }
    Output.NextFollows(true);
    // The device asks for more than the first song has left, in one call, while the owner moves on
    // (less than a block more: the test device reads a written buffer's length after the write).
    std::size_t played = 0;
    const std::size_t ask = firstBytes.size() - Output.Position() + 20000;
    std::thread device([&] { played = Device.Advance(ask); });
    AwaitEnd(Engine.Engine);
    ASSERT_TRUE(songs::Load(Engine.Engine, second));
    Engine->Play();
    device.join();
    EXPECT_EQ(Device.PlayedBytes(), Part(Join(firstBytes, secondBytes), 0, Device.PlayedBytes().size()));
    EXPECT_EQ(Device.PlayedBytes().size(), firstBytes.size() + 20000) << "the second song came in the same call";
    EXPECT_EQ(Output.Position(), Device.PlayedBytes().size() - firstBytes.size()) << "counted from its own start";
    Engine->Stop();

    // Told that nothing follows, a waiting device plays silence at once.
    Output.NextFollows(true);
    std::thread waiting([&] { played = Device.Advance(1000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    Output.NextFollows(false);
    waiting.join();
    EXPECT_EQ(played, 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

// With a DC-free, band-limited stage the device opens at the stage's rate while the engine streams
// at the tick rate; a pause ramps the sound down to silence (nothing of the song is lost: the rest
// plays after it, rising from silence), and so does the stream's end.
TEST_F(PlaylistOutputTest, AStageRampsAtPausesAndResamplesToTheDevicesRate) {
    const std::vector<std::uint8_t> song = Song(100, 5);
    EngineHolder Engine;
    ASSERT_TRUE(songs::Load(Engine.Engine, song));
    output::StageSettings settings;
    settings.DcFree = true;
    settings.BandLimit = true;
    settings.OutputRate = 44100;
    Output.SetStage(settings);
    ASSERT_TRUE(Engine->SetTickRateOutput());
    Engine->Play();
    ASSERT_TRUE(Device.Format());
    EXPECT_EQ(Device.Format()->SamplesPerSec, 44100U);
    EXPECT_EQ(Engine->SampleRate, 250000U);

    const auto values = [&] {
        const std::vector<std::uint8_t> bytes = Device.PlayedBytes();
        std::vector<int> v;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            v.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
        }
        return v;
    };
    const auto largestStep = [](const std::vector<int>& v, std::size_t from, std::size_t to) {
        int largest = 0;
        for (std::size_t i = std::max<std::size_t>(from, 2); i < to && i < v.size(); ++i) {
            largest = std::max(largest, std::abs(v[i] - v[i - 2]));
        }
        return largest;
    };
    // In small pieces: the engine's blocks hold some 23 kB of output each at this ratio.
    const auto advance = [&](std::size_t bytes) {
        std::size_t got = 0;
        for (int i = 0; i < 1000 && got < bytes; ++i) {
            got += Device.Advance(std::min<std::size_t>(4000, bytes - got));
        }
        return got;
    };
    EXPECT_EQ(advance(80000), 80000U);
    Output.SetPaused(true);
    const std::size_t ramp = Device.Advance(50000);
    EXPECT_GT(ramp, 0U) << "the rest of the last piece and the ramp down";
    EXPECT_LT(ramp, 8000U);
    EXPECT_EQ(Device.Advance(50000), 0U) << "then silence";
    const std::vector<int> paused = values();
    const int music = largestStep(paused, 0, 40000);
    EXPECT_LE(largestStep(paused, 40000, paused.size()), music);
    EXPECT_LE(std::abs(paused[paused.size() - 1]), 1);
    EXPECT_LE(std::abs(paused[paused.size() - 2]), 1);
    Output.SetPaused(false);
    EXPECT_EQ(advance(20000), 20000U);
    const std::vector<int> resumed = values();
    EXPECT_LT(std::abs(resumed[paused.size()]), 330) << "rising from silence";
    EXPECT_LE(largestStep(resumed, paused.size(), paused.size() + 2 * 220), music) << "the 5 ms ramp up";
    Engine->Stop();
}

}  // namespace
