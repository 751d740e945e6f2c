// The stream to the wave-out device: two buffers in rotation, each refilled by the notification that
// hands it back, a drain and self-stop at the end of a song that does not loop, and errors that name
// the failing step.
//
// Threads. The owner's thread runs Play and Stop; the layer's notification thread runs WaveDoneProc,
// one notification at a time. Serialisation of fills: Play renders both first blocks before it queues
// the first one, so no refill can run while Play still fills.
//
// Stop against a refill: Stop clears Playing, then resets; a refill checks Playing after its fill,
// writes, and checks Playing again. The layer serialises the reset and the write, so a write that
// lands after the reset is seen by the second check, which resets again: every buffer comes back and
// none is queued once a stop has begun.
//
// Waiting: the returned marks and the self-stop's state change under MarkMutex with MarkChanged
// notified; Stop and Play sleep on it, each wait bounded by StopWait, and a device that keeps its
// buffers turns into the error "[WaveOutReset(Wait)]" instead of a wait without end. A Stop that
// waits for the song's own stop counts StopWait from that stop's latest finished device call, so a
// slow machine's close is waited for and only a device that stops answering is given up on.
//
// The self-stop at a song's end runs in the notification that finds both buffers back: the layer
// allows reset and close there. The notification claims it through SelfStopState, or the owner's Stop
// dismisses it first; a Stop or Play that finds it claimed waits until it is done.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "chip/Chip.h"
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

// The text of an error raised because a wait on the device ran out of time.
std::string WaitText(const char* what) {
    return what + (" within " + std::to_string(CYmEngine::StopWait.count() / 1000) + " seconds.");
}

bool IsDone(const WaveHeader& header) {
    return (header.Flags.load() & platform::kWaveHeaderDone) != 0;
}

}  // namespace

void CYmEngine::RaiseWaveError(const std::string& text, const std::string& step) {
    throw std::runtime_error("[" + step + "]\r\n" + text);
}

void CYmEngine::MarkReturned(WaveHeader& header) noexcept {
    std::lock_guard lock(MarkMutex);
    header.User.store(HeaderReturned);
    MarkChanged.notify_all();
}

bool CYmEngine::WaitForReturnedMarks(std::chrono::milliseconds bound) {
    std::unique_lock lock(MarkMutex);
    return MarkChanged.wait_for(
        lock, bound, [this] { return Header1.User.load() == HeaderReturned && Header2.User.load() == HeaderReturned; });
}

void CYmEngine::SettleSelfStop() {
    SelfStopPhase state = SelfStopPhase::Waiting;
    if (SelfStopState.compare_exchange_strong(state, SelfStopPhase::Dismissed)) {
        return;  // dismissed: the notification will not stop the stream now
    }
    if (state == SelfStopPhase::Done) {
        // The notification marks the stop done under MarkMutex and still notifies and unlocks after
        // that: once the lock is had here, it has let go of the engine, which may then be destroyed.
        const std::lock_guard lock(MarkMutex);
        return;
    }
    if (state != SelfStopPhase::Claimed) {
        return;  // nothing under way
    }
    std::unique_lock lock(MarkMutex);
    while (SelfStopState.load() != SelfStopPhase::Done) {
        const std::uint32_t seen = StopSteps;
        if (!MarkChanged.wait_for(lock, StopWait,
                                  [&] { return SelfStopState.load() == SelfStopPhase::Done || StopSteps != seen; })) {
            RaiseWaveError(WaitText("The song's own stop did not close the audio output device"), "WaveOutClose(Stop)");
        }
    }
}

void CYmEngine::NoteStopStep() noexcept {
    std::lock_guard lock(MarkMutex);
    ++StopSteps;
    MarkChanged.notify_all();
}

