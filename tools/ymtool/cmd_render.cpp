// ymtool render: the engine's exact output for songs - the sample values of the FillBlock sequence
// from Rewind, as the stream would hand them to the device - as WAV, FLAC or raw PCM. Several songs
// render side by side in worker processes, since the chip model is one per process.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "chip/CYmGlobals.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tools/ymtool/AudioEncoder.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/SongTiming.h"
#include "tools/ymtool/Terminal.h"
#include "tools/ymtool/TimeText.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {
namespace {

constexpr const char* kHelpHead =
    "Usage: ymtool render SONG -o OUT [options]\n"
    "       ymtool render SONG... -d DIR [-j N] [options]\n"
    "Renders YM songs (plain or in LHA archives) exactly as the player plays them and writes them as\n"
    "WAV, FLAC or raw PCM files, each at the chip clock and frame rate it states.\n"
    "\n"
    "Output:\n"
    "  -o OUT             the output file: its extension (.wav, .flac, .raw or .pcm) chooses the format\n"
    "                     (no extension: WAV); '-' writes to standard output (WAV unless --format says)\n"
    "  -d DIR             each song to DIR/NAME.EXT (the song's file name with the format's extension);\n"
    "                     DIR is made if it is missing\n"
    "  -j N               render with N worker processes at once (default: one per processor)\n"
    "  --format F         wav, flac or raw, whatever the extension says\n"
    "  -q                 no progress line (it goes to standard error, and only to a terminal)\n"
    "\n"
    "Length (TIME is SS, MM:SS or MM:SS.mmm; SS may have a fraction):\n"
    "  --start TIME       begin at TIME into the song (what comes before is rendered, not written)\n"
    "  --end TIME         stop at TIME into the song\n"
    "  --seconds TIME     render at most TIME from the start\n"
    "  --frames N         render at most N song frames' time (20 ms each at 50 Hz) from the start\n"
    "  --loops N          play to the end, then N more times from the song's loop frame\n"
    "  --loop             go on from the loop frame for ever (needs --end, --seconds or --frames)\n"
    "  --fade SECONDS     fade out over the last SECONDS of what is written\n"
    "  Without a length the whole song is rendered, up to its end.\n"
    "\n"
    "Sound:\n"
    "  --gain DB          scale by DB decibels (may be negative); samples beyond full scale are held at\n"
    "                     it, and a warning says how many were\n"
    "  --mono             one channel instead of two\n"
    "  --bits 8           8-bit unsigned samples instead of 16-bit signed\n"
    "  --timebase B       'cycle' (the default: the chip runs tick by tick) or 'sample' (one step per\n"
    "                     output sample)\n"
    "\n"
    "Timing:\n";

constexpr const char* kHelpTail =
    "\n"
    "Output files appear only when complete. Exit status: 0 when every song was written, 1 when one\n"
    "failed (the others are still written; a summary names the failed ones), 2 for a usage error,\n"
    "130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP.\n";

// The signal (Ctrl-C, a termination request, a hang-up) that stopped the renders; their unfinished files are removed.
volatile std::sig_atomic_t Interrupted = 0;

struct Options {
    std::vector<std::string> Songs;
    std::string Output;
    std::string Directory;
    std::optional<AudioFormat> Format;
    std::optional<double> Start;
    std::optional<double> End;
    std::optional<double> Seconds;
    std::optional<std::uint64_t> Frames;
    std::optional<std::uint64_t> Loops;
    std::optional<double> Fade;
    double GainDb = 0.0;
    bool Loop = false;
    bool Mono = false;
    std::uint8_t Bits = 16;
    bool CycleMode = true;
    bool Quiet = false;
    std::optional<std::uint64_t> Jobs;
    TimingOptions Timing;
};

// A decimal number with an optional sign and fraction, as --gain takes it.
std::optional<double> ParseDecibels(const std::string& text) {
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (digits.find(':') != std::string::npos) {
        return std::nullopt;
    }
    const auto value = ParseTime(digits);
    if (!value || *value > 200.0) {
        return std::nullopt;
    }
    return negative ? -*value : *value;
}

// Frames beyond this are centuries of sound: refused as too large rather than wrapped.
constexpr std::uint64_t kMaxFrames = 1000000000000ULL;

std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o) {
    const auto usage = [](const std::string& message) { return UsageError("render", message); };
    ArgParser parser("render", {{"output", 'o', true},
                                {"directory", 'd', true},
                                {"jobs", 'j', true},
                                {"format", 0, true},
                                {"quiet", 'q', false},
                                {"start", 0, true},
                                {"end", 0, true},
                                {"seconds", 0, true},
                                {"frames", 0, true},
                                {"loops", 0, true},
                                {"fade", 0, true},
                                {"gain", 0, true},
                                {"loop", 0, false},
                                {"mono", 0, false},
                                {"bits", 0, true},
                                {"timebase", 0, true},
                                kClockOption,
                                kFrameRateOption,
                                kSampleRateOption});
    if (const auto done = parser.ParseOrHelp(args, kHelpHead + TimingHelp(21, true) + kHelpTail)) {
        return done;
    }
    if (const auto bad = ReadTimingOptions(parser, o.Timing)) {
        return usage(*bad);
    }
    std::string why;
    // A whole number option in [low, max]; its message says what is wrong with the value.
    const auto count = [&](std::string_view name, std::uint64_t low, std::uint64_t max,
                           std::optional<std::uint64_t>& into) -> std::optional<int> {
        const auto text = parser.Value(name);
        if (!text) {
            return std::nullopt;
        }
        into = ParseWholeNumber(*text, max, why);
        if (!into) {
            return usage(parser.Spelling(name) + ": '" + *text + "' " + why);
        }
        if (*into < low) {
            return usage(parser.Spelling(name) + ": '" + *text + "' is too small (at least " + std::to_string(low) +
                         ")");
        }
        return std::nullopt;
    };
    const auto time = [&](std::string_view name, std::optional<double>& into) -> std::optional<int> {
        const auto text = parser.Value(name);
        if (!text) {
            return std::nullopt;
        }
        into = ParseTime(*text);
        if (!into) {
            return usage(parser.Spelling(name) + ": '" + *text + "' is not a time such as 12, 1.5, 2:05 or 2:05.250");
        }
        return std::nullopt;
    };
    if (const auto code = count("jobs", 1, 1024, o.Jobs)) {
        return code;
    }
    if (const auto code = count("frames", 0, kMaxFrames, o.Frames)) {
        return code;
    }
    if (const auto code = count("loops", 0, 1000000, o.Loops)) {
        return code;
    }
    for (const auto& [name, into] : {std::pair<std::string_view, std::optional<double>*>{"start", &o.Start},
                                     {"end", &o.End},
                                     {"seconds", &o.Seconds},
                                     {"fade", &o.Fade}}) {
        if (const auto code = time(name, *into)) {
            return code;
        }
    }
    if (const auto format = parser.Value("format")) {
        o.Format = AudioFormatByName(*format);
        if (!o.Format) {
            return usage("--format takes " + std::string(AudioFormatNames()) + ", not '" + *format + "'");
        }
    }
    if (const auto gain = parser.Value("gain")) {
        const auto db = ParseDecibels(*gain);
        if (!db) {
            return usage("--gain: '" + *gain + "' is not a number of decibels from -200 to 200");
        }
        o.GainDb = *db;
    }
    if (const auto bits = parser.Value("bits")) {
        if (*bits != "8" && *bits != "16") {
            return usage("--bits takes 8 or 16");
        }
        o.Bits = *bits == "8" ? 8 : 16;
    }
    if (const auto timebase = parser.Value("timebase")) {
        if (*timebase != "cycle" && *timebase != "sample") {
            return usage("--timebase takes 'cycle' or 'sample'");
        }
        o.CycleMode = *timebase == "cycle";
    }
    o.Quiet = parser.Has("quiet");
    o.Loop = parser.Has("loop");
    o.Mono = parser.Has("mono");
    o.Songs = parser.Operands();
    if (const auto output = parser.Value("output")) {
        if (output->empty()) {
            return usage("-o needs a file name");
        }
        o.Output = *output;
    }
    if (const auto directory = parser.Value("directory")) {
        if (directory->empty()) {
            return usage("-d needs a folder");
        }
        o.Directory = *directory;
    }
    if (o.Songs.empty()) {
        return usage("expects a SONG");
    }
    if (o.Output.empty() && o.Directory.empty()) {
        return usage("expects -o OUT or -d DIR");
    }
    if (!o.Output.empty() && !o.Directory.empty()) {
        return usage("give -o or -d, not both");
    }
    if (!o.Output.empty() && o.Songs.size() > 1) {
        return usage("several songs go to a folder: -d DIR");
    }
    if ((o.End ? 1 : 0) + (o.Seconds ? 1 : 0) + (o.Frames ? 1 : 0) > 1) {
        return usage("give one of --end, --seconds and --frames");
    }
    if (o.Loop && o.Loops) {
        return usage("give --loop or --loops, not both");
    }
    if (o.Loop && !o.End && !o.Seconds && !o.Frames) {
        return usage("--loop needs --end, --seconds or --frames");
    }
    if (o.End && *o.End <= o.Start.value_or(0.0)) {
        return usage("--end must come after --start");
    }
    if (!o.Format && !o.Output.empty() && o.Output != "-") {
        o.Format = AudioFormatByExtension(o.Output);
        const std::string name = BaseName(o.Output);
        const std::size_t dot = name.rfind('.');
        if (!o.Format && dot != std::string::npos && dot != 0) {
            return usage("cannot write '" + name.substr(dot) +
                         "' files: name a .wav, .flac or .raw file, or give --format " +
                         std::string(AudioFormatNames()));
        }
    }
    if (!o.Format) {
        o.Format = AudioFormat::Wav;
    }
    return std::nullopt;
}

