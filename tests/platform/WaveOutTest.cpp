// Behaviour of the wave-out layer, driven through the test device: ordering and once-only delivery of
// done notifications, reset, close (also from inside a notification), header rules, failures on
// demand and the error texts.
#include "platform/TestWaveOut.h"
#include "platform/WaveOut.h"
#include "tests/platform/WaveFormats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

// Everything the notification procedure saw, for one stream.
struct Recorder {
    // Held by Proc for the whole of one message, so that Messages and Threads grow together, as do
    // Done and FlagsSeen, and the copying getters below see no half-recorded message.
    std::mutex Mutex;
    std::vector<std::uint32_t> Messages;
    std::vector<const WaveHeader*> Done;
    std::vector<std::uint32_t> FlagsSeen;  // the header's flags as the notification found them
    std::vector<std::thread::id> Threads;

    static void Proc(WaveOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                     std::uintptr_t) {
        // The instance value is the Recorder's address, as passed to WaveOutOpen, so the recorder
        // has to outlive the stream. param1 is read as a header for done messages only.
        auto* self = reinterpret_cast<Recorder*>(instance);
        std::lock_guard lock(self->Mutex);
        self->Messages.push_back(message);
        self->Threads.push_back(std::this_thread::get_id());
        if (message == kWaveOutDoneMessage) {
            auto* header = reinterpret_cast<const WaveHeader*>(param1);
            self->Done.push_back(header);
            // Copied at this moment because a later prepare, write or unprepare of the same header
            // changes the flags again.
            self->FlagsSeen.push_back(header->Flags.load());
        }
    }
    // Returns a copy made under the lock, so a test can compare it while the notification thread
    // goes on recording.
    std::vector<const WaveHeader*> DoneHeaders() {
        std::lock_guard lock(Mutex);
        return Done;
    }
    std::vector<std::uint32_t> AllMessages() {
        std::lock_guard lock(Mutex);
        return Messages;
    }
};

// A buffer whose bytes are a recognisable ramp starting at `seed`.
struct Buffer {
    // The ramp wraps at 256: size 1000 from seed 100 runs 100 to 255, then 0 and up again.
    // Header.Data points into this object's own Bytes, so the bytes must not be resized while the
    // header is in use.
    explicit Buffer(std::size_t size, std::uint8_t seed) : Bytes(size) {
        std::iota(Bytes.begin(), Bytes.end(), seed);
        Header.Data = Bytes.data();
        Header.BufferLength = static_cast<std::uint32_t>(Bytes.size());
    }
    std::vector<std::uint8_t> Bytes;
    WaveHeader Header;
};

class WaveOutTest : public ::testing::Test {
protected:
    // A deque, because emplace_back at its end leaves references to the earlier elements valid.
    // The stream holds header addresses and the tests hold Buffer references, which a growing
    // vector would break.
    std::deque<Buffer> Buffers;
    TestWaveOut Device;
    // Declared after Device, whose address it takes, and so destroyed before it. Buffers comes
    // first in the class and is therefore destroyed last.
    ScopedWaveOutBackend Use{&Device};
    Recorder Seen;
    WaveOutHandle Handle = WaveOutHandle::None;

    // The Recorder's address goes in as the instance value that Proc gets back. An ASSERT that
    // fails in this helper or in Queue returns from the helper only, not from the test that called
    // it.
    void Open(const WaveFormat& format = WaveFormat{}) {
        ASSERT_EQ(WaveOutOpen(&Handle, format, &Recorder::Proc, reinterpret_cast<std::uintptr_t>(&Seen)), kWaveOk);
    }
    // Prepares before each write, since an unprepared header is refused. Preparing a header that
    // is already prepared succeeds, so a buffer that has come back can be passed in again.
    void Queue(Buffer& buffer) {
        ASSERT_EQ(WaveOutPrepareHeader(Handle, &buffer.Header), kWaveOk);
        ASSERT_EQ(WaveOutWrite(Handle, &buffer.Header), kWaveOk);
    }
    // Buffers live as long as the fixture, so the stream can still hand them back in TearDown.
    Buffer& Make(std::size_t size, std::uint8_t seed) { return Buffers.emplace_back(size, seed); }
    // Covers the tests that end with the stream open. The reset has to come first: a close with
    // buffers still queued is refused. Tests that closed the stream themselves skip both calls.
    void TearDown() override {
        if (Device.IsOpen()) {
            WaveOutReset(Handle);
            WaveOutClose(Handle);
        }
    }
};

