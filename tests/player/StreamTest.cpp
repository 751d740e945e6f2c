// The two-buffer stream on the test wave-out device: start, refills, the drain and self-stop at a
// song's end, Stop, and the error of every failing step.
#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "SongBuilder.h"
#include "platform/TestWaveOut.h"

using platform::TestWaveOut;
using platform::WaveOutCall;
using songs::EngineHolder;
using songs::Frame16;

namespace {

std::vector<Frame16> Frames(std::size_t count) {
    std::vector<Frame16> frames;
    for (std::size_t i = 0; i < count; ++i) {
        Frame16 frame = songs::LevelFrame16(static_cast<std::uint8_t>(i % 15 + 1));
        frame[0] = static_cast<std::uint8_t>(i * 7);  // a tone that changes, so blocks differ
        frame[7] = 0x3E;
        frames.push_back(frame);
    }
    return frames;
}

// The bytes the engine's FillBlock sequence yields for the song, rendered without a device.
std::vector<std::uint8_t> OfflineBytes(const std::vector<std::uint8_t>& song) {
    EngineHolder engine;
    EXPECT_TRUE(songs::Load(engine.Engine, song));
    const std::vector<std::int16_t> values = songs::Render16(engine.Engine, 100);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    return {bytes, bytes + values.size() * 2};
}

std::vector<std::uint8_t> Concat(const std::vector<std::vector<std::uint8_t>>& buffers) {
    std::vector<std::uint8_t> all;
    for (const auto& buffer : buffers) {
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    return all;
}

// Waits until the stream has stopped by itself, then lets Stop wait for the stopper to finish.
void AwaitSelfStop(CYmEngine* engine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->Playing.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(engine->Playing.load());
    engine->Stop();
}

// The test device, with failures for the n-th call of a kind (TestWaveOut fails only the next ones).
class FailingDevice final : public platform::WaveOutBackend {
public:
    TestWaveOut Device;

    void FailCall(WaveOutCall call, int nth, platform::WaveResult code) { Failures[call].push_back({nth, code}); }

    platform::WaveResult OpenDevice(const platform::WaveFormat& format, std::shared_ptr<platform::WaveOutSource> source,
                                    std::unique_ptr<platform::WaveOutDevice>& device, std::string& reason) override {
        return Device.OpenDevice(format, std::move(source), device, reason);
    }
    platform::WaveResult InjectFailure(WaveOutCall call) override {
        const int nth = ++Counts[call];
        for (const auto& [at, code] : Failures[call]) {
            if (at == nth) {
                return code;
            }
        }
        return Device.InjectFailure(call);
    }
    void Observe(WaveOutCall call, const platform::WaveHeader* header, platform::WaveResult result) override {
        Device.Observe(call, header, result);
        const auto delay = Delays.find(call);
        if (delay != Delays.end()) {
            std::this_thread::sleep_for(delay->second);  // a device on a loaded machine: slow, but answering
        }
    }
    bool HandsBackOnReset() override { return Device.HandsBackOnReset(); }
    std::map<WaveOutCall, std::chrono::milliseconds> Delays;

private:
    std::map<WaveOutCall, std::vector<std::pair<int, platform::WaveResult>>> Failures;
    std::map<WaveOutCall, int> Counts;
};

std::string ExpectedMessage(const char* step, platform::WaveResult code) {
    return std::string("[") + step + "]\r\n" + platform::WaveOutErrorText(code);
}

struct StreamTest : ::testing::Test {
    FailingDevice Backend;
    TestWaveOut& Device = Backend.Device;
    platform::ScopedWaveOutBackend Use{&Backend};
};

}  // namespace

TEST_F(StreamTest, PlayDoesNothingWhenNotLoadedOrAlreadyPlaying) {
    EngineHolder engine;
    engine->Play();
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Open), 0U);
    EXPECT_FALSE(engine->Playing.load());

    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    engine->Play();
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Open), 1U);
    EXPECT_EQ(Device.WrittenBuffers().size(), 2U);
    engine->Stop();
}

TEST_F(StreamTest, OpensTheDeviceInTheEngineFormat) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    ASSERT_TRUE(Device.Format().has_value());
    EXPECT_EQ(Device.Format()->Channels, 2);
    EXPECT_EQ(Device.Format()->SamplesPerSec, 44100U);
    EXPECT_EQ(Device.Format()->AvgBytesPerSec, 176400U);
    EXPECT_EQ(Device.Format()->BlockAlign, 4);
    EXPECT_EQ(Device.Format()->BitsPerSample, 16);
    engine->Stop();

    engine->SetOutputFormat(1, 8, true);
    engine->Play();
    EXPECT_EQ(Device.Format()->Channels, 1);
    EXPECT_EQ(Device.Format()->BlockAlign, 1);
    EXPECT_EQ(Device.Format()->AvgBytesPerSec, 44100U);
    EXPECT_EQ(Device.Format()->BitsPerSample, 8);
    EXPECT_EQ(Device.WrittenBuffers().back().size(), CYmEngine::BlockBytes);
    engine->Stop();
}

