// The notification path allocates nothing: this program replaces the global operator new and counts
// every allocation made off the test's own thread (the notification thread, the stopper thread) while
// a looping song streams and its buffers are refilled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "SongBuilder.h"
#include "platform/WaveOut.h"

namespace {
std::atomic<long> OffThreadAllocations{0};
std::atomic<bool> Counting{false};
std::thread::id TestThread;
}  // namespace

// The replacements pair malloc with free; g++ cannot see that through inlining and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (Counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != TestThread) {
        OffThreadAllocations.fetch_add(1);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// A device that plays only when the test pulls from it.
class PullBackend final : public platform::WaveOutBackend {
public:
    struct Device final : platform::WaveOutDevice {
        void Start() override {}
    };
    platform::WaveResult OpenDevice(const platform::WaveFormat&, std::shared_ptr<platform::WaveOutSource> source,
                                    std::unique_ptr<platform::WaveOutDevice>& device, std::string&) override {
        Source = std::move(source);
        device = std::make_unique<Device>();
        return platform::kWaveOk;
    }
    std::shared_ptr<platform::WaveOutSource> Source;
};

}  // namespace

TEST(StreamAllocation, RefillsAllocateNothing) {
    TestThread = std::this_thread::get_id();
    PullBackend backend;
    platform::ScopedWaveOutBackend use(&backend);
    songs::EngineHolder engine;
    songs::Ym56Options options;
    options.Drums = {std::vector<std::uint8_t>(500, 200)};
    std::vector<songs::Frame16> frames;
    for (int f = 0; f < 20; ++f) {
        songs::Frame16 frame = songs::LevelFrame16(9);
        frame[1] = 0x10;  // SID voice on A and a digidrum on B: the effect paths run too
        frame[3] = 0x60;
        frame[6] = 1 << 5;
        frame[8] = 0x2C;
        frame[9] = 0;
        frame[14] = 100;
        frame[15] = 78;
        frames.push_back(frame);
    }
    ASSERT_TRUE(songs::Load(engine.Engine, songs::Ym56(frames, options)));
    engine->SetLoop(true);
    engine->Play();
    ASSERT_TRUE(backend.Source);

    std::vector<std::uint8_t> out(CYmEngine::BlockBytes);
    Counting.store(true);
    for (int block = 0; block < 12; ++block) {
        ASSERT_EQ(backend.Source->Pull(out.data(), out.size()), out.size());
        backend.Source->WaitForNotifications();
    }
    Counting.store(false);
    EXPECT_EQ(OffThreadAllocations.load(), 0);
    EXPECT_EQ(engine->BytesPlayed.load(), 12 * static_cast<std::int32_t>(CYmEngine::BlockBytes));
    engine->Stop();
}
