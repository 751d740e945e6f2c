// ymplay::Player: the pull-style front over one engine of its own (CYmEngine, with its chip and
// unpacker): output set-up checked as a whole, renders straight into the caller's buffer, the exact
// length from a counting pass, exact seeks from the nearest state snapshot.
#include "ymplay/Player.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "output/OutputStage.h"
#include "output/VoiceLayout.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"

namespace ymplay {

namespace {

constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};  // a render that plays for ever

// Sample frames in `seconds` at `rate`, to the nearest frame.
std::uint64_t FramesIn(double seconds, double rate) {
    const double frames = std::nearbyint(seconds * rate);
    if (!(frames > 0.0)) {
        return 0;
    }
    return frames >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(frames);
}

std::uint32_t BytesPerValue(SampleType type) {
    switch (type) {
        case SampleType::U8: return 1;
        case SampleType::S16: return 2;
        case SampleType::F32: return 4;
    }
    return 2;
}

bool ClockPlayable(std::int64_t hz) {
    return hz >= CYmEngine::MinMasterClock && hz <= CYmEngine::MaxMasterClock;
}

bool FrameRatePlayable(std::int64_t milliHertz) {
    return milliHertz >= CYmEngine::MinFrameRate && milliHertz <= CYmEngine::MaxFrameRate;
}

struct UnlistedDestroyer {
    void operator()(CYmEngine* engine) const noexcept {
        try {
            engine->Destroy();
        } catch (...) {  // an engine that never played has no device to fail on
        }
    }
};
using Engine = std::unique_ptr<CYmEngine, UnlistedDestroyer>;

Engine MakeUnlisted() {
    return Engine(CYmEngine::CreateUnlisted());
}

}  // namespace

struct Player::Impl {
    std::vector<std::uint8_t> File;  // the bytes as opened, for the counting pass
    std::string Name;
    Engine Main;
    bool Open = false;
    SongInfo Info;
    OutputFormat Format;  // as asked
    OutputFormat Used;    // clock and frame rate resolved
    std::int32_t Loops = 0;
    double FadeSeconds = 0.0;
    std::optional<std::uint64_t> StopAt;
    SoundSettings Sound;
    // The output stage when DC removal or band limiting is on: the engine renders 16-bit samples (at
    // the chip's tick rate when band limiting) into EngineOut, the stage turns them into StageOut,
    // which is handed out from StageRead on.
    std::unique_ptr<output::OutputStage> Stage;
    std::vector<std::int16_t> EngineOut;
    std::vector<std::int16_t> StageOut;
    std::size_t StageRead = 0;
    bool StageDone = false;
    std::uint64_t StageClipped = 0;  // of the stages before the present one
    // No stage at all (detail::HandOutTicks): band limiting hands out the chip's every tick.
    bool TicksOut = false;
    std::uint64_t Position = 0;
    mutable std::optional<std::optional<std::uint64_t>> CachedLength;  // outer: computed yet
    mutable std::string CountError;
    std::vector<std::uint8_t> Scratch;
    std::string Error;

    // Snapshots of the playback taken on the way, at least SnapshotSpacing frames apart, so that a
    // seek renders from the nearest one before its target: its cost is bounded by the spacing
    // (about 6 s of sound at 44100 Hz), whatever the position. The spacing doubles when there are
    // too many (a song looped for hours).
    static constexpr std::size_t kMaxSnapshots = 512;
    struct Snapshot {
        std::uint64_t Position;
        CYmEngine::PlaybackState State;
    };
    std::vector<Snapshot> Snapshots;
    // A whole block rendered ahead for pulls smaller than a block, handed out from AheadRead (bytes):
    // the engine's per-call cost is then paid once a block, whatever the caller asks for at a time.
    std::vector<std::uint8_t> Ahead;
    std::size_t AheadRead = 0, AheadEnd = 0;
    std::uint64_t EnginePosition() const {
        const std::uint32_t frameBytes = (Used.Type == SampleType::U8 ? 1u : 2u) * Used.Channels;
        return Position + (AheadEnd - AheadRead) / frameBytes;
    }
    void ResetPosition() {
        Position = 0;
        AheadRead = AheadEnd = 0;
    }
    std::uint64_t SnapshotSpacing = std::uint64_t{1} << 18;

    void ForgetSnapshots() {
        Snapshots.clear();
        SnapshotSpacing = std::uint64_t{1} << 18;
    }