// ---- Outputs --------------------------------------------------------------------------------------

// An output file as the encoders' sink: a pending file renamed into place when complete, standard
// output, or a device or FIFO written in place (OutputFile decides).
class FileSink final : public ByteSink {
public:
    explicit FileSink(OutputFile& file) : File(file) {}
    bool Write(std::span<const std::uint8_t> bytes, std::string& why) override { return File.Write(bytes, why); }
    bool Seekable() const override { return File.CanSeek(); }
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& why) override {
        return File.WriteAt(offset, bytes, why);
    }

private:
    OutputFile& File;
};

// ---- One song -------------------------------------------------------------------------------------

// What a render tells about itself while it runs.
class RenderReport {
public:
    virtual ~RenderReport() = default;
    // `done` of `total` sample frames written (total 0: not known).
    virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
    virtual void Warning(const std::string& text) = 0;
};

struct Failure {
    std::string What;  // the file the failure is about
    std::string Why;
};

std::uint64_t SecondsToFrames(double seconds, double rate) {
    const double frames = std::nearbyint(seconds * rate);
    return frames >= 1e15 ? std::uint64_t{1000000000000000} : static_cast<std::uint64_t>(frames);
}

// Sample frames of a whole song played once, by rendering it (the last frame's length depends on the
// renderer, so nothing short of the render knows it exactly). Stops counting at `cap`. The chip's noise
// generator runs on from one render to the next (Rewind does not reseed it), so its state is put back:
// the render that follows is the one a fresh process makes.
std::uint64_t CountSongFrames(CYmEngine& engine, std::uint64_t cap, std::uint32_t channels) {
    const std::uint32_t seed = chip::NoiseSeed;
    engine.Rewind();
    std::uint64_t values = 0;
    while (values / channels < cap && Interrupted == 0) {
        chip::BlockBuffer = engine.Buffer1;
        engine.FillBlock(engine);
        if (chip::BlockFill == 0) {
            break;
        }
        values += chip::BlockFill;
    }
    chip::NoiseSeed = seed;
    return values / channels;
}

