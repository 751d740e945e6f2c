// SDL2 audio behind the wave-out layer. SDL's audio thread calls Callback, which only copies queued
// bytes (WaveOutSource::Pull: no allocation, one short lock) and pads with silence; the done
// notifications run on the layer's own thread, so nothing the owner does happens inside SDL's callback.
//
// Draining: SDL hands each period it has from the callback to the audio system, which still holds it
// while it plays (a sound server about 12 ms, a sound card its own hardware buffer). SDL calls the
// callback again only when the system has taken a period, so once the callback has run kDrainPeriods
// whole periods of silence after the last sound, that sound has been played out and the device may
// close without cutting it off.
//
// Abandoning: after a reset (a user's stop) nothing the device holds needs to be heard, but SDL's close
// still waits for its audio thread, which finishes the period it waits on and then sleeps two more
// periods "for the audio to drain" (with 4096 frames at 44100 Hz about 0.1 + 0.18 s). So an abandoned
// device is paused at once (no callback runs after that, nothing more of the stream is pulled) and
// closed on a thread of its own; the next open waits for such closes and releases the audio subsystem
// references they leave behind, on its own thread (where the library chatter is muffled). A process
// that ends meanwhile ends the close with it.
//
// The first sound: the layer starts the device at the first write, and SDL may ask for its first
// period before the second buffer is written. A first period that the queue cannot fill therefore
// carries its sound at its end, behind the silence, so that the buffers written next follow it
// without a gap; later periods that run dry are padded at the end as usual.
#include "platform/sdl/SdlWaveOut.h"
#include "platform/LibraryChatter.h"

#include <SDL.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// SDL's subsystem counts are not thread-safe; streams may open and close on different threads.
std::mutex SubsystemMutex;

// Sample frames per SDL callback: 4096 is about 93 ms at 44100 Hz, small next to a 0.37 s block. A
// sound server buffers less than one period of it for SDL (PulseAudio: 3/4): with 1024 or 2048 frames
// (17 or 35 ms) a machine with every core busy let it run dry for a few ms now and then, with 4096 not.
constexpr Uint16 kCallbackFrames = 4096;

// Silent periods the audio system takes after the last sound before a drain is over: the one under
// way when the drain begins may still carry sound, the next ones push it through the system's buffer.
constexpr std::uint64_t kDrainPeriods = 2;
// A drain gives up once the device has asked for no period for this long: it has stopped taking
// sound (the stream closes anyway). A slow device that still asks is waited for.
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Devices being closed in the background, and the audio subsystem references of those closed: the
// next open releases them. Never destroyed: a close may still be under way when the process ends.
struct BackgroundCloses {
    std::mutex Mutex;
    std::condition_variable Finished;
    std::size_t Running = 0;
    int SpareReferences = 0;
};

BackgroundCloses& Closes() {
    static auto* closes = new BackgroundCloses;
    return *closes;
}

