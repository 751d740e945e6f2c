// The wave-out layer's own part, shared by every backend: handles, header bookkeeping, the queue of
// written buffers and the notification thread.
//
// Threads and locks. Each open stream has one notification thread, which calls the owner's procedure
// with no lock held, so the procedure may call back into the layer (write the next buffer, reset,
// close). A stream has two locks, always taken in this order:
//   Control  serialises starting and closing the backend's device (taken by Write and Close);
//   Mutex    guards the queue; also taken by the backend's audio callback in Pull, briefly.
// The backend's own locks (SDL's device lock) sit between the two: Control may be held while calling
// into the backend, Mutex never is. So the audio callback (which holds SDL's lock and takes Mutex) can
// never wait on a thread that waits on SDL's lock.
//
// Closing: BeginClose marks the stream Closing under Mutex, then, holding only Control, lets the device
// drain (when the last bytes it pulled were sound that no reset took back: SoundHeld) or else abandons
// it (what it holds need not be heard), and destroys it.
// The drain waits for the device's own callbacks, which go on pulling (and find the queue empty) since
// Mutex is free; a close from inside a notification drains on the notification thread, which owes no
// further notification until the procedure returns.
//
// The queue is one ring of entries in write order. Buffers play in that order and a reset hands back
// every queued one, so the handed-back entries always form a prefix: [Head, Boundary) are back and owe
// their notification, [Boundary, Tail) are queued, Offset bytes of the one at Boundary have played.
// The ring is allocated at open; nothing on the play or notification path allocates.
#include "platform/WaveOut.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kQueueCapacity = 64;

class Stream final : public WaveOutSource, public std::enable_shared_from_this<Stream> {
public:
    Stream(WaveOutBackend& backend, WaveOutProc proc, std::uintptr_t instance)
        : Owner(backend), Proc(proc), Instance(instance), Ring(kQueueCapacity) {}
    ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    WaveOutBackend& Backend() const { return Owner; }

    WaveResult OpenDevice(const WaveFormat& format, std::string& reason) {
        std::lock_guard control(Control);
        return Owner.OpenDevice(format, shared_from_this(), Device, reason);
    }

    void StartThread(WaveOutHandle handle) {
        Handle = handle;
        Thread = std::thread([self = shared_from_this()] { self->Run(); });
    }

    WaveResult Prepare(WaveHeader& header, bool prepare) {
        std::lock_guard lock(Mutex);
        if (Closing) {
            return kWaveErrorInvalidHandle;
        }
        if (header.Flags.load() & kWaveHeaderInQueue) {
            return kWaveErrorStillPlaying;
        }
        if (prepare) {
            header.Flags.fetch_or(kWaveHeaderPrepared);
        } else {
            header.Flags.fetch_and(~kWaveHeaderPrepared);
        }
        return kWaveOk;
    }

    WaveResult Write(WaveHeader& header) {
        if (header.BufferLength > 0 && header.Data == nullptr) {
            return kWaveErrorInvalidParam;
        }
        std::lock_guard control(Control);
        {
            std::lock_guard lock(Mutex);
            if (Closing) {
                return kWaveErrorInvalidHandle;
            }
            const std::uint32_t flags = header.Flags.load();
            if (!(flags & kWaveHeaderPrepared)) {
                return kWaveErrorUnprepared;
            }
            if (flags & kWaveHeaderInQueue) {
                return kWaveErrorStillPlaying;
            }
            if (Tail - Head >= Ring.size()) {
                return kWaveErrorQueueFull;
            }
            Ring[Tail % Ring.size()] = Entry{&header, header.Data, header.BufferLength};
            ++Tail;
            QueuedBytes += header.BufferLength;
            UpdateFlags(header, kWaveHeaderInQueue, kWaveHeaderDone);
        }
        if (!Started && Device) {
            Started = true;
            Device->Start();
        }
        return kWaveOk;
    }

    WaveResult Reset() {
        // Asked before Mutex is taken: the backend's hook is the backend's code.
        const bool handBack = Owner.HandsBackOnReset();
        std::lock_guard lock(Mutex);
        if (Closing) {
            return kWaveErrorInvalidHandle;
        }
        if (!handBack) {
            return kWaveOk;
        }
        for (std::uint64_t i = Boundary; i != Tail; ++i) {
            HandBack(*Ring[i % Ring.size()].Header);
        }
        if (Boundary != Tail) {
            Wake.notify_one();
            SoundHeld = false;  // what the device still holds of them need not be heard
        }
        Boundary = Tail;
        Offset = 0;
        QueuedBytes = 0;
        return kWaveOk;
    }