// Gain and fade-out applied to sample values, held at full scale.
class Shaper {
public:
    Shaper(double gainDb, std::uint64_t fadeStart, std::uint64_t fadeFrames, std::uint32_t bits)
        : Gain(std::pow(10.0, gainDb / 20.0)), FadeStart(fadeStart), FadeFrames(fadeFrames), Bits(bits) {}

    bool Active() const { return Gain != 1.0 || FadeFrames > 0; }
    std::uint64_t Clipped() const { return ClippedValues; }

    // `frame` is the index (in the written output) of the first sample frame in `bytes`.
    void Apply(std::uint8_t* bytes, std::size_t size, std::uint64_t frame, std::uint32_t channels) {
        const std::size_t bytesPerValue = Bits / 8;
        const std::size_t values = size / bytesPerValue;
        for (std::size_t v = 0; v < values; ++v) {
            const std::uint64_t at = frame + v / channels;
            double factor = Gain;
            if (FadeFrames > 0 && at >= FadeStart) {
                factor *= static_cast<double>(FadeStart + FadeFrames - std::min(at, FadeStart + FadeFrames)) /
                          static_cast<double>(FadeFrames);
            }
            if (Bits == 8) {
                const double shaped = std::nearbyint((bytes[v] - 128.0) * factor) + 128.0;
                bytes[v] = static_cast<std::uint8_t>(Clamp(shaped, 0.0, 255.0));
            } else {
                const auto value = static_cast<std::int16_t>(bytes[2 * v] | bytes[2 * v + 1] << 8);
                const auto shaped = static_cast<std::int16_t>(Clamp(std::nearbyint(value * factor), -32768.0, 32767.0));
                bytes[2 * v] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(shaped) & 0xFF);
                bytes[2 * v + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(shaped) >> 8);
            }
        }
    }

