// The test wave-out device: plays into memory when the test says so, fails calls on demand, records.
#include "platform/TestWaveOut.h"

#include <utility>

namespace platform {

// The device of one open stream; it only tells its owner when it starts and when it goes away.
class TestWaveOut::Device final : public WaveOutDevice {
public:
    explicit Device(TestWaveOut& owner) : Owner(owner) {}
    // The stream destroys its device while closing, without holding its queue lock. Passing this
    // lets the owner tell whether the device going away is still its current one.
    ~Device() override { Owner.DeviceClosed(this); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    void Start() override { Owner.DeviceStarted(this); }
    void Drain() override { Owner.DeviceDrained(); }  // nothing is held: the test's playing is instant
    void Abandon() override { Owner.DeviceAbandoned(); }

private:
    // Held by reference, so the TestWaveOut must outlive every device it opened.
    TestWaveOut& Owner;
};

TestWaveOut::~TestWaveOut() = default;

void TestWaveOut::FailNext(WaveOutCall call, WaveResult code, int count) {
    std::lock_guard lock(Mutex);
    // Replaces any earlier setting for that call rather than adding to it: asking for 3 failures
    // and then 1 leaves 1. A count of 0 fails nothing.
    Failures[call] = Failure{code, count};
}

void TestWaveOut::FailAlways(WaveOutCall call, WaveResult code) {
    std::lock_guard lock(Mutex);
    // Only positive counts are decremented, so -1 never runs out.
    Failures[call] = Failure{code, -1};
}

void TestWaveOut::ClearFailures() {
    std::lock_guard lock(Mutex);
    Failures.clear();
}

void TestWaveOut::SetOpenFailureReason(std::string reason) {
    std::lock_guard lock(Mutex);
    OpenFailureReason = std::move(reason);
}

void TestWaveOut::KeepBuffers(bool keep) {
    std::lock_guard lock(Mutex);
    Keep = keep;
}

bool TestWaveOut::HandsBackOnReset() {
    std::lock_guard lock(Mutex);
    return !Keep;
}

std::shared_ptr<WaveOutSource> TestWaveOut::CurrentSource() const {
    std::lock_guard lock(Mutex);
    // The weak pointer leaves the stream's lifetime to the layer. The shared pointer returned
    // keeps the stream alive after Mutex is released, even if it is closed meanwhile.
    return Current != nullptr ? CurrentStream.lock() : nullptr;
}

std::size_t TestWaveOut::Advance(std::size_t bytes) {
    // Mutex must not be held across Pull or the wait: a notification may write the next buffer,
    // and that write ends in Observe, which takes Mutex on the other thread.
    const std::shared_ptr<WaveOutSource> source = CurrentSource();
    if (!source) {
        return 0;
    }
    std::vector<std::uint8_t> out(bytes);
    const std::size_t played = source->Pull(out.data(), out.size());
    {
        std::lock_guard lock(Mutex);
        // A short pull leaves the tail of out unused. With 60 bytes queued, Advance(100) records
        // and returns 60.
        Played.insert(Played.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(played));
    }
    source->WaitForNotifications();
    return played;
}

std::size_t TestWaveOut::PlayBuffers(std::size_t count) {
    std::size_t returned = 0;
    while (returned < count) {
        const std::shared_ptr<WaveOutSource> source = CurrentSource();
        if (!source) {
            break;
        }
        const WaveOutSource::QueueState before = source->State();
        if (before.Buffers == 0) {
            break;
        }
        // Sized to end exactly at the current buffer's end. With 30 of 100 bytes played, 70 are
        // pulled and the next buffer stays untouched. An empty current buffer gives a pull of 0
        // bytes, which still hands it back, so the loop moves on.
        std::vector<std::uint8_t> out(before.CurrentRemaining);
        const std::size_t played = source->Pull(out.data(), out.size());
        const WaveOutSource::QueueState after = source->State();
        {
            std::lock_guard lock(Mutex);
            Played.insert(Played.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(played));
        }
        // Returned is a running total, so the difference also counts empty buffers handed back by
        // the same pull. The result can therefore exceed count: one sounding buffer followed by an
        // empty one gives 2 for a count of 1.
        returned += static_cast<std::size_t>(after.Returned - before.Returned);
        // Waiting in each round lets the notification queue its next buffer before the loop tests
        // for an empty queue; otherwise playing could stop early.
        source->WaitForNotifications();
    }
    return returned;
}

void TestWaveOut::WaitForNotifications() {
    if (const std::shared_ptr<WaveOutSource> source = CurrentSource()) {
        source->WaitForNotifications();
    }
}

bool TestWaveOut::IsOpen() const {
    std::lock_guard lock(Mutex);
    return Current != nullptr;
}

std::optional<WaveFormat> TestWaveOut::Format() const {
    std::lock_guard lock(Mutex);
    return LastFormat;
}

std::size_t TestWaveOut::QueuedBytes() const {
    const std::shared_ptr<WaveOutSource> source = CurrentSource();
    return source ? source->State().Bytes : 0;
}

bool TestWaveOut::Started() const {
    std::lock_guard lock(Mutex);
    return CurrentStarted;
}

std::vector<TestWaveOut::CallRecord> TestWaveOut::Calls() const {
    std::lock_guard lock(Mutex);
    return CallLog;
}

std::size_t TestWaveOut::CountCalls(WaveOutCall call) const {
    std::lock_guard lock(Mutex);
    std::size_t count = 0;
    for (const CallRecord& record : CallLog) {
        count += record.Call == call ? 1 : 0;
    }
    return count;
}

std::vector<std::vector<std::uint8_t>> TestWaveOut::WrittenBuffers() const {
    std::lock_guard lock(Mutex);
    return Written;
}

std::vector<std::uint8_t> TestWaveOut::PlayedBytes() const {
    std::lock_guard lock(Mutex);
    return Played;
}

std::size_t TestWaveOut::Drains() const {
    std::lock_guard lock(Mutex);
    return DrainCount;
}

std::size_t TestWaveOut::Abandons() const {
    std::lock_guard lock(Mutex);
    return AbandonCount;
}

void TestWaveOut::ClearRecords() {
    std::lock_guard lock(Mutex);
    // Only the records are cleared; pending failures, the open stream and its format stay.
    DrainCount = 0;
    AbandonCount = 0;
    CallLog.clear();
    Written.clear();
    Played.clear();
}

WaveResult TestWaveOut::OpenDevice(const WaveFormat& format, std::shared_ptr<WaveOutSource> source,
                                   std::unique_ptr<WaveOutDevice>& device, std::string& reason) {
    std::lock_guard lock(Mutex);
    // Open's failures are decided here rather than in InjectFailure so that they can carry a reason.
    auto failure = Failures.find(WaveOutCall::Open);
    // A used-up entry stays in the map with 0 remaining. A count of 2 goes 2, 1, 0, and the third
    // open succeeds.
    if (failure != Failures.end() && failure->second.Remaining != 0) {
        if (failure->second.Remaining > 0) {
            --failure->second.Remaining;
        }
        reason = OpenFailureReason;
        return failure->second.Code;
    }
    auto opened = std::make_unique<Device>(*this);
    // A non-owning pointer: the stream owns the device, and DeviceClosed clears this before the
    // device is gone. A later open simply takes over as current.
    Current = opened.get();
    CurrentStream = source;
    LastFormat = format;
    CurrentStarted = false;
    device = std::move(opened);
    return kWaveOk;
}

WaveResult TestWaveOut::InjectFailure(WaveOutCall call) {
    // The layer asks here before it checks the format, so passing Open through means an
    // unsupported format does not use up a requested failure.
    if (call == WaveOutCall::Open) {
        return kWaveOk;
    }
    std::lock_guard lock(Mutex);
    auto failure = Failures.find(call);
    if (failure == Failures.end() || failure->second.Remaining == 0) {
        return kWaveOk;
    }
    if (failure->second.Remaining > 0) {
        --failure->second.Remaining;
    }
    return failure->second.Code;
}

void TestWaveOut::Observe(WaveOutCall call, const WaveHeader* header, WaveResult result) {
    std::lock_guard lock(Mutex);
    // Failed calls are logged too, including injected ones. The header is kept only as an address
    // to compare, not owned.
    CallLog.push_back(CallRecord{call, header, result});
    if (call == WaveOutCall::Write && result == kWaveOk && header != nullptr) {
        // The bytes are copied because the caller may refill its buffer once it comes back.
        Written.emplace_back(header->Data, header->Data + header->BufferLength);
    }
}

void TestWaveOut::DeviceStarted(const Device* device) {
    std::lock_guard lock(Mutex);
    // An older device that starts after a newer one was opened must not mark the newer one as
    // started.
    if (device == Current) {
        CurrentStarted = true;
    }
}

void TestWaveOut::DeviceDrained() {
    std::lock_guard lock(Mutex);
    ++DrainCount;
}

void TestWaveOut::DeviceAbandoned() {
    std::lock_guard lock(Mutex);
    ++AbandonCount;
}

void TestWaveOut::DeviceClosed(const Device* device) {
    std::lock_guard lock(Mutex);
    // Closing an older stream leaves the latest one in place.
    if (device == Current) {
        Current = nullptr;
        // LastFormat and CurrentStarted are left alone, so a test can still read them after the
        // close.
        CurrentStream.reset();
    }
}

}  // namespace platform
