// ymtool render: the engine's exact output for songs - the sample values of the FillBlock sequence
// from Rewind, as the stream would hand them to the device, pulled through the library's player - as
// WAV, FLAC or raw PCM. Several songs render side by side in threads, a player each.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "player/CYmPlayer.h"
#include "tools/ymtool/AudioEncoder.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/OutputOptions.h"
#include "tools/ymtool/Playlist.h"
#include "tools/ymtool/Shaper.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/SongTiming.h"
#include "tools/ymtool/SongTree.h"
#include "tools/ymtool/SoundOptions.h"
#include "tools/ymtool/Terminal.h"
#include "tools/ymtool/TimeText.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {
namespace {

// Checks the whole command line first, then goes one of two ways: with -o one song is rendered in
// the calling thread, with -d the songs are expanded from playlists, folders and archives and
// handed to worker threads. Both ways end in RenderSong, which pulls chunks from a player, shapes
// and widens them and passes them through an encoder to the output file. A render speaks only to a
// RenderReport, so the same code serves a terminal and the workers' pipes. The signal flag
// Interrupted is shared by all of them and polled between chunks and before a worker is started.
// Options is filled before the first render and not changed while renders run.
constexpr const char* kHelpHead =
    "Usage: ymtool render SONG -o OUT [options]\n"
    "       ymtool render SONG... -d DIR [--keep-tree [--base DIR]] [-j N] [options]\n"
    "       ymtool render -r FOLDER... -d DIR [options]\n"
    "       ymtool render LIST.m3u... -d DIR [options]\n"
    "Renders YM songs (plain or in LHA archives) and VTX, PSG, EPSG, VGM, VGZ, RSF and FYM songs\n"
    "exactly as the player plays them and writes them as WAV, FLAC or raw PCM files, each at the\n"
    "chip clock and frame rate it states.\n"
    "\n"
    "Output:\n"
    "  -o OUT             the output file: its extension (.wav, .flac, .raw or .pcm) chooses the format\n"
    "                     (no extension: WAV); '-' writes to standard output (WAV unless --format says),\n"
    "                     but not to a terminal unless -f, --force\n"
    "  SONG '-'           reads the song from standard input (with -o)\n"
    "  -d DIR             each song to DIR/NAME.EXT (the song's file name with the format's extension);\n"
    "                     DIR and the folders in its path are made if they are missing. Two songs that\n"
    "                     would go to one file are refused before anything is written, all named\n"
    "  --all-members      each YM song of an archive SONG to DIR/ARCHIVE-MEMBER.EXT (both names without\n"
    "                     their extensions, '/' in the member's as '-'); other songs as -d names them\n"
    "  SONG LIST.m3u      a playlist (known by its name: .m3u or .m3u8) stands for the songs it lists,\n"
    "                     in order, among the other SONGs; a length it gives a song (#EXTINF seconds, or\n"
    "                     a rip's time) ends that song there, as --end would. Entries that are missing,\n"
    "                     URLs or other tracks of multi-song files are passed over with a warning line\n"
    "  SONG ARCHIVE:MEMBER  the member MEMBER of the archive ARCHIVE (its name as 'ymtool unpack'\n"
    "                     matches it, or #N), when no file SONG exists\n"
    "  --keep-tree        each song to DIR/PATH/NAME.EXT instead, PATH its folder relative to the\n"
    "                     songs' common folder (or to --base)\n"
    "  --base FOLDER      the folder --keep-tree takes paths from (the songs must be inside it)\n"
    "  -r, --recursive    a SONG that is a folder is searched, with its subfolders, for songs (by\n"
    "                     their content: YM songs, LHA archives holding one, and VTX, PSG, EPSG, VGM,\n"
    "                     VGZ, RSF and FYM songs); other files are passed\n"
    "                     over with a line each and a summary. Outputs keep the tree (--keep-tree),\n"
    "                     relative to the folders given unless --base says\n"
    "  -j, --jobs N       render N songs at once (1 to 1024), in threads (default: one per processor)\n"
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
    "  --bits 8|16|24     8-bit unsigned, 16-bit signed (the default) or 24-bit signed samples; 24-bit\n"
    "                     values are the 16-bit ones times 256\n"
    "  --float            32-bit floating-point samples (WAV or raw; FLAC has none): the 16-bit values\n"
    "                     divided by 32768\n"
    "  --timebase B       'cycle' (the default: the chip runs tick by tick) or 'sample' (one step per\n"
    "                     output sample)\n"
    "  --stems            also one file per voice beside the output, NAME-a.EXT, NAME-b.EXT, NAME-c.EXT\n"
    "                     (each the voice alone, at its place and level in the mix)\n"
    "\n"
    "Output stage (all off by default: the chip's exact output):\n";

// ParseOptions joins the pieces in the order head, sound help, this heading, timing help, tail, so
// the help of the shared options stands under the right headings.
constexpr const char* kHelpTiming =
    "\n"
    "Timing:\n";

constexpr const char* kHelpTail =
    "\n"
    "WAV and FLAC files carry the song's name, author and\n"
    "comment as tags (WAV: LIST/INFO INAM, IART, ICMT, ISFT; FLAC: TITLE, ARTIST, COMMENT, ENCODER).\n"
    "Output files appear only when complete. Exit status: 0 when every song was written, 1 when one\n"
    "failed (the others are still written; a summary names the failed ones), 2 for a usage error,\n"
    "130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP.\n";

// The signal (Ctrl-C, a termination request, a hang-up) that stopped the renders; their unfinished files are removed.
volatile std::sig_atomic_t Interrupted = 0;

// What the command line asks for, and for -d also the expanded song list. ParseOptions fills it;
// RunRender then replaces Songs and fills Limits, Missing and OutputStems before RenderAll sees
// it. The worker threads read it without a lock, so nothing may write to it once they run.
struct Options {
    std::vector<std::string> Songs;
    // Stays empty on the -o path; with -d it is filled in step with Songs, and RenderAll indexes
    // both with the same number.
    std::vector<std::optional<double>> Limits;  // beside Songs: the seconds a playlist gave the song
    std::vector<std::string> Missing;           // playlist entries passed over, as "LIST:LINE: PATH"
    std::string Output;
    std::string Directory;
    // Has a value whenever ParseOptions lets the run go on, so the later code dereferences it
    // without asking.
    std::optional<AudioFormat> Format;
    std::optional<double> Start;
    std::optional<double> End;
    std::optional<double> Seconds;
    // Frames of the song, not sample frames: at 50 Hz and 44100 samples a second, one of them is
    // 882 sample frames.
    std::optional<std::uint64_t> Frames;
    std::optional<std::uint64_t> Loops;
    std::optional<double> Fade;
    double GainDb = 0.0;
    bool Loop = false;
    bool Mono = false;
    // The engine itself is asked for 8 or 16 bits only; 24 and 32 are made from its 16-bit values
    // by Widen.
    std::uint8_t Bits = 16;  // of the output; 32 with Float
    bool Float = false;
    bool CycleMode = true;
    bool Force = false;
    bool KeepTree = false;
    bool Recursive = false;
    std::string Base;
    bool Quiet = false;
    // Unset means one job per processor, as ProcessorCount finds them.
    std::optional<std::uint64_t> Jobs;
    TimingOptions Timing;
    SoundOptions Sound;
    bool Stems = false;
    bool AllMembers = false;
    // Keyed by the song's path exactly as it stands in Songs ("ARCHIVE:#N"), which is how
    // RenderAll looks it up.
    std::map<std::string, std::string> OutputStems;  // the output's name (no extension) of a song, by -d
    // Bit 0 is voice a, bit 1 voice b and bit 2 voice c; 7 lets through all three.
    std::uint8_t VoiceMask = 7;                      // the voices of this file (a stem: one of them)
};

// Frames beyond this are centuries of sound: refused as too large rather than wrapped.
constexpr std::uint64_t kMaxFrames = 1000000000000ULL;

// Returns nothing when the run may go on, else the exit status to end with (help shown, or a usage
// error). Values are read first and their combinations checked afterwards, so a malformed value is
// reported before a conflict. No song is opened and no output made here.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o) {
    const auto usage = [](const std::string& message) { return UsageError("render", message); };
    // Each entry is the long name, the short letter (0 for none) and whether the option takes a
    // value.
    std::vector<OptionSpec> specs = {
        {"output", 'o', true}, {"directory", 'd', true}, {"jobs", 'j', true},       {"format", 0, true},
        {"quiet", 'q', false}, {"start", 0, true},       {"end", 0, true},          {"seconds", 0, true},
        {"frames", 0, true},   {"loops", 0, true},       {"fade", 0, true},         {"gain", 0, true},
        {"loop", 0, false},    {"mono", 0, false},       {"bits", 0, true},         {"float", 0, false},
        {"force", 'f', false}, {"keep-tree", 0, false},  {"base", 0, true},         {"recursive", 'r', false},
        {"timebase", 0, true}, {"stems", 0, false},      {"all-members", 0, false}, kClockOption,
        kFrameRateOption,      kSampleRateOption};
    for (const OptionSpec& spec : SoundOptionSpecs()) {
        specs.push_back(spec);
    }
    ArgParser parser("render", std::move(specs));
    // Help must be answered before the checks below, since 'render --help' alone has no SONG and
    // would end as a usage error.
    if (const auto done =
            parser.ParseOrHelp(args, kHelpHead + SoundHelp(21) + kHelpTiming + TimingHelp(21, true) + kHelpTail)) {
        return done;
    }
    if (const auto bad = ReadTimingOptions(parser, o.Timing)) {
        return usage(*bad);
    }
    if (const auto bad = ReadSoundOptions(parser, o.Sound)) {
        return usage(*bad);
    }
    o.Stems = parser.Has("stems");
    o.AllMembers = parser.Has("all-members");
    std::string why;
    // A whole number option in [low, max]; its message says what is wrong with the value.
    const auto count = [&](std::string_view name, std::uint64_t low, std::uint64_t max,
                           std::optional<std::uint64_t>& into) -> std::optional<int> {
        const auto text = parser.Value(name);
        if (!text) {
            return std::nullopt;
        }
        // `why` is filled by the parser when the text is no whole number or is above max; the
        // lower bound is checked separately below, with its own message.
        into = ParseWholeNumber(*text, max, why);
        if (!into) {
            return usage(parser.Spelling(name) + ": '" + *text + "' " + why);
        }
        if (*into < low) {
            return usage(parser.Spelling(name) + ": '" + *text + "' is too small; it takes " + std::to_string(low) +
                         " to " + std::to_string(max));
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
    // The pairs tie an option's name to the field it fills, so the four times share one parser and
    // one error text. An option that was not given leaves its field unset.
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
        if (*bits != "8" && *bits != "16" && *bits != "24") {
            return usage("--bits takes 8, 16 or 24");
        }
        // The text is one of three known numbers by now, so stoi cannot throw.
        o.Bits = static_cast<std::uint8_t>(std::stoi(*bits));
    }
    // Float sets the sample width itself, 32 bits, so a --bits beside it would contradict it.
    if (parser.Has("float")) {
        if (parser.Has("bits")) {
            return usage("give --bits or --float, not both");
        }
        o.Float = true;
        o.Bits = 32;
    }
    o.Force = parser.Has("force");
    o.KeepTree = parser.Has("keep-tree");
    o.Recursive = parser.Has("recursive");
    if (const auto base = parser.Value("base")) {
        if (base->empty()) {
            return usage("--base needs a folder");
        }
        o.Base = *base;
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
    // From here on one of Output and Directory is set, and the next check makes it exactly one.
    // RunRender chooses its path by Directory alone.
    if (o.Output.empty() && o.Directory.empty()) {
        return usage("expects -o OUT or -d DIR");
    }
    if (!o.Output.empty() && !o.Directory.empty()) {
        return usage("give -o or -d, not both");
    }
    if (o.Stems && o.Output == "-") {
        return usage("--stems writes files beside the output: not with -o -");
    }
    // The -o path renders Songs[0] and nothing else, so a second song must be refused here rather
    // than dropped.
    if (!o.Output.empty() && o.Songs.size() > 1) {
        return usage("several songs go to a folder: -d DIR");
    }
    // '-' means standard input and is never taken for a playlist by its name.
    if (!o.Output.empty() && std::any_of(o.Songs.begin(), o.Songs.end(),
                                         [](const std::string& song) { return song != "-" && IsPlaylistName(song); })) {
        return usage("a playlist's songs go to a folder: -d DIR");
    }
    if (!o.Output.empty() && o.Recursive) {
        return usage("-r finds songs for a folder: -d DIR");
    }
    if (!o.Base.empty() && !o.KeepTree && !o.Recursive) {
        return usage("--base goes with --keep-tree or -r");
    }
    if (o.AllMembers && o.Directory.empty()) {
        return usage("--all-members writes to a folder: -d DIR");
    }
    if ((o.KeepTree || o.Recursive) && o.Directory.empty()) {
        return usage("--keep-tree and -r write to a folder: -d DIR");
    }
    if (!o.Directory.empty() && std::find(o.Songs.begin(), o.Songs.end(), "-") != o.Songs.end()) {
        return usage("a song from standard input ('-') goes to one file: -o OUT");
    }
    // Each of the three gives an end of its own; the sum counts how many were given.
    if ((o.End ? 1 : 0) + (o.Seconds ? 1 : 0) + (o.Frames ? 1 : 0) > 1) {
        return usage("give one of --end, --seconds and --frames");
    }
    if (o.Loop && o.Loops) {
        return usage("give --loop or --loops, not both");
    }
    // An endless loop has no end of its own, so without one of these limits the render would never
    // stop.
    if (o.Loop && !o.End && !o.Seconds && !o.Frames) {
        return usage("--loop needs --end, --seconds or --frames");
    }
    // Equal times are refused too: --start 10 --end 10 would leave nothing, and --end 0 is refused
    // even without --start, which counts as 0.
    if (o.End && *o.End <= o.Start.value_or(0.0)) {
        return usage("--end must come after --start");
    }
    // An explicit --format wins, and '-' has no extension to go by. With -d the format is not
    // guessed from names either: both cases fall through to WAV below.
    if (!o.Format && !o.Output.empty() && o.Output != "-") {
        o.Format = AudioFormatByExtension(o.Output);
        // Only the file's own name is looked at, so a dot in a folder's name is not taken for an
        // extension.
        const std::string name = BaseName(o.Output);
        const std::size_t dot = name.rfind('.');
        // "out.mp3" is refused here, while "out" and ".out" go on as WAV: a dot in first place
        // begins a name, not an extension.
        if (!o.Format && dot != std::string::npos && dot != 0) {
            return usage("cannot write '" + name.substr(dot) +
                         "' files: name a .wav, .flac or .raw file, or give --format " +
                         std::string(AudioFormatNames()));
        }
    }
    if (!o.Format) {
        o.Format = AudioFormat::Wav;
    }
    // Finds a sample type the format cannot hold, such as float in FLAC, before any song is read.
    // Two channels and 44100 are fixed here; RenderSong builds the real layout from --mono and the
    // sample rate.
    if (const auto problem = LayoutProblem(*o.Format, PcmLayout{2, o.Bits, 44100, o.Float})) {
        return usage(*problem);
    }
    return std::nullopt;
}

// ---- Outputs --------------------------------------------------------------------------------------

// An output file as the encoders' sink: a pending file renamed into place when complete, standard
// output, or a device or FIFO written in place (OutputFile decides).
class FileSink final : public ByteSink {
public:
    // Keeps a reference, so the OutputFile must outlive the sink; RenderSong declares the file
    // first for that.
    explicit FileSink(OutputFile& file) : File(file) {}
    bool Write(std::span<const std::uint8_t> bytes, std::string& why) override { return File.Write(bytes, why); }
    // RenderSong asks this too: where nothing can be written at an earlier offset, a header needs
    // the length before the first sample.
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
    // Reports are used through references to this base; `done` counts from the first written
    // sample frame, not from the song's beginning.
    virtual ~RenderReport() = default;
    // `done` of `total` sample frames written (total 0: not known).
    virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
    // Something the user should know that does not fail the song: the render goes on, or has
    // already finished, and the exit status is not touched.
    virtual void Warning(const std::string& text) = 0;
};

// Why one render gave up. What names the song when its content or the asked length is at fault,
// and the output path when writing it is, so the printed "What: Why" points to the right side.
struct Failure {
    std::string What;  // the file the failure is about
    std::string Why;
};

// Sample frames for a time, rounded to the nearest: 1.5 s at 44100 is 66150, and 0.00001 s is
// 0.441 and so 0. The cap at 10^15 keeps the conversion to an integer defined and leaves room to
// add two results without wrapping a 64-bit number.
std::uint64_t SecondsToFrames(double seconds, double rate) {
    const double frames = std::nearbyint(seconds * rate);
    return frames >= 1e15 ? std::uint64_t{1000000000000000} : static_cast<std::uint64_t>(frames);
}

// The engine's 16-bit values as 24-bit (times 256) or 32-bit float (divided by 32768) samples:
// exact, as both hold every 16-bit value.
void Widen(const std::uint8_t* values, std::size_t count, bool toFloat, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // The bytes are low first, whatever the machine's order. The pair 00 80 gives 0x8000,
        // which the cast to int16_t makes -32768.
        const auto value = static_cast<std::int16_t>(values[2 * i] | values[2 * i + 1] << 8);
        if (toFloat) {
            const float sample = static_cast<float>(value) / 32768.0f;
            std::uint32_t bits = 0;
            // Copies the float's bit pattern into an integer, so the shifts below can write it low
            // byte first on any machine. 16384 becomes 0.5, which is 0x3F000000 and goes out as 00
            // 00 00 3F.
            std::memcpy(&bits, &sample, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                out[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
            }
        } else {
            // Multiplied as a signed number, then made unsigned so that the shifts work on its
            // two's complement bits. 1 becomes 256 and goes out as 00 01 00; -32768 becomes
            // -8388608, as 00 00 80.
            const auto wide = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) * 256);
            out[3 * i] = static_cast<std::uint8_t>(wide);
            out[3 * i + 1] = static_cast<std::uint8_t>(wide >> 8);
            out[3 * i + 2] = static_cast<std::uint8_t>(wide >> 16);
        }
    }
}