    void MaybeSnapshot() {
        if (Stage) {
            return;  // a stage's filters are not in the snapshot: a seek renders it from the start
        }
        const std::uint64_t at = EnginePosition();
        const std::uint64_t last = Snapshots.empty() ? 0 : Snapshots.back().Position;
        if (at < last + SnapshotSpacing) {
            return;
        }
        if (Snapshots.size() >= kMaxSnapshots) {
            std::vector<Snapshot> kept;
            for (std::size_t i = 1; i < Snapshots.size(); i += 2) {
                kept.push_back(Snapshots[i]);
            }
            Snapshots = std::move(kept);
            SnapshotSpacing *= 2;
        }
        Snapshots.push_back({at, Main->SavePlayback()});
    }

    bool Fail(std::string why) {
        Error = std::move(why);
        return false;
    }

    // The song's clock and frame rate unless the format names them; 2 MHz / 50 Hz where the song
    // states none or one the engine cannot play.
    static OutputFormat Resolve(const OutputFormat& f, const SongInfo& info, const SoundSettings& sound) {
        OutputFormat r = f;
        if (sound.BandLimit) {
            r.Base = TimeBase::Cycle;  // the band limiter takes the chip's every tick
        }
        if (r.Clock == 0) {
            r.Clock = info.StatedClock && ClockPlayable(*info.StatedClock)
                          ? static_cast<std::uint32_t>(*info.StatedClock)
                          : CYmEngine::LoadMasterClock;
        }
        if (r.FrameRate == 0) {
            r.FrameRate = info.StatedFrameRate && FrameRatePlayable(*info.StatedFrameRate)
                              ? static_cast<std::uint32_t>(*info.StatedFrameRate)
                              : CYmEngine::LoadFrameRate;
        }
        return r;
    }

    static std::optional<std::string> Check(const OutputFormat& f) {
        if (f.SampleRate < CYmEngine::MinSampleRate || f.SampleRate > CYmEngine::MaxSampleRate) {
            return "sample rate " + std::to_string(f.SampleRate) + " Hz is outside 8000 to 192000 Hz";
        }
        if (f.Channels != 1 && f.Channels != 2) {
            return std::to_string(f.Channels) + " channels: 1 or 2 are possible";
        }
        if (f.Type != SampleType::S16 && f.Type != SampleType::U8 && f.Type != SampleType::F32) {
            return std::string("unknown sample type");
        }
        if (f.Base != TimeBase::Cycle && f.Base != TimeBase::Sample) {
            return std::string("unknown time base");
        }
        if (f.Clock != 0 && !ClockPlayable(f.Clock)) {
            return "clock " + std::to_string(f.Clock) + " Hz is outside 1000000 to 3000000 Hz";
        }
        if (f.FrameRate != 0 && !FrameRatePlayable(f.FrameRate)) {
            return "frame rate " + std::to_string(f.FrameRate) + " mHz is outside 10 to 1000 Hz";
        }
        return std::nullopt;
    }

    static std::optional<std::string> CheckTogether(const OutputFormat& r) {
        if (r.Base == TimeBase::Cycle && r.Clock / 8.0 < r.SampleRate) {
            return "at " + std::to_string(r.SampleRate) + " Hz the chip-cycle time base needs a clock of at least " +
                   std::to_string(8ULL * r.SampleRate) + " Hz, and the song plays at " + std::to_string(r.Clock) +
                   " Hz";
        }
        return std::nullopt;
    }

    // Puts a loaded engine into the resolved format, from the top. The output-sample time base has
    // no bound between clock and rate, so the timing is set there and the time base switched last.
    // The sound's pan weights; the default ones give way to the layout a song states (other than
    // ABC, which they are).
    static output::PanWeights PanOf(const SoundSettings& sound, formats::StereoLayout stated) {
        const SoundSettings defaults;
        const bool isDefault = std::equal(std::begin(sound.PanLeft), std::end(sound.PanLeft), defaults.PanLeft) &&
                               std::equal(std::begin(sound.PanRight), std::end(sound.PanRight), defaults.PanRight);
        if (isDefault) {
            if (const auto weights = output::StatedLayoutWeights(formats::StereoLayoutName(stated))) {
                return *weights;
            }
        }
        output::PanWeights pan;
        std::copy(std::begin(sound.PanLeft), std::end(sound.PanLeft), pan.Left.begin());
        std::copy(std::begin(sound.PanRight), std::end(sound.PanRight), pan.Right.begin());
        return pan;
    }

