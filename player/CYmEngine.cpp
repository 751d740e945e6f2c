// CYmEngine and CYmSong: construction, defaults, re-timing (master clock, time base, output format)
// and the reset of playback to the first frame.
#include <cmath>
#include <cstring>
#include <numbers>

#include "chip/Chip.h"
#include "player/CYmPlayer.h"
#include "unpack/CYmDecruncher.h"

std::atomic<CYmEngine*> CurrentEngine{nullptr};

namespace {

// Nearest integer, halves to even (the default floating-point rounding mode).
double RoundEven(double value) {
    return std::nearbyint(value);
}

std::uint32_t RoundToU32(double value) {
    const double rounded = RoundEven(value);
    if (!(rounded >= 0.0)) {
        return 0;
    }
    return rounded >= 4294967295.0 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(rounded);
}

std::uint64_t RoundToU64(double value) {
    const double rounded = RoundEven(value);
    if (!(rounded >= 0.0)) {
        return 0;
    }
    return rounded >= 18446744073709551615.0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(rounded);
}

// The chip's ticks per output sample in 16.16: 8192 = 65536 / 8, a tick being 8 master-clock cycles.
std::uint32_t SampleStepOf(std::uint32_t sampleRate, std::uint32_t masterClock) {
    return RoundToU32(8192.0 / sampleRate * masterClock);
}

// The values (bytes of 8-bit samples, 16-bit words of 16-bit ones) that fill a block of BlockBytes.
constexpr std::uint32_t BlockValues(std::uint8_t sampleBits) {
    return CYmEngine::BlockBytes / (sampleBits / 8U);
}
static_assert(BlockValues(8) == 0xFF00U && BlockValues(16) == 0x7F80U);

}  // namespace

// ---- CYmSong ---------------------------------------------------------------------------------------

CYmSong* CYmSong::Create() {
    auto* song = new CYmSong();
    song->Clear();
    return song;
}

void CYmSong::Destroy() {
    delete this;
}

void CYmSong::Clear() {
    Author.clear();
    Name.clear();
    FileName.clear();
    Comment.clear();
    FramesToPlay = 0;
    LoopFrame = -1;
    Format = 0;
    Clock = -2;
    FrameRate = -2;
    SourceFormat.clear();
    Texts.clear();
    StatedChip = formats::ChipType::Unstated;
    StatedChipModel.clear();
    StatedStereo = formats::StereoLayout::Unstated;
    Year = 0;
    Notes.clear();
}

// ---- CYmEngine: life ---------------------------------------------------------------------------------

CYmEngine* CYmEngine::Create() {
    CYmEngine* const engine = CreateUnlisted();
    CurrentEngine.store(engine);
    return engine;
}

CYmEngine* CYmEngine::CreateUnlisted() {
    // Held until it is complete, so that a failed allocation frees what was made.
    const auto discard = [](CYmEngine* partial) { delete partial; };
    std::unique_ptr<CYmEngine, decltype(discard)> made(new CYmEngine(), discard);
    CYmEngine* const engine = made.get();
    engine->OwnedSong.reset(CYmSong::Create());
    engine->OwnedDecruncher = std::make_unique<CYmDecruncher>();
    engine->OwnedBuffer1 = std::make_unique<std::uint8_t[]>(BlockBytes);
    engine->OwnedBuffer2 = std::make_unique<std::uint8_t[]>(BlockBytes);
    engine->Song = engine->OwnedSong.get();
    engine->Decruncher = engine->OwnedDecruncher.get();
    engine->Buffer1 = engine->OwnedBuffer1.get();
    engine->Buffer2 = engine->OwnedBuffer2.get();
    // A sine over eight steps for each level 0..15, from 0 up to the level and back.
    for (int level = 0; level < 16; ++level) {
        for (int step = 0; step < 8; ++step) {
            const double wave = (1.0 + std::sin(2.0 * std::numbers::pi * step / 8.0)) / 2.0;
            engine->SinusTable[level][step] = static_cast<std::uint8_t>(RoundEven(level * wave));
        }
    }
    engine->ResetDefaults();
    return made.release();
}

CYmEngine::~CYmEngine() = default;

