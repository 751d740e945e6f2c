// A wave-out backend for tests: no sound, playing time advanced by the test, any call can be made to
// fail, and everything the stream did is recorded.
//
//     platform::TestWaveOut device;
//     platform::ScopedWaveOutBackend use(&device);
//     engine.Play();                       // opens, writes two buffers
//     device.PlayBuffers(1);               // the first comes back; its notification has run on return
//     EXPECT_EQ(device.WrittenBuffers().size(), 3u);
//
// Notifications still run on the layer's notification thread, as with a real device; the playing
// calls (Advance, PlayBuffers) return only after the notifications they caused have run, so a test sees
// their effects without waiting. A test may drive one open stream at a time (the latest one opened).
#pragma once

#include "platform/WaveOut.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class TestWaveOut final : public WaveOutBackend {
public:
    struct CallRecord {
        WaveOutCall Call;
        const WaveHeader* Header;  // null for Open, Reset, Close
        WaveResult Result;
    };

    TestWaveOut() = default;
    ~TestWaveOut() override;
    TestWaveOut(const TestWaveOut&) = delete;
    TestWaveOut& operator=(const TestWaveOut&) = delete;

    // ---- Failures on demand ----
    // The next `count` calls of that kind fail with `code` (before doing anything).
    void FailNext(WaveOutCall call, WaveResult code, int count = 1);
    // Every call of that kind fails with `code` until ClearFailures.
    void FailAlways(WaveOutCall call, WaveResult code);
    void ClearFailures();
    // Text the next failing Open reports as the audio system's reason (like SDL's error text).
    void SetOpenFailureReason(std::string reason);
    // A device that has stopped answering: resets succeed but hand nothing back (until set false).
    void KeepBuffers(bool keep);

    // ---- Playing time ----
    // Plays `bytes` bytes of the queue (fewer if it runs dry: time with nothing queued plays silence,
    // which is not recorded) and returns how many were played. Buffers played to their end come back;
    // returns after their notifications have run.
    std::size_t Advance(std::size_t bytes);
    // Plays the rest of the current buffer and the next ones until `count` buffers have come back (or
    // the queue is empty; empty buffers behind a played one come back with it); returns the number
    // that came back. Buffers the notifications write meanwhile are played too.
    std::size_t PlayBuffers(std::size_t count = 1);
    // Waits for every notification owed so far (e.g. after a reset) to have run.
    void WaitForNotifications();

    // ---- What happened ----
    bool IsOpen() const;                       // a stream of this device is open
    std::optional<WaveFormat> Format() const;  // the format of the latest stream opened
    std::size_t QueuedBytes() const;           // bytes written and not yet played or handed back
    bool Started() const;                      // the latest stream has been started (first write)
    std::vector<CallRecord> Calls() const;     // every call, in order, with its result
    std::size_t CountCalls(WaveOutCall call) const;
    std::vector<std::vector<std::uint8_t>> WrittenBuffers() const;  // bytes of each successful write
    std::vector<std::uint8_t> PlayedBytes() const;                  // what the device played, in order
    std::size_t Drains() const;    // closes that let the device play out what it held first
    std::size_t Abandons() const;  // closes that stopped the device at once (nothing to be heard)
    void ClearRecords();

    // WaveOutBackend
    WaveResult OpenDevice(const WaveFormat& format, std::shared_ptr<WaveOutSource> source,
                          std::unique_ptr<WaveOutDevice>& device, std::string& reason) override;
    WaveResult InjectFailure(WaveOutCall call) override;
    void Observe(WaveOutCall call, const WaveHeader* header, WaveResult result) override;
    bool HandsBackOnReset() override;

private:
    class Device;
    friend class Device;
    std::shared_ptr<WaveOutSource> CurrentSource() const;
    void DeviceStarted(const Device* device);
    void DeviceClosed(const Device* device);
    void DeviceDrained();
    void DeviceAbandoned();

    struct Failure {
        WaveResult Code = kWaveOk;
        int Remaining = 0;  // < 0: always
    };

    mutable std::mutex Mutex;
    std::map<WaveOutCall, Failure> Failures;
    std::string OpenFailureReason;
    const Device* Current = nullptr;
    std::weak_ptr<WaveOutSource> CurrentStream;
    std::optional<WaveFormat> LastFormat;
    bool CurrentStarted = false;
    bool Keep = false;
    std::size_t DrainCount = 0;
    std::size_t AbandonCount = 0;
    std::vector<CallRecord> CallLog;
    std::vector<std::vector<std::uint8_t>> Written;
    std::vector<std::uint8_t> Played;
};

}  // namespace platform
