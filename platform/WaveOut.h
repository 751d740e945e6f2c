// Wave output: queue PCM buffers on the default audio device and get each one back when it has played.
//
// The calls mirror the classic wave-out model the player's streaming is written for:
//   - WaveOutOpen opens the default device for PCM in a WaveFormat, with a notification procedure;
//   - a WaveHeader describes one buffer; it is prepared once, then written (queued) any number of
//     times, and unprepared when the stream ends (unpreparing a never-prepared header succeeds);
//   - queued buffers play once each, in the order written;
//   - every buffer that comes back (played to its end, or handed back by WaveOutReset) gets exactly one
//     done notification, with kWaveHeaderDone already set in its Flags;
//   - notifications run one at a time on the layer's own notification thread, never inside the audio
//     system's callback and never inside a wave-out call. The procedure may call WaveOutWrite (to
//     queue the next buffer), WaveOutReset, WaveOutUnprepareHeader and WaveOutClose from inside a
//     notification; no layer lock is held while it runs;
//   - every call returns a WaveResult, kWaveOk on success; WaveOutGetErrorText gives every code a text.
//
// The device behind these calls is a WaveOutBackend chosen at program start with SetWaveOutBackend
// (the SDL2 audio device, platform/sdl/SdlWaveOut.h, or the test device, platform/TestWaveOut.h).
// With no backend installed, WaveOutOpen fails with kWaveErrorNoDriver ("no audio output").
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// ---- Records ---------------------------------------------------------------------------------------

inline constexpr std::uint16_t kWaveFormatPcm = 1;

// The sample format of a stream: PCM, 8-bit unsigned or 16-bit signed little-endian, mono or
// interleaved stereo (left first).
struct WaveFormat {
    std::uint16_t FormatTag = kWaveFormatPcm;
    std::uint16_t Channels = 2;
    std::uint32_t SamplesPerSec = 44100;
    std::uint32_t AvgBytesPerSec = 176400;  // SamplesPerSec × BlockAlign
    std::uint16_t BlockAlign = 4;           // (BitsPerSample / 8) × Channels
    std::uint16_t BitsPerSample = 16;
};

// Header flag bits. The owner clears Flags before preparing; the layer maintains the bits below.
inline constexpr std::uint32_t kWaveHeaderDone = 0x01;      // the buffer has come back
inline constexpr std::uint32_t kWaveHeaderPrepared = 0x02;  // between prepare and unprepare
inline constexpr std::uint32_t kWaveHeaderInQueue = 0x10;   // written and not yet come back

// One buffer of a stream. Data and BufferLength are read when the buffer is written; the layer copies
// them then, so a later change affects only the next write. The bytes themselves are read while the
// buffer plays and must stay untouched until its done notification.
//
// Flags and User are atomic because the owner's thread and the notification thread both use them
// (User is entirely the owner's: the layer never reads or writes it).
struct WaveHeader {
    std::uint8_t* Data = nullptr;
    std::uint32_t BufferLength = 0;  // bytes to play
    std::atomic<std::uint32_t> Flags{0};
    std::uint32_t Loops = 0;  // kept for the owner's bookkeeping; every buffer plays once
    std::atomic<std::uintptr_t> User{0};
};

// ---- Result codes ----------------------------------------------------------------------------------

using WaveResult = std::uint32_t;

inline constexpr WaveResult kWaveOk = 0;
inline constexpr WaveResult kWaveErrorFailed = 1;          // unspecified failure of the audio output
inline constexpr WaveResult kWaveErrorBadDevice = 2;       // the audio device could not be opened
inline constexpr WaveResult kWaveErrorAllocated = 4;       // the audio device is in use
inline constexpr WaveResult kWaveErrorInvalidHandle = 5;   // not an open wave-out handle
inline constexpr WaveResult kWaveErrorNoDriver = 6;        // no audio output at all (no backend/driver)
inline constexpr WaveResult kWaveErrorNoMemory = 7;        // out of memory
inline constexpr WaveResult kWaveErrorBadErrorNumber = 9;  // WaveOutGetErrorText: unknown code
inline constexpr WaveResult kWaveErrorInvalidParam = 11;   // null pointer, wrong header size, ...
inline constexpr WaveResult kWaveErrorBadFormat = 32;      // sample format not supported
inline constexpr WaveResult kWaveErrorStillPlaying = 33;   // buffers still queued (close, unprepare)
inline constexpr WaveResult kWaveErrorUnprepared = 34;     // header not prepared (write)
inline constexpr WaveResult kWaveErrorQueueFull = 35;      // too many buffers queued at once