// The refills render in the format the stream was opened with: a change while playing is refused
// and changes nothing, in the engine or in the chip's renderer and block size.
TEST_F(StreamTest, OutputFormatIsRefusedWhilePlaying) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    const auto renderer = engine->Chip.ChipRenderProc;
    const std::uint32_t capacity = engine->Chip.BlockCapacity;
    const std::uint32_t total = engine->TotalBytes;
    EXPECT_FALSE(engine->SetOutputFormat(1, 8, false));
    EXPECT_EQ(engine->Channels, 2);
    EXPECT_EQ(engine->SampleBits, 16);
    EXPECT_TRUE(engine->CycleMode);
    EXPECT_EQ(engine->Chip.ChipRenderProc, renderer);
    EXPECT_EQ(engine->Chip.BlockCapacity, capacity);
    EXPECT_EQ(engine->TotalBytes, total);
    EXPECT_EQ(Device.PlayBuffers(1), 1U);
    EXPECT_EQ(Device.WrittenBuffers().back().size(), CYmEngine::BlockBytes) << "the refill is a 16-bit stereo block";
    engine->Stop();
    EXPECT_TRUE(engine->SetOutputFormat(1, 8, false));
    EXPECT_EQ(engine->Channels, 1);
    EXPECT_EQ(engine->SampleBits, 8);
    EXPECT_FALSE(engine->CycleMode);
}

TEST_F(StreamTest, SongShorterThanOneBlockStopsItself) {
    const std::vector<std::uint8_t> song = songs::Ym56(Frames(3));
    const std::vector<std::uint8_t> expected = OfflineBytes(song);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, song));
    engine->Play();
    ASSERT_EQ(Device.WrittenBuffers().size(), 1U);
    EXPECT_EQ(Device.WrittenBuffers()[0], expected);
    EXPECT_EQ(engine->Header2.User.load(), 1U);
    EXPECT_NE(engine->Header2.Flags.load() & platform::kWaveHeaderDone, 0U);
    EXPECT_TRUE(engine->Finished.load());

    EXPECT_EQ(Device.PlayBuffers(1), 1U);
    AwaitSelfStop(engine.Engine);
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_EQ(engine->BytesPlayed.load(), static_cast<std::int32_t>(engine->TotalBytes));
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Write), 1U);
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Close), 1U);
    EXPECT_EQ(Device.Drains(), 1U) << "the song's last sound is played out before the close";
    EXPECT_EQ(Device.Abandons(), 0U);
    EXPECT_TRUE(engine->SelfStopError.empty());
}

TEST_F(StreamTest, SongOfSeveralBlocksDrainsThenStopsItself) {
    const std::vector<std::uint8_t> song = songs::Ym56(Frames(40));  // 2 full blocks and a bit
    const std::vector<std::uint8_t> expected = OfflineBytes(song);
    ASSERT_GT(expected.size(), 2U * CYmEngine::BlockBytes);
    ASSERT_LT(expected.size(), 3U * CYmEngine::BlockBytes);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, song));
    engine->Play();
    ASSERT_EQ(Device.WrittenBuffers().size(), 2U);

    Device.PlayBuffers(1);  // refill: the partial last block goes out
    EXPECT_EQ(Device.WrittenBuffers().size(), 3U);
    EXPECT_TRUE(engine->Finished.load());
    EXPECT_EQ(engine->BytesPlayed.load(), 65280);

    Device.PlayBuffers(1);  // only marked
    EXPECT_EQ(Device.WrittenBuffers().size(), 3U);
    EXPECT_EQ(engine->BytesPlayed.load(), 2 * 65280);
    EXPECT_TRUE(engine->Playing.load());
    EXPECT_EQ(engine->Header2.User.load(), 1U);

    Device.PlayBuffers(1);  // the partial block comes back: both done
    AwaitSelfStop(engine.Engine);
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_EQ(engine->BytesPlayed.load(), static_cast<std::int32_t>(engine->TotalBytes));
    EXPECT_EQ(Concat(Device.WrittenBuffers()), expected);
    EXPECT_EQ(Device.PlayedBytes(), expected);
    EXPECT_EQ(Device.Drains(), 1U);
}

// A stream fed by a block source: the device opens in the source's format (a rate past the engine's
// own range too), plays the source's bytes in order, and the first short block is the end - drained,
// then stopped by the stream itself. A load afterwards plays the engine's song again.
class CountingSource final : public CYmEngine::BlockSource {
public:
    explicit CountingSource(std::size_t total) : Total(total) {}
    std::size_t FillBlock(std::uint8_t* into, std::size_t bytes) noexcept override {
        const std::size_t n = std::min(bytes, Total - Given);
        for (std::size_t i = 0; i < n; ++i) {
            into[i] = static_cast<std::uint8_t>((Given + i) * 7 / 3);
        }
        Given += n;
        ++Calls;
        return n;
    }
    std::vector<std::uint8_t> Expected() const {
        std::vector<std::uint8_t> bytes(Total);
        for (std::size_t i = 0; i < Total; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 / 3);
        }
        return bytes;
    }
    std::size_t Total, Given = 0, Calls = 0;
};