// Renders one song to one file; nothing returned means the file was committed. The order matters:
// the player gets its sound, song, format and loops before its length is asked, and the end must
// be settled before the shaper and the encoder are made, as both take the length. A return before
// Commit leaves no finished file. It runs in several threads at once, so everything it changes is
// local, but for the report it was given.
std::optional<Failure> RenderSong(const Options& o, const std::string& songPath, const std::string& outPath,
                                  std::optional<double> limit, RenderReport& report) {
    ymplay::Player player;
    SoundSetup sound = ResolveSound(o.Sound);
    // ANDed, not assigned: the mix's mask of 7 leaves the sound options' own choice as it is, and
    // a voice they silence stays silent in its stem too.
    sound.VoiceMask &= o.VoiceMask;
    player.SetSound(SoundFor(sound));
    std::string why;
    if (!OpenSongFile(player, songPath, why)) {
        return Failure{ShownInput(songPath), why};
    }
    // A reference into the player, which lives to the end of this function.
    const ymplay::SongInfo& info = player.Info();
    const SongTiming timing = ChooseTiming(StatedOf(info), o.Timing);
    // Band limiting takes the chip's every tick, in the chip-cycle time base whatever --timebase says.
    if (auto problem = TimingProblem(timing, o.Timing.SampleRate, o.CycleMode || sound.BandLimit)) {
        // The hint about the other time base is given only where the cycle mode was chosen, since
        // otherwise it would name what is already in use.
        return Failure{songPath, *problem + (o.CycleMode ? ", or --timebase sample" : "")};
    }
    const std::uint32_t channels = o.Mono ? 1 : 2;
    ymplay::OutputFormat format;
    format.SampleRate = o.Timing.SampleRate;
    format.Channels = channels;
    // 24-bit and float samples are made from the 16-bit values after --gain and --fade.
    const std::uint32_t engineBits = o.Bits == 8 ? 8 : 16;
    format.Type = o.Bits == 8 ? ymplay::SampleType::U8 : ymplay::SampleType::S16;
    format.Base = o.CycleMode ? ymplay::TimeBase::Cycle : ymplay::TimeBase::Sample;
    format.Clock = static_cast<std::uint32_t>(timing.Clock);
    format.FrameRate = timing.FrameRate;
    if (!player.SetOutputFormat(format)) {
        return Failure{songPath, player.LastError()};
    }
    // Warnings wait until the player has accepted the format, so a song refused above shows its
    // failure alone.
    for (const std::string& warning : timing.Warnings) {
        report.Warning(std::string(songPath).append(": ").append(warning));
    }
    // --loops N plays the song N more times from its loop frame; --loop for ever (up to --end etc.).
    if (o.Loops) {
        // The player counts loops in a signed 32-bit number, in which -1 below stands for endless;
        // the limit keeps a large count from turning negative.
        player.SetLoops(static_cast<std::int32_t>(std::min<std::uint64_t>(*o.Loops, INT32_MAX)));
    } else if (o.Loop) {
        player.SetLoops(-1);
    }
    const PcmLayout layout{channels, o.Bits, format.SampleRate, o.Float};
    // Bytes of one frame as the engine delivers it, before widening: 16-bit stereo is 2 * 16 / 8 =
    // 4. The encoder's frame size is layout.BytesPerFrame(), which differs for 24-bit and float
    // samples, so the two must not be mixed up.
    const std::uint32_t engineFrameBytes = channels * engineBits / 8;
    const double rate = format.SampleRate;
    // FrameRate is in thousandths of a hertz: 50000 gives 0.02 s a frame.
    const double frameSeconds = 1000.0 / timing.FrameRate;

    // The part of the song's sample frames that is written: [start, end). A song looped a number of
    // times ends where its frames say.
    const std::uint64_t start = o.Start ? SecondsToFrames(*o.Start, rate) : 0;
    // Counted in the song's time from its beginning, not from `start`. Unset means that the song
    // runs until the player has no more to give.
    std::optional<std::uint64_t> end;
    // Can only bring the end nearer, so the order of the calls does not matter: --end 60 with a
    // playlist length of 45 s ends at 45 s.
    auto cut = [&end](std::uint64_t at) { end = std::min(end.value_or(UINT64_MAX), at); };
    if (o.Loops) {
        cut(player.Length().value_or(UINT64_MAX));
    }
    if (o.End) {
        cut(SecondsToFrames(*o.End, rate));
    }
    if (o.Seconds) {
        // Counted from `start`: --start 10 --seconds 5 at 44100 gives 441000 + 220500 = 661500 as
        // the end.
        cut(start + SecondsToFrames(*o.Seconds, rate));
    }
    if (o.Frames) {
        // 100 frames at 50 Hz are 2 s, or 88200 sample frames at 44100. Multiplying before
        // rounding keeps the error under one sample, however many frames there are.
        cut(start + SecondsToFrames(static_cast<double>(*o.Frames) * frameSeconds, rate));
    }
    // A playlist's length for the song: where it ends in the song's time, as --end.
    if (limit) {
        cut(SecondsToFrames(*limit, rate));
    }
    // Every song of the run counts as an input: no output may replace one of them ("-" is standard
    // input here, not the standard output OutputFile takes it for).
    std::vector<std::string> inputs = o.Songs;
    std::replace(inputs.begin(), inputs.end(), std::string("-"), std::string("/dev/stdin"));
    OutputFile file(outPath);
    if (!file.Open(why, inputs)) {
        return Failure{outPath, why};
    }
    // The encoder writes through this sink, and both refer to things declared before them, which
    // are destroyed after them.
    FileSink sink(file);
    // A song played once ends by itself; its length is needed up front only by a header on a pipe and
    // by a fade-out. It is computed without rendering (a pass over the song's timing alone), so the
    // render is the only pass.
    if (!o.Loop && !o.Loops && ((*o.Format != AudioFormat::Raw && !sink.Seekable()) || o.Fade)) {
        cut(player.Length().value_or(UINT64_MAX));
    }
    // A WAV file holds at most 4 GiB of samples. The song's frames give its length to within a frame,
    // so one that clearly passes that is refused before anything is rendered, and one that comes near
    // it has its exact length computed.
    if (!end && !o.Loop && !o.Loops && *o.Format == AudioFormat::Wav) {
        // An estimate from the frame count. Seven hours of 16-bit stereo at 44100 come to
        // 4445280000 bytes, about 4.1 GiB, and are refused.
        const double seconds = static_cast<double>(info.Frames) * frameSeconds;
        const std::uint64_t songFrames = SecondsToFrames(seconds, rate);
        const double bytes = static_cast<double>(songFrames > start ? songFrames - start : 0) * layout.BytesPerFrame();
        // One song frame and two sample frames, the most the estimate is trusted to be off. At 50
        // Hz and 44100 that is 884 sample frames, 3536 bytes in 16-bit stereo.
        const double margin = (frameSeconds * rate + 2.0) * layout.BytesPerFrame();
        if (bytes - margin > static_cast<double>(kWavMaxDataBytes)) {
            char size[64];
            std::snprintf(size, sizeof size, "%.1f GiB", bytes / 1073741824.0);
            return Failure{songPath, std::string("too long for a WAV file: ") + size +
                                         " of samples, at most 4 GiB; write FLAC or raw instead"};
        }
        if (bytes + margin > static_cast<double>(kWavMaxDataBytes)) {
            // Too near the limit for the estimate to decide, so the exact length becomes the end
            // and reaches the encoder as the total.
            cut(player.Length().value_or(UINT64_MAX));
        }
    }
    if (end && *end <= start) {
        // Name what was asked: an empty length, or a start past the end (--start may not be given).
        // A song of no frames at all renders to an empty output.
        if (o.Frames && *o.Frames == 0) {
            return Failure{songPath, "nothing to render: --frames 0 asks for none"};
        }
        // A length may be above zero and still round to no sample: 0.00001 s at 44100 is 0.441 of
        // one.
        if (o.Seconds && SecondsToFrames(*o.Seconds, rate) == 0) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", *o.Seconds);
            return Failure{songPath,
                           std::string("nothing to render: --seconds ") + seconds + " is less than one sample"};
        }
    }
    // Reached when neither special case above applies. With start at 0 the code goes on instead,
    // with a total of 0, and writes an empty output.
    if (end && *end <= start && start > 0) {
        return Failure{songPath, "nothing to render: --start " +
                                     ClockText(static_cast<unsigned long long>(o.Start.value_or(0.0))) +
                                     " is past the song's end"};
    }
    // The subtraction cannot wrap: an end before `start` needs a start above 0, and that case has
    // returned above.
    const std::optional<std::uint64_t> total = end ? std::optional<std::uint64_t>(*end - start) : std::nullopt;
    // A fade longer than what is written is shortened to all of it. Whenever a fade was asked for,
    // the end is known by now: a plain song's was computed above, and loops need or bring one.
    const std::uint64_t fadeFrames = o.Fade && total ? std::min(*total, SecondsToFrames(*o.Fade, rate)) : 0;
    // The plain part comes first, then the fade. With 441000 frames and a fade of 88200 the fade
    // begins at frame 352800 of what is written. It gets the engine's bits, not the output's,
    // because it works before widening.
    Shaper shaper(o.GainDb, total ? *total - fadeFrames : 0, fadeFrames, engineBits);

    AudioTags tags;
    tags.Title = SongTextUtf8(info.Name);
    tags.Artist = SongTextUtf8(info.Author);
    tags.Comment = SongTextUtf8(info.Comment);
    tags.Encoder = "ymtool " BW_VERSION " from a " + SongTextUtf8(info.Format) + " song";
    // An unset total tells the encoder that the length is not known yet. For WAV and FLAC that
    // happens only with a sink that can seek.
    std::unique_ptr<AudioEncoder> encoder = CreateAudioEncoder(*o.Format, layout, total, sink, tags);
    if (!encoder->Begin(why)) {
        return Failure{outPath, why};
    }
    // Where the written part ends, so that a DC-free sound ramps down there.
    player.SetStop(end);
    // Moves to the first frame to be written; from here on `written` counts from `start`, while
    // SetStop took the end in the song's own time.
    player.Seek(start);
    std::uint64_t written = 0;
    constexpr std::size_t kChunkFrames = 16384;
    std::vector<std::uint8_t> chunk(kChunkFrames * engineFrameBytes);
    // Left empty when the engine's samples already are the output's; the loop tests that to decide
    // whether to widen. For 24-bit stereo it takes 16384 * 6 = 98304 bytes.
    std::vector<std::uint8_t> wide(engineBits == layout.Bits ? 0 : kChunkFrames * layout.BytesPerFrame());
    const std::uint64_t songFrames = SecondsToFrames(static_cast<double>(info.DurationMs) / 1000.0, rate);
    // Without a total the song's stated duration serves, so the progress may pass it or stop short
    // of it. It decides nothing but the percentage.
    const std::uint64_t estimate = total.value_or(songFrames > start ? songFrames - start : 0);  // for progress
    while (!total || written < *total) {
        // Asked once a chunk, about 0.37 s of sound at 44100, so a signal is answered soon.
        // Returning here skips Commit.
        if (Interrupted != 0) {
            return Failure{outPath, "interrupted; nothing written"};
        }
        // The last chunk is shortened so that exactly `total` frames are written.
        const std::size_t want =
            total ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, *total - written)) : kChunkFrames;
        const std::size_t frames = player.Render(chunk.data(), want);
        // The song has ended. Without a total this is the normal way out of the loop.
        if (frames == 0) {
            break;
        }
        const std::size_t size = frames * engineFrameBytes;
        if (shaper.Active()) {
            // Works in place, before widening. The position is given in sample values from the
            // first written one, so gain and fade go on smoothly from chunk to chunk: the second
            // stereo chunk begins at value 16384 * 2 = 32768.
            shaper.Apply(chunk.data(), size, written * channels, channels);
        }
        std::span<const std::uint8_t> samples(chunk.data(), size);
        if (!wide.empty()) {
            Widen(chunk.data(), frames * channels, o.Float, wide.data());
            samples = {wide.data(), frames * layout.BytesPerFrame()};
        }
        if (!encoder->Write(samples, why)) {
            return Failure{outPath, why};
        }
        written += frames;
        report.Progress(written, estimate);
    }
    // Without a known end, a start past the song's end shows only here, as a player that gave
    // nothing. With start at 0 an empty song still gets its file.
    if (written == 0 && start > 0) {
        return Failure{songPath, "nothing to render: --start " +
                                     ClockText(static_cast<unsigned long long>(o.Start.value_or(0))) +
                                     " is past the song's end"};
    }
    // Finish must come first, as it completes what the encoder has to write; if it fails, Commit
    // is not called and the file does not take its final name.
    if (!encoder->Finish(why) || !file.Commit(why)) {
        return Failure{outPath, why};
    }
    // Asked after the commit: clipped samples are worth a warning, but the file stands.
    if (player.ClippedValues() > 0) {
        report.Warning(outPath + ": " + std::to_string(player.ClippedValues()) +
                       " sample values clipped by the output stage");
    }
    if (shaper.Clipped() > 0) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "%g", o.GainDb);
        report.Warning(outPath + ": " + std::to_string(shaper.Clipped()) + " sample values clipped at --gain " + gain +
                       " dB");
    }
    return std::nullopt;
}

