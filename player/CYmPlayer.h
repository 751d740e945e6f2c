// The YM music player: the engine object CYmEngine, the song record CYmSong, song loading, block
// filling, the YM5!/YM6! special effects and the two-buffer stream to the wave-out device.
//
// Each engine owns its emulated chip (chip/Chip.h) and its decruncher, so engines render side by side in
// one process, one thread per engine at a time. One engine streams to the wave-out device at a time:
// CurrentEngine. The wave notification refills only CurrentEngine's buffers.
//
// Typical use (the intro):
//     CYmEngine* engine = CYmEngine::Create();
//     engine->LoadSong("MUSIC.YM");
//     engine->SetLoop(true);
//     engine->Play();      // renders and queues the first two blocks; refills run on their own
//     ...
//     engine->Stop();
//     engine->Destroy();   // also stops, and releases everything even when stopping fails
#pragma once

#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "chip/Chip.h"
#include "formats/RegisterSong.h"
#include "platform/WaveOut.h"

class CYmDecruncher;

// The loaded song's description. Texts are the file's bytes, unconverted.
class CYmSong {
public:
    static CYmSong* Create();  // cleared
    virtual void Destroy();    // deletes the song: Create and Destroy are its whole life
    void Clear();

    std::string Author;
    std::string Name;
    std::string FileName;  // the name given to the load
    std::string Comment;   // trimmed of leading and trailing bytes <= 32
    std::uint32_t FramesToPlay = 0;
    std::int32_t LoopFrame = -1;  // -1: none given
    std::uint8_t Format = 0;      // as CYmEngine::Format
    std::int32_t Clock = -2;      // Hz stated by a YM5!/YM6! header; -2: not given
    std::int32_t FrameRate = -2;  // millihertz stated by a YM5!/YM6! header; -2: not given

    // A song of another format (VTX, PSG, VGM, ...), played as the YM6! song made of it: the file's
    // format, and what it states beyond the YM fields. Empty (Unstated) for YM songs.
    std::string SourceFormat;
    std::vector<formats::SongText> Texts;
    formats::ChipType StatedChip = formats::ChipType::Unstated;
    std::string StatedChipModel;  // the exact model, where the file names one
    formats::StereoLayout StatedStereo = formats::StereoLayout::Unstated;
    std::uint16_t Year = 0;
    std::vector<std::string> Notes;  // what the reader decided about the file (clamped values)

protected:
    CYmSong() = default;
    virtual ~CYmSong() = default;
};

// One digidrum: a view into the unpacked song, converted in place to chip levels 0..15.
struct CYmDigidrum {
    std::int32_t Size = 0;
    std::uint8_t* Samples = nullptr;
};

// Why the parse refused a song (it is then not loaded); the tools print it.
enum class SongProblem : std::uint8_t {
    None,
    UnknownFormat,     // the first four bytes match none of the magics
    HeaderTruncated,   // the header (or a YM5!/YM6! header's additional data) reaches past the end
    NegativeDrumSize,  // a digidrum's sample count is negative as a signed number
    DrumsTruncated,    // digidrum samples reach past the end
    TextsTruncated,    // name, author or comment has no terminating zero inside the song
    FramesTruncated,   // the register data reaches past the end
    LoopOutOfRange,    // the loop frame is at or beyond the frame count
};
const char* DescribeSongProblem(SongProblem problem);

// Effect kinds carried in the YM6! command bits (YM5! uses SidVoice and DigiDrum only).
enum : std::uint8_t { SidVoice = 0, DigiDrum = 1, SinusSid = 2, SyncBuzzer = 3 };

// Song formats: the values of CYmEngine::Format and CYmSong::Format.
enum : std::uint8_t { FormatYm2 = 0, FormatYm3b = 1, FormatYm5 = 2, FormatYm6 = 3, FormatUnknown = 4 };

class CYmEngine {
public:
    static constexpr std::uint32_t BlockBytes = 65280;
    // Indexed by EffectPrediv; index 0 stops the slot.
    static constexpr std::uint8_t TimerPredivisors[8] = {0, 4, 10, 16, 50, 64, 100, 200};