TEST(WaveOutNoBackend, OpenFailsWithNoAudioOutput) {
    ScopedWaveOutBackend none(nullptr);
    // Starts as something other than None, so the check below proves that a failed open overwrites
    // the caller's handle.
    WaveOutHandle handle = static_cast<WaveOutHandle>(42);
    EXPECT_EQ(WaveOutOpen(&handle, WaveFormat{}, nullptr, 0), kWaveErrorNoDriver);
    EXPECT_EQ(handle, WaveOutHandle::None);
    EXPECT_NE(WaveOutErrorText(kWaveErrorNoDriver).find("no audio output"), std::string::npos);
}

TEST(WaveOutNoBackend, CallsOnAHandleThatWasNeverOpenedFail) {
    WaveHeader header;
    const auto bogus = static_cast<WaveOutHandle>(123456);
    EXPECT_EQ(WaveOutPrepareHeader(bogus, &header), kWaveErrorInvalidHandle);
    // On an open stream this never-prepared header would give kWaveErrorUnprepared, and the
    // unprepare below would succeed. Getting the invalid handle error from both shows that the
    // handle is checked before the header.
    EXPECT_EQ(WaveOutWrite(bogus, &header), kWaveErrorInvalidHandle);
    EXPECT_EQ(WaveOutReset(bogus), kWaveErrorInvalidHandle);
    EXPECT_EQ(WaveOutUnprepareHeader(bogus, &header), kWaveErrorInvalidHandle);
    EXPECT_EQ(WaveOutClose(bogus), kWaveErrorInvalidHandle);
    EXPECT_EQ(WaveOutClose(WaveOutHandle::None), kWaveErrorInvalidHandle);
}