// NAME-v.EXT beside NAME.EXT (or NAME-v without an extension).
std::string StemPath(const std::string& path, char voice) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts only inside the last part of the path, and not as its first character:
    // "a.b/song" becomes "a.b/song-a", "out/.song" becomes "out/.song-a", and "out/song.wav"
    // becomes "out/song-a.wav".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = std::string("-") + voice;
    return hasExtension ? path.substr(0, dot) + stem + path.substr(dot) : path + stem;
}

// The mix, and with --stems each voice alone beside it. Every render starts the noise afresh, so
// the stems are the parts of that mix.
std::optional<Failure> RenderWithStems(const Options& o, const std::string& songPath, const std::string& outPath,
                                       std::optional<double> limit, RenderReport& report) {
    // The mix goes first, and a failure there leaves the stems undone. A stem that fails later
    // does not take back the files already committed.
    if (auto failure = RenderSong(o, songPath, outPath, limit, report)) {
        return failure;
    }
    if (!o.Stems) {
        return std::nullopt;
    }
    for (int voice = 0; voice < 3; ++voice) {
        Options single = o;
        // 1, 2 and 4 for voices a, b and c; the other options stay those of the mix, so length,
        // gain and fade are the same in each file.
        single.VoiceMask = static_cast<std::uint8_t>(1U << voice);
        if (auto failure =
                RenderSong(single, songPath, StemPath(outPath, static_cast<char>('a' + voice)), limit, report)) {
            return failure;
        }
    }
    return std::nullopt;
}

