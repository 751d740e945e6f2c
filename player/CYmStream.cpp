// The stream to the wave-out device: two buffers in rotation, each refilled by the notification that
// hands it back, a drain and self-stop at the end of a song that does not loop, and errors that name
// the failing step.
//
// Serialisation: Play renders both first blocks before it queues the first one, so no refill can run
// while Play still fills. The self-stop at a song's end runs on the engine's stopper thread (started
// by Play, ended by Stop), so the notification itself never blocks, raises or closes the device.
#include <stdexcept>

#include "chip/CYmGlobals.h"
#include "player/CYmPlayer.h"

using platform::WaveHeader;
using platform::WaveResult;

namespace {

std::string ErrorText(WaveResult code) {
    char text[platform::kWaveErrorTextSize] = {};
    platform::WaveOutGetErrorText(code, text, sizeof text);
    return text;
}

[[noreturn]] void FailWith(WaveResult code, const char* step) {
    CYmEngine::RaiseWaveError(ErrorText(code), step);
}

bool IsDone(const WaveHeader& header) {
    return (header.Flags.load() & platform::kWaveHeaderDone) != 0;
}

}  // namespace

void CYmEngine::RaiseWaveError(const std::string& text, const std::string& step) {
    throw std::runtime_error("[" + step + "]\r\n" + text);
}

void CYmEngine::StartStopper() {
    EndStopper();
    StopperRequest.store(0);
    SelfStopError.clear();
    Stopper = std::thread([this] {
        StopperRequest.wait(0);
        if (StopperRequest.load() != 1) {
            return;  // dismissed: the owner stops the stream itself
        }
        try {
            StopStream();
        } catch (const std::exception& error) {
            SelfStopError = error.what();
        }
    });
}

void CYmEngine::EndStopper() {
    if (!Stopper.joinable()) {
        return;
    }
    // Dismiss a stopper that was not asked to stop; one that was is waited for.
    std::uint32_t waiting = 0;
    StopperRequest.compare_exchange_strong(waiting, 2);
    StopperRequest.notify_all();
    Stopper.join();
}

void CYmEngine::RequestSelfStop() noexcept {
    std::uint32_t waiting = 0;
    if (StopperRequest.compare_exchange_strong(waiting, 1)) {
        StopperRequest.notify_all();
    }
}

void CYmEngine::WaitForReturnedMarks() const {
    while (Header1.User.load() != 1 || Header2.User.load() != 1) {
        std::this_thread::yield();
    }
}

void CYmEngine::ReleaseAfterFailedStart(bool unprepareFirst) {
    // The release's own failures are not reported: the error that made the start fail is.
    EndStopper();
    Header1.User.store(1);  // neither buffer reached the device
    Header2.User.store(1);
    if (unprepareFirst) {
        platform::WaveOutUnprepareHeader(WaveHandle, &Header1);  // "WaveOutUnprepareHeader1(Init)"
    }
    if (platform::WaveOutClose(WaveHandle) == platform::kWaveOk) {  // "WaveOutClose(Init1)" / "(Init2)"
        WaveHandle = platform::WaveOutHandle::None;
    }
}

void CYmEngine::ReleaseDeviceAfterFailedStop() noexcept {
    Playing.store(false);
    if (platform::WaveOutReset(WaveHandle) != platform::kWaveOk) {
        return;
    }
    WaitForReturnedMarks();
    platform::WaveOutUnprepareHeader(WaveHandle, &Header1);
    platform::WaveOutUnprepareHeader(WaveHandle, &Header2);
    if (platform::WaveOutClose(WaveHandle) == platform::kWaveOk) {
        WaveHandle = platform::WaveOutHandle::None;
    }
}