    static bool Apply(CYmEngine& engine, const OutputFormat& r, const SoundSettings& sound, bool loop, bool ticks) {
        const std::int32_t channels = static_cast<std::int32_t>(r.Channels);
        const bool staged = (sound.DcFree || sound.BandLimit) && !ticks;
        // The stage works on 16-bit samples; 8-bit ones are made from its output.
        const std::uint8_t bits = r.Type == SampleType::U8 && !staged ? 8 : 16;
        engine.VoiceMask = static_cast<std::uint8_t>(sound.Voices & 7u);
        const output::PanWeights pan = PanOf(sound, engine.Song->StatedStereo);
        engine.SetPanWeights(pan.Left, pan.Right);
        engine.SetOutputFormat(channels, bits, false);
        engine.SetMasterClock(static_cast<std::int32_t>(r.Clock));
        if (!engine.SetSampleRate(r.SampleRate) || !engine.SetFrameRate(r.FrameRate)) {
            return false;
        }
        if (r.Base == TimeBase::Cycle) {
            engine.SetOutputFormat(channels, bits, true);
        }
        if (sound.BandLimit && !engine.SetTickRateOutput()) {
            return false;
        }
        engine.SetLoop(loop);
        engine.Rewind();
        const std::uint32_t engineRate = sound.BandLimit ? r.Clock / 8 : r.SampleRate;
        return engine.MasterClock == r.Clock && engine.SampleRate == engineRate && engine.FrameRate == r.FrameRate &&
               engine.CycleMode == (r.Base == TimeBase::Cycle);
    }

    // A new engine with the song loaded at the sound's level curve (the digidrums are converted to
    // it as the song loads).
    Engine LoadSong(const std::vector<std::uint8_t>& file, const std::string& name, std::string& why) const {
        Engine engine = MakeUnlisted();
        // Measured levels are the YM2149's unless the song names the AY-3-8910 (only YM songs carry
        // digidrums, and they were made on the YM2149).
        const bool measured = Sound.Curve == LevelCurve::Measured;
        engine->LevelCurve = static_cast<std::uint8_t>(measured ? LevelCurve::Ym2149 : Sound.Curve);
        if (!engine->LoadSongBytes(file, name, why)) {
            return nullptr;
        }
        if (measured && engine->Song->StatedChip == formats::ChipType::Ay) {
            engine->LevelCurve = static_cast<std::uint8_t>(LevelCurve::Ay8910);
        }
        return engine;
    }

    // A fresh output stage for the stream from its start, when the sound asks for one.
    void MakeStage() {
        StageClipped += Stage ? Stage->Clipped() : 0;
        Stage.reset();
        StageOut.clear();
        StageRead = 0;
        StageDone = false;
        if (TicksOut || (!Sound.DcFree && !Sound.BandLimit)) {
            return;
        }
        output::StageSettings settings;
        settings.DcFree = Sound.DcFree;
        settings.BandLimit = Sound.BandLimit;
        settings.OutputRate = Used.SampleRate;
        Stage = std::make_unique<output::OutputStage>(settings, Main->SampleRate, static_cast<int>(Used.Channels));
        if (Sound.DcFree) {
            if (const std::optional<std::uint64_t> length = Length(); length && *length > 0) {
                Stage->FadeOutBy(*length - 1);  // the end ramps down: the last frame is silence
            }
        }
    }

    void Restart() {
        Main->SetLoop(Loops != 0);
        Main->Rewind();
        ResetPosition();
        MakeStage();
    }

    // Goes to the latest snapshot at or before `target` when it is nearer than where playback stands.
    void ResumeBefore(std::uint64_t target) {
        if (Stage) {
            Restart();
            return;
        }
        const Snapshot* best = nullptr;
        for (const Snapshot& snapshot : Snapshots) {
            if (snapshot.Position <= target) {
                best = &snapshot;
            }
        }
        if (target < Position) {
            Restart();
        }
        if (best != nullptr && best->Position > Position) {
            Main->RestorePlayback(best->State);
            ResetPosition();
            Position = best->Position;
        }
    }

    // The song's natural length in sample frames: the engine's own timing run with counters in place
    // of the renderers, on an engine of its own.
    std::optional<std::uint64_t> CountOnce() const {
        std::string why;
        Engine counter = LoadSong(File, Name, why);
        if (!counter || !counter->Loaded || !Apply(*counter, Used, Sound, false, TicksOut)) {
            CountError = "cannot count the song's length";
            return std::nullopt;
        }
        counter->Chip.ChipRenderProc =
            chip::Chip::ChooseCounter(Used.Base == TimeBase::Cycle, static_cast<std::int32_t>(Used.Channels));
        std::uint64_t values = 0;
        for (;;) {
            counter->FillBlock(*counter);
            if (counter->Chip.BlockFill == 0) {
                break;
            }
            values += counter->Chip.BlockFill;
        }
        return OutputFrames(values / Used.Channels);
    }