void CYmEngine::SelfStop() noexcept {
    SelfStopPhase waiting = SelfStopPhase::Waiting;
    if (!SelfStopState.compare_exchange_strong(waiting, SelfStopPhase::Claimed)) {
        return;  // the owner's Stop has taken over
    }
    std::string error;
    try {
        StopStream();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    // The owner may destroy the engine as soon as it sees SelfStopPhase::Done: nothing after this block.
    std::lock_guard lock(MarkMutex);
    SelfStopError = std::move(error);
    SelfStopState.store(SelfStopPhase::Done);
    MarkChanged.notify_all();
}

void CYmEngine::FailStart(WaveResult code, const char* step, StartUndo undo) {
    // The text is taken first: the release's own failures are not reported, the start's error is.
    const std::string text = ErrorText(code);
    switch (undo) {
        case StartUndo::ForgetHandle:  // the open failed: there is no device
            WaveHandle = platform::WaveOutHandle::None;
            break;
        case StartUndo::CloseDevice:
        case StartUndo::UnprepareFirstAndClose:
            Playing.store(false);
            Header1.User.store(HeaderReturned);  // neither buffer reached the device
            Header2.User.store(HeaderReturned);
            if (undo == StartUndo::UnprepareFirstAndClose) {
                platform::WaveOutUnprepareHeader(WaveHandle, &Header1);  // "WaveOutUnprepareHeader1(Init)"
            }
            if (platform::WaveOutClose(WaveHandle) == platform::kWaveOk) {  // "WaveOutClose(Init1)" / "(Init2)"
                WaveHandle = platform::WaveOutHandle::None;
            }
            break;
        case StartUndo::DropSecond:  // Playing stays: Header1 circulates alone until Stop
            Header2.User.store(HeaderReturned);
            break;
    }
    RaiseWaveError(text, step);
}

void CYmEngine::ReleaseDeviceAfterFailedStop() noexcept {
    Playing.store(false);
    if (platform::WaveOutReset(WaveHandle) != platform::kWaveOk) {
        return;
    }
    // A device that kept its buffers through the last Stop's whole wait is not waited for again: the
    // close below fails while it still holds them, and the buffers then stay with it.
    if (!BuffersWithheld) {
        WaitForReturnedMarks(StopWait);
    }
    platform::WaveOutUnprepareHeader(WaveHandle, &Header1);
    platform::WaveOutUnprepareHeader(WaveHandle, &Header2);
    if (platform::WaveOutClose(WaveHandle) == platform::kWaveOk) {
        WaveHandle = platform::WaveOutHandle::None;
    }
}

void CYmEngine::OpenStream() {
    const StreamFormat streamed = StreamedFormat();
    platform::WaveFormat format;
    format.FormatTag = platform::kWaveFormatPcm;
    format.Channels = static_cast<std::uint16_t>(streamed.Channels);
    format.SamplesPerSec = streamed.Rate;
    format.BlockAlign = static_cast<std::uint16_t>((streamed.Bits / 8) * streamed.Channels);
    format.AvgBytesPerSec = streamed.Rate * format.BlockAlign;
    format.BitsPerSample = streamed.Bits;
    WaveHandle = platform::WaveOutHandle::None;
    // The instance value names the engine, so that its buffers still come back to it after another
    // engine has become CurrentEngine.
    const WaveResult opened =
        platform::WaveOutOpen(&WaveHandle, format, WaveDoneProc, reinterpret_cast<std::uintptr_t>(this));
    if (opened != platform::kWaveOk) {
        FailStart(opened, "WaveOutOpen", StartUndo::ForgetHandle);
    }
}

bool CYmEngine::StreamFrom(BlockSource& source, std::uint32_t rate, std::int32_t channels, std::uint8_t bits) {
    if (Playing.load() || rate == 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) {
        return false;
    }
    Source = &source;
    SourceFormat = {rate, channels, bits};
    FillBlock = &FillBlockFromSource;
    return true;
}

CYmEngine::StreamFormat CYmEngine::StreamedFormat() const {
    return Source != nullptr ? SourceFormat : StreamFormat{SampleRate, Channels, SampleBits};
}

void CYmEngine::FillBlockFromSource(CYmEngine& engine) {
    const StreamFormat format = engine.SourceFormat;
    const std::uint32_t bytesPerValue = format.Bits / 8U;
    const std::size_t frameBytes = bytesPerValue * static_cast<std::uint32_t>(format.Channels);
    const std::size_t room = BlockBytes / frameBytes * frameBytes;
    engine.Chip.BlockFill = 0;
    if (engine.Finished.load()) {
        return;
    }
    const std::size_t got =
        std::min(engine.Source->FillBlock(static_cast<std::uint8_t*>(engine.Chip.BlockBuffer), room), room) /
        frameBytes * frameBytes;
    engine.Chip.BlockFill = static_cast<std::uint32_t>(got / bytesPerValue);
    const std::uint64_t total = std::uint64_t{engine.TotalBytes} + got;
    engine.TotalBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, INT32_MAX));
    if (got < room) {
        engine.Finished.store(true);
    }
}