// ---- Reports --------------------------------------------------------------------------------------

// A one-song render's report: a progress line on a terminal's stderr, warnings as lines.
class TerminalReport final : public RenderReport {
public:
    explicit TerminalReport(bool show) : Show(show) {}
    // Ends an open progress line when the render leaves early, so the next output starts on a line
    // of its own.
    ~TerminalReport() override { EndLine(); }
    TerminalReport(const TerminalReport&) = delete;
    TerminalReport& operator=(const TerminalReport&) = delete;

    void Progress(std::uint64_t done, std::uint64_t total) override {
        // A total of 0 gives no percentage, and would divide by zero below.
        if (!Show || total == 0) {
            return;
        }
        // Held at 100 because the total may be an estimate that the song runs past.
        const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
        if (percent == Last) {
            return;
        }
        Last = percent;
        const std::size_t columns = TerminalColumns(STDERR_FILENO);
        // Leaves room for a space, up to three digits and the percent sign, and one column free.
        // 40 columns give a bar of 34 and a line of at most 39, so it does not wrap and '\r' can
        // overwrite it.
        const std::size_t width = std::min<std::size_t>(42, columns > 8 ? columns - 6 : 2);
        std::cerr << '\r' << ProgressBar(percent / 100.0, width, '#', '.') << ' ' << percent << '%' << std::flush;
    }
    void Warning(const std::string& text) override {
        EndLine();
        std::cerr << "ymtool: warning: " << text << '\n';
    }
    // May be called at any time and more than once: Last is -1 while no line is open. Resetting it
    // also makes the next Progress draw the line again after a warning.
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
    // Takes the descriptor's number only; the worker's thread closes it, after the last line is
    // sent.
    explicit PipeReport(int fd) : Fd(fd) {}
    void Progress(std::uint64_t done, std::uint64_t total) override {
        if (total == 0) {
            return;
        }
        const int permille = static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / total));
        // Sent only when the figure changes, which keeps a long render from flooding the pipe.
        // With --stems it starts over for each file.
        if (permille == Last) {
            return;
        }
        Last = permille;
        Send("P " + std::to_string(permille));
    }
    void Warning(const std::string& text) override { Send("W " + text); }
    // One message is one line, as the reader splits at newlines. A write may take only part of the
    // text, so it goes on from `done`, and one broken off by a signal is tried again. Other errors
    // drop the rest, since there is no other way to report them.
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