    // First half of closing: refuses while buffers are queued, else stops the device. The caller then
    // drops the handle and calls FinishClose.
    WaveResult BeginClose() {
        std::lock_guard control(Control);
        bool drain = false;
        {
            std::lock_guard lock(Mutex);
            if (Closing) {
                return kWaveErrorInvalidHandle;
            }
            if (Boundary != Tail) {
                return kWaveErrorStillPlaying;
            }
            Closing = true;
            drain = SoundHeld;
            Wake.notify_one();
        }
        // Outside Mutex: a backend's drain and close wait for its audio callback, which takes Mutex.
        if (Device && drain) {
            Device->Drain();
        } else if (Device) {
            Device->Abandon();
        }
        Device.reset();
        return kWaveOk;
    }

    void FinishClose() {
        if (std::this_thread::get_id() == Thread.get_id()) {
            // Closed from inside a notification: the thread ends by itself once the procedure returns
            // and holds the stream until then.
            Thread.detach();
        } else if (Thread.joinable()) {
            Thread.join();
        }
    }

    // WaveOutSource
    std::size_t Pull(std::uint8_t* out, std::size_t size) override {
        std::lock_guard lock(Mutex);
        std::size_t copied = 0;
        bool handedBack = false;
        while (Boundary != Tail) {
            const Entry& entry = Ring[Boundary % Ring.size()];
            const std::size_t take = std::min<std::size_t>(size - copied, entry.Length - Offset);
            if (take > 0) {
                std::memcpy(out + copied, entry.Data + Offset, take);
                copied += take;
                Offset += take;
                QueuedBytes -= take;
                SoundHeld = true;
            }
            if (Offset < entry.Length) {
                break;  // out is full
            }
            HandBack(*entry.Header);
            handedBack = true;
            ++Boundary;
            Offset = 0;
        }
        if (handedBack) {
            Wake.notify_one();
        }
        return copied;
    }

    void WaitForNotifications() override {
        if (std::this_thread::get_id() == Thread.get_id()) {
            return;  // would wait for itself
        }
        std::unique_lock lock(Mutex);
        Idle.wait(lock, [this] { return Ended || (Head == Boundary && !Delivering); });
    }

    QueueState State() override {
        std::lock_guard lock(Mutex);
        QueueState state;
        state.Buffers = static_cast<std::size_t>(Tail - Boundary);
        state.Bytes = QueuedBytes;
        if (Boundary != Tail) {
            state.CurrentRemaining = Ring[Boundary % Ring.size()].Length - Offset;
        }
        state.Returned = Boundary;
        return state;
    }

private:
    struct Entry {
        WaveHeader* Header = nullptr;
        const std::uint8_t* Data = nullptr;
        std::size_t Length = 0;
    };

    static void UpdateFlags(WaveHeader& header, std::uint32_t set, std::uint32_t clear) {
        std::uint32_t flags = header.Flags.load();
        while (!header.Flags.compare_exchange_weak(flags, (flags | set) & ~clear)) {}
    }

    static void HandBack(WaveHeader& header) { UpdateFlags(header, kWaveHeaderDone, kWaveHeaderInQueue); }

    void Call(std::uint32_t message, std::uintptr_t param1) {
        if (Proc != nullptr) {
            Proc(Handle, message, Instance, param1, 0);
        }
    }

    void Run() {
        Call(kWaveOutOpenMessage, 0);
        std::unique_lock lock(Mutex);
        for (;;) {
            Wake.wait(lock, [this] { return Head != Boundary || Closing; });
            if (Head == Boundary) {
                break;  // closing, and nothing more is owed
            }
            WaveHeader* header = Ring[Head % Ring.size()].Header;
            ++Head;
            Delivering = true;
            lock.unlock();
            Call(kWaveOutDoneMessage, reinterpret_cast<std::uintptr_t>(header));
            lock.lock();
            Delivering = false;
            Idle.notify_all();
        }
        lock.unlock();
        Call(kWaveOutCloseMessage, 0);
        lock.lock();
        Ended = true;
        Idle.notify_all();
    }