void CYmEngine::Play() {
    if (!Loaded && Source == nullptr) {
        return;
    }
    // A self-stop that has begun is finished first, so that the stream below starts afresh. Playing is
    // read before the self-stop's state: a stop claimed after that read is then still seen.
    const bool wasPlaying = Playing.load();
    const SelfStopPhase selfStop = SelfStopState.load();
    if (selfStop == SelfStopPhase::Claimed || selfStop == SelfStopPhase::Done) {
        SettleSelfStop();
    } else if (wasPlaying && selfStop == SelfStopPhase::Waiting) {
        return;
    }
    // A device that a failed Stop left open would still own the buffers: release it first.
    if (WaveHandle != platform::WaveOutHandle::None) {
        ReleaseDeviceAfterFailedStop();
        if (WaveHandle != platform::WaveOutHandle::None && BuffersWithheld) {
            RaiseWaveError(WaitText("The audio output device did not hand back its buffers"), "WaveOutReset(Wait)");
        }
    }
    BuffersWithheld = false;
    OpenStream();

    // Neither buffer is at the device yet.
    Header1.User.store(HeaderReturned);
    Header2.User.store(HeaderReturned);
    Rewind();
    if (Source != nullptr) {
        TotalBytes = 0;  // counted as the source gives its blocks
    }
    SelfStopError.clear();
    SelfStopState.store(SelfStopPhase::Waiting);
    Playing.store(true);
    const std::uint32_t bytesPerValue = StreamedFormat().Bits / 8U;

    FillBlock(*this);
    if (Chip.BlockFill == 0) {
        const WaveResult closed = platform::WaveOutClose(WaveHandle);
        Playing.store(false);
        if (closed != platform::kWaveOk) {
            FailWith(closed, "WaveOutClose(Init)");
        }
        WaveHandle = platform::WaveOutHandle::None;
        return;
    }
    Header1.Data = Buffer1;
    Header1.BufferLength = Chip.BlockFill * bytesPerValue;
    Header1.Flags.store(0);
    Header1.User.store(HeaderQueued);
    Header1.Loops = 0;

    // The second block is rendered before the first is queued: the first refill may start as soon
    // as Header1 is at the device, and fills must not overlap.
    bool queueSecond = false;
    if (Finished.load()) {
        Header2.Flags.store(platform::kWaveHeaderDone);  // the whole song fitted into the first block
        Header2.User.store(HeaderReturned);
    } else {
        Chip.BlockBuffer = Buffer2;
        FillBlock(*this);
        Header2.Data = Buffer2;
        Header2.BufferLength = Chip.BlockFill * bytesPerValue;
        Header2.Flags.store(0);
        Header2.User.store(HeaderQueued);
        Header2.Loops = 0;
        if (Chip.BlockFill == 0) {
            Header2.Flags.store(platform::kWaveHeaderDone);
            Header2.User.store(HeaderReturned);
        } else {
            queueSecond = true;
        }
    }

    // Each device call with its step and what its failure undoes; FailStart is the one cleanup path.
    struct Step {
        bool Prepare;  // else write
        WaveHeader* Header;
        const char* Name;
        StartUndo Undo;
    };
    const Step steps[] = {
        {true, &Header1, "WaveOutPrepareHeaderN1", StartUndo::CloseDevice},
        {false, &Header1, "WaveOutWriteN1", StartUndo::UnprepareFirstAndClose},
        {true, &Header2, "WaveOutPrepareHeaderN2", StartUndo::DropSecond},
        {false, &Header2, "WaveOutWriteN2", StartUndo::DropSecond},
    };
    for (const Step& step : steps) {
        if (step.Header == &Header2 && !queueSecond) {
            break;
        }
        const WaveResult result = step.Prepare ? platform::WaveOutPrepareHeader(WaveHandle, step.Header)
                                               : platform::WaveOutWrite(WaveHandle, step.Header);
        if (result != platform::kWaveOk) {
            FailStart(result, step.Name, step.Undo);
        }
    }
}