// DIR/NAME.EXT for a song, or with `tree` DIR/PATH/NAME.EXT, PATH the song's folder under `tree`
// (an absolute, normal path). Nothing when the song is not inside `tree`.
// A file name without its extension.
std::string WithoutExtension(std::string name) {
    const std::size_t dot = name.rfind('.');
    // "a.b.ym" becomes "a.b", and ".hidden" stays whole, as a dot in first place begins the name.
    if (dot != std::string::npos && dot != 0) {
        name.erase(dot);
    }
    return name;
}

// --all-members: each archive among the songs stands for its YM songs, "ARCHIVE:#N", each with the
// output name ARCHIVE-MEMBER. Plain songs, files that are no archive and archives without a YM song
// stay as they are (and are rendered, or refused, as such).
std::vector<ListedSong> ExpandMembers(const std::vector<ListedSong>& songs, std::map<std::string, std::string>& stems) {
    std::vector<ListedSong> expanded;
    for (const ListedSong& listed : songs) {
        const std::string& song = listed.Path;
        std::string why;
        std::vector<SongMember> members;
        std::size_t files = 0;
        // A path that already names a member is left as it is and not read. One that cannot be
        // read is kept too, so that its render reports the error under its name.
        const auto bytes = SplitSongPath(song).Member ? std::nullopt : ReadWholeFile(song, why);
        if (!bytes || !ListSongMembers(*bytes, members, files, why) || members.empty()) {
            expanded.push_back(listed);
            continue;
        }
        for (const SongMember& member : members) {
            std::string name = WithoutExtension(Printable(member.Name));
            std::replace(name.begin(), name.end(), '/', '-');
            // The member is named by its number, so members of the same name stay apart as songs.
            // Member 3, "sub/intro.ym", of "tunes.lzh" becomes "tunes.lzh:#3" with the output name
            // "tunes-sub-intro".
            const std::string path = song + ":#" + std::to_string(member.Index);
            stems[path] = WithoutExtension(BaseName(song)) + "-" + name;
            // A playlist's length for the archive holds for each of its members.
            expanded.push_back(ListedSong{path, listed.Seconds});
        }
    }
    return expanded;
}

