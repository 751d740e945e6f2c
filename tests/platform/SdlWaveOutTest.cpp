// The SDL2 audio backend on SDL's own drivers (no sound card needed): "dummy" plays into nothing in
// real time, "disk" writes what the device plays into a file, so the bytes can be checked.
#include "platform/WaveOut.h"
#include "platform/sdl/SdlWaveOut.h"
#include "tests/platform/WaveFormats.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using namespace std::chrono_literals;

struct Recorder {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<const WaveHeader*> Done;
    std::vector<std::uint32_t> FlagsSeen;

    static void Proc(WaveOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                     std::uintptr_t) {
        if (message != kWaveOutDoneMessage) {
            return;
        }
        auto* self = reinterpret_cast<Recorder*>(instance);
        auto* header = reinterpret_cast<const WaveHeader*>(param1);
        std::lock_guard lock(self->Mutex);
        self->Done.push_back(header);
        self->FlagsSeen.push_back(header->Flags.load());
        self->Changed.notify_all();
    }
    // Waits (at most a few seconds) for `count` done notifications in all.
    std::vector<const WaveHeader*> WaitFor(std::size_t count) {
        std::unique_lock lock(Mutex);
        Changed.wait_for(lock, 10s, [&] { return Done.size() >= count; });
        return Done;
    }
};

struct Buffer {
    Buffer(std::size_t size, std::uint8_t seed) : Bytes(size) {
        // Never the silence value of either width, so the buffer is easy to find in the device's output.
        for (std::size_t i = 0; i < size; ++i) {
            Bytes[i] = static_cast<std::uint8_t>(1 + (seed + i) % 97);
        }
        Header.Data = Bytes.data();
        Header.BufferLength = static_cast<std::uint32_t>(size);
    }
    std::vector<std::uint8_t> Bytes;
    WaveHeader Header;
};