TEST_F(StreamTest, ABlockSourceStreamsItsBytesThenStopsItselfAtItsShortBlock) {
    struct Case {
        std::size_t Bytes;  // what the source holds
        std::uint32_t Rate;
        std::int32_t Channels;
        std::uint8_t Bits;
    };
    const Case cases[] = {
        {2 * CYmEngine::BlockBytes + 1000, 250000, 2, 16},  // a chip's tick rate, two blocks and a bit
        {2 * CYmEngine::BlockBytes, 44100, 1, 16},          // ends on a block's edge: an empty last fill
        {300, 8000, 1, 8},                                  // all in the first block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        TestWaveOut device;
        const platform::ScopedWaveOutBackend use(&device);
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
        CountingSource source(c.Bytes);
        ASSERT_TRUE(engine->StreamFrom(source, c.Rate, c.Channels, c.Bits));
        engine->Play();
        ASSERT_TRUE(device.Format().has_value());
        EXPECT_EQ(device.Format()->SamplesPerSec, c.Rate);
        EXPECT_EQ(device.Format()->Channels, c.Channels);
        EXPECT_EQ(device.Format()->BitsPerSample, c.Bits);
        EXPECT_FALSE(engine->StreamFrom(source, c.Rate, c.Channels, c.Bits)) << "refused while playing";
        for (int i = 0; i < 8 && engine->Playing.load(); ++i) {
            device.PlayBuffers(1);
        }
        AwaitSelfStop(engine.Engine);
        EXPECT_EQ(device.PlayedBytes(), source.Expected());
        EXPECT_EQ(engine->BytesPlayed.load(), static_cast<std::int32_t>(c.Bytes));
        EXPECT_EQ(device.Drains(), 1U);
        EXPECT_LE(source.Calls, c.Bytes / CYmEngine::BlockBytes + 1) << "no fill after the short one";
    }

    // Refused formats, and a load going back to the song.
    EngineHolder engine;
    CountingSource source(10);
    EXPECT_FALSE(engine->StreamFrom(source, 0, 2, 16));
    EXPECT_FALSE(engine->StreamFrom(source, 44100, 3, 16));
    EXPECT_FALSE(engine->StreamFrom(source, 44100, 2, 12));
    ASSERT_TRUE(engine->StreamFrom(source, 44100, 2, 16));
    const std::vector<std::uint8_t> song = songs::Ym56(Frames(3));
    ASSERT_TRUE(songs::Load(engine.Engine, song));
    engine->Play();
    Device.PlayBuffers(1);
    AwaitSelfStop(engine.Engine);
    EXPECT_EQ(source.Calls, 0U);
    EXPECT_EQ(Device.PlayedBytes(), OfflineBytes(song));
}

TEST_F(StreamTest, RefillThatYieldsNothingIsNotRequeued) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    // Two full blocks, then nothing: the song ends exactly at a block's end.
    static int fills;
    fills = 0;
    engine->FillBlock = [](CYmEngine& e) {
        e.Chip.BlockFill = 0;
        if (++fills <= 2) {
            e.Chip.BlockFill = static_cast<std::uint16_t>(e.Chip.BlockCapacity);
        } else {
            e.Finished.store(true);
        }
    };
    engine->Play();
    ASSERT_EQ(Device.WrittenBuffers().size(), 2U);
    Device.PlayBuffers(1);
    EXPECT_EQ(Device.WrittenBuffers().size(), 2U);
    EXPECT_EQ(engine->Header1.User.load(), 1U);
    EXPECT_TRUE(engine->Playing.load());
    Device.PlayBuffers(1);
    AwaitSelfStop(engine.Engine);
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_EQ(fills, 3);
}

TEST_F(StreamTest, StopRightAfterPlayAndStopTwice) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(40))));
    engine->Play();
    engine->Stop();
    EXPECT_FALSE(engine->Playing.load());
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_EQ(engine->Header1.User.load(), 1U);
    EXPECT_EQ(engine->Header2.User.load(), 1U);
    const std::size_t calls = Device.Calls().size();
    engine->Stop();
    EXPECT_EQ(Device.Calls().size(), calls);
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Reset), 1U);
    EXPECT_EQ(Device.CountCalls(WaveOutCall::UnprepareHeader), 2U);
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Close), 1U);
    EXPECT_EQ(Device.Drains(), 0U) << "what a Stop took back need not be heard";
    EXPECT_EQ(Device.Abandons(), 1U) << "the device is stopped at once, not played out";
}

