// The play and notification paths of the wave-out layer allocate nothing: this program replaces the
// global operator new to count allocations made inside Pull (what an audio callback calls) and on the
// notification thread while a two-buffer rotation runs.
#include "platform/WaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {
std::atomic<long> CountedAllocations{0};
thread_local bool CountHere = false;
}  // namespace

// The replacements pair malloc with free; g++ cannot see that through inlining and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (CountHere) {
        CountedAllocations.fetch_add(1);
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

using namespace platform;

// A backend that plays only when the test pulls, and records nothing.
class PullBackend final : public WaveOutBackend {
public:
    struct Device final : WaveOutDevice {
        void Start() override {}
    };
    WaveResult OpenDevice(const WaveFormat&, std::shared_ptr<WaveOutSource> source,
                          std::unique_ptr<WaveOutDevice>& device, std::string&) override {
        Source = std::move(source);
        device = std::make_unique<Device>();
        return kWaveOk;
    }
    std::shared_ptr<WaveOutSource> Source;
};

struct Rotation {
    WaveOutHandle Handle = WaveOutHandle::None;
    std::vector<std::uint8_t> Bytes1 = std::vector<std::uint8_t>(4096, 1);
    std::vector<std::uint8_t> Bytes2 = std::vector<std::uint8_t>(4096, 2);
    WaveHeader Header1, Header2;
    std::atomic<bool> Playing{true};
    std::atomic<int> Refills{0};

    static void Proc(WaveOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                     std::uintptr_t) {
        auto* self = reinterpret_cast<Rotation*>(instance);
        // Everything this thread does from its first notification to its last is counted.
        CountHere = message != kWaveOutCloseMessage;
        if (message != kWaveOutDoneMessage) {
            return;
        }
        auto* header = reinterpret_cast<WaveHeader*>(param1);
        if (!self->Playing.load()) {
            header->User.store(1);
            return;
        }
        header->Data[0] = static_cast<std::uint8_t>(header->Data[0] + 1);
        if (WaveOutWrite(self->Handle, header) != kWaveOk) {
            header->User.store(1);
        }
        self->Refills.fetch_add(1);
    }
};

TEST(WaveOutAllocation, NeitherPlayingNorNotifyingAllocates) {
    PullBackend backend;
    ScopedWaveOutBackend use(&backend);
    Rotation rotation;
    rotation.Header1.Data = rotation.Bytes1.data();
    rotation.Header1.BufferLength = 4096;
    rotation.Header2.Data = rotation.Bytes2.data();
    rotation.Header2.BufferLength = 4096;
    ASSERT_EQ(WaveOutOpen(&rotation.Handle, WaveFormat{}, &Rotation::Proc, reinterpret_cast<std::uintptr_t>(&rotation)),
              kWaveOk);
    for (WaveHeader* header : {&rotation.Header1, &rotation.Header2}) {
        ASSERT_EQ(WaveOutPrepareHeader(rotation.Handle, header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(rotation.Handle, header), kWaveOk);
    }
    std::vector<std::uint8_t> out(1000);
    for (int i = 0; i < 500; ++i) {
        CountHere = true;
        backend.Source->Pull(out.data(), out.size());
        CountHere = false;
        backend.Source->WaitForNotifications();
    }
    rotation.Playing.store(false);
    ASSERT_EQ(WaveOutReset(rotation.Handle), kWaveOk);
    while (rotation.Header1.User.load() == 0 || rotation.Header2.User.load() == 0) {
        std::this_thread::yield();
    }
    ASSERT_EQ(WaveOutClose(rotation.Handle), kWaveOk);

    EXPECT_GT(rotation.Refills.load(), 100);
    EXPECT_EQ(CountedAllocations.load(), 0);
}

}  // namespace