    WaveOutBackend& Owner;
    WaveOutProc Proc;
    std::uintptr_t Instance;
    WaveOutHandle Handle = WaveOutHandle::None;
    std::thread Thread;

    std::mutex Control;
    std::unique_ptr<WaveOutDevice> Device;
    bool Started = false;

    std::mutex Mutex;
    std::condition_variable Wake;  // the notification thread: something owed, or closing
    std::condition_variable Idle;  // WaitForNotifications
    std::vector<Entry> Ring;
    std::uint64_t Head = 0;
    std::uint64_t Boundary = 0;
    std::uint64_t Tail = 0;
    std::size_t Offset = 0;
    std::size_t QueuedBytes = 0;
    bool Delivering = false;
    bool SoundHeld = false;  // the device has pulled bytes since the last reset that handed any back
    bool Closing = false;
    bool Ended = false;
};

// Process-wide state. Never destroyed, so a stream left open at exit cannot take the process down.
struct Layer {
    std::mutex Mutex;
    WaveOutBackend* Backend = nullptr;
    std::map<std::uintptr_t, std::shared_ptr<Stream>> Streams;
    std::uintptr_t NextHandle = 1;
    std::array<std::string, 64> Reasons;  // the audio system's words for the last failure of a code
};

Layer& TheLayer() {
    static auto* layer = new Layer;
    return *layer;
}

std::shared_ptr<Stream> Find(WaveOutHandle handle) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    auto found = layer.Streams.find(static_cast<std::uintptr_t>(handle));
    return found == layer.Streams.end() ? nullptr : found->second;
}

void SetReason(WaveResult code, std::string reason) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    if (code < layer.Reasons.size()) {
        layer.Reasons[code] = std::move(reason);
    }
}

WaveResult Finish(WaveResult result) {
    if (result != kWaveOk) {
        SetReason(result, {});
    }
    return result;
}

bool FormatSupported(const WaveFormat& format) {
    if (format.FormatTag != kWaveFormatPcm) {
        return false;
    }
    if (format.Channels != 1 && format.Channels != 2) {
        return false;
    }
    if (format.BitsPerSample != 8 && format.BitsPerSample != 16) {
        return false;
    }
    if (format.SamplesPerSec == 0) {
        return false;
    }
    const std::uint32_t align = format.BitsPerSample / 8u * format.Channels;
    return format.BlockAlign == align && static_cast<std::uint64_t>(format.AvgBytesPerSec) ==
                                             static_cast<std::uint64_t>(format.SamplesPerSec) * align;
}

// The common frame of every call on an open stream: the backend may fail it first and sees its result.
template <typename Operation>
WaveResult OnStream(WaveOutHandle device, WaveOutCall call, const WaveHeader* header, Operation operation) {
    std::shared_ptr<Stream> stream = Find(device);
    if (!stream) {
        return Finish(kWaveErrorInvalidHandle);
    }
    WaveResult result = stream->Backend().InjectFailure(call);
    if (result == kWaveOk) {
        result = operation(*stream);
    }
    stream->Backend().Observe(call, header, result);
    return Finish(result);
}

WaveResult CheckHeader(const WaveHeader* header, std::size_t headerSize) {
    return header != nullptr && headerSize == sizeof(WaveHeader) ? kWaveOk : kWaveErrorInvalidParam;
}

const char* BaseText(WaveResult code) {
    switch (code) {
        case kWaveOk: return "The audio output call succeeded.";
        case kWaveErrorFailed: return "The audio output failed.";
        case kWaveErrorBadDevice: return "The audio output device could not be opened.";
        case kWaveErrorAllocated: return "The audio output device is already in use.";
        case kWaveErrorInvalidHandle: return "The audio output is not open.";
        case kWaveErrorNoDriver: return "There is no audio output on this system.";
        case kWaveErrorNoMemory: return "There is not enough memory for the audio output.";
        case kWaveErrorBadErrorNumber: return "The audio output error code is not known.";
        case kWaveErrorInvalidParam: return "The audio output was given an invalid buffer or value.";
        case kWaveErrorBadFormat: return "The audio output cannot play this sample format.";
        case kWaveErrorStillPlaying: return "Audio buffers are still queued for playing.";
        case kWaveErrorUnprepared: return "The audio buffer has not been prepared for playing.";
        case kWaveErrorQueueFull: return "Too many audio buffers are queued at once.";
        default: return nullptr;
    }
}

}  // namespace