TEST_F(StreamTest, LoopingSongNeverFinishesAndPlayAgainRestarts) {
    const std::vector<std::uint8_t> song = songs::Ym56(Frames(3));
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, song));
    engine->SetLoop(true);
    engine->Play();
    EXPECT_EQ(Device.PlayBuffers(6), 6U);
    EXPECT_FALSE(engine->Finished.load());
    EXPECT_TRUE(engine->Playing.load());
    EXPECT_EQ(Device.WrittenBuffers().size(), 8U);
    EXPECT_EQ(engine->BytesPlayed.load(), 6 * 65280);
    const std::vector<std::uint8_t> first = Device.WrittenBuffers()[0];
    engine->Stop();

    Device.ClearRecords();
    engine->Play();  // from the first frame again
    ASSERT_FALSE(Device.WrittenBuffers().empty());
    EXPECT_EQ(Device.WrittenBuffers()[0], first);
    EXPECT_EQ(engine->BytesPlayed.load(), 0);
    engine->Stop();
}

TEST_F(StreamTest, FailingRequeueDropsOneBufferSilently) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    Backend.FailCall(WaveOutCall::Write, 3, platform::kWaveErrorFailed);
    Device.PlayBuffers(1);
    EXPECT_EQ(engine->Header1.User.load(), 1U);
    EXPECT_EQ(Device.WrittenBuffers().size(), 2U);
    Device.PlayBuffers(3);  // Header2 goes on alone
    EXPECT_EQ(Device.WrittenBuffers().size(), 5U);
    EXPECT_EQ(engine->Header1.User.load(), 1U);
    EXPECT_TRUE(engine->Playing.load());
    engine->Stop();
    EXPECT_FALSE(Device.IsOpen());
}

TEST_F(StreamTest, EveryStepsFailureNamesItsStep) {
    struct Case {
        const char* Step;
        WaveOutCall Call;
        int Nth;
        bool DuringStop;
        bool PlayingAfter;
        bool OpenAfter;
    };
    const Case cases[] = {
        {"WaveOutOpen", WaveOutCall::Open, 1, false, false, false},
        {"WaveOutPrepareHeaderN1", WaveOutCall::PrepareHeader, 1, false, false, false},
        {"WaveOutWriteN1", WaveOutCall::Write, 1, false, false, false},
        {"WaveOutPrepareHeaderN2", WaveOutCall::PrepareHeader, 2, false, true, true},
        {"WaveOutWriteN2", WaveOutCall::Write, 2, false, true, true},
        {"WaveOutReset", WaveOutCall::Reset, 1, true, false, true},
        {"WaveOutUnprepareHeader1(Stop)", WaveOutCall::UnprepareHeader, 1, true, false, true},
        {"WaveOutUnprepareHeader2(Stop)", WaveOutCall::UnprepareHeader, 2, true, false, true},
        {"WaveOutClose(Stop)", WaveOutCall::Close, 1, true, false, true},
    };
    for (const Case& c : cases) {
        FailingDevice backend;
        platform::ScopedWaveOutBackend use(&backend);
        backend.FailCall(c.Call, c.Nth, platform::kWaveErrorNoMemory);
        {
            EngineHolder engine;
            ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(40))));
            std::string message;
            try {
                engine->Play();
                if (c.DuringStop) {
                    engine->Stop();
                }
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
            EXPECT_EQ(message, ExpectedMessage(c.Step, platform::kWaveErrorNoMemory)) << c.Step;
            EXPECT_EQ(engine->Playing.load(), c.PlayingAfter) << c.Step;
            EXPECT_EQ(backend.Device.IsOpen(), c.OpenAfter) << c.Step;
            if (c.PlayingAfter) {
                // Header1 circulates alone until Stop, which resets and closes the device.
                EXPECT_EQ(engine->Header2.User.load(), 1U);
                backend.Device.PlayBuffers(2);
                EXPECT_TRUE(engine->Playing.load());
                engine->Stop();
                EXPECT_FALSE(backend.Device.IsOpen()) << c.Step;
            }
        }
        // Destroying the engine releases a device that a failed step left open.
        EXPECT_FALSE(backend.Device.IsOpen()) << c.Step;
    }
}

TEST_F(StreamTest, EmptyFirstBlockClosesAgain) {
    for (const bool closeFails : {false, true}) {
        FailingDevice backend;
        platform::ScopedWaveOutBackend use(&backend);
        if (closeFails) {
            backend.FailCall(WaveOutCall::Close, 1, platform::kWaveErrorStillPlaying);
        }
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56({})));
        std::string message;
        try {
            engine->Play();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, closeFails ? ExpectedMessage("WaveOutClose(Init)", platform::kWaveErrorStillPlaying) : "");
        EXPECT_FALSE(engine->Playing.load());
        EXPECT_EQ(backend.Device.IsOpen(), closeFails);
        EXPECT_EQ(backend.Device.CountCalls(WaveOutCall::Write), 0U);
    }
}