class SdlWaveOutTest : public ::testing::Test {
protected:
    void SetUp() override { InstallSdlWaveOut(); }
    void TearDown() override {
        SetWaveOutBackend(nullptr);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    static void UseDriver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
};

TEST_F(SdlWaveOutTest, BuffersPlayInOrderWithOneDoneNotificationEach) {
    UseDriver("dummy");
    Recorder seen;
    WaveOutHandle handle = WaveOutHandle::None;
    ASSERT_EQ(WaveOutOpen(&handle, WaveFormat{}, &Recorder::Proc, reinterpret_cast<std::uintptr_t>(&seen)), kWaveOk);
    Buffer a(4410, 0), b(8820, 1), c(400, 2);
    for (Buffer* buffer : {&a, &b, &c}) {
        ASSERT_EQ(WaveOutPrepareHeader(handle, &buffer->Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(handle, &buffer->Header), kWaveOk);
    }
    EXPECT_EQ(seen.WaitFor(3), (std::vector<const WaveHeader*>{&a.Header, &b.Header, &c.Header}));
    std::this_thread::sleep_for(50ms);  // a second notification for any of them would show by now
    EXPECT_EQ(seen.WaitFor(3).size(), 3u);
    for (std::uint32_t flags : seen.FlagsSeen) {
        EXPECT_EQ(flags & (kWaveHeaderDone | kWaveHeaderInQueue), kWaveHeaderDone);
    }
    for (Buffer* buffer : {&a, &b, &c}) {
        EXPECT_EQ(WaveOutUnprepareHeader(handle, &buffer->Header), kWaveOk);
    }
    EXPECT_EQ(WaveOutClose(handle), kWaveOk);
}

TEST_F(SdlWaveOutTest, ResetHandsBackEveryQueuedBuffer) {
    UseDriver("dummy");
    Recorder seen;
    WaveOutHandle handle = WaveOutHandle::None;
    ASSERT_EQ(WaveOutOpen(&handle, WaveFormat{}, &Recorder::Proc, reinterpret_cast<std::uintptr_t>(&seen)), kWaveOk);
    // Ten seconds of sound each: only a reset brings them back within the test.
    Buffer a(1764000, 0), b(1764000, 1);
    for (Buffer* buffer : {&a, &b}) {
        ASSERT_EQ(WaveOutPrepareHeader(handle, &buffer->Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(handle, &buffer->Header), kWaveOk);
    }
    EXPECT_EQ(WaveOutClose(handle), kWaveErrorStillPlaying);
    ASSERT_EQ(WaveOutReset(handle), kWaveOk);
    // Close right after reset is allowed; the owed notifications have run when it returns.
    EXPECT_EQ(WaveOutClose(handle), kWaveOk);
    EXPECT_EQ(seen.WaitFor(2), (std::vector<const WaveHeader*>{&a.Header, &b.Header}));
}

// SDL's reason must reach the user: an unknown driver fails to initialise, and on a machine without a
// sound card the ALSA driver fails to open the device.
TEST_F(SdlWaveOutTest, OpenFailuresSayWhy) {
    UseDriver("no-such-driver");
    WaveOutHandle handle = WaveOutHandle::None;
    EXPECT_EQ(WaveOutOpen(&handle, WaveFormat{}, nullptr, 0), kWaveErrorNoDriver);
    EXPECT_EQ(handle, WaveOutHandle::None);
    const std::string noDriver = WaveOutErrorText(kWaveErrorNoDriver);
    EXPECT_EQ(noDriver.rfind("There is no audio output on this system: ", 0), 0u) << noDriver;
    EXPECT_NE(noDriver.find("no-such-driver"), std::string::npos) << noDriver;

    UseDriver("alsa");
    const WaveResult result = WaveOutOpen(&handle, WaveFormat{}, nullptr, 0);
    if (result == kWaveOk) {
        WaveOutClose(handle);
        GTEST_SKIP() << "this machine has a sound card";
    }
    char text[kWaveErrorTextSize];
    ASSERT_EQ(WaveOutGetErrorText(result, text, sizeof text), kWaveOk);
    if (result == kWaveErrorBadDevice) {
        EXPECT_EQ(std::string(text).rfind("The audio output device could not be opened: ALSA: ", 0), 0u) << text;
    } else {
        EXPECT_EQ(result, kWaveErrorNoDriver) << text;  // no ALSA library at all
    }
    EXPECT_GT(std::string(text).find(": "), 0u) << text;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the disk driver wrote: silence, then exactly the written buffers in order, then silence.
struct DiskCase {
    const char* What;
    std::uint16_t Channels;
    std::uint16_t Bits;
    std::uint32_t Rate;
    std::uint8_t Silence;
};

// What the disk driver wrote: silence, then exactly the written buffers in order, then silence. A
// mismatch names where it is and what the file holds there.
void ExpectBackToBack(const std::vector<std::uint8_t>& output, const DiskCase& c, std::vector<const Buffer*> buffers) {
    std::vector<std::uint8_t> expected;
    for (const Buffer* buffer : buffers) {
        expected.insert(expected.end(), buffer->Bytes.begin(), buffer->Bytes.end());
    }
    const auto start = std::find_if(output.begin(), output.end(), [&](std::uint8_t v) { return v != c.Silence; });
    const auto leading = static_cast<std::size_t>(start - output.begin());
    ASSERT_GE(output.size() - leading, expected.size())
        << "the file holds " << output.size() << " bytes, " << leading << " of them silence first";
    const auto differ = std::mismatch(expected.begin(), expected.end(), start);
    const auto matched = static_cast<std::size_t>(differ.first - expected.begin());
    std::size_t silent = 0;
    for (auto at = differ.second; at != output.end() && *at == c.Silence; ++at) {
        ++silent;
    }
    EXPECT_EQ(matched, expected.size()) << "the buffers, back to back: " << matched << " of " << expected.size()
                                        << " bytes match after " << leading << " bytes of silence, then " << silent
                                        << " bytes of silence (" << buffers.front()->Bytes.size() << " bytes a buffer)";
    EXPECT_TRUE(std::all_of(start + static_cast<std::ptrdiff_t>(expected.size()), output.end(), [&](std::uint8_t v) {
        return v == c.Silence;
    })) << "nothing but silence after them";
    EXPECT_EQ(leading % (c.Bits / 8 * c.Channels), 0u) << "whole sample frames of silence first";
}

// A user's stop leaves the device to close in the background (SDL's own close waits for its audio
// thread). The next open waits for that close and starts the audio afresh, on the driver asked for
// then: one on the old driver would play into nothing, and the file would stay empty.
TEST_F(SdlWaveOutTest, AfterAStopTheNextOpenStartsAfreshOnTheDriverAskedForThen) {
    UseDriver("dummy");
    Recorder stopped;
    WaveOutHandle handle = WaveOutHandle::None;
    ASSERT_EQ(WaveOutOpen(&handle, WaveFormat{}, &Recorder::Proc, reinterpret_cast<std::uintptr_t>(&stopped)), kWaveOk);
    Buffer a(1764000, 0), b(1764000, 1);  // ten seconds each
    for (Buffer* buffer : {&a, &b}) {
        ASSERT_EQ(WaveOutPrepareHeader(handle, &buffer->Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(handle, &buffer->Header), kWaveOk);
    }
    std::this_thread::sleep_for(50ms);  // SDL's device is under way
    ASSERT_EQ(WaveOutReset(handle), kWaveOk);
    ASSERT_EQ(WaveOutClose(handle), kWaveOk);
    EXPECT_EQ(stopped.WaitFor(2).size(), 2u);

    const DiskCase c{"Stereo16", 2, 16, 44100, 0};
    const std::string path = ::testing::TempDir() + "sdl_after_stop_" + std::to_string(getpid()) + ".raw";
    UseDriver("disk");
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    Recorder seen;
    ASSERT_EQ(WaveOutOpen(&handle, MakeFormat(c.Channels, c.Bits, c.Rate), &Recorder::Proc,
                          reinterpret_cast<std::uintptr_t>(&seen)),
              kWaveOk);
    Buffer d(17640, 30), e(17640, 60);
    for (Buffer* buffer : {&d, &e}) {
        ASSERT_EQ(WaveOutPrepareHeader(handle, &buffer->Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(handle, &buffer->Header), kWaveOk);
    }
    ASSERT_EQ(seen.WaitFor(2).size(), 2u);
    ASSERT_EQ(WaveOutClose(handle), kWaveOk);
    ExpectBackToBack(ReadFile(path), c, {&d, &e});
    std::remove(path.c_str());
}

class SdlDiskTest : public SdlWaveOutTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(SdlDiskTest, TheDeviceWritesTheBuffersInOrderAndNothingElse) {
    const DiskCase& c = GetParam();
    const std::string path = ::testing::TempDir() + "sdl_disk_" + std::to_string(getpid()) + ".raw";
    UseDriver("disk");
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    Recorder seen;
    WaveOutHandle handle = WaveOutHandle::None;
    ASSERT_EQ(WaveOutOpen(&handle, MakeFormat(c.Channels, c.Bits, c.Rate), &Recorder::Proc,
                          reinterpret_cast<std::uintptr_t>(&seen)),
              kWaveOk);
    // About a tenth of a second each.
    const std::size_t size = c.Rate / 10 * c.Bits / 8 * c.Channels;
    Buffer a(size, 0), b(size, 30), d(size, 60);
    for (Buffer* buffer : {&a, &b, &d}) {
        ASSERT_EQ(WaveOutPrepareHeader(handle, &buffer->Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(handle, &buffer->Header), kWaveOk);
    }
    ASSERT_EQ(seen.WaitFor(3).size(), 3u);
    ASSERT_EQ(WaveOutClose(handle), kWaveOk);
    ExpectBackToBack(ReadFile(path), c, {&a, &b, &d});
    std::remove(path.c_str());
}

// A first buffer shorter than one of SDL's periods, and the next ones written only once it has come
// back (as a stream's rotation does): SDL's first period with sound cannot be filled from the queue,
// and the buffers written next must still follow the first one without a gap.
TEST_P(SdlDiskTest, BuffersWrittenAfterAShortFirstOneFollowItWithoutAGap) {
    const DiskCase& c = GetParam();
    const std::string path = ::testing::TempDir() + "sdl_disk_short_" + std::to_string(getpid()) + ".raw";
    UseDriver("disk");
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    Recorder seen;
    WaveOutHandle handle = WaveOutHandle::None;
    ASSERT_EQ(WaveOutOpen(&handle, MakeFormat(c.Channels, c.Bits, c.Rate), &Recorder::Proc,
                          reinterpret_cast<std::uintptr_t>(&seen)),
              kWaveOk);
    // A twentieth of a second: under SDL's period of 4096 frames at every rate here.
    const std::size_t size = c.Rate / 20 * c.Bits / 8 * c.Channels;
    Buffer a(size, 0), b(size, 30), d(size, 60);
    ASSERT_EQ(WaveOutPrepareHeader(handle, &a.Header), kWaveOk);
    ASSERT_EQ(WaveOutWrite(handle, &a.Header), kWaveOk);
    ASSERT_EQ(seen.WaitFor(1).size(), 1u);
    for (Buffer* buffer : {&b, &d}) {
        ASSERT_EQ(WaveOutPrepareHeader(handle, &buffer->Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(handle, &buffer->Header), kWaveOk);
    }
    ASSERT_EQ(seen.WaitFor(3).size(), 3u);
    ASSERT_EQ(WaveOutClose(handle), kWaveOk);
    ExpectBackToBack(ReadFile(path), c, {&a, &b, &d});
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, SdlDiskTest,
                         ::testing::Values(DiskCase{"Stereo16", 2, 16, 44100, 0}, DiskCase{"Mono16", 1, 16, 22050, 0},
                                           DiskCase{"Stereo8", 2, 8, 22050, 0x80},
                                           DiskCase{"Mono8", 1, 8, 11025, 0x80}),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.What); });

}  // namespace
