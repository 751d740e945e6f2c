// The sequencer: walks the order list row by row and frame by frame, runs each voice's instrument,
// shares the chip's single envelope, noise generator and two effect slots among the voices, and
// writes the YM6! register bytes of every frame.
#include <algorithm>
#include <cmath>
#include <set>

#include "tools/compose/Composer.h"
#include "tools/compose/Digidrums.h"

namespace compose {

namespace {

// Divisors of the effect timer, indexed by TimerSetting::Prediv. Index 0 has no divisor, which is
// why PickTimer searches from 1 to 7.
constexpr double kPredivisors[8] = {0, 4, 10, 16, 50, 64, 100, 200};
// Effect kinds as they go into bits 6 and 7 of an effect command byte, so a kind has to stay
// within 0..3.
constexpr std::uint8_t kKindSid = 0, kKindDigiDrum = 1, kKindSinusSid = 2, kKindSyncBuzzer = 3;
// The tick in which tone, envelope and timer periods are compared. One envelope step lasts
// EnvelopePeriod ticks, and one tone cycle lasts twice the tone period.
constexpr double kTicksPerSecond = kMasterClock / 8.0;

// Equal temperament anchored at semitone 69 = 440 Hz. Semitone 81 with 0 cents gives 880 Hz, and
// so does semitone 69 with 1200 cents.
double NoteFrequency(double semitones, double cents) {
    return 440.0 * std::pow(2.0, (semitones - 69.0) / 12.0 + cents / 1200.0);
}

// The state of one melody voice that lasts from frame to frame. ApplyCell changes it at row
// starts, Render reads it and keeps the two envelope fields up to date, and EmitFrame advances the
// ages. Playing points into the score's instrument list, so the score must stay unchanged while a
// Sequencer runs.
struct Voice {
    const Instrument* Playing = nullptr;
    int LastInstrument = -1;
    bool Sounding = false;
    bool Released = false;
    bool NewNote = false;
    // Whether this voice ran the hardware envelope in the previous frame. A false value makes
    // Render write the shape again when the voice next uses the envelope.
    bool EnvelopeLastFrame = false;
    int EnvelopeShapeLast = -1;
    std::uint32_t Age = 0;  // frames since the note started
    std::uint32_t ReleaseAge = 0;
    int Note = 0;
    int NoteLine = 0;
};

// What one voice asks of the chip in one frame.
struct VoiceRequest {
    // 0 means that the voice has no period of its own this frame, and EmitFrame repeats the last
    // one written.
    std::uint16_t Period = 0;
    bool Tone = false;
    bool Noise = false;
    int NoisePeriod = 0;
    std::uint8_t VolumeByte = 0;
    bool Envelope = false;
    std::uint16_t EnvelopePeriod = 0;
    int EnvelopeShape = -1;  // -1: leave the running envelope alone
    bool Effect = false;
    std::uint8_t Kind = 0;
    TimerSetting Timer;
    bool TimerOff = false;  // the nearest timer setting misses the wanted period by over 3%
};

// Picks the timer setting and records in the request whether it is too far off. For 60000 cycles
// the best setting is 200 * 255 = 51000; the error of 9000 exceeds the allowed 1800, so TimerOff
// is set.
TimerSetting PickTimerFor(double cycles, VoiceRequest& request) {
    const TimerSetting timer = PickTimer(cycles);
    request.TimerOff = std::fabs(TimerCycles(timer) - cycles) > 0.03 * cycles;
    return timer;
}

// Turns a voice's state into its wishes for one frame, without regard to the other voices;
// EmitFrame settles the conflicts. The cases are tried in order: silence, sync buzzer, the SID
// effects, plain volume, and last the hardware envelope. An instrument with an effect therefore
// never reaches the Fixed or Buzzer code.
VoiceRequest Render(Voice& voice) {
    VoiceRequest request;
    if (!voice.Sounding || voice.Playing == nullptr) {
        voice.EnvelopeLastFrame = false;
        return request;
    }
    const Instrument& instrument = *voice.Playing;
    const std::uint32_t age = voice.Age;
    // Only the volume changes over to ReleaseAge after a note-off. Pitch, arpeggio, mix and noise
    // go on along Age, so a release does not make them start again.
    const int volume = voice.Released ? instrument.Release.At(voice.ReleaseAge) : instrument.Volume.At(age);
    double cents = instrument.Pitch.At(age);
    // Counting the phase from the end of the delay lets the vibrato start at zero, without a jump
    // in pitch. With a delay of 4 and a period of 8, frame 6 has phase 0.25 and gets the full
    // depth.
    if (instrument.VibratoPeriod > 0 && age >= static_cast<std::uint32_t>(instrument.VibratoDelay)) {
        const double phase =
            static_cast<double>(age - static_cast<std::uint32_t>(instrument.VibratoDelay)) / instrument.VibratoPeriod;
        cents += instrument.VibratoDepth * std::sin(2.0 * 3.141592653589793 * phase);
    }
    const double frequency = NoteFrequency(voice.Note + instrument.Arpeggio.At(age), cents);
    request.Period = TonePeriod(frequency);
    const Mixing mix = instrument.Mix.At(age);
    request.Tone = mix == Mixing::Tone || mix == Mixing::Both;
    request.Noise = mix == Mixing::Noise || mix == Mixing::Both;
    request.NoisePeriod = instrument.NoisePeriod.At(age);
    // A silent frame keeps its period and mixer wishes but asks for neither envelope nor effect,
    // which leaves both free for other voices. Clearing EnvelopeLastFrame makes the envelope
    // restart when the volume returns.
    if (volume == 0) {
        voice.EnvelopeLastFrame = false;
        return request;
    }

    const bool envelopeLevel = volume == kEnvelopeLevel;
    if (instrument.Effect == InstrumentEffect::SyncBuzzer) {
        // Every timer event restarts the envelope, once per cycle of the note: a saw at the note's
        // pitch. The envelope's own period only needs to outlast one cycle.
        const double cycleTicks = kTicksPerSecond / frequency;
        request.Effect = true;
        request.Kind = kKindSyncBuzzer;
        request.Timer = PickTimerFor(kTimerClock / frequency, request);
        request.VolumeByte = static_cast<std::uint8_t>(0x10 | instrument.SyncShape);
        request.Envelope = true;
        // Rounding up keeps the 32 steps at least as long as the cycle: 1000 ticks / 32 = 31.25
        // becomes 32, which lasts 1024 ticks. EnvelopeShape stays -1 because the shape travels in
        // the low bits of the volume byte instead.
        request.EnvelopePeriod = static_cast<std::uint16_t>(std::clamp(std::ceil(cycleTicks / 32.0), 1.0, 65535.0));
        voice.EnvelopeLastFrame = true;
        return request;
    }
    if (instrument.Effect == InstrumentEffect::Sid || instrument.Effect == InstrumentEffect::SinusSid) {
        // The ratio scales the gate and the detune shifts it by cents. A 440 Hz gate needs 880
        // timer events per second for a SID voice and 3520 for a sinus SID.
        const double gate = frequency * instrument.EffectRatio * std::pow(2.0, instrument.EffectDetune / 1200.0);
        // A SID voice toggles twice per gate cycle; a sinus SID steps through 8 levels per cycle.
        const double eventsPerCycle = instrument.Effect == InstrumentEffect::Sid ? 2.0 : 8.0;
        request.Effect = true;
        request.Kind = instrument.Effect == InstrumentEffect::Sid ? kKindSid : kKindSinusSid;
        request.Timer = PickTimerFor(kTimerClock / (gate * eventsPerCycle), request);
        // These effects work with a plain volume, so the envelope level 16 is played as the
        // loudest one, 15.
        request.VolumeByte = static_cast<std::uint8_t>(envelopeLevel ? 15 : volume);
        voice.EnvelopeLastFrame = false;
        return request;
    }
    if (instrument.Envelope == EnvelopeUse::None || !envelopeLevel) {
        request.VolumeByte = static_cast<std::uint8_t>(envelopeLevel ? 15 : volume);
        voice.EnvelopeLastFrame = false;
        return request;
    }

    request.VolumeByte = 0x10;
    request.Envelope = true;
    if (instrument.Envelope == EnvelopeUse::Fixed) {
        request.EnvelopePeriod = static_cast<std::uint16_t>(instrument.EnvelopePeriod);
    } else {
        // One envelope cycle is 32 steps (saws) or 64 (triangles) of the period; locking the tone
        // period to it keeps tone and envelope in phase instead of beating.
        const double steps = (instrument.EnvelopeShape == 8 || instrument.EnvelopeShape == 12) ? 32.0 : 64.0;
        const double octave = std::pow(2.0, instrument.BuzzerOctave);
        const double period = std::round(kTicksPerSecond / (frequency * octave * steps));
        request.EnvelopePeriod = static_cast<std::uint16_t>(std::clamp(period, 1.0, 65535.0));
        // Works back from the rounded envelope period, not from the note, so that both share the
        // same rounding. Period 10 with 32 steps and octave 0 makes a cycle of 320 ticks, hence
        // tone period 160. If the result does not fit 12 bits, the period from TonePeriod stays.
        const double locked = std::round(request.EnvelopePeriod * steps * octave / 2.0);
        if (locked >= 1.0 && locked <= 4095.0) {
            request.Period = static_cast<std::uint16_t>(locked);
        }
    }
    // Writing the shape register restarts the envelope even if the shape is the same, so a held
    // note writes it once and then sends -1. Writing it every frame would keep throwing the
    // envelope back to its start.
    const bool restart =
        voice.NewNote || !voice.EnvelopeLastFrame || voice.EnvelopeShapeLast != instrument.EnvelopeShape;
    request.EnvelopeShape = restart ? instrument.EnvelopeShape : -1;
    voice.EnvelopeLastFrame = true;
    voice.EnvelopeShapeLast = instrument.EnvelopeShape;
    return request;
}

// Voice is 0..2 here, giving A to C, unlike the 1..3 used in the score.
std::string VoiceName(int voice) {
    return std::string(1, static_cast<char>('A' + voice));
}

// Run is the driver: for each pattern row it calls ApplyCell on the tracks, then EmitFrame once
// per frame of the row's speed. It works for a single run, since Run adds to Song and finally
// moves it out. The score is held by reference and must outlive the object.
class Sequencer {
public:
    explicit Sequencer(const Score& score) : TheScore(score) {}
    ComposedSong Run();

private:
    void ApplyCell(int track, const Cell& cell, int transpose);
    void EmitFrame();