TEST_F(StreamTest, FailedStartReportsTheOriginalErrorWhenTheReleaseFailsToo) {
    struct Case {
        const char* Step;
        WaveOutCall Call;
        WaveOutCall ReleaseCall;
    };
    for (const Case c : {Case{"WaveOutPrepareHeaderN1", WaveOutCall::PrepareHeader, WaveOutCall::Close},
                         Case{"WaveOutWriteN1", WaveOutCall::Write, WaveOutCall::UnprepareHeader},
                         Case{"WaveOutWriteN1", WaveOutCall::Write, WaveOutCall::Close}}) {
        FailingDevice backend;
        platform::ScopedWaveOutBackend use(&backend);
        backend.FailCall(c.Call, 1, platform::kWaveErrorBadDevice);
        backend.FailCall(c.ReleaseCall, 1, platform::kWaveErrorFailed);
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(40))));
        std::string message;
        try {
            engine->Play();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, ExpectedMessage(c.Step, platform::kWaveErrorBadDevice));
        EXPECT_FALSE(engine->Playing.load());
    }
}

TEST_F(StreamTest, NoDeviceAtAll) {
    platform::ScopedWaveOutBackend none(nullptr);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    try {
        engine->Play();
        FAIL() << "Play raised nothing";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), ExpectedMessage("WaveOutOpen", platform::kWaveErrorNoDriver));
    }
    EXPECT_FALSE(engine->Playing.load());
}

TEST_F(StreamTest, DestroyPassesTheStopErrorOnAndStillReleases) {
    CYmEngine* engine = CYmEngine::Create();
    ASSERT_TRUE(songs::Load(engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    Backend.FailCall(WaveOutCall::Reset, 1, platform::kWaveErrorFailed);
    std::string message;
    try {
        engine->Destroy();
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, ExpectedMessage("WaveOutReset", platform::kWaveErrorFailed));
    EXPECT_EQ(CurrentEngine.load(), nullptr);
    EXPECT_FALSE(Device.IsOpen());
}

TEST_F(StreamTest, PlayAgainRightAfterTheSongStoppedItself) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    for (int round = 0; round < 3; ++round) {
        engine->Play();
        ASSERT_EQ(Device.WrittenBuffers().size(), static_cast<std::size_t>(round + 1));
        Device.PlayBuffers(1);  // the song ends; its stop has been asked for, maybe not carried out yet
        // No waiting here: Play waits for a self-stop that has begun, then starts afresh.
    }
    AwaitSelfStop(engine.Engine);
    const auto written = Device.WrittenBuffers();
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[2], written[0]);
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Open), 3U);
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Close), 3U);
    EXPECT_FALSE(Device.IsOpen());
}

TEST_F(StreamTest, PlayAfterAFailedStopReleasesTheOldDeviceFirst) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    Backend.FailCall(WaveOutCall::Close, 1, platform::kWaveErrorFailed);
    EXPECT_THROW(engine->Stop(), std::runtime_error);
    EXPECT_TRUE(Device.IsOpen());
    engine->Play();
    // The old stream is closed before the new one opens.
    std::vector<WaveOutCall> opensAndCloses;
    for (const TestWaveOut::CallRecord& call : Device.Calls()) {
        if ((call.Call == WaveOutCall::Open || call.Call == WaveOutCall::Close) && call.Result == platform::kWaveOk) {
            opensAndCloses.push_back(call.Call);
        }
    }
    EXPECT_EQ(opensAndCloses, (std::vector<WaveOutCall>{WaveOutCall::Open, WaveOutCall::Close, WaveOutCall::Open}));
    EXPECT_TRUE(engine->Playing.load());
    engine->Stop();
    EXPECT_FALSE(Device.IsOpen());
}

namespace {

// The test device, watching for the owner's thread using the device while a song's own stop (on
// another thread) is between its reset and its close. That stop waits a little inside its reset, so
// that such an overlap shows whenever it happens.
class OverlapWatch final : public platform::WaveOutBackend {
public:
    TestWaveOut Device;
    std::thread::id Owner = std::this_thread::get_id();
    std::atomic<bool> Overlap{false};