// The output path of one song. `dir` must not be empty, which ParseOptions sees to. `stem`
// replaces the song's own file name when given; with `tree` the song's folder below it is put in
// between. Nothing is returned when the song lies outside `tree`.
std::optional<std::string> OutputName(const std::string& dir, const std::string& song, AudioFormat format,
                                      const std::optional<std::filesystem::path>& tree, const std::string* stem) {
    const std::string name = stem != nullptr ? *stem : WithoutExtension(BaseName(song));
    std::string path = dir;
    if (path.back() != '/') {
        path += '/';
    }
    if (tree) {
        // Worked out from the text of the paths, without following links. For /music/a/x.ym under
        // /music it is "a", for /music/x.ym it is ".", and for /other/x.ym it begins with "..".
        const std::filesystem::path folder =
            std::filesystem::absolute(song).lexically_normal().parent_path().lexically_relative(*tree);
        if (folder.empty() || *folder.begin() == "..") {
            return std::nullopt;
        }
        if (folder != ".") {
            path += folder.string() + '/';
        }
    }
    return path + name + "." + std::string(AudioFormatExtension(format));
}

// The deepest folder that holds all of `folders` (absolute, normal paths).
std::filesystem::path CommonFolder(const std::vector<std::filesystem::path>& folders) {
    std::filesystem::path common = folders.empty() ? std::filesystem::path("/") : folders[0];
    // Keeps the leading parts that each folder shares with the result so far. Whole names are
    // compared, not characters: /music/a and /music/ab give /music.
    for (const std::filesystem::path& folder : folders) {
        std::filesystem::path shared;
        auto a = common.begin();
        auto b = folder.begin();
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) {
            shared /= *a;
        }
        common = shared;
    }
    return common;
}

// Makes a folder and the missing folders in its path, as `mkdir -p` does; on failure `failed` is the
// folder that could not be made.
// The folders a run made; removed again, deepest first, when they are still empty at its end (the
// run failed before writing into them).
struct MadeFolders {
    std::vector<std::string> Paths;
    MadeFolders() = default;
    // A copy that ended before the run would remove the folders while they are still empty but
    // wanted.
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() {
        for (auto it = Paths.rbegin(); it != Paths.rend(); ++it) {
            ::rmdir(it->c_str());  // refused unless empty: whatever was written there stays
        }
    }
};