void CYmEngine::Destroy() {
    // The releases run also when Stop raises; the error then goes on to the caller.
    struct Release {
        CYmEngine* Engine;
        ~Release() {
            if (Engine->SelfStopState.load() == SelfStopPhase::Claimed) {
                return;  // a song's own stop that never finished may still use the engine: it stays
            }
            // A device that a failed Stop left open may still play the buffers and hand back the
            // headers, which live in the engine; its last notifications still need CurrentEngine.
            if (Engine->WaveHandle != platform::WaveOutHandle::None) {
                Engine->ReleaseDeviceAfterFailedStop();
            }
            CYmEngine* self = Engine;
            CurrentEngine.compare_exchange_strong(self, nullptr);
            Engine->Song = nullptr;
            Engine->Decruncher = nullptr;
            Engine->OwnedSong.reset();
            Engine->OwnedDecruncher.reset();
            if (Engine->WaveHandle != platform::WaveOutHandle::None) {
                return;  // the device refuses to close: the buffers and headers stay valid for good
            }
            delete Engine;  // and with it the buffers
        }
    } release{this};
    Stop();
}

// ---- Defaults and timing -------------------------------------------------------------------------

void CYmEngine::ResetDefaults() {
    Rewind();
    GainNumerator = 255;
    GainDenominator = 255;
    SampleRate = DefaultSampleRate;
    MasterClock = DefaultMasterClock;
    TimerClock = RoundToU32(MasterClock * 1.25);
    FrameRate = DefaultFrameRate;
    Chip.SampleStep = SampleStepOf(SampleRate, MasterClock);
    DeriveFrameLengths();
    SampleBits = 16;
    Chip.BlockCapacity = BlockValues(SampleBits);
    Channels = 2;
    LevelCurve = 0;
    VoiceMask = chip::kAllVoices;
    PanLeftA = 255;
    PanRightA = 13;
    PanLeftB = 170;
    PanRightB = 170;
    PanLeftC = 13;
    PanRightC = 255;
    Chip.ChipRenderProc = &chip::Chip::RenderCycleStereo16;
    SetCycleMode(true);
    BuildLevelTables();
    Playing.store(false);
    Loaded = false;
    Loop.store(false);
    Song->Clear();
}

void CYmEngine::Rewind() {
    if (Format == FormatYm2 || Format == FormatYm3b) {
        FramePosition = 0;
    } else if (Format == FormatYm5 || Format == FormatYm6) {
        FramePosition = 0;
        for (int slot = 0; slot < 2; ++slot) {
            EffectVoice[slot] = 0;
            EffectElapsed[slot] = 0.0;
            SidOutput[slot] = 0;
            SinusStep[slot] = 0;
        }
        FrameElapsed = CycleMode ? CyclesPerFrameExact : SamplesPerFrameExact;
    }
    std::memset(Chip.ChipRegisters, 0, 13);
    Chip.WriteEnvelopeShape(0);
    Chip.WriteMixer(0);
    Chip.WriteVolumeA(0);
    Chip.WriteVolumeB(0);
    Chip.WriteVolumeC(0);
    Chip.EnvelopeActive = 0;
    Chip.EnvelopePosition = 0;
    ResetChipState();
    FramesPlayed = 0;
    InsideNext = InsideEnd = 0;
    TotalBytes = TotalBytesOfSong();
    Finished.store(false);
    BytesPlayed.store(0);
}

void CYmEngine::ResetChipState() {
    Chip.FramePending = 0;
    Chip.FrameTicks = 0;
    Chip.FrameTicksDone = 0;
    Chip.VolumeEventCount = 0;
    Chip.VolumeEventNext = 0;
    Chip.BlockBuffer = Buffer1;
    Chip.EnvelopeCounter = 0;
    Chip.ToneCounterA = Chip.ToneCounterB = Chip.ToneCounterC = 0;
    Chip.NoiseCounter = 0;
    Chip.ToneOutputA = Chip.ToneOutputB = Chip.ToneOutputC = 0;
    Chip.NoiseOutput = 0;
    Chip.MixSumLeft = Chip.MixSumRight = 0;
    Chip.TicksInSample = 0;
    Chip.SampleWindow = Chip.SampleStep;
    // Every start from the top draws the same noise, so a song renders the same bytes every time.
    Chip.NoiseSeed = 0;
}

void CYmEngine::SetMasterClock(std::int32_t clock) {
    if (clock < MinMasterClock || clock > MaxMasterClock) {
        return;
    }
    if (!TickPerSample(static_cast<std::uint32_t>(clock), SampleRate, CycleMode)) {
        return;  // only reachable with a sample rate above 125000 Hz
    }
    MasterClock = static_cast<std::uint32_t>(clock);
    TimerClock = RoundToU32(clock * 1.25);
    Chip.SampleStep = SampleStepOf(SampleRate, MasterClock);
    Chip.SampleWindow = Chip.SampleStep;
    CyclesPerFrameExact = MasterClock / (FrameRate / 1000.0 * 8.0);
    CyclesPerFrame = static_cast<std::uint16_t>(RoundToU32(CyclesPerFrameExact));
}