    // Output frames for frames of the engine's rate.
    std::uint64_t OutputFrames(std::uint64_t engineFrames) const {
        return Stage ? Stage->OutputFrames(engineFrames) : engineFrames;
    }

    std::optional<std::uint64_t> Length() const {
        const std::optional<std::uint64_t> song = SongLength();
        if (StopAt && (!song || *StopAt < *song)) {
            return StopAt;
        }
        return song;
    }

    std::optional<std::uint64_t> SongLength() const {
        if (!CachedLength) {
            if (Loops < 0) {
                CachedLength.emplace(std::nullopt);
            } else if (Loops == 0) {
                CachedLength.emplace(CountOnce());
            } else {
                const double frames = static_cast<double>(Info.Frames) +
                                      static_cast<double>(Loops) * (Info.Frames - static_cast<double>(Info.LoopFrame));
                CachedLength.emplace(OutputFrames(FramesIn(frames * 1000.0 / Used.FrameRate, Main->SampleRate)));
            }
        }
        return *CachedLength;
    }

    // Where a render of `frames` from the position ends, and the fade in it.
    struct RenderSpan {
        std::uint64_t End;    // the whole render's end, kNoEnd for none
        std::uint64_t Limit;  // frames this call may render
        std::uint64_t FadeFrames, FadeStart;
    };
    RenderSpan SpanOf(std::size_t frames) {
        // A song played once ends by itself; the length is needed only to stop a loop or to fade.
        // (A plain end, UINT64_MAX for none: g++ 12 at -Os takes an optional here for uninitialised.)
        RenderSpan span{};
        span.End = Loops > 0 || FadeSeconds > 0.0 || StopAt ? Length().value_or(kNoEnd) : kNoEnd;
        span.Limit = frames;
        if (span.End != kNoEnd) {
            span.Limit = Position < span.End ? std::min<std::uint64_t>(span.Limit, span.End - Position) : 0;
        }
        span.FadeFrames =
            FadeSeconds > 0.0 && span.End != kNoEnd ? std::min(span.End, FramesIn(FadeSeconds, Used.SampleRate)) : 0;
        span.FadeStart = span.End != kNoEnd ? span.End - span.FadeFrames : 0;
        return span;
    }

