// The wave-out backend of `ymtool play`: one real device for the playlist, the engine's streams in
// front of it one after the other.
//
// Locks: the real device's callback (under the audio system's own lock) takes Mux::Lock and, inside
// it, the stream's queue lock through Pull. Attaching and detaching a stream take Mux::Lock alone, and
// the wave-out layer never holds a queue lock while it starts or destroys a device, so the order is
// the same everywhere. The refills run on the layer's notification thread and take neither.
#include "tools/ymtool/PlaylistOutput.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ymtool {

namespace {
// How long one callback may wait for the refills of a skip: its sound is silence anyway, and the
// engine renders some hundred times faster than real time.
constexpr auto kSkipBudget = std::chrono::milliseconds(40);
// How long the device waits for the next song's stream before it plays silence.
constexpr auto kFollowWait = std::chrono::milliseconds(1000);
}  // namespace

class PlaylistOutput::Mux final : public platform::WaveOutSource {
public:
    std::size_t Pull(std::uint8_t* out, std::size_t size) override {
        std::unique_lock lock(Lock);
        std::size_t copied = 0;
        const auto skipUntil = std::chrono::steady_clock::now() + kSkipBudget;
        bool skipped = false;
        for (;;) {
            if (Current != nullptr && !IsPaused) {
                while (SkipLeft > 0) {
                    std::uint8_t scratch[4096];
                    const std::size_t got = Current->Pull(
                        scratch, static_cast<std::size_t>(std::min<std::uint64_t>(SkipLeft, sizeof scratch)));
                    SkipLeft -= got;
                    Taken += got;
                    skipped = true;
                    if (got > 0) {
                        continue;
                    }
                    // The queue is empty until the notification thread has refilled a buffer.
                    if (std::chrono::steady_clock::now() >= skipUntil) {
                        break;
                    }
                    Changed.wait_for(lock, std::chrono::milliseconds(1));
                    if (Current == nullptr || IsPaused) {
                        break;
                    }
                }
                if (Current != nullptr && !IsPaused && SkipLeft == 0) {
                    const std::size_t got = Current->Pull(out + copied, size - copied);
                    copied += got;
                    Taken += got;
                }
            }
            if (copied == size || IsPaused || SkipLeft > 0) {
                break;
            }
            // Right after a skip the queue may hold only the rest of a block while the refills catch
            // up: wait for them rather than leave a gap.
            if (skipped && Current != nullptr && std::chrono::steady_clock::now() < skipUntil) {
                Changed.wait_for(lock, std::chrono::milliseconds(1));
                continue;
            }
            if (!Follows) {
                break;
            }
            // The song has ended and the next one is on its way: wait for it rather than fill the rest
            // with silence, but not for long (its file may fail to load).
            const std::uint64_t generation = Generation;
            if (!Changed.wait_for(lock, kFollowWait, [&] { return Generation != generation || !Follows; })) {
                Follows = false;
                break;
            }
        }
        return copied;
    }

    void WaitForNotifications() override {
        std::shared_ptr<platform::WaveOutSource> source;
        {
            std::lock_guard guard(Lock);
            source = Current;
        }
        if (source) {
            source->WaitForNotifications();
        }
    }

    QueueState State() override {
        std::lock_guard guard(Lock);
        return Current ? Current->State() : QueueState{};
    }

    void Attach(std::shared_ptr<platform::WaveOutSource> source) {
        std::lock_guard guard(Lock);
        Current = std::move(source);
        Taken = 0;
        SkipLeft = PendingSkip;
        PendingSkip = 0;
        Follows = false;
        ++Generation;
        Changed.notify_all();
    }
    void Detach(const platform::WaveOutSource* source) {
        std::shared_ptr<platform::WaveOutSource> gone;  // released outside the lock
        std::lock_guard guard(Lock);
        if (Current.get() == source) {
            gone = std::move(Current);
            SkipLeft = 0;
        }
    }

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::shared_ptr<platform::WaveOutSource> Current;
    std::uint64_t Generation = 0;
    std::uint64_t Taken = 0;
    std::uint64_t SkipLeft = 0;
    std::uint64_t PendingSkip = 0;
    bool IsPaused = false;
    bool Follows = false;
    // The real device, opened by the first stream and kept for the next ones of the same format. Only
    // the owner's thread touches these.
    std::unique_ptr<platform::WaveOutDevice> Real;
    platform::WaveFormat RealFormat;
    bool RealStarted = false;
};