    // Creates the engine with its defaults and makes it CurrentEngine.
    static CYmEngine* Create();
    // The same engine for rendering by FillBlock alone (the library front, tools, tests): it leaves
    // CurrentEngine as it is, so a stream that plays meanwhile goes on undisturbed. It must not Play.
    static CYmEngine* CreateUnlisted();
    // Stops the stream and releases everything, also when Stop raises; that error is passed on.
    // Deletes the engine itself: Create and Destroy are its whole life.
    virtual void Destroy();

    void ResetDefaults();
    void Rewind();
    void ResetChipState();
    void SetMasterClock(std::int32_t clock);
    void SetCycleMode(bool mode);
    void SetLoop(bool loop);
    static std::uint32_t SwapBytes(std::uint32_t value, std::int32_t count);

    // Timing beyond the fixed 2 MHz / 50 Hz / 44100 Hz that every load gives, for the tools: each one
    // derives again every value that depends on it (ticks per sample, frame lengths, duration, the
    // song's byte count), as SetMasterClock does for the clock. A value outside its range changes
    // nothing and gives false. Only while not playing; Rewind before rendering. A load sets the frame
    // rate back to 50 Hz (and the clock to 2 MHz); the sample rate stays.
    // In the chip-cycle time base a sample spans at least one tick: a sample rate above clock / 8
    // is refused there, and so are (doing nothing) a clock below 8 × the sample rate and the switch
    // to that time base. With rates up to 125000 Hz every clock qualifies.
    // The timing a new engine starts with (ResetDefaults, which Create runs, sets it): the ZX
    // Spectrum's chip clock, 44100 Hz, 50 frames per second. Every load then sets the Atari ST's
    // 2 MHz and 50 Hz, which is what songs are played at.
    static constexpr std::uint32_t DefaultMasterClock = 1773400;  // Hz
    static constexpr std::uint32_t DefaultSampleRate = 44100;     // Hz
    static constexpr std::uint32_t DefaultFrameRate = 50000;      // millihertz
    static constexpr std::uint32_t LoadMasterClock = 2000000;
    static constexpr std::uint32_t LoadFrameRate = 50000;
    static constexpr std::size_t SongHeaderSize = 34;        // the fixed part of a YM5!/YM6! header
    static constexpr std::int32_t MinMasterClock = 1000000;  // the range SetMasterClock accepts, Hz
    static constexpr std::int32_t MaxMasterClock = 3000000;
    static constexpr std::uint32_t MinSampleRate = 8000;  // Hz
    static constexpr std::uint32_t MaxSampleRate = 192000;
    static constexpr std::uint32_t MinFrameRate = 10000;  // millihertz: frames of 100 ms down to 1 ms
    static constexpr std::uint32_t MaxFrameRate = 1000000;
    bool SetSampleRate(std::uint32_t rate);
    bool SetFrameRate(std::uint32_t milliHertz);

    // Sets channels (2 = stereo, anything else mono), sample width (8, anything else 16) and time base
    // together, and derives again what depends on them - BlockCapacity, the level tables and the
    // renderer - as ResetDefaults and SetCycleMode derive them. Refused while playing: false, and
    // nothing changes.
    bool SetOutputFormat(std::int32_t channels, std::uint8_t bits, bool cycleMode);

    // One output sample per tick: the sample rate becomes the tick rate (clock / 8, which may be above
    // MaxSampleRate) in the chip-cycle time base, so every sample is one tick's level sum exactly. For
    // an output stage that band-limits that stream itself. Refused while playing. The clock stays;
    // call it again after anything that sets the clock or the sample rate.
    bool SetTickRateOutput();

    // Unpacks the built-in resource named like "MUSIC.YM" and parses it. True when it was unpacked;
    // Loaded says whether the song is playable.
    bool LoadSong(const std::string& name);
    // The same for a file's bytes: an LHA archive or a plain YM song. `name` becomes Song->FileName.
    // False with the reason in `why` when the bytes could not be unpacked.
    bool LoadSongBytes(std::span<const std::uint8_t> file, const std::string& name, std::string& why);
    void ParseSong();
    void ComputeDuration();