    platform::WaveResult OpenDevice(const platform::WaveFormat& format, std::shared_ptr<platform::WaveOutSource> source,
                                    std::unique_ptr<platform::WaveOutDevice>& device, std::string& reason) override {
        return Device.OpenDevice(format, std::move(source), device, reason);
    }
    platform::WaveResult InjectFailure(WaveOutCall call) override {
        std::unique_lock lock(Mutex);
        if (std::this_thread::get_id() == Owner) {
            if (OtherStopping) {
                Overlap.store(true);
                Changed.notify_all();
            }
        } else if (call == WaveOutCall::Reset) {
            OtherStopping = true;
            Changed.wait_for(lock, std::chrono::milliseconds(2), [this] { return Overlap.load(); });
        }
        return Device.InjectFailure(call);
    }
    void Observe(WaveOutCall call, const platform::WaveHeader* header, platform::WaveResult result) override {
        {
            std::lock_guard lock(Mutex);
            if (call == WaveOutCall::Close && std::this_thread::get_id() != Owner) {
                OtherStopping = false;
            }
        }
        Device.Observe(call, header, result);
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool OtherStopping = false;
};

// Keeps the calling thread, and every thread it starts meanwhile, on one processor: a thread that
// is woken then takes the processor from the one running, at any instruction of it.
class OneProcessor {
public:
    OneProcessor() {
        CPU_ZERO(&Saved);
        Pinned = sched_getaffinity(0, sizeof Saved, &Saved) == 0;
        if (!Pinned) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &Saved)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        Pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() {
        if (Pinned) {
            sched_setaffinity(0, sizeof Saved, &Saved);
        }
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t Saved;
    bool Pinned = false;
};

}  // namespace

// Play called again and again while the song ends and stops itself: each call either does nothing
// (still playing) or starts the song afresh after the song's own stop has finished, never while
// that stop is still closing the device.
TEST(StreamRace, PlayWhileTheSongStopsItselfWaitsForThatStop) {
    const OneProcessor pinned;
    OverlapWatch backend;
    platform::ScopedWaveOutBackend use(&backend);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    for (int round = 0; round < 200 && !backend.Overlap.load(); ++round) {
        engine->Play();
        std::atomic<bool> ended{false};
        std::thread player([&] {
            backend.Device.PlayBuffers(1);  // the only block comes back: the song stops itself
            ended.store(true);
        });
        while (!ended.load()) {
            engine->Play();
        }
        player.join();
        engine->Stop();
        EXPECT_TRUE(engine->SelfStopError.empty()) << engine->SelfStopError;
    }
    EXPECT_FALSE(backend.Overlap.load()) << "Play used the device while the song's own stop was closing it";
    for (const TestWaveOut::CallRecord& call : backend.Device.Calls()) {
        EXPECT_EQ(call.Result, platform::kWaveOk) << static_cast<int>(call.Call);
    }
    EXPECT_FALSE(backend.Device.IsOpen());
}

// The device played by a thread of its own, as a real one is: notifications come while the owner
// works. Stop at any moment gets every buffer back (also one that a refill queued again just after
// the reset) and closes; a song played to its end drains, stops itself and played exactly its bytes.
TEST(StreamRace, StopOrTheSongsEndWhileADeviceThreadPlays) {
    const std::vector<std::uint8_t> song = songs::Ym56(Frames(40));
    const std::vector<std::uint8_t> expected = OfflineBytes(song);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TestWaveOut device;
        platform::ScopedWaveOutBackend use(&device);
        EngineHolder engine;
        ASSERT_TRUE(songs::Load(engine.Engine, song));
        const bool toTheEnd = round % 5 == 4;
        engine->SetLoop(!toTheEnd);
        engine->Play();
        std::atomic<bool> done{false};
        std::thread player([&] {
            while (!done.load()) {
                device.Advance(4096);
            }
        });
        if (toTheEnd) {
            AwaitSelfStop(engine.Engine);
            EXPECT_EQ(engine->BytesPlayed.load(), static_cast<std::int32_t>(engine->TotalBytes));
        } else {
            const std::int32_t until = (round % 5) * 16384;
            while (engine->BytesPlayed.load() < until) {
                std::this_thread::yield();
            }
            EXPECT_NO_THROW(engine->Stop());
        }
        done.store(true);
        player.join();
        EXPECT_FALSE(engine->Playing.load());
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(engine->Header1.User.load(), 1U);
        EXPECT_EQ(engine->Header2.User.load(), 1U);
        EXPECT_TRUE(engine->SelfStopError.empty()) << engine->SelfStopError;
        if (toTheEnd) {
            EXPECT_EQ(device.PlayedBytes(), expected);
        }
    }
}

// A slow machine: each device call of the song's own stop takes 1.2 s, the whole stop longer than
// StopWait. The owner's Stop waits for it while it goes on (it used to give up after StopWait with
// "[WaveOutClose(Stop)]"), and the stream is closed when it returns.
TEST_F(StreamTest, TheOwnersStopWaitsForASlowButAnsweringSelfStop) {
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->Play();
    const auto step = CYmEngine::StopWait * 2 / 5;
    for (const WaveOutCall call : {WaveOutCall::Reset, WaveOutCall::UnprepareHeader, WaveOutCall::Close}) {
        Backend.Delays[call] = step;
    }
    std::thread device([&] { Device.PlayBuffers(1); });  // the last buffer back: the stop begins
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->Playing.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(engine->Stop());
    const auto waited = std::chrono::steady_clock::now() - before;
    device.join();
    Backend.Delays.clear();
    EXPECT_GT(waited, CYmEngine::StopWait) << "the self-stop took longer than the bound, and was waited for";
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_TRUE(engine->SelfStopError.empty()) << engine->SelfStopError;
}

namespace {

// CPU time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string WithheldMessage() {
    return "[WaveOutReset(Wait)]\r\nThe audio output device did not hand back its buffers within " +
           std::to_string(CYmEngine::StopWait.count() / 1000) + " seconds.";
}

}  // namespace