private:
    double Clamp(double value, double low, double high) {
        if (value < low || value > high) {
            ++ClippedValues;
        }
        return std::clamp(value, low, high);
    }

    double Gain;
    std::uint64_t FadeStart;
    std::uint64_t FadeFrames;
    std::uint32_t Bits;
    std::uint64_t ClippedValues = 0;
};

std::optional<Failure> RenderSong(const Options& o, const std::string& songPath, const std::string& outPath,
                                  RenderReport& report) {
    const EngineHandle engine = MakeEngine();
    std::string why;
    if (!LoadSongFile(*engine, songPath, why)) {
        return Failure{songPath, why};
    }
    const std::uint32_t channels = o.Mono ? 1 : 2;
    engine->SetOutputFormat(static_cast<std::int32_t>(channels), o.Bits, o.CycleMode);
    const std::optional<SongTiming> timing = SetSongTiming(*engine, o.Timing, why);
    if (!timing) {
        return Failure{songPath, why + (o.CycleMode ? ", or --timebase sample" : "")};
    }
    for (const std::string& warning : timing->Warnings) {
        report.Warning(std::string(songPath).append(": ").append(warning));
    }
    const bool looping = o.Loop || o.Loops.has_value();
    const PcmLayout layout{channels, o.Bits, engine->SampleRate};
    const double rate = engine->SampleRate;
    const double frameSeconds = 1000.0 / engine->FrameRate;

    // The part of the song's sample frames that is written: [start, end).
    const std::uint64_t start = o.Start ? SecondsToFrames(*o.Start, rate) : 0;
    std::optional<std::uint64_t> end;
    if (o.End) {
        end = SecondsToFrames(*o.End, rate);
    }
    if (o.Seconds) {
        end = start + SecondsToFrames(*o.Seconds, rate);
    }
    if (o.Frames) {
        end = start + SecondsToFrames(static_cast<double>(*o.Frames) * frameSeconds, rate);
    }
    if (o.Loops) {
        const double songFrames =
            engine->FrameCount +
            static_cast<double>(*o.Loops) * (engine->FrameCount - static_cast<double>(engine->LoopFrame));
        end = std::min(end.value_or(UINT64_MAX), SecondsToFrames(songFrames * frameSeconds, rate));
    }
    // Every song of the run counts as an input: no output may replace one of them.
    OutputFile file(outPath);
    if (!file.Open(why, o.Songs)) {
        return Failure{outPath, why};
    }
    FileSink sink(file);
    // A song that is not looped ends by itself: its length is needed up front by a header on a pipe
    // and by a fade-out, and is known only from a render.
    if (!looping && ((*o.Format != AudioFormat::Raw && !sink.Seekable()) || o.Fade)) {
        const std::uint64_t songEnd = CountSongFrames(*engine, end.value_or(UINT64_MAX), channels);
        end = std::min(end.value_or(UINT64_MAX), songEnd);
    }
    if (Interrupted != 0) {
        return Failure{outPath, "interrupted; nothing written"};
    }
    if (end && *end <= start && start > 0) {  // a song of no frames renders to an empty file
        return Failure{songPath, "nothing to render: --start " + ClockText(static_cast<unsigned long long>(*o.Start)) +
                                     " is past the song's end"};
    }
    const std::optional<std::uint64_t> total = end ? std::optional<std::uint64_t>(*end - start) : std::nullopt;
    const std::uint64_t fadeFrames = o.Fade && total ? std::min(*total, SecondsToFrames(*o.Fade, rate)) : 0;
    Shaper shaper(o.GainDb, total ? *total - fadeFrames : 0, fadeFrames, o.Bits);

    std::unique_ptr<AudioEncoder> encoder = CreateAudioEncoder(*o.Format, layout, total, sink);
    if (!encoder->Begin(why)) {
        return Failure{outPath, why};
    }

    engine->SetLoop(looping);
    engine->Rewind();
    std::uint64_t position = 0;  // sample frames of the song rendered so far
    const std::uint64_t songFrames = SecondsToFrames(engine->DurationMs / 1000.0, rate);
    const std::uint64_t estimate = total.value_or(songFrames > start ? songFrames - start : 0);  // for progress
    while (!end || position < *end) {
        if (Interrupted != 0) {
            return Failure{outPath, "interrupted; nothing written"};
        }
        chip::BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
        const std::uint64_t frames = chip::BlockFill / channels;
        if (frames == 0) {
            break;
        }
        std::uint64_t from = 0;
        std::uint64_t to = frames;
        if (position < start) {
            from = std::min(frames, start - position);
        }
        if (end) {
            to = std::min(frames, *end - position);
        }
        if (from < to) {
            std::uint8_t* bytes = engine->Buffer1 + from * layout.BytesPerFrame();
            const std::size_t size = static_cast<std::size_t>((to - from) * layout.BytesPerFrame());
            const std::uint64_t written = position + from - start;
            if (shaper.Active()) {
                shaper.Apply(bytes, size, written, channels);
            }
            if (!encoder->Write({bytes, size}, why)) {
                return Failure{outPath, why};
            }
            report.Progress(written + (to - from), estimate);
        }
        position += frames;
    }
    if (position <= start && start > 0) {
        return Failure{songPath, "nothing to render: --start " + ClockText(static_cast<unsigned long long>(*o.Start)) +
                                     " is past the song's end"};
    }
    if (!encoder->Finish(why) || !file.Commit(why)) {
        return Failure{outPath, why};
    }
    if (shaper.Clipped() > 0) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "%g", o.GainDb);
        report.Warning(outPath + ": " + std::to_string(shaper.Clipped()) + " sample values clipped at --gain " + gain +
                       " dB");
    }
    return std::nullopt;
}