// The longest text WaveOutGetErrorText writes, including its terminating zero.
inline constexpr std::size_t kWaveErrorTextSize = 256;

// ---- Notifications ---------------------------------------------------------------------------------

// Opaque handle of an open stream; WaveOutHandle::None is never a valid one. Calls on a handle that is
// not open (or no longer open) fail with kWaveErrorInvalidHandle.
enum class WaveOutHandle : std::uintptr_t { None = 0 };

// Messages of the notification procedure.
inline constexpr std::uint32_t kWaveOutOpenMessage = 955;   // first notification of a stream
inline constexpr std::uint32_t kWaveOutCloseMessage = 956;  // last notification of a stream
inline constexpr std::uint32_t kWaveOutDoneMessage = 957;   // param1 is the WaveHeader* that came back

// device, message, the instance value given to WaveOutOpen, param1, param2 (always 0).
using WaveOutProc = void (*)(WaveOutHandle device, std::uint32_t message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t param2);

// ---- Calls -----------------------------------------------------------------------------------------

// Opens the default audio device for the format. The device starts taking bytes from the queue when the
// first buffer is written; until then the audio system may play silence of its own (SDL's audio thread
// does while the device is paused: one 1024-frame period, or none, when the first write follows the
// open at once). On success *handle is the new stream; on failure it is WaveOutHandle::None. Fails
// with kWaveErrorBadFormat for anything but 8/16-bit PCM with one or two channels and consistent
// BlockAlign/AvgBytesPerSec.
WaveResult WaveOutOpen(WaveOutHandle* handle, const WaveFormat& format, WaveOutProc proc, std::uintptr_t instance);

// Marks the header prepared (idempotent). Fails with kWaveErrorStillPlaying while it is queued.
WaveResult WaveOutPrepareHeader(WaveOutHandle device, WaveHeader* header, std::size_t headerSize = sizeof(WaveHeader));

// Clears the prepared mark. Succeeds for a header that was never prepared; fails with
// kWaveErrorStillPlaying while it is queued.
WaveResult WaveOutUnprepareHeader(WaveOutHandle device, WaveHeader* header,
                                  std::size_t headerSize = sizeof(WaveHeader));

// Queues a prepared header's buffer behind the ones already queued: clears kWaveHeaderDone, sets
// kWaveHeaderInQueue. Fails with kWaveErrorUnprepared or kWaveErrorStillPlaying (already queued).
WaveResult WaveOutWrite(WaveOutHandle device, WaveHeader* header, std::size_t headerSize = sizeof(WaveHeader));

// Stops playing and hands back every queued buffer at once (kWaveHeaderDone set, kWaveHeaderInQueue
// cleared before the call returns); their done notifications follow on the notification thread, in
// queue order. The stream stays open and plays again from the next write. (A device that has stopped
// answering may keep its buffers: then the call succeeds and they stay queued, see WaveOutBackend.)
WaveResult WaveOutReset(WaveOutHandle device);

// Closes the stream. Fails with kWaveErrorStillPlaying while buffers are queued (reset first).
// A buffer comes back as soon as the device has taken its last byte, but the audio system still holds
// some of that sound (a sound server about 12 ms): when the last buffer was played to its end rather
// than handed back by a reset, the close first lets the device play out what it holds (bounded, for
// a device that has stopped taking sound), so the stream's last sample is heard. After a reset (a user's
// stop) nothing is played out: the device goes silent at once and the close does not wait for it.
// Notifications still owed for buffers already handed back are delivered, then the close message.
// From any thread but the notification thread, they have all run when this returns; from inside a
// notification they run after the procedure returns.
WaveResult WaveOutClose(WaveOutHandle device);