    // Renders up to `frames` sample frames into `out` (nullptr: into the scratch buffer, thrown away).
    std::size_t RenderInto(std::uint8_t* out, std::size_t frames) {
        if (Stage) {
            return RenderStaged(out, frames);
        }
        const std::uint32_t channels = Used.Channels;
        const std::uint32_t valueBytes = Used.Type == SampleType::U8 ? 1 : 2;
        const std::uint32_t outFrameBytes = BytesPerValue(Used.Type) * channels;
        const std::uint32_t blockFrames = CYmEngine::BlockBytes / valueBytes / channels;
        const bool direct = out != nullptr && Used.Type != SampleType::F32;
        const RenderSpan span = SpanOf(frames);
        const std::uint64_t end = span.End, limit = span.Limit, fadeFrames = span.FadeFrames;
        const std::uint64_t fadeStart = span.FadeStart;
        if (!direct && Scratch.size() < CYmEngine::BlockBytes) {
            Scratch.resize(CYmEngine::BlockBytes);
        }
        const std::uint32_t engineFrameBytes = valueBytes * channels;
        std::uint64_t written = 0;
        while (written < limit) {
            if (AheadRead < AheadEnd) {
                const auto n = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>((AheadEnd - AheadRead) / engineFrameBytes, limit - written));
                std::uint8_t* from = Ahead.data() + AheadRead;
                if (out != nullptr) {
                    if (fadeFrames > 0) {
                        Fade(from, n, fadeStart, fadeFrames);
                    }
                    if (Used.Type == SampleType::F32) {
                        ToFloat(from, n * channels, out + written * outFrameBytes);
                    } else {
                        std::memcpy(out + written * outFrameBytes, from,
                                    static_cast<std::size_t>(n) * engineFrameBytes);
                    }
                }
                AheadRead += static_cast<std::size_t>(n) * engineFrameBytes;
                written += n;
                Position += n;
                continue;
            }
            if (out != nullptr && limit - written < blockFrames) {
                // Less than a block asked for: a whole block ahead, handed out from the loop's top.
                // Never past the end: a loop renders on for ever, and a snapshot must not lie beyond.
                const auto ahead = static_cast<std::uint32_t>(
                    end != kNoEnd ? std::min<std::uint64_t>(blockFrames, end - Position) : blockFrames);
                Ahead.resize(CYmEngine::BlockBytes);
                Main->Chip.BlockBuffer = Ahead.data();
                Main->Chip.BlockCapacity = ahead * channels;
                Main->FillBlock(*Main);
                AheadRead = 0;
                AheadEnd = static_cast<std::size_t>(Main->Chip.BlockFill / channels) * engineFrameBytes;
                if (AheadEnd == 0) {
                    break;
                }
                MaybeSnapshot();
                continue;
            }
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit - written, blockFrames));
            std::uint8_t* target = direct ? out + written * outFrameBytes : Scratch.data();
            Main->Chip.BlockBuffer = target;
            Main->Chip.BlockCapacity = want * channels;
            Main->FillBlock(*Main);
            const std::uint32_t got = Main->Chip.BlockFill / channels;
            if (got == 0) {
                break;
            }
            if (out != nullptr) {
                if (fadeFrames > 0) {
                    Fade(target, got, fadeStart, fadeFrames);
                }
                if (Used.Type == SampleType::F32) {
                    ToFloat(target, got * channels, out + written * outFrameBytes);
                }
            }
            written += got;
            Position += got;
            MaybeSnapshot();
        }
        return static_cast<std::size_t>(written);
    }

    // Through the output stage: the engine's 16-bit samples in, the stage's out, converted to the
    // sample type and faded on the way.
    std::size_t RenderStaged(std::uint8_t* out, std::size_t frames) {
        const std::uint32_t channels = Used.Channels;
        const std::uint32_t outFrameBytes = BytesPerValue(Used.Type) * channels;
        const std::uint32_t blockFrames = CYmEngine::BlockBytes / 2 / channels;
        const RenderSpan span = SpanOf(frames);
        const std::uint64_t limit = span.Limit, fadeFrames = span.FadeFrames;
        const std::uint64_t fadeStart = span.FadeStart;
        EngineOut.resize(static_cast<std::size_t>(blockFrames) * channels);
        std::uint64_t written = 0;
        while (written < limit) {
            if (StageRead < StageOut.size()) {
                const auto n = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>((StageOut.size() - StageRead) / channels, limit - written));
                if (out != nullptr) {
                    Emit(StageOut.data() + StageRead, n, out + written * outFrameBytes, fadeStart, fadeFrames);
                }
                StageRead += static_cast<std::size_t>(n) * channels;
                written += n;
                Position += n;
                continue;
            }
            if (StageDone) {
                break;
            }
            StageOut.clear();
            StageRead = 0;
            Main->Chip.BlockBuffer = EngineOut.data();
            Main->Chip.BlockCapacity = blockFrames * channels;
            Main->FillBlock(*Main);
            const std::uint32_t got = Main->Chip.BlockFill / channels;
            if (got == 0) {
                Stage->Finish(StageOut);
                StageDone = true;
                continue;
            }
            Stage->Process({EngineOut.data(), static_cast<std::size_t>(got) * channels}, StageOut);
        }
        return static_cast<std::size_t>(written);
    }

    // 16-bit stage output into the sample type, faded where the fade is.
    void Emit(const std::int16_t* values, std::uint32_t frames, std::uint8_t* out, std::uint64_t fadeStart,
              std::uint64_t fadeFrames) const {
        const std::uint32_t channels = Used.Channels;
        if (fadeFrames == 0 || Position + frames <= fadeStart) {
            // No frame in the fade: the values as they are, 16-bit ones in one copy.
            const std::size_t count = static_cast<std::size_t>(frames) * channels;
            if (Used.Type == SampleType::S16) {
                std::memcpy(out, values, 2 * count);
                return;
            }
            for (std::size_t v = 0; v < count; ++v) {
                Store(values[v], v, out);
            }
            return;
        }
        for (std::uint32_t f = 0; f < frames; ++f) {
            const std::uint64_t at = Position + f;
            const double factor = fadeFrames > 0 && at >= fadeStart ? FadeFactor(at, fadeStart, fadeFrames) : 1.0;
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::size_t v = static_cast<std::size_t>(f) * channels + c;
                auto value = values[v];
                if (factor != 1.0) {
                    value = static_cast<std::int16_t>(std::nearbyint(value * factor));
                }
                Store(value, v, out);
            }
        }
    }

    // One 16-bit value as the sample type, the `v`th value of `out`.
    void Store(std::int16_t value, std::size_t v, std::uint8_t* out) const {
        switch (Used.Type) {
            case SampleType::U8:
                out[v] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(value / 256.0) + 128.0, 0.0, 255.0));
                break;
            case SampleType::S16: std::memcpy(out + 2 * v, &value, 2); break;
            case SampleType::F32: {
                const float sample = static_cast<float>(value) / 32768.0f;
                std::memcpy(out + 4 * v, &sample, 4);
                break;
            }
        }
    }

    // A straight line from the full level at the fade's first frame to silence at its last.
    static double FadeFactor(std::uint64_t at, std::uint64_t fadeStart, std::uint64_t fadeFrames) {
        const std::uint64_t last = fadeStart + fadeFrames - 1;
        return fadeFrames > 1 ? static_cast<double>(last - std::min(at, last)) / static_cast<double>(fadeFrames - 1)
                              : 0.0;
    }

    // The fade-out on 8- or 16-bit values, rounded to the nearest: a straight line from the full
    // level at the fade's first frame to silence at its last.
    void Fade(std::uint8_t* bytes, std::uint32_t frames, std::uint64_t fadeStart, std::uint64_t fadeFrames) const {
        const std::uint32_t channels = Used.Channels;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const std::uint64_t at = Position + f;
            if (at < fadeStart) {
                continue;
            }
            const double factor = FadeFactor(at, fadeStart, fadeFrames);
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::size_t v = static_cast<std::size_t>(f) * channels + c;
                if (Used.Type == SampleType::U8) {
                    bytes[v] = static_cast<std::uint8_t>(std::nearbyint((bytes[v] - 128.0) * factor) + 128.0);
                } else {
                    std::int16_t value;
                    std::memcpy(&value, bytes + 2 * v, 2);
                    value = static_cast<std::int16_t>(std::nearbyint(value * factor));
                    std::memcpy(bytes + 2 * v, &value, 2);
                }
            }
        }
    }

    static void ToFloat(const std::uint8_t* s16, std::uint32_t values, std::uint8_t* out) {
        for (std::uint32_t v = 0; v < values; ++v) {
            std::int16_t value;
            std::memcpy(&value, s16 + 2 * v, 2);
            const float f = static_cast<float>(value) / 32768.0f;
            std::memcpy(out + 4 * static_cast<std::size_t>(v), &f, 4);
        }
    }

    static SongInfo Describe(const CYmEngine& engine) {
        const CYmSong& song = *engine.Song;
        const auto bytes = engine.SongBytes();
        SongInfo info;
        info.Format = bytes.size() >= 4 ? std::string(reinterpret_cast<const char*>(bytes.data()), 4) : "";
        info.Name = song.Name;
        info.Author = song.Author;
        info.Comment = song.Comment;
        info.Frames = engine.FrameCount;
        info.LoopFrame = engine.LoopFrame;
        // The song record keeps -2 for a value the format does not state.
        if (song.Clock != -2) {
            info.StatedClock = song.Clock;
        }
        if (song.FrameRate != -2) {
            info.StatedFrameRate = song.FrameRate;
        }
        info.Digidrums = static_cast<std::uint32_t>(engine.Digidrums.size());
        for (const CYmDigidrum& drum : engine.Digidrums) {
            info.DigidrumSizes.push_back(static_cast<std::uint32_t>(drum.Size));
        }
        if (!song.SourceFormat.empty()) {
            info.Format = song.SourceFormat;
            for (const formats::SongText& text : song.Texts) {
                info.Texts.push_back({text.Key, text.Value, text.Utf8});
            }
            info.Chip = !song.StatedChipModel.empty()              ? song.StatedChipModel
                        : song.StatedChip == formats::ChipType::Ay ? "AY-3-8910"
                        : song.StatedChip == formats::ChipType::Ym ? "YM2149"
                                                                   : "";
            info.Stereo = formats::StereoLayoutName(song.StatedStereo);
            info.Year = song.Year;
            info.Notes = song.Notes;
        } else {
            for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"title", &song.Name},
                                             {"author", &song.Author},
                                             {"comment", &song.Comment}}) {
                if (!value->empty()) {
                    info.Texts.push_back({key, *value, false});
                }
            }
        }
        const std::uint8_t format = engine.Format;
        if (format == FormatYm2 || format == FormatYm3b) {
            // The frames start after the magic; a YM3b song ends in its 4-byte loop frame.
            const std::size_t framed =
                4 + 14 * static_cast<std::size_t>(engine.FrameCount) + (format == FormatYm3b ? 4 : 0);
            info.PartialFrameBytes = bytes.size() > framed ? static_cast<std::uint32_t>(bytes.size() - framed) : 0;
        }
        if (format == FormatYm5 || format == FormatYm6) {
            const bool interleaved = (bytes[19] & 0x01) != 0;
            const std::uint8_t* data = bytes.data() + engine.DataOffset;
            const std::size_t count = engine.FrameCount;
            for (std::size_t f = 0; f < count; ++f) {
                const std::size_t r1 = interleaved ? count + f : 16 * f + 1;
                const std::size_t r3 = interleaved ? 3 * count + f : 16 * f + 3;
                if ((data[r1] & 0x30) != 0 || (data[r3] & 0x30) != 0) {
                    ++info.EffectFrames;
                }
            }
        }
        return info;
    }

    void Timed() {
        Info.Clock = Used.Clock;
        Info.FrameRate = Used.FrameRate;
        Info.DurationMs = static_cast<std::uint64_t>(
            std::nearbyint(static_cast<double>(Info.Frames) / static_cast<double>(Used.FrameRate) * 1000000.0));
    }
};