// ---- Reports --------------------------------------------------------------------------------------

// A one-song render's report: a progress line on a terminal's stderr, warnings as lines.
class TerminalReport final : public RenderReport {
public:
    explicit TerminalReport(bool show) : Show(show) {}
    ~TerminalReport() override { EndLine(); }
    TerminalReport(const TerminalReport&) = delete;
    TerminalReport& operator=(const TerminalReport&) = delete;

    void Progress(std::uint64_t done, std::uint64_t total) override {
        if (!Show || total == 0) {
            return;
        }
        const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
        if (percent == Last) {
            return;
        }
        Last = percent;
        const std::size_t columns = TerminalColumns(STDERR_FILENO);
        const std::size_t width = std::min<std::size_t>(42, columns > 8 ? columns - 6 : 2);
        std::cerr << '\r' << ProgressBar(percent / 100.0, width, '#', '.') << ' ' << percent << '%' << std::flush;
    }
    void Warning(const std::string& text) override {
        EndLine();
        std::cerr << "ymtool: warning: " << text << '\n';
    }
    void EndLine() {
        if (Last >= 0) {
            std::cerr << '\n';
        }
        Last = -1;
    }

private:
    bool Show;
    int Last = -1;
};

// A worker's report: lines on a pipe to the parent. "P <permille>", "W <text>".
class PipeReport final : public RenderReport {
public:
    explicit PipeReport(int fd) : Fd(fd) {}
    void Progress(std::uint64_t done, std::uint64_t total) override {
        if (total == 0) {
            return;
        }
        const int permille = static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / total));
        if (permille == Last) {
            return;
        }
        Last = permille;
        Send("P " + std::to_string(permille));
    }
    void Warning(const std::string& text) override { Send("W " + text); }
    void Send(const std::string& line) const {
        const std::string text = line + '\n';
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(Fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return;
            }
            done += static_cast<std::size_t>(wrote);
        }
    }