    const Score& TheScore;
    ComposedSong Song;
    Voice Voices[3];
    // The drum track: the drum that plays on the drum voice and how many more frames it lasts.
    int DrumStart = -1;
    // Kept after the drum ends; it has a meaning only while DrumFramesLeft is above 0.
    int DrumVoice = 0;  // 0..2
    std::uint32_t DrumFramesLeft = 0;
    TimerSetting DrumTimer;
    // How many drum samples are played per frame. Run must set this, and fill Song.Drums, before
    // ApplyCell sees a drum cell.
    double EventsPerFrame = 0.0;
    // Registers as last written, for the bytes that a frame leaves unchanged.
    std::uint8_t NoiseRegister = 1;
    std::uint16_t EnvelopePeriod = 0;
    std::uint8_t Mixer = 0x3F;
    std::uint16_t Periods[3] = {};
    std::set<int> WarnedLines;
};

// Takes one cell into the state of its track and writes no registers. The last track is the drum
// track, where only drum cells matter and transpose has no effect. A new drum replaces one that is
// still playing.
void Sequencer::ApplyCell(int track, const Cell& cell, int transpose) {
    if (track == kTracks - 1) {
        if (cell.Kind == CellKind::Drum) {
            DrumStart = cell.DrumIndex;
            const int voice = TheScore.Drums[static_cast<std::size_t>(cell.DrumIndex)].Voice;
            DrumVoice = (voice != 0 ? voice : TheScore.DrumVoice) - 1;
            const double samples = static_cast<double>(Song.Drums[static_cast<std::size_t>(cell.DrumIndex)].size());
            // Rounded up so that the voice stays reserved until the last sample: 1001 samples at 4
            // per frame take 251 frames.
            DrumFramesLeft = static_cast<std::uint32_t>(std::ceil(samples / EventsPerFrame));
        }
        return;
    }
    Voice& voice = Voices[track];
    switch (cell.Kind) {
        case CellKind::Continue:
        case CellKind::Drum: break;
        case CellKind::Note: {
            const int instrument = cell.Instrument >= 0 ? cell.Instrument : voice.LastInstrument;
            if (instrument < 0) {
                throw ScoreError(cell.Line, "this note has no instrument yet (write it as C-4:name once)");
            }
            const int note = cell.Note + transpose;
            // The limits are C-0 = 12 and B-8 = 119. They are checked after transposing, so C-0 in
            // an order row transposed by -1 gives 11 and is refused.
            if (note < 12 || note > 12 * 10 - 1) {
                throw ScoreError(cell.Line, "the transposed note lies outside octaves 0..8");
            }
            voice.LastInstrument = instrument;
            voice.Playing = &TheScore.Instruments[static_cast<std::size_t>(instrument)];
            voice.Sounding = true;
            voice.Released = false;
            voice.NewNote = true;
            voice.Age = 0;
            voice.Note = note;
            voice.NoteLine = cell.Line;
            break;
        }
        case CellKind::NoteOff:
            // A second note-off does not start the release over, and one after a cut does nothing.
            if (voice.Sounding && !voice.Released) {
                voice.Released = true;
                voice.ReleaseAge = 0;
            }
            break;
        case CellKind::Cut: voice.Sounding = false; break;
    }
}

// Builds one frame in a fixed order: render the voices, let the drum take its voice, share
// envelope and noise, hand out effect slots, then merge the register bytes. The voice clocks move
// on only at the end, so the first frame of a note is rendered with age 0.
void Sequencer::EmitFrame() {
    Frame regs{};
    VoiceRequest requests[3];
    const int drumVoice = DrumVoice;
    const bool drumPlays = DrumFramesLeft > 0;
    for (int v = 0; v < 3; ++v) {
        // Rendered even under a drum, so the tone period keeps following the melody while the drum
        // plays.
        requests[v] = Render(Voices[v]);
        if (drumPlays && v == drumVoice) {
            // The drum owns this voice: tone and noise off (or the player ends the drum), no volume,
            // envelope or effect of the melody underneath.
            VoiceRequest drum;
            drum.Period = requests[v].Period == 0 ? Periods[v] : requests[v].Period;
            // In its first frame a drum's volume byte carries the sample's index; in later frames
            // it is 0.
            drum.VolumeByte = DrumStart >= 0 ? static_cast<std::uint8_t>(DrumStart) : 0;
            requests[v] = drum;
            // Makes an envelope note that outlasts the drum write its shape again when it gets the
            // voice back.
            Voices[v].EnvelopeLastFrame = false;
        }
    }

    int envelopeOwner = -1;
    int shapeToWrite = -1;
    bool noiseSet = false;
    std::uint8_t mixer = 0;
    for (int v = 0; v < 3; ++v) {
        VoiceRequest& request = requests[v];
        if (request.Period != 0) {
            Periods[v] = request.Period;
        }
        // Mixer bits are active low: bits 0 to 2 switch off tone and bits 3 to 5 noise. With only
        // voice A playing a pure tone, the result is 0x3E.
        if (!request.Tone) {
            mixer |= static_cast<std::uint8_t>(1u << v);
        }
        if (!request.Noise) {
            mixer |= static_cast<std::uint8_t>(8u << v);
        } else if (!noiseSet) {
            // There is one noise generator, so the first voice in A, B, C order that uses noise
            // sets its period and the others share it.
            NoiseRegister = static_cast<std::uint8_t>(request.NoisePeriod);
            noiseSet = true;
        }
        if (!request.Envelope) {
            continue;
        }
        // Voices may share the envelope if their periods agree and the later voice does not ask
        // for a shape other than the one already being written. EnvelopePeriod holds the owner's
        // value at this point, because the owner stored it earlier in this loop.
        if (envelopeOwner >= 0 && (EnvelopePeriod != request.EnvelopePeriod ||
                                   (request.EnvelopeShape >= 0 && request.EnvelopeShape != shapeToWrite))) {
            throw ScoreError(Voices[v].NoteLine, "voice " + VoiceName(v) + " needs the hardware envelope while voice " +
                                                     VoiceName(envelopeOwner) + " uses it (line " +
                                                     std::to_string(Voices[envelopeOwner].NoteLine) + ")");
        }
        envelopeOwner = v;
        EnvelopePeriod = request.EnvelopePeriod;
        if (request.EnvelopeShape >= 0) {
            shapeToWrite = request.EnvelopeShape;
        }
    }

    // Effect slots: the second one belongs to the drum for as long as it plays; the others take
    // the first free slot in voice order.
    bool slotUsed[2] = {false, drumPlays};
    for (int v = 0; v < 3; ++v) {
        if (!requests[v].Effect) {
            continue;
        }
        const int slot = !slotUsed[0] ? 0 : (!slotUsed[1] ? 1 : -1);
        if (slot < 0) {
            throw ScoreError(Voices[v].NoteLine,
                             "voice " + VoiceName(v) + " asks for an effect while both effect slots are busy");
        }
        slotUsed[slot] = true;
        // One warning per score line, however many frames the note lasts or times its pattern is
        // played.
        if (requests[v].TimerOff && WarnedLines.insert(Voices[v].NoteLine).second) {
            Song.Warnings.push_back("line " + std::to_string(Voices[v].NoteLine) + ": the effect timer of voice " +
                                    VoiceName(v) + " cannot reach this note's pitch; it plays off pitch");
        }
        // Bits 4 and 5 hold the voice from 1, bits 6 and 7 the kind. A sinus SID on voice C gives
        // 0x30 | 0x80 = 0xB0.
        const std::uint8_t command = static_cast<std::uint8_t>(((v + 1) << 4) | (requests[v].Kind << 6));
        if (slot == 0) {
            regs[1] |= command;
            regs[6] |= static_cast<std::uint8_t>(requests[v].Timer.Prediv << 5);
            regs[14] = requests[v].Timer.Count;
        } else {
            regs[3] |= command;
            regs[8] |= static_cast<std::uint8_t>(requests[v].Timer.Prediv << 5);
            regs[15] = requests[v].Timer.Count;
        }
    }
    if (drumPlays && DrumStart >= 0) {
        regs[3] |= static_cast<std::uint8_t>(((drumVoice + 1) << 4) | (kKindDigiDrum << 6));
        regs[8] |= static_cast<std::uint8_t>(DrumTimer.Prediv << 5);
        regs[15] = DrumTimer.Count;
    }

    Mixer = mixer;
    // These values are ORed in because the effect code above has already used the upper bits. A
    // tone period of at most 4095 leaves the high nibble of its second byte free, and volume and
    // noise must stay within 5 bits to leave the timer divisor intact.
    for (int v = 0; v < 3; ++v) {
        const auto voice = static_cast<std::size_t>(v);
        regs[2 * voice] = static_cast<std::uint8_t>(Periods[v] & 0xFF);
        regs[2 * voice + 1] |= static_cast<std::uint8_t>(Periods[v] >> 8);
        regs[8 + voice] |= requests[v].VolumeByte;
    }
    regs[6] |= NoiseRegister;
    regs[7] = Mixer;
    regs[11] = static_cast<std::uint8_t>(EnvelopePeriod & 0xFF);
    regs[12] = static_cast<std::uint8_t>(EnvelopePeriod >> 8);
    // 0xFF tells the player not to touch the shape register, so a running envelope goes on.
    regs[13] = shapeToWrite >= 0 ? static_cast<std::uint8_t>(shapeToWrite) : 0xFF;
    Song.Frames.push_back(regs);

    for (Voice& voice : Voices) {
        voice.NewNote = false;
        ++voice.Age;
        if (voice.Released) {
            ++voice.ReleaseAge;
        }
    }
    // The start command goes out in one frame only; the count below then keeps the voice and the
    // second slot reserved.
    DrumStart = -1;
    if (DrumFramesLeft > 0) {
        --DrumFramesLeft;
    }
}

// Prepares the drums, checks the length, renders the order list and checks the loop point. It
// needs an order list that is not empty and a LoopRow inside it.
ComposedSong Sequencer::Run() {
    Song.Name = TheScore.Name;
    Song.Author = TheScore.Author;
    Song.Comment = TheScore.Comment;
    DrumTimer = PickTimer(kTimerClock / TheScore.DrumRate);
    // The drums are synthesised at the rate the timer really reaches, not the one asked for, so
    // rounding the timer does not shift their pitch.
    const double rate = kTimerClock / TimerCycles(DrumTimer);
    for (const Drum& drum : TheScore.Drums) {
        Song.Drums.push_back(SynthesizeDrum(drum.Sound, rate));
    }
    // Without a command in a frame the drum's timer starts over with the frame, so a frame plays
    // one sample at its start and then one per period.
    const double periodTicks = TimerCycles(DrumTimer) * kTicksPerSecond / kTimerClock;
    // With 200 ticks per frame and a period of 60, samples fall at 0, 60, 120 and 180, which is 4.
    // The small subtraction keeps a division that comes out a hair above a whole number from
    // counting one sample too many.
    EventsPerFrame = std::ceil(kTicksPerFrame / periodTicks - 1e-9);

    // A length limit keeps a hostile score from asking for gigabytes of frames.
    constexpr std::uint64_t kMaxFrames = 2u * 60u * 60u * kFrameRate;
    // Adds up the whole length before any frame is rendered, so an overlong song fails early and
    // the error names the order row that crosses the limit.
    std::uint64_t total = 0;
    for (const OrderRow& row : TheScore.Order) {
        for (int track = 0; track < kTracks; ++track) {
            if (row.Pattern[track] >= 0) {
                total += TheScore.Patterns[static_cast<std::size_t>(row.Pattern[track])].Rows.size() *
                         static_cast<std::uint64_t>(row.Speed);
                break;
            }
        }
        if (total > kMaxFrames) {
            throw ScoreError(row.Line, "the song grows longer than two hours here");
        }
    }

    bool soundingAtLoop[3] = {};
    for (std::size_t index = 0; index < TheScore.Order.size(); ++index) {
        const OrderRow& row = TheScore.Order[index];
        const bool loopRow = static_cast<int>(index) == TheScore.LoopRow;
        if (loopRow) {
            // Taken before the row is rendered, so it is the index of the row's first frame. The
            // voices' state is noted at the same moment, before the row's own cells change it.
            Song.LoopFrame = static_cast<std::uint32_t>(Song.Frames.size());
            for (int v = 0; v < 3; ++v) {
                soundingAtLoop[v] = Voices[v].Sounding;
            }
        }
        std::size_t length = 0;
        for (int track = 0; track < kTracks; ++track) {
            if (row.Pattern[track] >= 0) {
                // The patterns of one order row must have equal lengths, as this single length
                // indexes the rows of every track below.
                length = TheScore.Patterns[static_cast<std::size_t>(row.Pattern[track])].Rows.size();
            }
        }
        for (std::size_t r = 0; r < length; ++r) {
            for (int track = 0; track < kTracks; ++track) {
                if (row.Pattern[track] >= 0) {
                    const Pattern& pattern = TheScore.Patterns[static_cast<std::size_t>(row.Pattern[track])];
                    ApplyCell(track, pattern.Rows[r], row.Transpose[track]);
                }
            }
            for (int f = 0; f < row.Speed; ++f) {
                EmitFrame();
            }
        }
    }

    const OrderRow& loop = TheScore.Order[static_cast<std::size_t>(TheScore.LoopRow)];
    // Jumping back is clean for a voice whose loop row begins with a cell other than Continue,
    // since that sets its state anew. Otherwise a note sounding either on first entry to the loop
    // row or at the song's end gives a warning.
    for (int v = 0; v < 3; ++v) {
        const bool startsFresh =
            loop.Pattern[v] >= 0 &&
            TheScore.Patterns[static_cast<std::size_t>(loop.Pattern[v])].Rows[0].Kind != CellKind::Continue;
        if (!startsFresh && (soundingAtLoop[v] || Voices[v].Sounding)) {
            Song.Warnings.push_back("line " + std::to_string(loop.Line) + ": voice " + VoiceName(v) +
                                    " carries a note across the loop point, which may click");
        }
    }
    // Song is a member, so without the move the return would copy all frames and drum samples.
    return std::move(Song);
}

}  // namespace

// Tries each divisor with its nearest count from 1 to 255 and keeps the smallest error. On a tie
// the smaller divisor wins: 1000 cycles gives 4 * 250, though 50 * 20 is exact as well. Requests
// below 4 or above 51000 cycles get the nearest end of the range.
TimerSetting PickTimer(double timerCycles) {
    TimerSetting best;
    double bestError = -1.0;
    for (std::uint8_t prediv = 1; prediv <= 7; ++prediv) {
        const double count = std::clamp(std::round(timerCycles / kPredivisors[prediv]), 1.0, 255.0);
        const double error = std::fabs(count * kPredivisors[prediv] - timerCycles);
        if (bestError < 0.0 || error < bestError) {
            bestError = error;
            best.Prediv = prediv;
            best.Count = static_cast<std::uint8_t>(count);
        }
    }
    return best;
}

double TimerCycles(TimerSetting timer) {
    return kPredivisors[timer.Prediv] * timer.Count;
}

// Clamped to the 12 bits of the tone registers. Very low notes therefore stop at 4095, and 0 is
// never returned, which VoiceRequest uses for "no period".
std::uint16_t TonePeriod(double frequency) {
    return static_cast<std::uint16_t>(std::clamp(std::round(kMasterClock / (16.0 * frequency)), 1.0, 4095.0));
}

ComposedSong SequenceScore(const Score& score) {
    Sequencer sequencer(score);
    return sequencer.Run();
}

}  // namespace compose