// Goes through the path from its first folder down: "a/b/c" tries "a", "a/b" and "a/b/c". Folders
// it made are added to `made`, those already there are not, so a run cleans up only its own. Stops
// at the first failure; what it made before that stays listed in `made`.
bool MakeFolders(const std::string& path, std::string& failed, std::string& why, MadeFolders& made) {
    std::string sofar;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 passes over a leading '/', so the root itself is not tried. At the
        // last part nothing is found, substr then takes the whole path, and the loop ends after
        // it.
        at = path.find('/', at + 1);
        sofar = path.substr(0, at);
        struct stat info {};
        if (::mkdir(sofar.c_str(), 0777) == 0) {
            made.Paths.push_back(sofar);
            continue;
        }
        // EEXIST also comes for a plain file of that name, so stat has to show a folder; it
        // follows a link to one.
        if (errno == EEXIST && ::stat(sofar.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        // errno is still EEXIST when stat worked and found something else; when stat failed, as
        // for a link to nowhere, errno holds its reason instead.
        why = errno == EEXIST ? "is not a folder" : std::strerror(errno);
        failed = sofar;
        return false;
    }
    return true;
}

// The processors this process may run on, so a run bound to two of sixteen gets two jobs. When the
// mask cannot be had, the number online is taken. The result is never 0, as RenderAll could then
// start no song.
unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// The reading side of one running song. It belongs to the loop in RenderAll; the thread itself
// does not touch it and is known here only by what it sends over the pipe.
struct Worker {
    std::size_t Song = 0;
    std::thread Thread;
    // The pipe's read end. Its end of file means that the thread is done.
    int Fd = -1;
    std::string Pending;  // bytes of an unfinished line
    int Permille = 0;
    // Set by an "E" line; unset at the end of the pipe means that the song was written.
    std::optional<std::string> Error;
};

// Renders every song in a thread of its own (each with its own player), at most `jobs` at once; each
// reports over a pipe, so that one loop here shows one progress line for all.
int RenderAll(const Options& o, const std::vector<std::string>& roots) {
    // --keep-tree: paths under --base, else under the folder the songs (and the folders -r searched)
    // have in common.
    std::optional<std::filesystem::path> tree;
    if (o.KeepTree || o.Recursive) {
        std::vector<std::filesystem::path> folders;
        folders.reserve(roots.size() + o.Songs.size());
        for (const std::string& root : roots) {
            folders.push_back(std::filesystem::absolute(root).lexically_normal());
        }
        for (const std::string& song : o.Songs) {
            // A song's folder takes part, not the song itself. The folders that -r searched are
            // added as well, so the tree begins there even if songs lie only deep inside.
            folders.push_back(std::filesystem::absolute(song).lexically_normal().parent_path());
        }
        tree = o.Base.empty() ? CommonFolder(folders) : std::filesystem::absolute(o.Base).lexically_normal();
        // has_relative_path keeps "/" itself out, whose filename is empty too.
        if (tree->has_relative_path() && tree->filename().empty()) {
            tree = tree->parent_path();  // "dir/" as "dir"
        }
    }
    std::vector<std::string> outputs;
    outputs.reserve(o.Songs.size());
    // From an output path to the number of the first song that claimed it.
    std::map<std::string, std::size_t> taken;
    std::size_t collisions = 0;
    for (std::size_t i = 0; i < o.Songs.size(); ++i) {
        const auto stem = o.OutputStems.find(o.Songs[i]);
        const auto name =
            OutputName(o.Directory, o.Songs[i], *o.Format, tree, stem == o.OutputStems.end() ? nullptr : &stem->second);
        if (!name) {
            return Fail(o.Songs[i], "is not inside the --base folder " + o.Base);
        }
        outputs.push_back(*name);
        const auto [it, fresh] = taken.emplace(outputs.back(), i);
        if (!fresh) {
            const std::string& first = o.Songs[it->second];
            // The status of Fail is ignored on purpose of the loop: it goes on so that each
            // collision gets its line, and the run ends below, before a folder is made.
            Fail(outputs.back(), first == o.Songs[i] || SameFile(first, o.Songs[i])
                                     ? o.Songs[i] + " is given twice"
                                     : "both " + first + " and " + o.Songs[i] + " would be written here");
            ++collisions;
        }
    }
    if (collisions > 0) {
        return Fail("render", std::to_string(collisions) + (collisions == 1 ? " output" : " outputs") +
                                  " would be written twice; nothing written (--keep-tree keeps the songs' folders "
                                  "apart)");
    }
    std::string why;
    std::string failedFolder;
    MadeFolders made;  // gone again, deepest first, if nothing is written into them
    if (!MakeFolders(o.Directory, failedFolder, why, made)) {
        return Fail(failedFolder, why);
    }
    for (const std::string& output : outputs) {
        const std::string folder = output.substr(0, output.rfind('/'));
        // Only --keep-tree or -r give an output a longer folder than DIR. Otherwise it is DIR
        // itself, which has been made above.
        if (folder.size() > o.Directory.size() && !MakeFolders(folder, failedFolder, why, made)) {
            return Fail(failedFolder, why);
        }
    }

    // At least 1, since there is at least one song and --jobs takes no less; with 0 the loop below
    // would never end.
    const std::size_t jobs = std::min<std::size_t>(o.Songs.size(), o.Jobs.value_or(ProcessorCount()));
    const bool live = !o.Quiet && ::isatty(STDERR_FILENO) == 1;
    std::vector<Worker> running;
    std::vector<std::string> failed;
    std::size_t next = 0;
    std::size_t finished = 0;
    bool lineShown = false;
    // Wipes the progress line so that a message can take its place; the next round draws it again.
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
        // A finished song counts as one, failed or not, and a running one by its thousandths. With
        // 2 of 4 finished and one at 500 that is 2.5 / 4, shown as 62%.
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
        // " 62%  2/4 songs" takes 15 columns, so a terminal of 80 leaves 64 and the bar gets its
        // full 42. With fewer than 12 left the bar is dropped.
        const std::size_t room = columns > line.size() + 1 ? columns - line.size() - 1 : 0;
        if (room >= 12) {
            line = ProgressBar(fraction, std::min<std::size_t>(room, 42), '#', '.') + line;
        }
        // Kept one short of the width: a line that wrapped could not be overwritten with '\r'.
        if (line.size() >= columns) {
            line.resize(columns > 1 ? columns - 1 : 0);
        }
        std::cerr << '\r' << line << "\033[K" << std::flush;
        lineShown = true;
    };

    std::cout.flush();
    std::cerr.flush();
    // After a signal no further song is started, but the loop stays until the running ones have
    // ended and been joined.
    while ((next < o.Songs.size() && Interrupted == 0) || !running.empty()) {
        while (running.size() < jobs && next < o.Songs.size() && Interrupted == 0) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                return Fail("render", std::strerror(errno));
            }
            // The thread gets its own copy of the number, as `next` moves on while it runs. `o`
            // and `outputs` are shared by reference and not changed in this loop.
            const std::size_t song = next;
            const int writeFd = fds[1];
            std::thread thread([&o, &outputs, song, writeFd] {
                PipeReport report(writeFd);
                try {
                    if (const auto failure = RenderWithStems(o, o.Songs[song], outputs[song], o.Limits[song], report)) {
                        // Sent before the write end is closed, so the loop has read the error by
                        // the time it sees the end of the pipe.
                        report.Send("E " + failure->What + ": " + failure->Why);
                    }
                } catch (const std::bad_alloc&) {
                    report.Send("E " + o.Songs[song] + ": out of memory");
                }
                ::close(writeFd);
            });
            running.push_back(Worker{next, std::move(thread), fds[0], {}, 0, std::nullopt});
            ++next;
        }
        showLine();
        // Built anew each round in the order of `running`, so polls[i] belongs to running[i] in
        // the loop below.
        std::vector<pollfd> polls;
        polls.reserve(running.size());
        for (const Worker& w : running) {
            polls.push_back(pollfd{w.Fd, POLLIN, 0});
        }
        // The 200 ms limit brings the loop round to check for a signal even when no worker speaks.
        // When a signal breaks off the wait, revents are still the zeros set above and the workers
        // are passed over.
        if (::poll(polls.data(), polls.size(), 200) < 0 && errno != EINTR) {
            return Fail("render", std::strerror(errno));
        }
        // Goes backwards because a finished worker is erased on the way: that shifts only entries
        // already handled, and the indexes of both lists still match for the rest.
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
                // A read may end within a line: "P 41" stays in Pending until "2" and the newline
                // arrive, and is then read as 412. One read may also bring several lines.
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
            // The worker has ended (its end of the pipe is closed); a render stops at an interrupt itself.
            ::close(w.Fd);
            // Must come before the erase below, which moves later workers over this one: assigning
            // to a thread that has not been joined ends the process.
            w.Thread.join();
            const bool ok = !w.Error;
            if (!ok) {
                failed.push_back(o.Songs[w.Song]);
                endLine();
                // After a signal the unfinished songs would each report the interruption; the one
                // line after the loop speaks for all.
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
        // What was written is finished less failed: of 10 songs with 4 finished and 1 of them
        // failed, 3 are written and 7 are not. The playlists' missing entries must not be in
        // `failed` yet, or they would upset this count.
        std::cerr << "ymtool: render: interrupted; " << (o.Songs.size() - (finished - failed.size())) << " of "
                  << o.Songs.size() << " songs not written\n";
        return EndingSignalStatus(Interrupted);
    }
    // Playlist entries passed over count as songs that failed.
    failed.insert(failed.end(), o.Missing.begin(), o.Missing.end());
    if (!failed.empty()) {
        std::string names;
        for (const std::string& song : failed) {
            names += (names.empty() ? "" : ", ") + song;
        }
        std::cerr << "ymtool: render: " << failed.size() << " of " << o.Songs.size() + o.Missing.size()
                  << " songs failed: " << names << '\n';
        return 1;
    }
    return 0;
}