// Closes a paused device on a thread of its own; false (and nothing done) when no thread can be had.
bool CloseInBackground(SDL_AudioDeviceID id) {
    BackgroundCloses& closes = Closes();
    {
        std::lock_guard lock(closes.Mutex);
        ++closes.Running;
    }
    try {
        std::thread([id] {
            {
                std::lock_guard lock(SubsystemMutex);
                SDL_CloseAudioDevice(id);
            }
            BackgroundCloses& done = Closes();
            std::lock_guard lock(done.Mutex);
            --done.Running;
            ++done.SpareReferences;
            done.Finished.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(closes.Mutex);
        --closes.Running;
        return false;
    }
}

// Waits for the background closes under way; returns the subsystem references they left to release.
int FinishBackgroundCloses() {
    BackgroundCloses& closes = Closes();
    std::unique_lock lock(closes.Mutex);
    closes.Finished.wait(lock, [&] { return closes.Running == 0; });
    const int spare = closes.SpareReferences;
    closes.SpareReferences = 0;
    return spare;
}

class SdlDevice final : public WaveOutDevice {
public:
    explicit SdlDevice(WaveOutSource& source) : Source(source) {}
    ~SdlDevice() override {
        if (Id != 0 && Abandoned && CloseInBackground(Id)) {
            return;  // the subsystem reference goes with the close, to the next open
        }
        // Releasing the subsystem ends SDL's device-watching thread, which looks at the devices once
        // more on its way out: ALSA's complaints about a broken configuration would reach the
        // terminal after the muffle of the open (seen on a loaded machine, when that thread had
        // started before a failed open was given up).
        const LibraryChatterMuffle muffle;
        std::lock_guard lock(SubsystemMutex);
        if (Id != 0) {
            SDL_CloseAudioDevice(Id);  // waits for a callback under way to end
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

    // Needs the audio subsystem already initialised (the destructor releases it).
    bool Open(const WaveFormat& format) {
        SDL_AudioSpec want;
        SDL_zero(want);
        want.freq = static_cast<int>(format.SamplesPerSec);
        want.format = format.BitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
        want.channels = static_cast<Uint8>(format.Channels);
        want.samples = kCallbackFrames;
        want.callback = &Callback;
        want.userdata = this;
        SDL_AudioSpec have;
        // No allowed changes: SDL converts to whatever the hardware plays.
        Id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        Silence = have.silence;
        FrameBytes = static_cast<std::size_t>(SDL_AUDIO_BITSIZE(have.format) / 8) * have.channels;
        return Id != 0;
    }

    void Start() override { SDL_PauseAudioDevice(Id, 0); }

    // SDL's pause takes the device's lock, so a callback under way has ended when it returns.
    void Abandon() override {
        SDL_PauseAudioDevice(Id, 1);
        Abandoned = true;
    }

    void Drain() override {
        std::unique_lock lock(PeriodMutex);
        const std::uint64_t until = Periods + kDrainPeriods + 1;
        while (Periods < until) {
            const std::uint64_t seen = Periods;
            if (!PeriodDone.wait_for(lock, kDrainLimit, [&] { return Periods != seen; })) {
                break;
            }
        }
    }

private:
    static void SDLCALL Callback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<SdlDevice*>(user);
        const auto size = static_cast<std::size_t>(length);
        const std::size_t copied = self->Source.Pull(stream, size);
        if (copied > 0 && copied < size && !self->SoundBegun && self->FrameBytes > 0 &&
            copied % self->FrameBytes == 0) {
            std::memmove(stream + (size - copied), stream, copied);
            std::memset(stream, self->Silence, size - copied);
        } else if (copied < size) {
            std::memset(stream + copied, self->Silence, size - copied);
        }
        self->SoundBegun = self->SoundBegun || copied > 0;
        std::lock_guard lock(self->PeriodMutex);
        ++self->Periods;
        self->PeriodDone.notify_all();
    }

    WaveOutSource& Source;
    std::mutex PeriodMutex;  // the callback's count of periods, for Drain
    std::condition_variable PeriodDone;
    std::uint64_t Periods = 0;
    SDL_AudioDeviceID Id = 0;
    Uint8 Silence = 0;
    std::size_t FrameBytes = 0;
    bool SoundBegun = false;  // only the audio callback touches it
    bool Abandoned = false;   // paused for good: the close need not wait for SDL
};

}  // namespace

WaveResult SdlWaveOut::OpenDevice(const WaveFormat& format, std::shared_ptr<WaveOutSource> source,
                                  std::unique_ptr<WaveOutDevice>& device, std::string& reason) {
    if (format.SamplesPerSec > static_cast<std::uint32_t>(INT_MAX)) {
        return kWaveErrorBadFormat;
    }
    // One device at a time where the sound card allows no more: an abandoned one has closed first.
    int spare = FinishBackgroundCloses();
    std::unique_ptr<SdlDevice> opened;  // declared before the lock: its destructor takes it
    {
        std::lock_guard lock(SubsystemMutex);
        // Probing the sound devices, the audio libraries print what they try ("ALSA lib ..."):
        // kept off the terminal, the reason below says what failed.
        const LibraryChatterMuffle muffle;
        // Released before the next init, so that it starts afresh (with the driver asked for now).
        for (; spare > 0; --spare) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            reason = SDL_GetError();
            return kWaveErrorNoDriver;
        }
        // The stream owns the device, so a plain reference to it outlives the device.
        opened = std::make_unique<SdlDevice>(*source);
        if (!opened->Open(format)) {
            reason = SDL_GetError();
            return kWaveErrorBadDevice;  // `opened` goes after the lock and releases the subsystem
        }
    }
    device = std::move(opened);
    return kWaveOk;
}

void InstallSdlWaveOut() {
    static SdlWaveOut backend;
    SetWaveOutBackend(&backend);
}

}  // namespace platform