// What the wave-out layer sees as the device of one stream: its start attaches the stream to the real
// device, its destruction detaches it; the real device goes on. A stream's drain is not passed on, so
// the next song follows at once; Close drains the real device after the last one.
class PlaylistOutput::Lane final : public platform::WaveOutDevice {
public:
    Lane(std::shared_ptr<Mux> mux, std::shared_ptr<platform::WaveOutSource> source)
        : Shared(std::move(mux)), Source(std::move(source)) {}
    ~Lane() override { Shared->Detach(Source.get()); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void Start() override {
        Shared->Attach(Source);
        if (!Shared->RealStarted && Shared->Real) {
            Shared->RealStarted = true;
            Shared->Real->Start();
        }
    }

private:
    std::shared_ptr<Mux> Shared;
    std::shared_ptr<platform::WaveOutSource> Source;
};

PlaylistOutput::PlaylistOutput(platform::WaveOutBackend& device) : Device(device), Shared(std::make_shared<Mux>()) {
}

PlaylistOutput::~PlaylistOutput() {
    Close();
}

namespace {
bool SameFormat(const platform::WaveFormat& a, const platform::WaveFormat& b) {
    return a.Channels == b.Channels && a.SamplesPerSec == b.SamplesPerSec && a.BitsPerSample == b.BitsPerSample;
}
}  // namespace

platform::WaveResult PlaylistOutput::OpenDevice(const platform::WaveFormat& format,
                                                std::shared_ptr<platform::WaveOutSource> source,
                                                std::unique_ptr<platform::WaveOutDevice>& device, std::string& reason) {
    // Streams open one at a time on the owner's thread, so the real device needs no lock of its own.
    if (Shared->Real && !SameFormat(Shared->RealFormat, format)) {
        Close();
    }
    if (!Shared->Real) {
        const platform::WaveResult result = Device.OpenDevice(format, Shared, Shared->Real, reason);
        if (result != platform::kWaveOk) {
            return result;
        }
        Shared->RealFormat = format;
        Shared->RealStarted = false;
    }
    device = std::make_unique<Lane>(Shared, std::move(source));
    return platform::kWaveOk;
}

platform::WaveResult PlaylistOutput::InjectFailure(platform::WaveOutCall call) {
    return Device.InjectFailure(call);
}

void PlaylistOutput::Observe(platform::WaveOutCall call, const platform::WaveHeader* header,
                             platform::WaveResult result) {
    Device.Observe(call, header, result);
}

bool PlaylistOutput::HandsBackOnReset() {
    return Device.HandsBackOnReset();
}

void PlaylistOutput::SetPaused(bool paused) {
    std::lock_guard guard(Shared->Lock);
    Shared->IsPaused = paused;
    Shared->Changed.notify_all();
}

bool PlaylistOutput::Paused() const {
    std::lock_guard guard(Shared->Lock);
    return Shared->IsPaused;
}

void PlaylistOutput::Skip(std::uint64_t bytes) {
    std::lock_guard guard(Shared->Lock);
    if (Shared->Current != nullptr) {
        Shared->SkipLeft += bytes;
    }
}

void PlaylistOutput::SkipAtNextStart(std::uint64_t bytes) {
    std::lock_guard guard(Shared->Lock);
    Shared->PendingSkip = bytes;
}

std::uint64_t PlaylistOutput::Position() const {
    std::lock_guard guard(Shared->Lock);
    return Shared->Taken + Shared->SkipLeft;
}

bool PlaylistOutput::Skipping() const {
    std::lock_guard guard(Shared->Lock);
    return Shared->SkipLeft > 0;
}

void PlaylistOutput::NextFollows(bool follows) {
    std::lock_guard guard(Shared->Lock);
    Shared->Follows = follows;
    Shared->Changed.notify_all();
}

void PlaylistOutput::Close() {
    NextFollows(false);
    // Destroyed outside the lock: closing the real device waits for its callback, which takes it.
    std::unique_ptr<platform::WaveOutDevice> real = std::move(Shared->Real);
    if (real && Shared->RealStarted) {
        real->Drain();
    }
    real.reset();
    Shared->RealStarted = false;
}

}  // namespace ymtool