    void BuildLevelTables();

    // The two-buffer stream. Failing device calls raise std::runtime_error with the message
    // "[" + step + "]\r\n" + the device's text. A song that does not loop stops by itself at its end
    // (Playing turns false, then the notification that found both buffers back closes the device,
    // once the device has played out its last sound); Stop after that waits for the close and does
    // nothing else. Stop waits at most StopWait for the device to hand back its buffers, then raises
    // with the step "WaveOutReset(Wait)" and leaves the buffers to the device.
    static constexpr std::chrono::milliseconds StopWait{3000};
    // The returned mark kept in each header's User field.
    enum ReturnedMark : std::uintptr_t {
        HeaderQueued = 0,    // at the device, or being refilled to go there again
        HeaderReturned = 1,  // not queued, and the rotation will not queue it again
    };
    void Play();
    void Stop();

    // A stream fed from elsewhere than the engine's own song (a library player that renders, shapes
    // and seeks a song of its own): the refills take its blocks, and the device opens in the format
    // given with it. The fills run where the engine's own would (Play's thread for the first two
    // blocks, then the notification thread, one at a time), so the source must be left alone between
    // Play and the end of Stop. A fill shorter than the space offered is the stream's end; the rest of
    // the protocol (drain, self-stop, Stop) is the song's. Refused while playing; the next load puts
    // the engine back on its own song.
    class BlockSource {
    public:
        // Up to `bytes` (whole sample frames of the stream's format) into `into`; the bytes written.
        virtual std::size_t FillBlock(std::uint8_t* into, std::size_t bytes) noexcept = 0;

    protected:
        BlockSource() = default;
        ~BlockSource() = default;
        BlockSource(const BlockSource&) = default;
        BlockSource& operator=(const BlockSource&) = default;
    };
    // `rate` any positive number of Hz (the source's own: a chip's tick rate for a later output stage
    // goes beyond MaxSampleRate); channels 1 or 2, bits 8 or 16. The engine's own format, timing and
    // song stay as they are.
    bool StreamFrom(BlockSource& source, std::uint32_t rate, std::int32_t channels, std::uint8_t bits);
    [[noreturn]] static void RaiseWaveError(const std::string& text, const std::string& step);
    static void WaveDoneProc(platform::WaveOutHandle device, std::uint32_t message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t param2) noexcept;

    // Block filling: FillBlock points at one of the three procedures, chosen by the parse.
    static void FillBlockPlain(CYmEngine& engine);
    static void FillBlockYm5(CYmEngine& engine);
    static void FillBlockYm6(CYmEngine& engine);
    void ApplyFrame();
    void RenderFrame();
    void RenderSlice();
    void ApplyFrameYm5Interleaved();
    void ApplyFrameYm5Linear();
    void ApplyFrameYm6Interleaved();
    void ApplyFrameYm6Linear();
    void AdvanceEffects();
    // A slice's length (chip ticks or samples) as the 32.32 budget SliceStep holds: rounded to the
    // nearest whole (std::nearbyint, in the current rounding mode), as a slice loop needs it for every
    // slice. Budgets from 0 to below 2^52 round inline: adding 2^52 leaves a sum whose last place is
    // worth 1, so the addition itself rounds as nearbyint would, and taking 2^52 away again is exact.
    // Anything else (NaN among it) takes the library call.
    static std::int64_t SliceStepOf(double slice) {
        constexpr double kTwoTo52 = 4503599627370496.0;
        const double budget = slice * 4294967296.0;
#if FLT_EVAL_METHOD == 0  // no wider intermediate (x87) that would round the sum elsewhere
        // Non-negative doubles order as their bits do; negative ones and NaN fail the test.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &budget, sizeof bits);
        if (bits < 0x4330000000000000ULL) {  // the bits of 2^52
            return static_cast<std::int64_t>((budget + kTwoTo52) - kTwoTo52);
        }
#endif
        return static_cast<std::int64_t>(std::nearbyint(budget));
    }
    // The frame's volume events not applied by the renderer, written after it; the list emptied.
    void FlushVolumeEvents();