void CYmEngine::Stop() {
    SettleSelfStop();
    StopStream();
}

void CYmEngine::StopStream() {
    if (!Playing.exchange(false)) {
        return;
    }
    WaveResult result = platform::WaveOutReset(WaveHandle);
    NoteStopStep();
    if (result != platform::kWaveOk) {
        FailWith(result, "WaveOutReset");
    }
    if (!WaitForReturnedMarks(StopWait)) {
        // The buffers stay with the device (and so in the engine, see Destroy); the owner gets the
        // error instead of a wait without end.
        BuffersWithheld = true;
        RaiseWaveError(WaitText("The audio output device did not hand back its buffers"), "WaveOutReset(Wait)");
    }
    NoteStopStep();
    result = platform::WaveOutUnprepareHeader(WaveHandle, &Header1);
    NoteStopStep();
    if (result != platform::kWaveOk) {
        FailWith(result, "WaveOutUnprepareHeader1(Stop)");
    }
    result = platform::WaveOutUnprepareHeader(WaveHandle, &Header2);
    NoteStopStep();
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
    Chip.BlockBuffer = &header == &Header1 ? Buffer1 : Buffer2;
    BytesPlayed.fetch_add(static_cast<std::int32_t>(header.BufferLength));
    FillBlock(*this);
    if (Chip.BlockFill == 0) {
        MarkReturned(header);  // no sound left
        return;
    }
    header.BufferLength = Chip.BlockFill * (StreamedFormat().Bits / 8U);
    // A Stop that began during the fill has reset the device already: the buffer must not go out.
    if (!Playing.load()) {
        MarkReturned(header);
        return;
    }
    if (platform::WaveOutWrite(WaveHandle, &header) != platform::kWaveOk) {
        MarkReturned(header);  // drops out of the rotation; the other buffer goes on
        return;
    }
    // A Stop that began between the check and the write may have reset the device before the write,
    // and would then wait for a buffer the device holds. Stop clears Playing before its reset, and
    // the layer orders the reset and the write, so seeing Playing still true here means the reset
    // comes later and hands this buffer back; otherwise it is handed back now.
    if (!Playing.load()) {
        platform::WaveOutReset(WaveHandle);
    }
}

void CYmEngine::WaveDoneProc(platform::WaveOutHandle /*device*/, std::uint32_t message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t /*param2*/) noexcept {
    if (message != platform::kWaveOutDoneMessage) {
        return;
    }
    auto* engine = reinterpret_cast<CYmEngine*>(instance);  // NOLINT(performance-no-int-to-ptr): from Play
    auto* header =
        reinterpret_cast<WaveHeader*>(param1);  // NOLINT(performance-no-int-to-ptr): the layer's done message
    if (engine == nullptr || (header != &engine->Header1 && header != &engine->Header2)) {
        return;
    }
    if (header->User.load() != HeaderQueued) {
        return;
    }
    // Only CurrentEngine streams; an engine that another one has replaced only takes its buffers
    // back, so that its Stop still finds them returned.
    if (engine != CurrentEngine.load() || !engine->Playing.load()) {
        engine->MarkReturned(*header);  // a Stop is under way, or the engine no longer streams
        return;
    }
    if (!engine->Finished.load()) {
        engine->RefillHeader(*header);
        return;
    }
    // Draining: the song has ended and this buffer is not refilled. The stream stops itself in the
    // notification of the last buffer to come back: a buffer handed back together with the other one
    // still has its own notification owed, which would read the engine after the stop, when its
    // owner may already have destroyed it or started the next stream.
    engine->MarkReturned(*header);
    if (IsDone(engine->Header1) && IsDone(engine->Header2) && engine->Header1.User.load() == HeaderReturned &&
        engine->Header2.User.load() == HeaderReturned) {
        engine->BytesPlayed.store(static_cast<std::int32_t>(engine->TotalBytes));
        engine->SelfStop();
        return;
    }
    engine->BytesPlayed.fetch_add(static_cast<std::int32_t>(BlockBytes));
}