WaveOutBackend* SetWaveOutBackend(WaveOutBackend* backend) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    WaveOutBackend* previous = layer.Backend;
    layer.Backend = backend;
    return previous;
}

WaveResult WaveOutOpen(WaveOutHandle* handle, const WaveFormat& format, WaveOutProc proc, std::uintptr_t instance) {
    if (handle == nullptr) {
        return Finish(kWaveErrorInvalidParam);
    }
    *handle = WaveOutHandle::None;
    WaveOutBackend* backend = nullptr;
    {
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.Mutex);
        backend = layer.Backend;
    }
    if (backend == nullptr) {
        return Finish(kWaveErrorNoDriver);
    }

    WaveResult result = backend->InjectFailure(WaveOutCall::Open);
    if (result == kWaveOk && !FormatSupported(format)) {
        result = kWaveErrorBadFormat;
    }
    std::string reason;
    std::shared_ptr<Stream> stream;
    if (result == kWaveOk) {
        stream = std::make_shared<Stream>(*backend, proc, instance);
        result = stream->OpenDevice(format, reason);
    }
    if (result == kWaveOk) {
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.Mutex);
        const auto id = layer.NextHandle++;
        try {
            stream->StartThread(static_cast<WaveOutHandle>(id));
            layer.Streams.emplace(id, stream);
            *handle = static_cast<WaveOutHandle>(id);
        } catch (const std::system_error&) {
            result = kWaveErrorNoMemory;  // no thread to be had; the device closes with the stream
        }
    }
    backend->Observe(WaveOutCall::Open, nullptr, result);
    if (result != kWaveOk) {
        SetReason(result, std::move(reason));
    }
    return result;
}

WaveResult WaveOutPrepareHeader(WaveOutHandle device, WaveHeader* header, std::size_t headerSize) {
    return OnStream(device, WaveOutCall::PrepareHeader, header, [&](Stream& stream) {
        const WaveResult check = CheckHeader(header, headerSize);
        return check != kWaveOk ? check : stream.Prepare(*header, true);
    });
}

WaveResult WaveOutUnprepareHeader(WaveOutHandle device, WaveHeader* header, std::size_t headerSize) {
    return OnStream(device, WaveOutCall::UnprepareHeader, header, [&](Stream& stream) {
        const WaveResult check = CheckHeader(header, headerSize);
        return check != kWaveOk ? check : stream.Prepare(*header, false);
    });
}

WaveResult WaveOutWrite(WaveOutHandle device, WaveHeader* header, std::size_t headerSize) {
    return OnStream(device, WaveOutCall::Write, header, [&](Stream& stream) {
        const WaveResult check = CheckHeader(header, headerSize);
        return check != kWaveOk ? check : stream.Write(*header);
    });
}

WaveResult WaveOutReset(WaveOutHandle device) {
    return OnStream(device, WaveOutCall::Reset, nullptr, [](Stream& stream) { return stream.Reset(); });
}

WaveResult WaveOutClose(WaveOutHandle device) {
    return OnStream(device, WaveOutCall::Close, nullptr, [device](Stream& stream) {
        const WaveResult result = stream.BeginClose();
        if (result == kWaveOk) {
            {
                Layer& layer = TheLayer();
                std::lock_guard lock(layer.Mutex);
                layer.Streams.erase(static_cast<std::uintptr_t>(device));
            }
            stream.FinishClose();
        }
        return result;
    });
}

WaveResult WaveOutGetErrorText(WaveResult code, char* text, std::size_t size) {
    if (text == nullptr || size == 0) {
        return kWaveErrorInvalidParam;
    }
    const std::string message = WaveOutErrorText(code);
    const std::size_t length = std::min(message.size(), size - 1);
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
    return BaseText(code) != nullptr ? kWaveOk : kWaveErrorBadErrorNumber;
}

std::string WaveOutErrorText(WaveResult code) {
    const char* base = BaseText(code);
    if (base == nullptr) {
        char unknown[80];
        std::snprintf(unknown, sizeof unknown, "Unknown audio output error %u.", static_cast<unsigned>(code));
        return unknown;
    }
    std::string text = base;
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.Mutex);
    if (code < layer.Reasons.size() && !layer.Reasons[code].empty()) {
        text.pop_back();  // the full stop; the reason ends the sentence
        text += ": ";
        text += layer.Reasons[code];
    }
    return text;
}

}  // namespace platform