void CYmEngine::Play() {
    if (!Loaded) {
        return;
    }
    // A self-stop that has begun is finished first, so that the stream below starts afresh. Playing is
    // read before the request: a stop asked for after that read is then still seen, and waited for.
    const bool wasPlaying = Playing.load();
    if (Stopper.joinable() && StopperRequest.load() == 1) {
        Stopper.join();
    } else if (wasPlaying) {
        return;
    }
    // A device that a failed Stop left open would still own the buffers: release it first.
    if (WaveHandle != platform::WaveOutHandle::None) {
        ReleaseDeviceAfterFailedStop();
    }
    platform::WaveFormat format;
    format.FormatTag = platform::kWaveFormatPcm;
    format.Channels = static_cast<std::uint16_t>(Channels);
    format.SamplesPerSec = SampleRate;
    format.BlockAlign = static_cast<std::uint16_t>((SampleBits / 8) * Channels);
    format.AvgBytesPerSec = SampleRate * format.BlockAlign;
    format.BitsPerSample = SampleBits;
    WaveHandle = platform::WaveOutHandle::None;
    const WaveResult opened = platform::WaveOutOpen(&WaveHandle, format, WaveDoneProc, 0);
    if (opened != platform::kWaveOk) {
        WaveHandle = platform::WaveOutHandle::None;
        FailWith(opened, "WaveOutOpen");
    }

    // Neither buffer is at the device yet.
    Header1.User.store(1);
    Header2.User.store(1);
    Rewind();
    Playing.store(true);
    StartStopper();
    const std::uint32_t bytesPerValue = SampleBits / 8;

    FillBlock(*this);
    if (chip::BlockFill == 0) {
        const WaveResult closed = platform::WaveOutClose(WaveHandle);
        Playing.store(false);
        EndStopper();
        if (closed != platform::kWaveOk) {
            FailWith(closed, "WaveOutClose(Init)");
        }
        WaveHandle = platform::WaveOutHandle::None;
        return;
    }
    Header1.Data = Buffer1;
    Header1.BufferLength = chip::BlockFill * bytesPerValue;
    Header1.Flags.store(0);
    Header1.User.store(0);
    Header1.Loops = 0;

    // The second block is rendered before the first is queued: the first refill may start as soon
    // as Header1 is at the device, and fills must not overlap.
    bool queueSecond = false;
    if (Finished.load()) {
        Header2.Flags.store(platform::kWaveHeaderDone);  // the whole song fitted into the first block
        Header2.User.store(1);
    } else {
        chip::BlockBuffer = Buffer2;
        FillBlock(*this);
        Header2.Data = Buffer2;
        Header2.BufferLength = chip::BlockFill * bytesPerValue;
        Header2.Flags.store(0);
        Header2.User.store(0);
        Header2.Loops = 0;
        if (chip::BlockFill == 0) {
            Header2.Flags.store(platform::kWaveHeaderDone);
            Header2.User.store(1);
        } else {
            queueSecond = true;
        }
    }

    WaveResult result = platform::WaveOutPrepareHeader(WaveHandle, &Header1);
    if (result != platform::kWaveOk) {
        Playing.store(false);
        const std::string text = ErrorText(result);
        ReleaseAfterFailedStart(false);
        RaiseWaveError(text, "WaveOutPrepareHeaderN1");
    }
    result = platform::WaveOutWrite(WaveHandle, &Header1);
    if (result != platform::kWaveOk) {
        Playing.store(false);
        const std::string text = ErrorText(result);
        ReleaseAfterFailedStart(true);
        RaiseWaveError(text, "WaveOutWriteN1");
    }
    if (!queueSecond) {
        return;
    }
    result = platform::WaveOutPrepareHeader(WaveHandle, &Header2);
    if (result != platform::kWaveOk) {
        Header2.User.store(1);
        FailWith(result, "WaveOutPrepareHeaderN2");
    }
    result = platform::WaveOutWrite(WaveHandle, &Header2);
    if (result != platform::kWaveOk) {
        Header2.User.store(1);
        FailWith(result, "WaveOutWriteN2");
    }
}

void CYmEngine::Stop() {
    if (Stopper.joinable() && Stopper.get_id() != std::this_thread::get_id()) {
        EndStopper();
    }
    StopStream();
}

void CYmEngine::StopStream() {
    if (!Playing.load()) {
        return;
    }
    Playing.store(false);
    WaveResult result = platform::WaveOutReset(WaveHandle);
    if (result != platform::kWaveOk) {
        FailWith(result, "WaveOutReset");
    }
    WaitForReturnedMarks();
    result = platform::WaveOutUnprepareHeader(WaveHandle, &Header1);
    if (result != platform::kWaveOk) {
        FailWith(result, "WaveOutUnprepareHeader1(Stop)");
    }
    result = platform::WaveOutUnprepareHeader(WaveHandle, &Header2);
    if (result != platform::kWaveOk) {
        FailWith(result, "WaveOutUnprepareHeader2(Stop)");
    }
    result = platform::WaveOutClose(WaveHandle);
    if (result != platform::kWaveOk) {
        FailWith(result, "WaveOutClose(Stop)");
    }
    WaveHandle = platform::WaveOutHandle::None;
}

void CYmEngine::RefillHeader(WaveHeader& header) noexcept {
    chip::BlockBuffer = &header == &Header1 ? Buffer1 : Buffer2;
    BytesPlayed.fetch_add(static_cast<std::int32_t>(header.BufferLength));
    FillBlock(*this);
    if (chip::BlockFill == 0) {
        header.User.store(1);  // no sound left
        return;
    }
    header.BufferLength = chip::BlockFill * static_cast<std::uint32_t>(SampleBits / 8);
    if (platform::WaveOutWrite(WaveHandle, &header) != platform::kWaveOk) {
        header.User.store(1);  // drops out of the rotation; the other buffer goes on
    }
}

void CYmEngine::WaveDoneProc(platform::WaveOutHandle /*device*/, std::uint32_t message, std::uintptr_t /*instance*/,
                             std::uintptr_t param1, std::uintptr_t /*param2*/) noexcept {
    if (message != platform::kWaveOutDoneMessage) {
        return;
    }
    CYmEngine* engine = CurrentEngine.load();
    auto* header = reinterpret_cast<WaveHeader*>(param1);  // NOLINT(performance-no-int-to-ptr): the layer's done message
    if (engine == nullptr || (header != &engine->Header1 && header != &engine->Header2)) {
        return;
    }
    if (header->User.load() != 0) {
        return;
    }
    if (!engine->Playing.load()) {
        header->User.store(1);  // a Stop is under way
        return;
    }
    if (!engine->Finished.load()) {
        engine->RefillHeader(*header);
        return;
    }
    // Draining: the song has ended and this buffer is not refilled.
    const bool done1 = IsDone(engine->Header1);
    const bool done2 = IsDone(engine->Header2);
    if (done1 && done2) {
        engine->Header1.User.store(1);
        engine->Header2.User.store(1);
        engine->BytesPlayed.store(static_cast<std::int32_t>(engine->TotalBytes));
        engine->RequestSelfStop();
        return;
    }
    if (done1) {
        engine->Header1.User.store(1);
    }
    if (done2) {
        engine->Header2.User.store(1);
    }
    engine->BytesPlayed.fetch_add(static_cast<std::int32_t>(BlockBytes));
}