// The command's entry; its result is the exit status. With -d the song list is built in steps,
// playlists, then folders, then archive members, each working on the result of the one before, and
// only then handed to RenderAll.
int RunRender(const std::vector<std::string>& args) {
    Options o;
    if (const auto code = ParseOptions(args, o)) {
        return *code;
    }
    // Set before the first output is opened, so that a signal from then on lets the renders stop
    // by themselves and drop their unfinished files.
    CatchEndingSignals(&Interrupted);
    SetOutputInterruptFlag(&Interrupted);
    if (!o.Directory.empty()) {
        // Playlists first: an entry that is a folder is searched with -r as a folder given is.
        PlaylistProblems problems;
        const std::vector<ListedSong> listed = ExpandPlaylists(o.Songs, problems);
        if (problems.Unreadable > 0) {
            return 1;  // as for a folder that cannot be searched: nothing is rendered
        }
        std::vector<std::string> roots;
        std::size_t unsearched = 0;
        std::vector<ListedSong> songs;
        for (const ListedSong& song : listed) {
            // A folder without -r stays in the list as a song and fails when it is opened.
            if (!o.Recursive || !IsFolder(song.Path)) {
                songs.push_back(song);
                continue;
            }
            for (std::string& found : ExpandOperands({song.Path}, true, unsearched, &roots)) {
                // Songs found in a folder have no playlist length of their own.
                songs.push_back(ListedSong{std::move(found), std::nullopt});
            }
        }
        // Checked after the last folder, so each one that could not be searched is counted before
        // the run gives up.
        if (unsearched > 0) {
            return 1;
        }
        if (o.AllMembers) {
            songs = ExpandMembers(songs, o.OutputStems);
        }
        o.Songs.clear();
        // Songs and Limits are filled together to keep one limit, set or not, beside each song.
        // Limits is empty until here.
        for (ListedSong& song : songs) {
            o.Songs.push_back(std::move(song.Path));
            o.Limits.push_back(song.Seconds);
        }
        o.Missing = std::move(problems.Missing);
        // RenderAll needs at least one song: it divides by their number and takes its job count
        // from it.
        if (o.Songs.empty()) {
            return Fail("render",
                        o.Missing.empty() ? "no songs found" : "no songs found: every playlist entry was passed over");
        }
        return RenderAll(o, roots);
    }

    // Checked before the render starts, as the report's line and the sound would otherwise both
    // land on the terminal.
    if (o.Output == "-" && !o.Force && ::isatty(STDOUT_FILENO) == 1) {
        return Fail("standard output", "is a terminal: sound is not written to it; redirect it, or give --force");
    }
    TerminalReport report(!o.Quiet && ::isatty(STDERR_FILENO) == 1);
    // ParseOptions has made sure that there is exactly one song here. No playlist is allowed with
    // -o, so there is no limit to pass on.
    const auto failure = RenderWithStems(o, o.Songs[0], o.Output, std::nullopt, report);
    // Closes the progress line first, so that a failure's message does not run on after the
    // percentage.
    report.EndLine();
    if (failure) {
        Fail(failure->What, failure->Why);
        return Interrupted != 0 ? EndingSignalStatus(Interrupted) : 1;
    }
    return 0;
}

// Nothing refers to this object by name: constructing it at program start is what makes RunRender
// known under the command's name.
const CommandRegistration kRegistration({"render", "render songs to WAV, FLAC or raw PCM files", RunRender});

}  // namespace
}  // namespace ymtool
