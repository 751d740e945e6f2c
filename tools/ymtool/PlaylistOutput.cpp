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
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/ymtool/Shaper.h"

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
                if (SkipLeft > 0 && Stage && !SkipRamped) {
                    Stage->Interrupt(Staged);  // played before what follows the skip
                    SkipRamped = true;
                }
                if (SkipLeft == 0) {
                    SkipRamped = false;
                }
                if (SkipLeft > Left()) {
                    SkipLeft = Left();  // a seek past the end ends the stream
                }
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
                    copied += PullStaged(out + copied, size - copied);
                }
            }
            // What the stage still holds plays out after a pause or a stream's end: the rest of the
            // last block and the ramp down.
            if ((Current == nullptr || IsPaused) && Stage) {
                copied += DrainStage(out + copied, size - copied);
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
            if (Current != nullptr && CurrentShape.FollowsAtEnd && Left() == 0) {
                Follows = true;  // taken to its end: the next song's stream is on its way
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

    // The stream's bytes through its stage into `out`: first what the stage has made already, then
    // more from the stream in small pieces (so that a pause or a seek ramps down soon).
    std::size_t PullStaged(std::uint8_t* out, std::size_t size) {
        if (!Stage) {
            const std::size_t got = Current->Pull(out, static_cast<std::size_t>(std::min<std::uint64_t>(size, Left())));
            ApplyShape(out, got, Taken);
            Taken += got;
            return got;
        }
        std::size_t copied = CopyStaged(out, size);
        while (copied < size) {
            std::uint8_t raw[1024];
            const std::size_t carried = CarryBytes;
            std::memcpy(raw, Carry, carried);
            const std::size_t got = Current->Pull(
                raw + carried, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof raw - carried, Left())));
            Taken += got;
            if (got == 0) {
                break;
            }
            const std::size_t frame = 2 * static_cast<std::size_t>(Stage->Channels());
            const std::size_t whole = (carried + got) / frame * frame;
            CarryBytes = carried + got - whole;
            std::memcpy(Carry, raw + whole, CarryBytes);
            if (whole == 0) {
                continue;
            }
            ApplyShape(raw, whole, Taken - CarryBytes - whole);
            Piece.resize(whole / 2);
            std::memcpy(Piece.data(), raw, whole);
            Stage->Process(Piece, Staged);
            copied += CopyStaged(out + copied, size - copied);
        }
        return copied;
    }
    // What of the current stream may still be taken before its shape's end.
    std::uint64_t Left() const {
        if (!CurrentShape.EndAt) {
            return UINT64_MAX;
        }
        return Taken < *CurrentShape.EndAt ? *CurrentShape.EndAt - Taken : 0;
    }

    // The gain and the fade on the stream's 16-bit values in `bytes`, the first of them `at` bytes
    // into the stream, as render shapes what it writes.
    void ApplyShape(std::uint8_t* bytes, std::size_t size, std::uint64_t at) {
        if (Shape.Active()) {
            Shape.Apply(bytes, size, at / 2, static_cast<std::uint32_t>(CurrentChannels));
        }
    }

    std::size_t CopyStaged(std::uint8_t* out, std::size_t size) {
        const std::size_t bytes = std::min(size / 2 * 2, (Staged.size() - StagedAt) * 2);
        if (bytes == 0) {
            return 0;
        }
        std::memcpy(out, Staged.data() + StagedAt, bytes);
        StagedAt += bytes / 2;
        if (StagedAt == Staged.size()) {
            Staged.clear();
            StagedAt = 0;
        }
        return bytes;
    }
    std::size_t DrainStage(std::uint8_t* out, std::size_t size) {
        std::size_t copied = CopyStaged(out, size);
        if (Staged.empty() && RampDue) {
            Stage->Interrupt(Staged);
            RampDue = false;
            copied += CopyStaged(out + copied, size - copied);
        }
        if (Current == nullptr && !RampDue && Staged.empty()) {
            Stage.reset();  // the ended stream's stage has played out
        }
        return copied;
    }

    void Attach(std::shared_ptr<platform::WaveOutSource> source, std::uint32_t rate, int channels) {
        std::lock_guard guard(Lock);
        if (Stage && RampDue) {
            Stage->Interrupt(Staged);  // the stream before ends before this one starts
        }
        Stage.reset();
        RampDue = false;
        CarryBytes = 0;
        if (StageSettings && (StageSettings->DcFree || StageSettings->BandLimit)) {
            Stage = std::make_unique<output::OutputStage>(*StageSettings, rate, channels);
        }
        Current = std::move(source);
        CurrentShape = NextShape;
        CurrentChannels = channels;
        const std::uint64_t frameBytes = 2 * static_cast<std::uint64_t>(channels);
        const std::uint64_t fadeFrames = CurrentShape.FadeBytes / frameBytes;
        Shape = Shaper(CurrentShape.GainDb, CurrentShape.EndAt ? *CurrentShape.EndAt / frameBytes - fadeFrames : 0,
                       fadeFrames, 16);
        Taken = PendingStart;
        SkipLeft = 0;
        PendingStart = 0;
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
            RampDue = Stage != nullptr;
        }
    }

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::shared_ptr<platform::WaveOutSource> Current;
    std::uint64_t Generation = 0;
    std::uint64_t Taken = 0;
    std::uint64_t SkipLeft = 0;
    std::uint64_t PendingStart = 0;  // where the next stream begins in its song
    bool IsPaused = false;
    bool Follows = false;
    // The shape of the streams to come and of the current one, and what applies the current one.
    PlaylistOutput::Shape NextShape;
    PlaylistOutput::Shape CurrentShape;
    int CurrentChannels = 2;
    Shaper Shape;
    // The output stage of the current stream (none when it would pass everything through), what it
    // has made and not yet handed on, and the part of a frame a pull left over.
    std::unique_ptr<output::OutputStage> Stage;
    std::optional<output::StageSettings> StageSettings;
    std::vector<std::int16_t> Staged;
    std::size_t StagedAt = 0;
    std::vector<std::int16_t> Piece;  // the stream's values on their way into the stage
    std::uint8_t Carry[4] = {};
    std::size_t CarryBytes = 0;
    bool RampDue = false;     // a pause or the stream's end still owes its ramp down
    bool SkipRamped = false;  // the skip under way has had its ramp down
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
    Lane(std::shared_ptr<Mux> mux, std::shared_ptr<platform::WaveOutSource> source, const platform::WaveFormat& format)
        : Shared(std::move(mux)), Source(std::move(source)), Rate(format.SamplesPerSec), Channels(format.Channels) {}
    ~Lane() override { Shared->Detach(Source.get()); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void Start() override {
        Shared->Attach(Source, Rate, Channels);
        if (!Shared->RealStarted && Shared->Real) {
            Shared->RealStarted = true;
            Shared->Real->Start();
        }
    }

private:
    std::shared_ptr<Mux> Shared;
    std::shared_ptr<platform::WaveOutSource> Source;
    std::uint32_t Rate;
    int Channels;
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
    platform::WaveFormat heard = format;
    {
        std::lock_guard guard(Shared->Lock);
        if (Shared->StageSettings && Shared->StageSettings->BandLimit && format.BitsPerSample == 16) {
            heard.SamplesPerSec = Shared->StageSettings->OutputRate;
            heard.AvgBytesPerSec = heard.SamplesPerSec * heard.BlockAlign;
        }
    }
    if (Shared->Real && !SameFormat(Shared->RealFormat, heard)) {
        Close();
    }
    if (!Shared->Real) {
        const platform::WaveResult result = Device.OpenDevice(heard, Shared, Shared->Real, reason);
        OpenFailureReason = result == platform::kWaveOk ? std::string() : reason;
        if (result != platform::kWaveOk) {
            return result;
        }
        Shared->RealFormat = heard;
        Shared->RealStarted = false;
    }
    device = std::make_unique<Lane>(Shared, std::move(source), format);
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

void PlaylistOutput::SetStage(const output::StageSettings& settings) {
    std::lock_guard guard(Shared->Lock);
    Shared->StageSettings = settings;
}

void PlaylistOutput::SetShape(const Shape& shape) {
    std::lock_guard guard(Shared->Lock);
    Shared->NextShape = shape;
}

bool PlaylistOutput::Ended() const {
    std::lock_guard guard(Shared->Lock);
    return Shared->Current != nullptr && Shared->CurrentShape.EndAt && Shared->Left() == 0;
}

void PlaylistOutput::SetPaused(bool paused) {
    std::lock_guard guard(Shared->Lock);
    if (paused && !Shared->IsPaused) {
        Shared->RampDue = Shared->Stage != nullptr;
    } else if (!paused && Shared->Current != nullptr) {
        Shared->RampDue = false;  // a pause too short to have ramped down: the sound just goes on
    }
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

void PlaylistOutput::NextStartsAt(std::uint64_t bytes) {
    std::lock_guard guard(Shared->Lock);
    Shared->PendingStart = bytes;
    if (Shared->Current == nullptr) {
        // Where the song stands until its stream starts, also when it has nothing left to stream.
        Shared->Taken = bytes;
        Shared->SkipLeft = 0;
    }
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