bool CYmEngine::SetSampleRate(std::uint32_t rate) {
    if (rate < MinSampleRate || rate > MaxSampleRate || !TickPerSample(MasterClock, rate, CycleMode)) {
        return false;
    }
    SampleRate = rate;
    Chip.SampleStep = SampleStepOf(SampleRate, MasterClock);
    Chip.SampleWindow = Chip.SampleStep;
    DeriveFrameLengths();
    TotalBytes = TotalBytesOfSong();
    return true;
}

bool CYmEngine::SetFrameRate(std::uint32_t milliHertz) {
    if (milliHertz < MinFrameRate || milliHertz > MaxFrameRate) {
        return false;
    }
    FrameRate = milliHertz;
    DeriveFrameLengths();
    DurationMs = SongDurationMs();  // the loop frame and the frames to play stay
    TotalBytes = TotalBytesOfSong();
    return true;
}

// The chip-cycle renderers average whole ticks into each sample, so there they need a tick rate
// (clock / 8) of at least the sample rate; the output-sample time base has no such bound.
bool CYmEngine::TickPerSample(std::uint32_t clock, std::uint32_t rate, bool cycleMode) {
    return !cycleMode || clock / 8.0 >= rate;
}

// The frame lengths in ticks and in samples, from the clock, the sample rate and the frame rate.
void CYmEngine::DeriveFrameLengths() {
    CyclesPerFrameExact = MasterClock / (FrameRate / 1000.0 * 8.0);
    CyclesPerFrame = static_cast<std::uint16_t>(RoundToU32(CyclesPerFrameExact));
    SamplesPerFrameExact = SampleRate / static_cast<double>(FrameRate) * 1000.0;
    SamplesPerFrame = static_cast<std::uint16_t>(RoundToU32(SamplesPerFrameExact));
}

void CYmEngine::SetCycleMode(bool mode) {
    if (mode == CycleMode || !TickPerSample(MasterClock, SampleRate, mode)) {
        return;
    }
    CycleMode = mode;
    // Whole ticks per second, as the chip counts them.
    const auto ticksPerSecond = static_cast<double>(MasterClock / 8);  // NOLINT(bugprone-integer-division)
    const double rate = SampleRate;
    // Into ticks: x / R × T; into samples: x / T × R, in that order.
    const double from = mode ? rate : ticksPerSecond;
    const double to = mode ? ticksPerSecond : rate;
    auto convert = [&](double x) { return x / from * to; };
    for (int slot = 0; slot < 2; ++slot) {
        EffectElapsed[slot] = convert(EffectElapsed[slot]);
        EffectPeriod[slot] = convert(EffectPeriod[slot]);
    }
    FrameElapsed = convert(FrameElapsed);
    Chip.FrameTicksDone = RoundToU32(convert(static_cast<double>(Chip.FrameTicksDone)));
    Chip.FrameTicks = RoundToU64(convert(static_cast<double>(Chip.FrameTicks)));
    Chip.ChipRenderProc = chip::Chip::ChooseRenderer(CycleMode, Channels, SampleBits);
}

void CYmEngine::SetLoop(bool loop) {
    Loop.store(loop, std::memory_order_relaxed);
}

std::uint32_t CYmEngine::SwapBytes(std::uint32_t value, std::int32_t count) {
    std::uint32_t result = 0;
    for (std::int32_t i = 0; i < count && i < 4; ++i) {
        const std::int32_t to = count - 1 - i;
        if (to >= 4) {
            continue;  // lands above the result's four bytes
        }
        const std::uint32_t byte = (value >> (8 * i)) & 0xFFU;
        result |= byte << (8 * to);
    }
    return result;
}

bool CYmEngine::SetOutputFormat(std::int32_t channels, std::uint8_t bits, bool cycleMode) {
    if (Playing.load()) {
        return false;  // the refills on the notification thread render in the format the stream opened
    }
    Channels = channels == 2 ? 2 : 1;
    SampleBits = bits == 8 ? 8 : 16;
    Chip.BlockCapacity = BlockValues(SampleBits);
    BuildLevelTables();
    if (cycleMode != CycleMode) {
        SetCycleMode(cycleMode);
    } else {
        Chip.ChipRenderProc = chip::Chip::ChooseRenderer(CycleMode, Channels, SampleBits);
    }
    TotalBytes = TotalBytesOfSong();
    return true;
}