// An unplugged headset or a hung sound server never hands the buffers back: Stop (and Destroy, which
// stops) sleeps for its bounded wait, then reports the step instead of spinning for ever. A device
// that answers again later is released by the next Destroy.
TEST(StreamHungDevice, StopAndDestroyGiveUpOnADeviceThatKeepsItsBuffers) {
    static TestWaveOut device;  // the Destroy case leaves its stream open for good: it must outlive it
    platform::ScopedWaveOutBackend use(&device);
    for (const bool viaDestroy : {false, true}) {
        SCOPED_TRACE(viaDestroy ? "Destroy" : "Stop");
        CYmEngine* engine = CYmEngine::Create();
        ASSERT_TRUE(songs::Load(engine, songs::Ym56(Frames(3))));
        engine->SetLoop(true);
        engine->Play();
        device.KeepBuffers(true);
        const auto cpuBefore = ThreadCpuTime();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::string message;
        try {
            if (viaDestroy) {
                engine->Destroy();
            } else {
                engine->Stop();
            }
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        const auto waited = std::chrono::steady_clock::now() - wallBefore;
        EXPECT_EQ(message, WithheldMessage());
        EXPECT_GE(waited, CYmEngine::StopWait);
        EXPECT_LT(ThreadCpuTime() - cpuBefore, std::chrono::milliseconds(500)) << "it slept, it did not spin";
        EXPECT_TRUE(device.IsOpen()) << "the device still holds the buffers, so it stays open";
        if (viaDestroy) {
            EXPECT_EQ(CurrentEngine.load(), nullptr);
            device.KeepBuffers(false);  // for the next tests; that stream and its engine stay as they are
        } else {
            EXPECT_FALSE(engine->Playing.load());
            device.KeepBuffers(false);
            EXPECT_NO_THROW(engine->Destroy());
            EXPECT_FALSE(device.IsOpen()) << "the device answers again: Destroy releases it";
        }
    }
}

// The design lets one engine stream at a time: a second engine becomes CurrentEngine, and the first
// one's buffers are no longer refilled. Its Stop and Destroy still get them back and return.
TEST_F(StreamTest, ASecondEngineTakesOverAndTheFirstStillStops) {
    for (const bool viaDestroy : {false, true}) {
        SCOPED_TRACE(viaDestroy ? "Destroy" : "Stop");
        Device.ClearRecords();
        CYmEngine* first = CYmEngine::Create();
        ASSERT_TRUE(songs::Load(first, songs::Ym56(Frames(3))));
        first->SetLoop(true);
        first->Play();
        EngineHolder second;
        EXPECT_EQ(CurrentEngine.load(), second.Engine);
        EXPECT_EQ(Device.PlayBuffers(1), 1U);
        EXPECT_EQ(Device.WrittenBuffers().size(), 2U) << "the first engine refills no more";
        EXPECT_EQ(first->Header1.User.load(), 1U);
        if (viaDestroy) {
            EXPECT_NO_THROW(first->Destroy());
        } else {
            EXPECT_NO_THROW(first->Stop());
            EXPECT_FALSE(first->Playing.load());
            first->Destroy();
        }
        EXPECT_FALSE(Device.IsOpen());
        EXPECT_EQ(CurrentEngine.load(), second.Engine);
    }
}

// BytesPlayed is the signed 32-bit count of the design: after 2^31 bytes (3.4 hours) it wraps to
// negative values, counting on modulo 2^32, so an owner can follow it in a wider count.
TEST_F(StreamTest, BytesPlayedCountsModulo2To32) {
    static_assert(std::is_same_v<decltype(CYmEngine::BytesPlayed)::value_type, std::int32_t>);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    const std::int32_t nearTheTop = std::numeric_limits<std::int32_t>::max() - 1000;
    engine->BytesPlayed.store(nearTheTop);
    EXPECT_EQ(Device.PlayBuffers(1), 1U);
    const std::uint32_t expected = static_cast<std::uint32_t>(nearTheTop) + CYmEngine::BlockBytes;
    EXPECT_EQ(static_cast<std::uint32_t>(engine->BytesPlayed.load()), expected);
    EXPECT_LT(engine->BytesPlayed.load(), 0);
    engine->Stop();
}

namespace {

// The test device, holding the next write from the notification thread (a refill) until a reset has
// been carried out: the write then lands after the reset, the order that made Stop wait for a buffer
// the device kept.
class HoldingDevice final : public platform::WaveOutBackend {
public:
    TestWaveOut Device;

    void HoldNextRefill() {
        std::lock_guard lock(Mutex);
        Armed = true;
        Held = false;
        ResetSeen = false;
    }
    bool WaitUntilHeld() {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(10), [this] { return Held; });
    }

    platform::WaveResult OpenDevice(const platform::WaveFormat& format, std::shared_ptr<platform::WaveOutSource> source,
                                    std::unique_ptr<platform::WaveOutDevice>& device, std::string& reason) override {
        return Device.OpenDevice(format, std::move(source), device, reason);
    }
    platform::WaveResult InjectFailure(WaveOutCall call) override {
        std::unique_lock lock(Mutex);
        if (call == WaveOutCall::Write && Armed && std::this_thread::get_id() != Owner) {
            Armed = false;
            Held = true;
            Changed.notify_all();
            Changed.wait_for(lock, std::chrono::seconds(10), [this] { return ResetSeen; });
        }
        lock.unlock();
        return Device.InjectFailure(call);
    }
    void Observe(WaveOutCall call, const platform::WaveHeader* header, platform::WaveResult result) override {
        Device.Observe(call, header, result);  // recorded before the held write may go on
        if (call == WaveOutCall::Reset) {
            std::lock_guard lock(Mutex);
            ResetSeen = true;
            Changed.notify_all();
        }
    }

private:
    std::thread::id Owner = std::this_thread::get_id();
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Armed = false;
    bool Held = false;
    bool ResetSeen = false;
};

}  // namespace