private:
    int Fd;
    int Last = -1;
};

// ---- Several songs --------------------------------------------------------------------------------

std::string OutputName(const std::string& dir, const std::string& song, AudioFormat format) {
    std::string name = BaseName(song);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        name.erase(dot);
    }
    std::string path = dir;
    if (path.back() != '/') {
        path += '/';
    }
    return path + name + "." + std::string(AudioFormatExtension(format));
}

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

struct Worker {
    std::size_t Song = 0;
    pid_t Pid = -1;
    int Fd = -1;
    std::string Pending;  // bytes of an unfinished line
    int Permille = 0;
    std::optional<std::string> Error;
};

// Renders every song in its own forked process, at most `jobs` at once; one progress line for all.
int RenderAll(const Options& o) {
    std::vector<std::string> outputs;
    std::map<std::string, std::size_t> taken;
    for (std::size_t i = 0; i < o.Songs.size(); ++i) {
        outputs.push_back(OutputName(o.Directory, o.Songs[i], *o.Format));
        const auto [it, fresh] = taken.emplace(outputs.back(), i);
        if (!fresh) {
            return Fail(outputs.back(), "both " + o.Songs[it->second] + " and " + o.Songs[i] +
                                            " would be written here; render them to different folders");
        }
    }
    struct stat info {};
    bool made = false;
    if (::stat(o.Directory.c_str(), &info) != 0) {
        if (errno != ENOENT || ::mkdir(o.Directory.c_str(), 0777) != 0) {
            return Fail(o.Directory, std::strerror(errno));
        }
        made = true;
    } else if (!S_ISDIR(info.st_mode)) {
        return Fail(o.Directory, "not a folder");
    }
    const MadeFolder folder(o.Directory, made);  // gone again if nothing is written into it

    const std::size_t jobs = std::min<std::size_t>(o.Songs.size(), o.Jobs.value_or(ProcessorCount()));
    const bool live = !o.Quiet && ::isatty(STDERR_FILENO) == 1;
    std::vector<Worker> running;
    std::vector<std::string> failed;
    std::size_t next = 0;
    std::size_t finished = 0;
    bool lineShown = false;
    const auto endLine = [&] {
        if (lineShown) {
            std::cerr << "\r\033[K";
        }
        lineShown = false;
    };
    const auto showLine = [&] {
        if (!live) {
            return;
        }
        double fraction = static_cast<double>(finished);
        for (const Worker& w : running) {
            fraction += w.Permille / 1000.0;
        }
        fraction /= static_cast<double>(o.Songs.size());
        const std::string counts = "  " + std::to_string(finished) + "/" + std::to_string(o.Songs.size()) + " songs" +
                                   (failed.empty() ? "" : ", " + std::to_string(failed.size()) + " failed");
        const std::size_t columns = TerminalColumns(STDERR_FILENO);
        std::string line(1, ' ');  // appended, not " " + ...: g++ 12 -O3 sees a false overlap there (-Wrestrict)
        line += std::to_string(static_cast<int>(fraction * 100.0));
        line += '%';
        line += counts;
        const std::size_t room = columns > line.size() + 1 ? columns - line.size() - 1 : 0;
        if (room >= 12) {
            line = ProgressBar(fraction, std::min<std::size_t>(room, 42), '#', '.') + line;
        }
        if (line.size() >= columns) {
            line.resize(columns > 1 ? columns - 1 : 0);
        }
        std::cerr << '\r' << line << "\033[K" << std::flush;
        lineShown = true;
    };

    std::cout.flush();
    std::cerr.flush();
    while ((next < o.Songs.size() && Interrupted == 0) || !running.empty()) {
        while (running.size() < jobs && next < o.Songs.size() && Interrupted == 0) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                return Fail("render", std::strerror(errno));
            }
            const pid_t pid = ::fork();
            if (pid < 0) {
                ::close(fds[0]);
                ::close(fds[1]);
                return Fail("render", std::string("cannot start a worker: ") + std::strerror(errno));
            }
            if (pid == 0) {
                ::close(fds[0]);
                for (const Worker& w : running) {
                    ::close(w.Fd);
                }
                PipeReport report(fds[1]);
                int code = 0;
                {
                    const auto failure = RenderSong(o, o.Songs[next], outputs[next], report);
                    if (failure) {
                        report.Send("E " + failure->What + ": " + failure->Why);
                        code = 1;
                    }
                }
                ::close(fds[1]);
                ::_exit(code);
            }
            ::close(fds[1]);
            running.push_back(Worker{next, pid, fds[0], {}, 0, std::nullopt});
            ++next;
        }
        showLine();
        std::vector<pollfd> polls;
        polls.reserve(running.size());
        for (const Worker& w : running) {
            polls.push_back(pollfd{w.Fd, POLLIN, 0});
        }
        if (::poll(polls.data(), polls.size(), 200) < 0 && errno != EINTR) {
            return Fail("render", std::strerror(errno));
        }
        if (Interrupted != 0) {
            for (const Worker& w : running) {
                ::kill(w.Pid, SIGTERM);
            }
        }
        for (std::size_t i = polls.size(); i-- > 0;) {
            if (polls[i].revents == 0) {
                continue;
            }
            Worker& w = running[i];
            char chunk[4096];
            const ssize_t got = ::read(w.Fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got > 0) {
                w.Pending.append(chunk, static_cast<std::size_t>(got));
                std::size_t newline = 0;
                while ((newline = w.Pending.find('\n')) != std::string::npos) {
                    const std::string line = w.Pending.substr(0, newline);
                    w.Pending.erase(0, newline + 1);
                    if (line.rfind("P ", 0) == 0) {
                        w.Permille = std::atoi(line.c_str() + 2);
                    } else if (line.rfind("W ", 0) == 0) {
                        endLine();
                        std::cerr << "ymtool: warning: " << line.substr(2) << '\n';
                    } else if (line.rfind("E ", 0) == 0) {
                        w.Error = line.substr(2);
                    }
                }
                continue;
            }
            // The worker has ended.
            ::close(w.Fd);
            int status = 0;
            while (::waitpid(w.Pid, &status, 0) < 0 && errno == EINTR) {}
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !w.Error;
            if (!ok) {
                failed.push_back(o.Songs[w.Song]);
                endLine();
                if (Interrupted == 0) {
                    std::cerr << "ymtool: " << w.Error.value_or(o.Songs[w.Song] + ": the worker ended without a result")
                              << '\n';
                }
            }
            ++finished;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    endLine();
    if (Interrupted != 0) {
        std::cerr << "ymtool: render: interrupted; " << (o.Songs.size() - (finished - failed.size())) << " of "
                  << o.Songs.size() << " songs not written\n";
        return EndingSignalStatus(Interrupted);
    }
    if (!failed.empty()) {
        std::string names;
        for (const std::string& song : failed) {
            names += (names.empty() ? "" : ", ") + song;
        }
        std::cerr << "ymtool: render: " << failed.size() << " of " << o.Songs.size() << " songs failed: " << names
                  << '\n';
        return 1;
    }
    return 0;
}

int RunRender(const std::vector<std::string>& args) {
    Options o;
    if (const auto code = ParseOptions(args, o)) {
        return *code;
    }
    CatchEndingSignals(&Interrupted);
    SetOutputInterruptFlag(&Interrupted);
    if (!o.Directory.empty()) {
        return RenderAll(o);
    }

    TerminalReport report(!o.Quiet && ::isatty(STDERR_FILENO) == 1);
    const auto failure = RenderSong(o, o.Songs[0], o.Output, report);
    report.EndLine();
    if (failure) {
        Fail(failure->What, failure->Why);
        return Interrupted != 0 ? EndingSignalStatus(Interrupted) : 1;
    }
    return 0;
}

const CommandRegistration kRegistration({"render", "render songs to WAV, FLAC or raw PCM files", RunRender});

}  // namespace
}  // namespace ymtool