TEST_F(WaveOutTest, OpenChecksTheFormat) {
    struct Case {
        const char* What;
        WaveFormat Format;
        WaveResult Expected;
    };
    // The three altered formats each start from a valid 16-bit stereo one and change a single
    // field, so a refusal can be put down to that field.
    WaveFormat notPcm = MakeFormat(2, 16, 44100);
    notPcm.FormatTag = 3;
    WaveFormat badAlign = MakeFormat(2, 16, 44100);
    // The matching value is 16 / 8 * 2 = 4 bytes a frame.
    badAlign.BlockAlign = 2;
    WaveFormat badRate = MakeFormat(2, 16, 44100);
    // The matching value is 44100 * 4 = 176400 bytes a second.
    badRate.AvgBytesPerSec = 44100;
    // MakeFormat derives the last two fields, so the rows with a bad width still agree with
    // themselves: 24-bit stereo has block align 6 and 264600 bytes a second, and only the width is
    // left to refuse.
    const Case cases[] = {
        {"16-bit stereo", MakeFormat(2, 16, 44100), kWaveOk},
        {"16-bit mono", MakeFormat(1, 16, 44100), kWaveOk},
        {"8-bit stereo", MakeFormat(2, 8, 22050), kWaveOk},
        {"8-bit mono", MakeFormat(1, 8, 8000), kWaveOk},
        {"not PCM", notPcm, kWaveErrorBadFormat},
        {"no channels", MakeFormat(0, 16, 44100), kWaveErrorBadFormat},
        {"three channels", MakeFormat(3, 16, 44100), kWaveErrorBadFormat},
        {"24-bit", MakeFormat(2, 24, 44100), kWaveErrorBadFormat},
        {"12-bit", MakeFormat(2, 12, 44100), kWaveErrorBadFormat},
        {"rate 0", MakeFormat(2, 16, 0), kWaveErrorBadFormat},
        {"block align disagrees", badAlign, kWaveErrorBadFormat},
        {"bytes per second disagree", badRate, kWaveErrorBadFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh handle for each case; one kept from the case before would hide whether this open
        // set it. The null procedure means these streams are opened without a recorder.
        WaveOutHandle handle = WaveOutHandle::None;
        EXPECT_EQ(WaveOutOpen(&handle, c.Format, nullptr, 0), c.Expected);
        if (c.Expected == kWaveOk) {
            EXPECT_NE(handle, WaveOutHandle::None);
            EXPECT_EQ(Device.Format()->BitsPerSample, c.Format.BitsPerSample);
            EXPECT_EQ(WaveOutClose(handle), kWaveOk);
        } else {
            EXPECT_EQ(handle, WaveOutHandle::None);
        }
    }
}

TEST_F(WaveOutTest, BuffersPlayOnceInOrderWithOneDoneNotificationEach) {
    Open();
    Buffer &a = Make(400, 0), &b = Make(1000, 100), &c = Make(4, 200);
    Queue(a);
    Queue(b);
    Queue(c);
    EXPECT_TRUE(Device.Started());
    // 400 + 1000 + 4 bytes. The advances below split them into 100 (300 of a left), 1302 (those
    // 300, the 1000 of b and 2 of c) and a last 2, although 1000 are asked for then.
    EXPECT_EQ(Device.QueuedBytes(), 1404u);
    // In the queue and done are exclusive: a waiting header shows only the first flag, a returned
    // one only the second.
    EXPECT_EQ(a.Header.Flags.load() & (kWaveHeaderInQueue | kWaveHeaderDone), kWaveHeaderInQueue);

    // Part of the first buffer: nothing comes back yet.
    EXPECT_EQ(Device.Advance(100), 100u);
    // Read straight after Advance, so the test relies on Advance returning only once the
    // notifications it caused have run.
    EXPECT_TRUE(Seen.DoneHeaders().empty());
    // The rest of a, all of b, part of c.
    EXPECT_EQ(Device.Advance(1302), 1302u);
    EXPECT_EQ(Seen.DoneHeaders(), (std::vector<const WaveHeader*>{&a.Header, &b.Header}));
    // Past the end: only what was queued plays.
    EXPECT_EQ(Device.Advance(1000), 2u);
    EXPECT_EQ(Seen.DoneHeaders(), (std::vector<const WaveHeader*>{&a.Header, &b.Header, &c.Header}));
    EXPECT_EQ(Device.QueuedBytes(), 0u);

    std::vector<std::uint8_t> expected = a.Bytes;
    expected.insert(expected.end(), b.Bytes.begin(), b.Bytes.end());
    expected.insert(expected.end(), c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(Device.PlayedBytes(), expected);

    for (std::uint32_t flags : Seen.FlagsSeen) {
        // The prepared flag survives playing, which is what lets a rotation write the same header
        // again without another prepare.
        EXPECT_EQ(flags & (kWaveHeaderDone | kWaveHeaderInQueue | kWaveHeaderPrepared),
                  kWaveHeaderDone | kWaveHeaderPrepared);
    }
    // On the layer's thread, not the one that played the buffers.
    for (std::thread::id id : Seen.Threads) {
        // Threads has an entry for each message, the open message included, so that one too must
        // arrive on another thread than the caller's.
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(WaveOutTest, AnEmptyBufferComesBackWithoutPlayingTime) {
    Open();
    // An empty vector may give a null data pointer, so a zero length has to be accepted with it,
    // whereas HeaderRules expects a write of 10 bytes without data to be refused.
    Buffer &empty = Make(0, 0), &next = Make(8, 1);
    Queue(empty);
    Queue(next);
    // Counts the empty buffer as one played, so next is still queued afterwards and is handed back
    // by the reset in TearDown.
    EXPECT_EQ(Device.PlayBuffers(1), 1u);
    EXPECT_EQ(Seen.DoneHeaders(), (std::vector<const WaveHeader*>{&empty.Header}));
    EXPECT_TRUE(Device.PlayedBytes().empty());
}

// The streaming engine's pattern: two buffers in rotation, each refilled and written again from inside
// its own done notification, until the owner stops it with reset.
struct Rotation {
    // Filled in by WaveOutOpen and then read by Proc on the notification thread. Proc uses it only
    // for a done message, which needs a write, and Start writes only after the open has returned.
    WaveOutHandle Handle = WaveOutHandle::None;
    Buffer One{256, 0};
    Buffer Two{256, 0};
    // Cleared by the owner before the reset. If it were still set, Proc would write the buffers
    // that the reset hands back into the queue again.
    std::atomic<bool> Playing{true};
    std::atomic<int> Refills{0};
    // Not atomic: in these tests nothing plays until Start has returned, and from then on only
    // Proc calls Fill.
    std::uint8_t NextSeed = 0;

    static void Proc(WaveOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                     std::uintptr_t) {
        if (message != kWaveOutDoneMessage) {
            return;
        }
        auto* self = reinterpret_cast<Rotation*>(instance);
        auto* header = reinterpret_cast<WaveHeader*>(param1);
        // A nonzero User marks a buffer that has left the rotation, so a further notification for
        // it must neither refill nor count it.
        if (header->User.load() != 0) {
            return;
        }
        if (!self->Playing.load()) {
            // This mark is what the owner waits for before unpreparing, so Proc does not touch the
            // header after setting it.
            header->User.store(1);
            return;
        }
        self->Fill(*header);
        // A refused write brings no further done message for this header. Without the mark here
        // the owner's wait for both buffers would never end.
        if (WaveOutWrite(self->Handle, header) != kWaveOk) {
            header->User.store(1);
        }
        // Counted after the write, so whoever sees the new count knows that the write has been
        // made. A refused write is counted too.
        self->Refills.fetch_add(1);
    }
    // Each fill starts one higher than the last, so a buffer's first byte is its place in the
    // order of writing: 0 and 1 from Start, 2 for the first refill. The number wraps after 256
    // fills.
    void Fill(WaveHeader& header) {
        std::iota(header.Data, header.Data + header.BufferLength, NextSeed);
        NextSeed = static_cast<std::uint8_t>(NextSeed + 1);
    }
    // Each header is prepared once, here. The refills in Proc rely on that and go straight to the
    // write.
    void Start() {
        ASSERT_EQ(WaveOutOpen(&Handle, WaveFormat{}, &Proc, reinterpret_cast<std::uintptr_t>(this)), kWaveOk);
        for (WaveHeader* header : {&One.Header, &Two.Header}) {
            Fill(*header);
            ASSERT_EQ(WaveOutPrepareHeader(Handle, header), kWaveOk);
            ASSERT_EQ(WaveOutWrite(Handle, header), kWaveOk);
        }
    }
    // The engine's Stop: clear Playing, reset, wait for both marks, unprepare, close.
    void Stop() {
        Playing.store(false);
        ASSERT_EQ(WaveOutReset(Handle), kWaveOk);
        // A reset returns before its notifications have run, so the buffers belong to the owner
        // again only when Proc has marked both.
        while (One.Header.User.load() == 0 || Two.Header.User.load() == 0) {
            std::this_thread::yield();
        }
        ASSERT_EQ(WaveOutUnprepareHeader(Handle, &One.Header), kWaveOk);
        ASSERT_EQ(WaveOutUnprepareHeader(Handle, &Two.Header), kWaveOk);
        ASSERT_EQ(WaveOutClose(Handle), kWaveOk);
    }
};

TEST(WaveOutRotation, NotificationsRequeueAndResetEndsTheRotation) {
    TestWaveOut device;
    ScopedWaveOutBackend use(&device);
    Rotation rotation;
    rotation.Start();
    EXPECT_EQ(device.PlayBuffers(10), 10u);
    // Each buffer played leads to one refill, so two buffers are queued again after the ten.
    EXPECT_EQ(rotation.Refills.load(), 10);
    // 2 initial writes and 10 refills, played in the order they were written.
    const auto written = device.WrittenBuffers();
    ASSERT_EQ(written.size(), 12u);
    std::vector<std::uint8_t> expected;
    // Stops at 10 of the 12 written, because the last two are still waiting and have not been
    // played.
    for (std::size_t i = 0; i < 10; ++i) {
        expected.insert(expected.end(), written[i].begin(), written[i].end());
    }
    EXPECT_EQ(device.PlayedBytes(), expected);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i][0], i) << "buffer " << i;
    }

    rotation.Stop();
    EXPECT_FALSE(device.IsOpen());
    // Still 10: the two buffers handed back by the reset were marked, not refilled, because
    // Playing was already clear.
    EXPECT_EQ(rotation.Refills.load(), 10);
}

TEST(WaveOutRotation, StopRightAfterStartGetsBothBuffersBack) {
    TestWaveOut device;
    ScopedWaveOutBackend use(&device);
    Rotation rotation;
    rotation.Start();
    rotation.Stop();
    EXPECT_FALSE(device.IsOpen());
    // Stop clears Playing before the reset, so neither returned buffer is refilled, and nothing
    // was played in between.
    EXPECT_EQ(rotation.Refills.load(), 0);
    EXPECT_TRUE(device.PlayedBytes().empty());
}

// Playing on another thread while the owner stops: the reset may race a refill that requeues after
// it; the owner's wait must still end and close must find nothing queued.
TEST(WaveOutRotation, StopWhilePlayingOnAnotherThread) {
    for (int round = 0; round < 20; ++round) {
        TestWaveOut device;
        ScopedWaveOutBackend use(&device);
        Rotation rotation;
        rotation.Start();
        std::atomic<bool> stopPlayer{false};
        std::thread player([&] {
            while (!stopPlayer.load()) {
                // Steps of 100 bytes do not divide a 256-byte buffer, so the reset can land in the
                // middle of one: the third step plays the last 56 bytes of the first buffer and 44
                // of the next.
                device.Advance(100);
            }
        });
        // Lets 0 to 4 refills happen first, depending on the round, so that the stop meets the
        // rotation at different points.
        while (rotation.Refills.load() < round % 5) {
            std::this_thread::yield();
        }
        // The steps of Rotation::Stop are written out here because the player has to be ended
        // between the wait and the close.
        rotation.Playing.store(false);
        ASSERT_EQ(WaveOutReset(rotation.Handle), kWaveOk);
        // A refill already under way requeues after the reset; the player hands it back in time.
        while (rotation.One.Header.User.load() == 0 || rotation.Two.Header.User.load() == 0) {
            std::this_thread::yield();
        }
        // Only after both marks: a buffer requeued behind the reset comes back by being played.
        // Joining before the close keeps an Advance from overlapping it or outliving the device.
        stopPlayer.store(true);
        player.join();
        EXPECT_EQ(WaveOutUnprepareHeader(rotation.Handle, &rotation.One.Header), kWaveOk);
        EXPECT_EQ(WaveOutUnprepareHeader(rotation.Handle, &rotation.Two.Header), kWaveOk);
        EXPECT_EQ(WaveOutClose(rotation.Handle), kWaveOk);
    }
}

TEST_F(WaveOutTest, ResetHandsBackEveryQueuedBufferInOrder) {
    Open();
    Buffer &a = Make(100, 0), &b = Make(100, 1), &c = Make(100, 2);
    Queue(a);
    Queue(b);
    Queue(c);
    // Leaves a half played. It must still come back once, ahead of b and c, though the reset cuts
    // it short.
    Device.Advance(50);
    ASSERT_EQ(WaveOutReset(Handle), kWaveOk);
    // Flags are final when reset returns; the notifications follow.
    for (Buffer* buffer : {&a, &b, &c}) {
        EXPECT_EQ(buffer->Header.Flags.load() & (kWaveHeaderDone | kWaveHeaderInQueue), kWaveHeaderDone);
    }
    EXPECT_EQ(Device.QueuedBytes(), 0u);
    Device.WaitForNotifications();
    EXPECT_EQ(Seen.DoneHeaders(), (std::vector<const WaveHeader*>{&a.Header, &b.Header, &c.Header}));
    // Nothing is left to play; the stream stays open and plays the next write.
    EXPECT_EQ(Device.Advance(100), 0u);
    Queue(a);
    EXPECT_EQ(Device.Advance(100), 100u);
    // Three from the reset and one for a played again.
    EXPECT_EQ(Seen.DoneHeaders().size(), 4u);
}

TEST_F(WaveOutTest, CloseNeedsAnEmptyQueueAndEndsWithTheCloseMessage) {
    Open();
    Buffer& a = Make(100, 0);
    Queue(a);
    EXPECT_EQ(WaveOutClose(Handle), kWaveErrorStillPlaying);
    EXPECT_TRUE(Device.IsOpen());
    ASSERT_EQ(WaveOutReset(Handle), kWaveOk);
    // Close right after reset: the owed notification still arrives before close returns.
    ASSERT_EQ(WaveOutClose(Handle), kWaveOk);
    EXPECT_FALSE(Device.IsOpen());
    // The whole list is compared, so the refused close and the reset must send no message of their
    // own, and the close message must be the last.
    EXPECT_EQ(Seen.AllMessages(),
              (std::vector<std::uint32_t>{kWaveOutOpenMessage, kWaveOutDoneMessage, kWaveOutCloseMessage}));
    // The handle is gone.
    EXPECT_EQ(WaveOutWrite(Handle, &a.Header), kWaveErrorInvalidHandle);
    EXPECT_EQ(WaveOutClose(Handle), kWaveErrorInvalidHandle);
}

// How a close ends the device: sound that no reset took back is played out first (the song's end is
// heard); after a reset (a user's stop), or with nothing ever played, the device is stopped at once
// and the close does not wait for it to play out what it holds.
TEST_F(WaveOutTest, ACloseDrainsOnlySoundThatNoResetTookBack) {
    struct Case {
        const char* What;
        std::function<void()> Before;  // everything up to the close
        // How often the device is expected to have been drained, or stopped at once, by the close.
        // Each row expects one of the two, once.
        std::size_t Drains;
        std::size_t Abandons;
    };
    // What decides is whether a buffer has played to its end with no later reset taking sound
    // back. A reset of an empty queue does not count as a stop, and sound finished after a real
    // reset calls for a drain again.
    const Case cases[] = {
        {"nothing ever written", [] {}, 0, 1},
        {"the last buffer played to its end",
         [this] {
             Queue(Make(100, 0));
             Device.PlayBuffers(1);
         },
         1, 0},
        {"a reset in the middle of the queue (a user's stop)",
         [this] {
             Queue(Make(100, 0));
             Queue(Make(100, 1));
             // 50 of the 200 queued bytes are played, so the reset takes back the rest of the
             // first buffer and all of the second.
             Device.Advance(50);
             ASSERT_EQ(WaveOutReset(Handle), kWaveOk);
         },
         0, 1},
        {"a reset with nothing left queued (the song's own end)",
         [this] {
             Queue(Make(100, 0));
             Device.PlayBuffers(1);
             ASSERT_EQ(WaveOutReset(Handle), kWaveOk);
         },
         1, 0},
        {"a buffer played to its end after a reset",
         [this] {
             Queue(Make(100, 0));
             Device.Advance(50);
             ASSERT_EQ(WaveOutReset(Handle), kWaveOk);
             Queue(Make(100, 1));
             // The first buffer was cut off at 50 of its 100 bytes; this second one plays in full
             // after the reset, so the close has sound to drain.
             Device.PlayBuffers(1);
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // One Device serves all the cases, and the counts expected below are those of a single
        // case.
        Device.ClearRecords();
        Open();
        c.Before();
        Device.WaitForNotifications();
        ASSERT_EQ(WaveOutClose(Handle), kWaveOk);
        EXPECT_EQ(Device.Drains(), c.Drains);
        EXPECT_EQ(Device.Abandons(), c.Abandons);
    }
}

// The end of a song: the last notification resets, unprepares and closes from inside itself.
struct SelfCloser {
    WaveOutHandle Handle = WaveOutHandle::None;
    Buffer Last{64, 0};
    // Preset to a value other than success, so a call that never ran cannot pass as kWaveOk.
    std::atomic<WaveResult> Results[3] = {99, 99, 99};
    // Set on the layer's thread and polled by the test, hence atomic.
    std::atomic<bool> CloseMessage{false};

    static void Proc(WaveOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t, std::uintptr_t) {
        auto* self = reinterpret_cast<SelfCloser*>(instance);
        if (message == kWaveOutCloseMessage) {
            self->CloseMessage.store(true);
        }
        if (message != kWaveOutDoneMessage) {
            return;
        }
        // The order matters: unprepare and close both refuse while the buffer is queued. The close
        // is made inside the running notification, so it cannot wait for that to return, as a
        // close from another thread waits for owed notifications.
        self->Results[0].store(WaveOutReset(self->Handle));
        self->Results[1].store(WaveOutUnprepareHeader(self->Handle, &self->Last.Header));
        self->Results[2].store(WaveOutClose(self->Handle));
    }
};

TEST(WaveOutSelfClose, CloseFromInsideANotification) {
    TestWaveOut device;
    ScopedWaveOutBackend use(&device);
    SelfCloser closer;
    ASSERT_EQ(WaveOutOpen(&closer.Handle, WaveFormat{}, &SelfCloser::Proc, reinterpret_cast<std::uintptr_t>(&closer)),
              kWaveOk);
    ASSERT_EQ(WaveOutPrepareHeader(closer.Handle, &closer.Last.Header), kWaveOk);
    ASSERT_EQ(WaveOutWrite(closer.Handle, &closer.Last.Header), kWaveOk);
    EXPECT_EQ(device.PlayBuffers(1), 1u);
    for (auto& result : closer.Results) {
        EXPECT_EQ(result.load(), kWaveOk);
    }
    EXPECT_FALSE(device.IsOpen());
    // The close message follows once the procedure has returned.
    for (int i = 0; i < 2000 && !closer.CloseMessage.load(); ++i) {
        // At most 2000 sleeps of at least a millisecond, so a missing close message fails the test
        // after some seconds instead of hanging it. The wait also keeps closer alive for the
        // procedure's last call.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(closer.CloseMessage.load());
}

TEST_F(WaveOutTest, HeaderRules) {
    Open();
    Buffer& a = Make(16, 0);
    WaveHeader& header = a.Header;
    EXPECT_EQ(WaveOutUnprepareHeader(Handle, &header), kWaveOk) << "never prepared";
    EXPECT_EQ(WaveOutWrite(Handle, &header), kWaveErrorUnprepared);
    EXPECT_EQ(WaveOutPrepareHeader(Handle, &header), kWaveOk);
    EXPECT_EQ(WaveOutPrepareHeader(Handle, &header), kWaveOk) << "twice";
    EXPECT_NE(header.Flags.load() & kWaveHeaderPrepared, 0u);
    EXPECT_EQ(WaveOutWrite(Handle, &header), kWaveOk);
    // Nothing has been played since the first write, so the header stays queued through these
    // three refusals.
    EXPECT_EQ(WaveOutWrite(Handle, &header), kWaveErrorStillPlaying) << "already queued";
    EXPECT_EQ(WaveOutPrepareHeader(Handle, &header), kWaveErrorStillPlaying);
    EXPECT_EQ(WaveOutUnprepareHeader(Handle, &header), kWaveErrorStillPlaying);
    Device.PlayBuffers(1);
    EXPECT_EQ(WaveOutUnprepareHeader(Handle, &header), kWaveOk);
    EXPECT_EQ(header.Flags.load() & kWaveHeaderPrepared, 0u);

    EXPECT_EQ(WaveOutPrepareHeader(Handle, nullptr), kWaveErrorInvalidParam);
    EXPECT_EQ(WaveOutWrite(Handle, nullptr), kWaveErrorInvalidParam);
    // One byte less than the real header size; the other calls leave this argument at its default.
    EXPECT_EQ(WaveOutPrepareHeader(Handle, &header, sizeof(WaveHeader) - 1), kWaveErrorInvalidParam);
    WaveHeader noData;
    // Data is left at its default while the length says 10. Prepare accepts that; the check comes
    // with the write.
    noData.BufferLength = 10;
    ASSERT_EQ(WaveOutPrepareHeader(Handle, &noData), kWaveOk);
    EXPECT_EQ(WaveOutWrite(Handle, &noData), kWaveErrorInvalidParam);
    EXPECT_EQ(WaveOutOpen(nullptr, WaveFormat{}, nullptr, 0), kWaveErrorInvalidParam);
}

TEST_F(WaveOutTest, TheQueueHasAFixedDepth) {
    Open();
    WaveResult result = kWaveOk;
    Buffer* last = nullptr;
    int written = 0;
    // The depth itself is not fixed by the test: it writes until refused, and the limit of 1000
    // ends the loop if no refusal comes.
    while (result == kWaveOk && written < 1000) {
        // A new buffer each time, since a header already in the queue would be refused for that
        // reason instead.
        last = &Make(4, 0);
        ASSERT_EQ(WaveOutPrepareHeader(Handle, &last->Header), kWaveOk);
        result = WaveOutWrite(Handle, &last->Header);
        written += result == kWaveOk ? 1 : 0;
    }
    EXPECT_EQ(result, kWaveErrorQueueFull);
    // Two is the least a two-buffer rotation can work with.
    EXPECT_GE(written, 2);
    // Once one has come back there is room again.
    Device.PlayBuffers(1);
    // last is the buffer that was refused. It was never queued and is still prepared, so it can be
    // written without another prepare.
    EXPECT_EQ(WaveOutWrite(Handle, &last->Header), kWaveOk);
}

TEST_F(WaveOutTest, EveryCallCanBeMadeToFail) {
    Open();
    Buffer& a = Make(16, 0);
    // Prepared properly first, so the failure of the next write can come only from the device's
    // instruction.
    ASSERT_EQ(WaveOutPrepareHeader(Handle, &a.Header), kWaveOk);

    Device.FailNext(WaveOutCall::Write, kWaveErrorNoMemory);
    EXPECT_EQ(WaveOutWrite(Handle, &a.Header), kWaveErrorNoMemory);
    EXPECT_EQ(Device.QueuedBytes(), 0u) << "a failed write queues nothing";
    EXPECT_EQ(WaveOutWrite(Handle, &a.Header), kWaveOk) << "only the next one fails";

    // Unlike FailNext this holds for call after call, until ClearFailures.
    Device.FailAlways(WaveOutCall::Reset, kWaveErrorFailed);
    EXPECT_EQ(WaveOutReset(Handle), kWaveErrorFailed);
    EXPECT_EQ(WaveOutReset(Handle), kWaveErrorFailed);
    EXPECT_EQ(Device.QueuedBytes(), 16u) << "a failed reset hands back nothing";
    Device.ClearFailures();
    EXPECT_EQ(WaveOutReset(Handle), kWaveOk);

    // The reset has just handed the buffer back, so this unprepare would succeed without the
    // forced result. The same goes for the prepare and the close after it.
    Device.FailNext(WaveOutCall::UnprepareHeader, kWaveErrorStillPlaying);
    EXPECT_EQ(WaveOutUnprepareHeader(Handle, &a.Header), kWaveErrorStillPlaying);
    Device.FailNext(WaveOutCall::PrepareHeader, kWaveErrorInvalidParam);
    EXPECT_EQ(WaveOutPrepareHeader(Handle, &a.Header), kWaveErrorInvalidParam);
    Device.FailNext(WaveOutCall::Close, kWaveErrorAllocated);
    EXPECT_EQ(WaveOutClose(Handle), kWaveErrorAllocated);
    EXPECT_TRUE(Device.IsOpen()) << "a failed close leaves the stream open";
    EXPECT_EQ(WaveOutClose(Handle), kWaveOk);

    // The record shows each call with its result, in order.
    const auto calls = Device.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().Call, WaveOutCall::Open);
    EXPECT_EQ(calls.back().Call, WaveOutCall::Close);
    EXPECT_EQ(calls.back().Result, kWaveOk);
    // One forced failure and one success: both are counted as calls, but only the second one left
    // a written buffer.
    EXPECT_EQ(Device.CountCalls(WaveOutCall::Write), 2u);
    EXPECT_EQ(Device.WrittenBuffers().size(), 1u) << "only successful writes are recorded";
}

TEST_F(WaveOutTest, OpenFailureCarriesTheAudioSystemsReason) {
    Device.SetOpenFailureReason("ALSA: Couldn't open audio device: No such file or directory");
    Device.FailNext(WaveOutCall::Open, kWaveErrorBadDevice);
    // A local handle, so the fixture's own stays None until the Open at the end.
    WaveOutHandle handle = WaveOutHandle::None;
    EXPECT_EQ(WaveOutOpen(&handle, WaveFormat{}, nullptr, 0), kWaveErrorBadDevice);
    EXPECT_EQ(handle, WaveOutHandle::None);
    EXPECT_FALSE(Device.IsOpen());
    // The code's fixed sentence, then a colon and the reason the device gave for this open.
    EXPECT_EQ(WaveOutErrorText(kWaveErrorBadDevice),
              "The audio output device could not be opened: ALSA: Couldn't open audio device: No such file or "
              "directory");
    char text[kWaveErrorTextSize];
    EXPECT_EQ(WaveOutGetErrorText(kWaveErrorBadDevice, text, sizeof text), kWaveOk);
    EXPECT_EQ(std::string(text), WaveOutErrorText(kWaveErrorBadDevice));
    // The next open succeeds.
    Open();
}

TEST(WaveOutErrorText, EveryCodeHasItsOwnText) {
    const WaveResult codes[] = {kWaveErrorFailed,         kWaveErrorBadDevice,    kWaveErrorAllocated,
                                kWaveErrorInvalidHandle,  kWaveErrorNoDriver,     kWaveErrorNoMemory,
                                kWaveErrorBadErrorNumber, kWaveErrorInvalidParam, kWaveErrorBadFormat,
                                kWaveErrorStillPlaying,   kWaveErrorUnprepared,   kWaveErrorQueueFull};
    std::vector<std::string> texts;
    for (WaveResult code : codes) {
        char text[kWaveErrorTextSize];
        EXPECT_EQ(WaveOutGetErrorText(code, text, sizeof text), kWaveOk) << code;
        EXPECT_GT(std::strlen(text), 10u) << code;
        // Compares each text with those before it, so the 12 codes are checked in all 66 pairs.
        for (const std::string& other : texts) {
            EXPECT_NE(other, text) << code;
        }
        texts.emplace_back(text);
    }
}

TEST(WaveOutErrorText, UnknownCodesShortBuffersAndNoBuffer) {
    char text[kWaveErrorTextSize];
    // The call reports the unknown code as an error and still fills the buffer, with a text that
    // names the number.
    EXPECT_EQ(WaveOutGetErrorText(12345, text, sizeof text), kWaveErrorBadErrorNumber);
    EXPECT_NE(std::string(text).find("12345"), std::string::npos);

    char shortText[8];
    // Filled with a visible character, so a missing terminator or an untouched buffer shows up in
    // the comparison.
    std::memset(shortText, 'x', sizeof shortText);
    EXPECT_EQ(WaveOutGetErrorText(kWaveErrorNoDriver, shortText, sizeof shortText), kWaveOk);
    // Eight bytes hold seven characters and the terminator: a text that is too long is cut and the
    // call still succeeds.
    EXPECT_EQ(std::string(shortText), WaveOutErrorText(kWaveErrorNoDriver).substr(0, 7));

    EXPECT_EQ(WaveOutGetErrorText(kWaveErrorNoDriver, nullptr, 10), kWaveErrorInvalidParam);
    // A size of 0 leaves no room even for the terminator, so it is refused like a null buffer.
    EXPECT_EQ(WaveOutGetErrorText(kWaveErrorNoDriver, text, 0), kWaveErrorInvalidParam);
}

}  // namespace