    // The unpacked song's bytes (empty when nothing is unpacked).
    std::span<std::uint8_t> SongBytes() const;

    // Everything that playing changes, between two FillBlock calls: the chip and the frame and effect
    // state. Restoring it into the engine that saved it (same song, same format and timing) makes the
    // following blocks those that followed the save.
    struct PlaybackState {
        chip::Chip Chip;
        std::uint32_t FramePosition = 0;
        std::uint32_t FramesPlayed = 0;
        double FrameElapsed = 0.0;
        std::uint8_t EffectVoice[2] = {}, EffectPrediv[2] = {}, EffectKind[2] = {};
        std::int32_t DrumPosition[2] = {};
        std::uint8_t EffectParam[2] = {}, SidOutput[2] = {};
        double EffectElapsed[2] = {}, EffectPeriod[2] = {};
        std::int32_t SinusStep[2] = {};
        std::int64_t SliceStep = 0;
        std::uint32_t InsideNext = 0, InsideEnd = 0;
        bool Finished = false;
    };
    PlaybackState SavePlayback() const;
    void RestorePlayback(const PlaybackState& state);

    // Threads. While no stream plays, every field is the owner's thread's. While one plays (from Play
    // until Stop returns, or until a song's own stop has closed the device) the notification thread
    // runs every fill and the refill protocol, and the owner leaves alone what that uses:
    // - shared both ways, atomic: Playing, Finished, Loop (SetLoop may run while playing),
    //   BytesPlayed, and the Flags and User (returned mark) of Header1 and Header2;
    // - written by the notification thread: the frame position and effect state (FramePosition,
    //   FrameCount, DataOffset, FramesPlayed, FrameElapsed, the Effect*, DrumPosition, SidOutput and
    //   SinusStep slots, SliceStep, InsideNext, InsideEnd), Buffer1 and Buffer2 with the headers'
    //   BufferLength, and at the end of a song that does not loop WaveHandle and SelfStopError (read
    //   them after Stop);
    // - read by it: the timing and format (SampleRate, MasterClock, CycleMode, SampleBits,
    //   CyclesPerFrame, SamplesPerFrame, the exact lengths, TimerClock, LoopFrame, FramesToPlay,
    //   TotalBytes, which a block source's fills count instead), SinusTable, FillBlock, Source and
    //   SourceFormat, the unpacked song, Digidrums, InsideWrites and InsideStart. SetOutputFormat and
    //   StreamFrom refuse while playing; loads and the other setters must not run then.
    // The notification thread never touches Song, Loaded, Problem, DurationMs, Format, FrameRate,
    // SongHeader, or the pan and gain values (they are in the chip's level tables before Play).
    chip::Chip Chip;  // the engine's own YM2149: the notification thread renders into it while playing
    CYmSong* Song = nullptr;
    CYmDecruncher* Decruncher = nullptr;
    bool CycleMode = true;
    bool Loaded = false;
    platform::WaveOutHandle WaveHandle = platform::WaveOutHandle::None;
    std::uint32_t SampleRate = DefaultSampleRate;  // wider than 16 bits: rates up to 192000 Hz
    std::uint32_t MasterClock = DefaultMasterClock;
    std::atomic<bool> Playing{false};
    std::atomic<bool> Finished{false};
    std::uint8_t* Buffer1 = nullptr;
    std::uint8_t* Buffer2 = nullptr;
    platform::WaveHeader Header1;
    platform::WaveHeader Header2;
    std::int32_t DurationMs = 0;
    std::atomic<std::int32_t> BytesPlayed{0};
    std::uint8_t Format = 0;
    std::uint32_t TotalBytes = 0;
    // The frame lengths (here and the two exact ones below) follow from the clock, the sample rate
    // and the frame rate; ResetDefaults, SetMasterClock, SetSampleRate and SetFrameRate derive them.
    std::uint16_t CyclesPerFrame = 0;  // despite the name, chip ticks (8 master-clock cycles each) per frame
    std::uint16_t SamplesPerFrame = 0;
    std::uint32_t FrameRate = DefaultFrameRate;
    std::uint8_t SongHeader[SongHeaderSize] = {};
    std::uint32_t FramePosition = 0;
    std::uint32_t FrameCount = 0;
    std::uint32_t DataOffset = 0;
    std::int32_t LoopFrame = 0;
    std::atomic<bool> Loop{false};  // SetLoop may run while the notification context reads it
    std::uint8_t PanLeftA = 255, PanRightA = 13, PanLeftB = 170, PanRightB = 170, PanLeftC = 13, PanRightC = 255;
    // The six weights at once, voices A, B, C (BuildLevelTables, or the next output format, takes them).
    void SetPanWeights(const std::array<std::uint8_t, 3>& left, const std::array<std::uint8_t, 3>& right) {
        PanLeftA = left[0];
        PanLeftB = left[1];
        PanLeftC = left[2];
        PanRightA = right[0];
        PanRightB = right[1];
        PanRightC = right[2];
    }
    std::uint8_t SampleBits = 16;
    std::int32_t Channels = 2;
    std::uint32_t FramesPlayed = 0;
    std::uint32_t FramesToPlay = 0;
    std::uint8_t GainNumerator = 255, GainDenominator = 255;
    // The level curve (a chip::LevelCurve value: 0 the chip's own) of the level tables and of the
    // digidrum conversion, which happens at the load: set it before loading. VoiceMask: bit 0 A, 1 B,
    // 2 C sound (chip::LevelTableSettings::VoiceMask). Both are read by BuildLevelTables.
    std::uint8_t LevelCurve = 0;
    std::uint8_t VoiceMask = 7;
    std::vector<CYmDigidrum> Digidrums;
    std::uint8_t EffectVoice[2] = {};
    std::uint8_t EffectPrediv[2] = {};
    std::uint8_t EffectKind[2] = {};
    std::int32_t DrumPosition[2] = {};
    std::uint8_t EffectParam[2] = {};
    std::uint8_t SidOutput[2] = {};
    double EffectElapsed[2] = {};
    double EffectPeriod[2] = {};
    double CyclesPerFrameExact = 0.0;
    double FrameElapsed = 0.0;
    double SamplesPerFrameExact = 0.0;
    std::uint8_t SinusTable[16][8] = {};
    std::int32_t SinusStep[2] = {};
    std::int64_t SliceStep = 0;
    std::uint32_t TimerClock = 0;  // 1.25 × MasterClock, derived with it
    void (*FillBlock)(CYmEngine& engine) = nullptr;