bool CYmEngine::SetTickRateOutput() {
    if (Playing.load()) {
        return false;
    }
    if (!CycleMode) {
        SetCycleMode(true);
    }
    // Past SetSampleRate's range on purpose: whole ticks per second, as the chip counts them.
    SampleRate = MasterClock / 8;
    Chip.SampleStep = SampleStepOf(SampleRate, MasterClock);
    Chip.SampleWindow = Chip.SampleStep;
    DeriveFrameLengths();
    TotalBytes = TotalBytesOfSong();
    return CycleMode;
}

void CYmEngine::BuildLevelTables() {
    chip::LevelTableSettings settings;
    settings.PanLeftA = PanLeftA;
    settings.PanLeftB = PanLeftB;
    settings.PanLeftC = PanLeftC;
    settings.PanRightA = PanRightA;
    settings.PanRightB = PanRightB;
    settings.PanRightC = PanRightC;
    settings.SampleBits = SampleBits;
    settings.Channels = Channels;
    settings.GainNumerator = GainNumerator;
    settings.GainDenominator = GainDenominator;
    settings.Curve = static_cast<chip::LevelCurve>(LevelCurve <= 2 ? LevelCurve : 0);
    settings.VoiceMask = VoiceMask;
    Chip.FillLevelTables(settings);
}

std::int32_t CYmEngine::SongDurationMs() const {
    const double ms = std::nearbyint(static_cast<double>(FrameCount) / static_cast<double>(FrameRate) * 1000000.0);
    return ms >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(ms);
}

std::uint32_t CYmEngine::TotalBytesOfSong() const {
    const auto bytesPerValue = static_cast<double>(SampleBits / 8);  // NOLINT(bugprone-integer-division)
    return RoundToU32(DurationMs / 1000.0 * SampleRate * bytesPerValue * Channels);
}

std::span<std::uint8_t> CYmEngine::SongBytes() const {
    if (!Decruncher->OutputBuffer || Decruncher->OriginalSize <= 0) {
        return {};
    }
    return {Decruncher->OutputBuffer.get(), static_cast<std::size_t>(Decruncher->OriginalSize)};
}

CYmEngine::PlaybackState CYmEngine::SavePlayback() const {
    PlaybackState s;
    s.Chip = Chip;
    s.FramePosition = FramePosition;
    s.FramesPlayed = FramesPlayed;
    s.FrameElapsed = FrameElapsed;
    for (int slot = 0; slot < 2; ++slot) {
        s.EffectVoice[slot] = EffectVoice[slot];
        s.EffectPrediv[slot] = EffectPrediv[slot];
        s.EffectKind[slot] = EffectKind[slot];
        s.DrumPosition[slot] = DrumPosition[slot];
        s.EffectParam[slot] = EffectParam[slot];
        s.SidOutput[slot] = SidOutput[slot];
        s.EffectElapsed[slot] = EffectElapsed[slot];
        s.EffectPeriod[slot] = EffectPeriod[slot];
        s.SinusStep[slot] = SinusStep[slot];
    }
    s.SliceStep = SliceStep;
    s.InsideNext = InsideNext;
    s.InsideEnd = InsideEnd;
    s.Finished = Finished.load();
    return s;
}

void CYmEngine::RestorePlayback(const PlaybackState& s) {
    Chip = s.Chip;
    FramePosition = s.FramePosition;
    FramesPlayed = s.FramesPlayed;
    FrameElapsed = s.FrameElapsed;
    for (int slot = 0; slot < 2; ++slot) {
        EffectVoice[slot] = s.EffectVoice[slot];
        EffectPrediv[slot] = s.EffectPrediv[slot];
        EffectKind[slot] = s.EffectKind[slot];
        DrumPosition[slot] = s.DrumPosition[slot];
        EffectParam[slot] = s.EffectParam[slot];
        SidOutput[slot] = s.SidOutput[slot];
        EffectElapsed[slot] = s.EffectElapsed[slot];
        EffectPeriod[slot] = s.EffectPeriod[slot];
        SinusStep[slot] = s.SinusStep[slot];
    }
    SliceStep = s.SliceStep;
    InsideNext = s.InsideNext;
    InsideEnd = s.InsideEnd;
    Finished.store(s.Finished);
}