// Stop while a refill is writing its buffer, with the write held until the reset is over: the refill
// sees the stop and hands its buffer back, so Stop returns at once on a device that plays no more.
TEST(StreamRace, StopWhileARefillWritesAfterTheReset) {
    HoldingDevice backend;
    platform::ScopedWaveOutBackend use(&backend);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    engine->Play();
    backend.HoldNextRefill();
    std::thread player([&] { backend.Device.PlayBuffers(1); });
    ASSERT_TRUE(backend.WaitUntilHeld());
    std::string message;
    try {
        engine->Stop();
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    player.join();
    EXPECT_EQ(message, "");
    EXPECT_FALSE(backend.Device.IsOpen());
    std::vector<WaveOutCall> calls;
    for (const TestWaveOut::CallRecord& call : backend.Device.Calls()) {
        calls.push_back(call.Call);
    }
    // The write after the stop's reset is followed by a reset of the refill's own, then the close.
    ASSERT_GE(calls.size(), 6U);
    const std::vector<WaveOutCall> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (std::vector<WaveOutCall>{WaveOutCall::Reset, WaveOutCall::Write, WaveOutCall::Reset,
                                              WaveOutCall::UnprepareHeader, WaveOutCall::UnprepareHeader,
                                              WaveOutCall::Close}));
}

namespace {

// A fill that takes a while, and tells when a refill (a fill on the notification thread) has begun.
struct SlowRefills {
    static inline void (*Real)(CYmEngine&) = nullptr;
    static inline std::thread::id Owner;
    static inline std::atomic<int> Begun{0};
    static void Fill(CYmEngine& engine) {
        if (std::this_thread::get_id() != Owner) {
            Begun.fetch_add(1);
        }
        Real(engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

}  // namespace

// Stops at random moments 0-4 ms after a buffer came back, many times, on a device that then plays no
// more: a stop that lands during the refill must neither wait for the refilled buffer nor fail.
TEST(StreamRace, StopsAtRandomMomentsAfterAHandBack) {
    TestWaveOut device;
    platform::ScopedWaveOutBackend use(&device);
    EngineHolder engine;
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(Frames(3))));
    engine->SetLoop(true);
    SlowRefills::Real = engine->FillBlock;
    SlowRefills::Owner = std::this_thread::get_id();
    engine->FillBlock = &SlowRefills::Fill;
    std::mt19937 random(13);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int duringRefill = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        device.ClearRecords();
        engine->Play();
        const int begun = SlowRefills::Begun.load();
        std::thread player([&] { device.PlayBuffers(1); });
        while (SlowRefills::Begun.load() == begun) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        std::string message;
        try {
            engine->Stop();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        player.join();
        ASSERT_EQ(message, "");
        ASSERT_FALSE(device.IsOpen());
        // Whether this stop came during the refill: then the refill wrote nothing, or reset again.
        duringRefill +=
            device.CountCalls(WaveOutCall::Write) == 2 || device.CountCalls(WaveOutCall::Reset) == 2 ? 1 : 0;
    }
    RecordProperty("StopsDuringARefill", duringRefill);
    EXPECT_GT(duringRefill, 0) << "no stop came during a refill: the test did not test the race";
}