    // Register writes inside frames (a timed log's, made into a YM6! song whose frames hold the
    // registers at their starts): each applied at its place in its frame, a fraction of the frame's
    // length, as the effects' events are. InsideStart[f] .. InsideStart[f + 1] are frame f's writes
    // (empty: none in any frame, the song plays as its frames say). Set after the load; the next load
    // clears them.
    struct InsideWrite {
        double At = 0.0;  // 0 < At < 1
        std::uint8_t Register = 0;
        std::uint8_t Value = 0;
    };
    std::vector<InsideWrite> InsideWrites;
    std::vector<std::uint32_t> InsideStart;
    std::uint32_t InsideNext = 0;  // the current frame's next write, and the end of its writes
    std::uint32_t InsideEnd = 0;
    void WriteRegister(std::uint8_t reg, std::uint8_t value);

    // Why the last parse refused the song; None when it loaded (or nothing was parsed yet).
    SongProblem Problem = SongProblem::None;
    // The message of an error raised by the stop that ends a non-looping song on its own; that stop
    // runs in the wave notification, where nobody could catch it. Empty when there was none.
    std::string SelfStopError;

protected:
    CYmEngine() = default;
    virtual ~CYmEngine();

private:
    // What the engine owns. Song, Decruncher, Buffer1 and Buffer2 point at these; Create makes them
    // and Destroy (or the destructor) lets them go.
    struct SongDestroyer {
        void operator()(CYmSong* song) const noexcept { song->Destroy(); }
    };
    std::unique_ptr<CYmSong, SongDestroyer> OwnedSong;
    std::unique_ptr<CYmDecruncher> OwnedDecruncher;
    std::unique_ptr<std::uint8_t[]> OwnedBuffer1;
    std::unique_ptr<std::uint8_t[]> OwnedBuffer2;