Player::Player() : M(std::make_unique<Impl>()) {
}
Player::~Player() = default;
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&&) noexcept = default;

bool Player::Open(const void* data, std::size_t size, std::string_view name) {
    Impl& m = *M;
    try {
        // Loaded beside the open song, which stays as it was when this one is refused.
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> file(bytes, bytes + (bytes != nullptr ? size : 0));
        std::string why;
        Engine engine = m.LoadSong(file, std::string(name), why);
        if (!engine) {
            return m.Fail(why == "not an LHA archive" ? "not a song of a format this player reads" : why);
        }
        if (!engine->Loaded) {
            return m.Fail(std::string("song refused: ") + DescribeSongProblem(engine->Problem));
        }
        SongInfo info = Impl::Describe(*engine);
        OutputFormat used = Impl::Resolve(m.Format, info, m.Sound);
        if (Impl::CheckTogether(used) && !m.Sound.BandLimit) {
            used.Base = TimeBase::Sample;  // the song's clock is too slow for the rate tick by tick
        }
        if (Impl::CheckTogether(used)) {
            return m.Fail("the song's clock is too slow for band limiting at this sample rate: " +
                          *Impl::CheckTogether(used));
        }
        if (!Impl::Apply(*engine, used, m.Sound, m.Loops != 0, m.TicksOut)) {
            return m.Fail("cannot play the song in the output format");
        }
        m.Main = std::move(engine);
        m.File = std::move(file);
        m.Name = std::string(name);
        m.Info = std::move(info);
        m.Used = used;
        m.Timed();
        m.ResetPosition();
        m.ForgetSnapshots();
        m.CachedLength.reset();
        m.MakeStage();
        m.Open = true;
        m.Error.clear();
        return true;
    } catch (const std::bad_alloc&) {
        return m.Fail("out of memory");
    }
}