// The message text of a result code, in words a user understands, with the audio system's own reason
// appended where the failure gave one. Always writes a terminated text (cut to `size`); returns
// kWaveErrorBadErrorNumber for an unknown code (the text then says so) and kWaveErrorInvalidParam for
// a null or empty text buffer.
WaveResult WaveOutGetErrorText(WaveResult code, char* text, std::size_t size);
std::string WaveOutErrorText(WaveResult code);

// ---- Backends --------------------------------------------------------------------------------------

// The calls a backend's device may see (also what the test device records and can make fail).
enum class WaveOutCall { Open, PrepareHeader, Write, Reset, UnprepareHeader, Close };

// What a backend's device plays from: the stream's queue, as one run of bytes.
class WaveOutSource {
public:
    // Copies up to `size` bytes of the queued buffers into `out`, in order, and hands back every buffer
    // played to its end (its notification follows on the notification thread). Returns the number of
    // bytes copied; the device plays silence for the rest. Never blocks for long and never allocates:
    // safe inside an audio callback.
    virtual std::size_t Pull(std::uint8_t* out, std::size_t size) = 0;

    // Blocks until every buffer handed back so far has had its notification delivered and returned.
    // Not to be called from the notification thread.
    virtual void WaitForNotifications() = 0;

    struct QueueState {
        std::size_t Buffers = 0;           // written and not yet played or handed back
        std::size_t Bytes = 0;             // unplayed bytes of those buffers
        std::size_t CurrentRemaining = 0;  // unplayed bytes of the first of them
        std::uint64_t Returned = 0;        // buffers handed back since the stream opened
    };
    virtual QueueState State() = 0;

protected:
    ~WaveOutSource() = default;
};

// One open device of a backend; destroyed when the stream closes (after which it must not Pull).
class WaveOutDevice {
public:
    virtual ~WaveOutDevice() = default;
    // Called once, after the first buffer has been queued: start pulling.
    virtual void Start() = 0;
    // Called before the device is destroyed when the last bytes it pulled were sound that the stream
    // still wants heard (no reset since): returns once the device has played out what it holds, or
    // after a bound of its own. Pull may still be called meanwhile and finds the queue empty.
    virtual void Drain() {}
    // Called instead of Drain before the device is destroyed when nothing it holds needs to be heard (a
    // reset took back what was queued, or it never played): stops it pulling at once, so that the
    // destruction may leave the rest of the audio system's shut-down to run in the background.
    virtual void Abandon() {}
};

class WaveOutBackend {
public:
    virtual ~WaveOutBackend() = default;

    // Opens the default device in `format` (already checked). On failure returns the code and may set
    // `reason` to the audio system's own words, which the code's text then carries.
    virtual WaveResult OpenDevice(const WaveFormat& format, std::shared_ptr<WaveOutSource> source,
                                  std::unique_ptr<WaveOutDevice>& device, std::string& reason) = 0;

    // Asked before each call on a stream of this backend is carried out; a code other than kWaveOk makes
    // the call fail with it (Open included, before OpenDevice).
    virtual WaveResult InjectFailure(WaveOutCall /*call*/) { return kWaveOk; }

    // Told after each call with its result (header is null for Open, Reset and Close).
    virtual void Observe(WaveOutCall /*call*/, const WaveHeader* /*header*/, WaveResult /*result*/) {}

    // Asked by each reset whether the device gives its queued buffers back. A device that has stopped
    // answering (an unplugged headset, a hung sound server) keeps them: false leaves them queued, with
    // no notification, and the reset still succeeds (the test device can be set to act so).
    virtual bool HandsBackOnReset() { return true; }
};

// Installs the backend later opens use (null: none). Streams already open keep theirs; the backend
// must outlive every stream opened on it. Returns the backend that was installed before.
WaveOutBackend* SetWaveOutBackend(WaveOutBackend* backend);

// Installs a backend for a scope and puts the previous one back at its end.
class ScopedWaveOutBackend {
public:
    explicit ScopedWaveOutBackend(WaveOutBackend* backend) : Previous(SetWaveOutBackend(backend)) {}
    ~ScopedWaveOutBackend() { SetWaveOutBackend(Previous); }
    ScopedWaveOutBackend(const ScopedWaveOutBackend&) = delete;
    ScopedWaveOutBackend& operator=(const ScopedWaveOutBackend&) = delete;

private:
    WaveOutBackend* Previous;
};

}  // namespace platform