    void BeginLoad();
    void FinishLoad(const std::string& name);
    void StopStream();
    void SettleSelfStop();
    void OpenStream();  // opens the device in the engine's format, as WaveHandle
    // What a failed start undoes before Play raises its error.
    enum class StartUndo : std::uint8_t {
        ForgetHandle,            // the open failed
        CloseDevice,             // the first header's preparation failed
        UnprepareFirstAndClose,  // the first write failed
        DropSecond,              // the second header failed: the first one circulates alone
    };
    [[noreturn]] void FailStart(platform::WaveResult code, const char* step, StartUndo undo);
    void ReleaseDeviceAfterFailedStop() noexcept;
    void MarkReturned(platform::WaveHeader& header) noexcept;
    bool WaitForReturnedMarks(std::chrono::milliseconds bound);
    void SelfStop() noexcept;
    void RefillHeader(platform::WaveHeader& header) noexcept;
    double TimerUnit(std::uint8_t count) const;
    std::uint32_t TotalBytesOfSong() const;
    std::int32_t SongDurationMs() const;
    void DeriveFrameLengths();
    static bool TickPerSample(std::uint32_t clock, std::uint32_t rate, bool cycleMode);
    void StartSlot(int slot, std::uint8_t voice, std::uint8_t count, bool setKind, std::uint8_t kind);
    // The frame decoders of the effect formats: read the frame's 16 registers (and move on to the next
    // frame), then apply them with their effect commands.
    using FrameRegisters = std::array<std::uint8_t, 16>;
    template <bool Interleaved>
    FrameRegisters ReadFrame();
    void DecodeYm5Frame(const FrameRegisters& r);
    void DecodeYm6Frame(const FrameRegisters& r);
    template <void (CYmEngine::*Interleaved)(), void (CYmEngine::*Linear)()>
    static void FillBlockEffects(CYmEngine& engine);
    static void FillBlockFromSource(CYmEngine& engine);
    // The stream's format: the source's while one is set (by StreamFrom; a load clears it), else the
    // engine's own output format.
    struct StreamFormat {
        std::uint32_t Rate;
        std::int32_t Channels;
        std::uint8_t Bits;
    };
    StreamFormat StreamedFormat() const;
    BlockSource* Source = nullptr;
    StreamFormat SourceFormat{};
    // True when a song that does not loop has ended; `frameDone` tells whether the frame applied last
    // has had all its time.
    bool EndTest(bool frameDone);

    // Who stops the stream at the end of a non-looping song: Waiting until either the notification
    // claims the stop (Claimed, then Done once the device is closed) or the owner's Stop dismisses it
    // (Dismissed). Play starts every stream at Waiting.
    enum class SelfStopPhase : std::uint32_t { Waiting, Claimed, Dismissed, Done };
    std::atomic<SelfStopPhase> SelfStopState{SelfStopPhase::Done};
    // Stop's and Play's waits: the notification sets a returned mark or ends its self-stop under
    // MarkMutex and wakes MarkChanged, so the owner sleeps instead of spinning, and the engine's last
    // use by a notification is over once the owner sees what it waited for.
    std::mutex MarkMutex;
    std::condition_variable MarkChanged;
    // Device calls a stream's stop has finished, under MarkMutex: a Stop that waits for the song's own
    // stop gives up only when that stop has not moved for StopWait, not when it is merely slow.
    std::uint32_t StopSteps = 0;
    void NoteStopStep() noexcept;
    bool BuffersWithheld = false;  // the last Stop gave up on a device that kept its buffers
};

// The most recently created engine, the one that streams. The wave notification finds its engine by
// the stream's instance value and refills only when that is CurrentEngine; an engine replaced while
// it streams just takes its buffers back, so that its Stop and Destroy still return.
extern std::atomic<CYmEngine*> CurrentEngine;