bool Player::OpenFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return M->Fail(path + ": cannot open the file");
    }
    std::vector<std::uint8_t> bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > kMaxFileBytes) {
            return M->Fail(path + ": larger than 256 MiB, which no song comes near");
        }
    }
    if (in.bad()) {
        return M->Fail(path + ": cannot read the file");
    }
    const std::size_t slash = path.find_last_of('/');
    return Open(bytes.data(), bytes.size(), slash == std::string::npos ? path : path.substr(slash + 1));
}

bool Player::IsOpen() const {
    return M->Open;
}

const SongInfo& Player::Info() const {
    return M->Info;
}

bool Player::SetOutputFormat(const OutputFormat& format) {
    Impl& m = *M;
    if (const auto why = Impl::Check(format)) {
        return m.Fail(*why);
    }
    if (!m.Open) {
        m.Format = format;
        m.Used = format;
        return true;
    }
    const OutputFormat used = Impl::Resolve(format, m.Info, m.Sound);
    if (const auto why = Impl::CheckTogether(used)) {
        return m.Fail(*why);
    }
    if (!Impl::Apply(*m.Main, used, m.Sound, m.Loops != 0, m.TicksOut)) {
        // Put back what played before, which was playable.
        Impl::Apply(*m.Main, m.Used, m.Sound, m.Loops != 0, m.TicksOut);
        m.ResetPosition();
        m.ForgetSnapshots();
        m.CachedLength.reset();
        m.MakeStage();
        return m.Fail("cannot play the song in that output format");
    }
    m.Format = format;
    m.Used = used;
    m.Timed();
    m.ResetPosition();
    m.ForgetSnapshots();
    m.CachedLength.reset();
    m.MakeStage();
    return true;
}

bool Player::SetSound(const SoundSettings& sound) {
    Impl& m = *M;
    if (sound.Curve != LevelCurve::Chip && sound.Curve != LevelCurve::Ym2149 && sound.Curve != LevelCurve::Ay8910 &&
        sound.Curve != LevelCurve::Measured) {
        return m.Fail("unknown level curve");
    }
    if (!m.Open) {
        m.Sound = sound;
        return true;
    }
    const OutputFormat used = Impl::Resolve(m.Format, m.Info, sound);
    if (sound.BandLimit) {
        if (const auto why = Impl::CheckTogether(used)) {
            return m.Fail("band limiting: " + *why);
        }
    }
    const SoundSettings before = m.Sound;
    m.Sound = sound;
    Engine engine;
    if (sound.Curve != before.Curve) {
        std::string why;
        engine = m.LoadSong(m.File, m.Name, why);
        if (!engine || !engine->Loaded) {
            m.Sound = before;
            return m.Fail("cannot load the song again: " + why);
        }
    }
    CYmEngine& target = engine ? *engine : *m.Main;
    if (!Impl::Apply(target, used, sound, m.Loops != 0, m.TicksOut)) {
        m.Sound = before;
        if (!engine) {
            Impl::Apply(*m.Main, m.Used, before, m.Loops != 0, m.TicksOut);
        }
        m.ResetPosition();
        m.ForgetSnapshots();
        m.CachedLength.reset();
        m.MakeStage();
        return m.Fail("cannot play the song with that sound");
    }
    if (engine) {
        m.Main = std::move(engine);
    }
    m.Used = used;
    m.Timed();
    m.ResetPosition();
    m.ForgetSnapshots();
    m.CachedLength.reset();
    m.MakeStage();
    return true;
}

const SoundSettings& Player::Sound() const {
    return M->Sound;
}

std::uint64_t Player::ClippedValues() const {
    return M->StageClipped + (M->Stage ? M->Stage->Clipped() : 0);
}

const OutputFormat& Player::Format() const {
    return M->Used;
}

bool Player::SetLoops(std::int32_t loops) {
    if (loops < -1) {
        return M->Fail("loops: -1 (for ever), 0 (once) or a count of repeats");
    }
    M->Loops = loops;
    M->CachedLength.reset();
    M->ForgetSnapshots();
    if (M->Open) {
        M->Restart();
    }
    return true;
}

bool Player::SetStop(std::optional<std::uint64_t> sampleFrame) {
    M->StopAt = sampleFrame;
    if (M->Open) {
        M->Restart();
    }
    return true;
}

bool Player::SetFade(double seconds) {
    if (!(seconds >= 0.0) || seconds > 86400.0) {
        return M->Fail("fade: 0 to 86400 seconds");
    }
    M->FadeSeconds = seconds;
    if (M->Open) {
        M->Restart();
    }
    return true;
}

std::size_t Player::Render(void* buffer, std::size_t frames) {
    if (!M->Open || buffer == nullptr) {
        return 0;
    }
    return M->RenderInto(static_cast<std::uint8_t*>(buffer), frames);
}

std::optional<std::uint64_t> Player::Length() const {
    if (!M->Open) {
        return 0;
    }
    return M->Length();
}

bool Player::Seek(std::uint64_t sampleFrame) {
    Impl& m = *M;
    if (!m.Open) {
        return m.Fail("no song is open");
    }
    m.ResumeBefore(sampleFrame);
    if (m.Stage && m.Sound.DcFree) {
        m.Stage->FadeInAt(sampleFrame);  // the sound rises from silence where the seek lands
    }
    while (m.Position < sampleFrame) {
        const std::uint64_t step = std::min<std::uint64_t>(sampleFrame - m.Position, 1u << 20);
        if (m.RenderInto(nullptr, static_cast<std::size_t>(step)) == 0) {
            break;  // the end
        }
    }
    return true;
}

bool Player::SeekSeconds(double seconds) {
    if (!(seconds >= 0.0)) {
        return M->Fail("seek: a time of 0 seconds or more");
    }
    return Seek(FramesIn(seconds, M->Used.SampleRate));
}

bool Player::SeekSongFrame(std::uint32_t songFrame) {
    return Seek(FramesIn(songFrame * 1000.0 / M->Used.FrameRate, M->Used.SampleRate));
}

std::uint64_t Player::Position() const {
    return M->Position;
}

const std::string& Player::LastError() const {
    return M->Error;
}

// From now on no output stage: with band limiting the samples are the chip's every tick, exact, at its
// tick rate (Clock / 8 frames a second; Length and Position count them), and DC removal is left to
// the caller. Rewinds.
bool detail::HandOutTicks(Player& player) {
    player.M->TicksOut = true;
    return player.SetSound(player.Sound());
}

const char* Version() {
    return YMPLAY_VERSION_STRING;
}

}  // namespace ymplay
