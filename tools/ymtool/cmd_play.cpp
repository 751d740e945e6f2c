// ymtool play: plays songs one after the other through the default audio device with a live progress
// line; keys pause, seek, move over the playlist and quit; stops cleanly on Ctrl-C.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/LibraryChatter.h"
#include "platform/WaveOut.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputOptions.h"
#include "tools/ymtool/PlayControl.h"
#include "tools/ymtool/Playlist.h"
#include "tools/ymtool/PlaylistOutput.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/SongTiming.h"
#include "tools/ymtool/SoundOptions.h"
#include "tools/ymtool/Terminal.h"
#include "tools/ymtool/TimeText.h"
#include "tools/ymtool/ToolSupport.h"
#include "ymplay/Player.hpp"

#if defined(BW_HAVE_SDL)
#include "platform/sdl/SdlWaveOut.h"
#endif

namespace ymtool {
namespace {

constexpr const char* kUsageHead =
    "Usage: ymtool play [OPTIONS] SONG...\n"
    "Plays the SONGs (YM files, plain or in LHA archives, and VTX, PSG, EPSG, VGM, VGZ, RSF and FYM\n"
    "songs) one after the other through the default audio device as 16-bit stereo, each at the chip\n"
    "clock, frame rate and stereo layout it states, showing each song's name and author, its timing\n"
    "and the progress. One song follows the other without a gap.\n"
    "A SONG named LIST.m3u or LIST.m3u8 is a playlist (known by its name, not its content): it stands\n"
    "for the songs it lists, in order (relative paths from its folder; missing entries, URLs and other\n"
    "tracks of multi-song files are passed over with a warning line). A length it gives a song (#EXTINF\n"
    "seconds, or a rip's time) ends that song there, also with --loop.\n"
    "\n"
    "  --loop           play each song over and over (from its loop frame) until n, p or q\n"
    "  --loops N        play each song to the end, then N more times from its loop frame\n"
    "  --fade SECONDS   fade each song out over its last SECONDS (with --loops)\n"
    "  --start TIME     begin each song at TIME (SS, MM:SS or MM:SS.mmm; what comes before is\n"
    "                   rendered, not heard)\n"
    "  --gain DB        scale by DB decibels (may be negative); samples beyond full scale are held at it\n"
    "  --mono           one channel instead of two\n"
    "  --shuffle        play the songs in a random order (the [N/M] lines show it)\n"
    "  --seed N         the order --shuffle picks, the same for the same N\n"
    "  --repeat         after the last song, the playlist again from the top (until q or Ctrl-C)\n"
    "  -v, --verbose    let the audio libraries' own messages through to stderr\n";

constexpr const char* kUsageTail =
    "\n"
    "Output stage (all off by default: the chip's exact output):\n";

constexpr const char* kUsageEnd =
    "  -h, --help       show this text\n"
    "  --               the arguments after it are songs, even if they begin with '-'\n"
    "\n"
    "Keys while playing (when standard input is a terminal):\n"
    "  space            pause, and play on\n"
    "  n / p            the next / the previous song\n"
    "  right / left     seek 5 seconds forward / back\n"
    "  q                quit (Ctrl-C too)\n"
    "\n"
    "SDL_AUDIODRIVER chooses SDL's audio driver (for example disk, with SDL_DISKAUDIOFILE naming the\n"
    "file it writes). Exit status: 0 after the last song, n past it or q; 130 after Ctrl-C, 143 after\n"
    "SIGTERM, 129 after SIGHUP; 1 when a song cannot be loaded (the others still play) or the audio\n"
    "device fails; 2 for a usage error.\n";

constexpr std::uint64_t kSeekSeconds = 5;
// How often the keys are looked at; the progress line is redrawn about every 100 ms.
constexpr int kPollMilliseconds = 20;
constexpr auto kRedraw = std::chrono::milliseconds(100);

volatile sig_atomic_t Interrupted = 0;
volatile sig_atomic_t Resumed = 0;
volatile sig_atomic_t Resized = 0;

// The terminal's modes before play changed them, for the Ctrl-Z handler.
termios SavedModes{};
volatile sig_atomic_t HaveSavedModes = 0;

// Which of Ctrl-C, SIGTERM and SIGHUP stopped the playing: the exit status is 128 + it.
extern "C" void OnInterrupt(int signal) {
    Interrupted = signal;
}

extern "C" void OnResume(int /*signal*/) {
    Resumed = 1;
}

extern "C" void OnResize(int /*signal*/) {
    Resized = 1;
}

// Ctrl-Z: the shell gets its terminal back as it was, then the process stops as it would have.
extern "C" void OnSuspend(int /*signal*/) {
    const int saved = errno;
    if (HaveSavedModes != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes);
    }
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);  // held until this handler returns
    errno = saved;
}

// Set while the single-key modes are in force, for the handler below.
volatile sig_atomic_t ModesChanged = 0;

// A signal that ends the program without its orderly stop (SIGQUIT, SIGPIPE, SIGALRM and the like):
// the terminal gets its modes back first, then the signal does what it would have done.
extern "C" void OnFatalSignal(int signal) {
    const int saved = errno;
    if (HaveSavedModes != 0 && ModesChanged != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // held until this handler returns
    errno = saved;
}

constexpr int kFatalSignals[] = {SIGQUIT,   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGABRT};

// The signal handlers for the life of the object: Ctrl-C, termination requests and hang-ups stop the
// stream cleanly instead of the process dying mid-buffer (one ignored when ymtool started stays
// ignored); Ctrl-Z and fg hand the terminal over and back; any other signal that ends the program
// gives the terminal back first.
class SignalGuard {
public:
    SignalGuard() {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            if (!SignalIgnoredAtStart(signal)) {
                Install(signal, &OnInterrupt);
            }
        }
        Install(SIGCONT, &OnResume);
        Install(SIGWINCH, &OnResize);
        Install(SIGTSTP, &OnSuspend);
        for (const int signal : kFatalSignals) {
            struct sigaction now {};
            if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
                Install(signal, &OnFatalSignal);
            }
        }
    }
    ~SignalGuard() {
        for (int signal = 1; signal < kSignals; ++signal) {
            if (Installed[signal]) {
                sigaction(signal, &Previous[signal], nullptr);
            }
        }
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // After a resume: the suspend handler again (it put the default one in place to stop).
    static void Rearm() {
        struct sigaction previous {};
        Install(SIGTSTP, &OnSuspend, previous);
    }

private:
    static void Install(int signal, void (*handler)(int), struct sigaction& previous) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // Restarted calls: a write of the progress line goes on after Ctrl-Z and fg instead of failing
        // and silencing standard output. The wait for a key (poll) returns at once all the same.
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, &previous);
    }
    void Install(int signal, void (*handler)(int)) {
        Install(signal, handler, Previous[signal]);
        Installed[signal] = true;
    }
    static constexpr int kSignals = 32;
    struct sigaction Previous[kSignals] {};
    bool Installed[kSignals]{};
};

bool InForeground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Sets the terminal's modes without being stopped for it when the process is in the background.
void SetModes(const termios& modes) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    sigaction(SIGTTOU, &previous, nullptr);
}

// Single key presses without echo while playing, when standard input is a terminal.
class KeyReader {
public:
    KeyReader() {
        Terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &SavedModes) == 0;
        HaveSavedModes = Terminal ? 1 : 0;
        Apply();
    }
    ~KeyReader() {
        // Only modes this program changed are put back (never from the background over the shell's).
        if (Terminal && Applied) {
            SetModes(SavedModes);
        }
        HaveSavedModes = 0;
        ModesChanged = 0;
    }
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // Key presses one at a time without echo; again after the shell had the terminal (Ctrl-Z, fg).
    void Apply() {
        if (!Terminal || !InForeground()) {
            return;
        }
        termios raw = SavedModes;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        SetModes(raw);
        Applied = true;
        ModesChanged = 1;
    }

    // Waits up to `milliseconds` for input and returns the keys it brought.
    std::vector<PlayKey> Wait(int milliseconds) {
        // In the background a read would stop the process: only the foreground has keys.
        if (!Terminal || !InForeground()) {
            poll(nullptr, 0, milliseconds);
            return {};
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, milliseconds) <= 0) {
            return {};
        }
        char bytes[64];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            return {};
        }
        return Decoder.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
    }

private:
    bool Terminal = false;
    bool Applied = false;
    KeyDecoder Decoder;
};

// The song's texts are the file's bytes: control bytes would steer the terminal, so they show as '?'.
std::string PrintableOrNone(const std::string& text) {
    return text.empty() ? "(none)" : Printable(text);
}

// The engine's error message: the step in brackets (the intro's format), a CR LF, the text. An
// error is one line about the device, so the step goes and a break inside becomes a space.
std::string DeviceReason(const std::string& message) {
    std::size_t from = 0;
    if (!message.empty() && message[0] == '[') {
        const std::size_t close = message.find(']');
        if (close != std::string::npos) {
            from = message.find_first_not_of("\r\n ", close + 1);
            from = from == std::string::npos ? message.size() : from;
        }
    }
    std::string line;
    line.reserve(message.size() - from);
    for (std::size_t at = from; at < message.size(); ++at) {
        const char c = message[at];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && at + 1 < message.size() && message[at + 1] == '\n') {
            ++at;  // CR LF: one break
        }
        line += ' ';
    }
    return line;
}

struct Options {
    std::vector<std::string> Songs;
    std::vector<std::optional<double>> Limits;  // beside Songs: the seconds a playlist gave the song
    std::size_t Missing = 0;                    // playlist entries passed over (the exit status is 1)
    bool Loop = false;
    std::optional<std::uint64_t> Loops;
    std::optional<double> Fade;   // seconds
    std::optional<double> Start;  // seconds
    double GainDb = 0.0;
    bool Mono = false;
    bool Repeat = false;
    TimingOptions Timing;
    SoundSetup Sound;
};

// How one run of a song's stream ended.
enum class Ending { End, Next, Previous, SeekBack, Quit, Interrupt };

// The stream's blocks as the song's library player renders them: 16-bit values, `FrameBytes` a frame.
// Runs on the stream's fills (Play's thread, then the notification thread), never beside the owner's
// use of the player: that is before Play and after Stop.
class SongSource final : public CYmEngine::BlockSource {
public:
    explicit SongSource(ymplay::Player& song) : Song(song) {}
    void SetFrameBytes(std::size_t bytes) { FrameBytes = bytes; }
    std::size_t FillBlock(std::uint8_t* into, std::size_t bytes) noexcept override {
        try {
            return Song.Render(into, bytes / FrameBytes) * FrameBytes;
        } catch (const std::bad_alloc&) {
            return 0;  // the song ends here
        }
    }

private:
    ymplay::Player& Song;
    std::size_t FrameBytes = 4;
};

class Player {
public:
    Player(const Options& options, PlaylistOutput* output) : Opts(options), Output(output), List(options.Songs.size()) {
        List.SetRepeat(options.Repeat);
    }

    int Run() {
        // Band limiting and DC removal happen in the playlist output's stage, which ramps at pauses
        // and seeks: the player hands out the chip's exact output, at its tick rate when band-limited.
        ymplay::SoundSettings sound = SoundFor(Opts.Sound);
        sound.DcFree = false;
        if (!Song.SetSound(sound) || !ymplay::detail::HandOutTicks(Song)) {
            return Fail("play", Song.LastError());
        }
        std::uint64_t startAt = 0;
        while (!List.Done()) {
            const std::string& path = Opts.Songs[List.Current()];
            std::string why;
            const std::optional<SongTiming> timing = OpenSong(path, why);
            if (!timing) {
                Fail(path, why);
                List.Failed();
                // A device waiting for this song goes on waiting for the one after it.
                if (Output != nullptr && List.Done()) {
                    Output->NextFollows(false);
                }
                continue;
            }
            if (Output != nullptr) {
                Output->SetStage(StageFor(Opts.Sound, OutputRate));
            }
            SetShape(*timing);
            ShowSong(path, *timing);
            startAt = StartBytes();
            if (const Progress whole = ProgressAt(0); !whole.Looping) {
                startAt = std::min(startAt, whole.Total);  // a start past the end: the song is over at once
            }
            Ending ending = Ending::SeekBack;
            while (ending == Ending::SeekBack) {
                startAt -= startAt % FrameBytes();  // the player seeks to whole sample frames
                if (Output != nullptr) {
                    Output->NextStartsAt(startAt);
                }
                const std::uint64_t from = startAt;
                startAt = 0;
                const int failed = PlayOnce(from, ending, startAt);
                if (failed != 0) {
                    return failed;
                }
            }
            if (ending == Ending::Quit) {
                return FailedAny() ? 1 : 0;
            }
            if (ending == Ending::Interrupt) {
                return EndingSignalStatus(Interrupted);
            }
            if (ending == Ending::Previous) {
                List.Previous();
            } else {
                List.Next();
            }
        }
        return FailedAny() ? 1 : 0;
    }

private:
    bool FailedAny() const { return List.FailedCount() > 0 || Opts.Missing > 0; }

    // The length the playlist gave the current song, if any.
    std::optional<double> Limit() const {
        return List.Current() < Opts.Limits.size() ? Opts.Limits[List.Current()] : std::nullopt;
    }

    CYmEngine& Engine() { return *Owner; }

    // Opens the song in the player at its timing, and readies the stream engine for it: the timing, or nothing with the
    // reason in `why`.
    std::optional<SongTiming> OpenSong(const std::string& path, std::string& why) {
        if (!OpenSongFile(Song, path, why)) {
            return std::nullopt;
        }
        const ymplay::SongInfo& info = Song.Info();
        const SongTiming timing = ChooseTiming(StatedOf(info), Opts.Timing);
        if (auto problem = TimingProblem(timing, Opts.Timing.SampleRate, true)) {
            why = std::move(*problem);
            return std::nullopt;
        }
        ymplay::OutputFormat format;
        format.SampleRate = Opts.Timing.SampleRate;
        format.Channels = Opts.Mono ? 1 : 2;
        format.Clock = static_cast<std::uint32_t>(timing.Clock);
        format.FrameRate = timing.FrameRate;
        if (!Song.SetOutputFormat(format) || !Song.SetLoops(0)) {
            why = Song.LastError();
            return std::nullopt;
        }
        OutputRate = format.SampleRate;
        StreamRate = Opts.Sound.BandLimit ? format.Clock / 8 : format.SampleRate;
        FrameCount = info.Frames;
        LoopFrame = info.LoopFrame;
        FrameRate = format.FrameRate;
        Source.SetFrameBytes(2 * format.Channels);
        if (!Engine().StreamFrom(Source, StreamRate, static_cast<std::int32_t>(format.Channels), 16)) {
            why = "cannot stream the song";
            return std::nullopt;
        }
        // The song's own length in the stream's bytes, then (for --loop and --loops) for ever: the
        // playlist output ends it where --loops says.
        OnceBytes = Song.Length().value_or(0) * FrameBytes();
        if ((Opts.Loop || Opts.Loops) && !Song.SetLoops(-1)) {
            why = Song.LastError();
            return std::nullopt;
        }
        return timing;
    }

    std::uint64_t FrameBytes() const { return std::uint64_t{2} * (Opts.Mono ? 1 : 2); }

    // Sample frames of the stream in `seconds`, as render counts them.
    std::uint64_t FramesIn(double seconds) const {
        const double frames = std::nearbyint(seconds * static_cast<double>(StreamRate));
        if (!(frames > 0.0)) {
            return 0;
        }
        return frames >= 1e15 ? std::uint64_t{1000000000000000} : static_cast<std::uint64_t>(frames);
    }

    std::uint64_t StartBytes() { return Opts.Start ? FramesIn(*Opts.Start) * FrameBytes() : 0; }

    // --loops ends the stream (which loops for ever) after the song and N more times its looping part,
    // a playlist's length for the song where it says (the sooner of the two); --gain and --fade shape
    // it, as render shapes what it writes.
    void SetShape(const SongTiming& timing) {
        PlaylistOutput::Shape shape;
        shape.GainDb = Opts.GainDb;
        std::optional<std::uint64_t> ends;
        if (Opts.Loops) {
            const double frames =
                static_cast<double>(FrameCount) +
                static_cast<double>(*Opts.Loops) * (static_cast<double>(FrameCount) - static_cast<double>(LoopFrame));
            ends = FramesIn(frames * 1000.0 / static_cast<double>(timing.FrameRate));
        }
        if (const auto limit = Limit()) {
            ends = std::min(ends.value_or(UINT64_MAX), FramesIn(*limit));
        }
        if (ends) {
            const std::uint64_t end = *ends;
            const std::uint64_t start = std::min(end, StartBytes() / FrameBytes());
            const std::uint64_t fade = Opts.Fade ? std::min(end - start, FramesIn(*Opts.Fade)) : 0;
            shape.EndAt = end * FrameBytes();
            shape.FadeBytes = fade * FrameBytes();
            shape.FollowsAtEnd = NextSongFollows();
        }
        EndBytes = shape.EndAt;
        if (Output != nullptr) {
            Output->SetShape(shape);
        }
    }

    void ShowSong(const std::string& path, const SongTiming& timing) {
        const ymplay::SongInfo& info = Song.Info();
        if (List.Size() > 1) {
            std::cout << "[" << List.Current() + 1 << "/" << List.Size() << "] " << Printable(path) << "\n";
        }
        std::cout << std::flush;
        for (const std::string& warning : timing.Warnings) {
            std::cerr << "ymtool: warning: " << path << ": " << warning << '\n';
        }
        std::cout << "Song:   " << PrintableOrNone(info.Name) << "\n"
                  << "Author: " << PrintableOrNone(info.Author) << "\n"
                  << "Timing: " << DescribeClock(timing.Clock) << " clock, " << DescribeFrameRate(timing.FrameRate)
                  << " frames, " << OutputRate << " Hz output\n"
                  << std::flush;
    }

    Progress ProgressAt(std::uint64_t played) {
        const std::uint64_t frameBytes = FrameBytes();
        Progress progress;
        progress.Played = played;
        progress.Total = EndBytes.value_or(OnceBytes);
        if (!Opts.Loop && !Opts.Loops) {
            progress.Total = std::min<std::uint64_t>(progress.Total, OnceBytes);  // ends before the length
        }
        progress.BytesPerSecond = std::max<std::uint64_t>(1, std::uint64_t{StreamRate} * frameBytes);
        progress.Looping = Opts.Loop && !Limit();  // --loops and a length have an end: the line shows the way to it
        const double framesPerSongFrame = static_cast<double>(StreamRate) * 1000.0 / static_cast<double>(FrameRate);
        progress.LoopStart = static_cast<std::uint64_t>(std::max(0, LoopFrame) * framesPerSongFrame) * frameBytes;
        progress.Paused = Output != nullptr && Output->Paused();
        return progress;
    }

    // The bytes of the current stream heard so far, counted in 64 bits.
    std::uint64_t Position() {
        if (Output != nullptr) {
            return Output->Position();
        }
        return static_cast<std::uint64_t>(std::max(0, Engine().BytesPlayed.load()));
    }

    bool NextSongFollows() const {
        if (Opts.Loop && !Opts.Loops && !Limit()) {
            return false;
        }
        Playlist after = List;
        after.Next();
        return !after.Done();
    }

    // Plays the loaded song from byte `from` of its stream until it ends or a key or signal ends it.
    // Returns an exit code when the device failed (after reporting it), else 0 with `ending` set (and
    // `seekTo` for a seek back).
    int PlayOnce(std::uint64_t from, Ending& ending, std::uint64_t& seekTo) {
        CYmEngine& engine = Engine();
        const bool live = isatty(STDOUT_FILENO) == 1;
        // The player's seek renders from its nearest snapshot, the same samples as from the start.
        if (!Song.Seek(from / FrameBytes())) {
            return Fail(Opts.Songs[List.Current()], Song.LastError());
        }
        try {
            engine.Play();
        } catch (const std::exception& error) {
            if (live && Drawn) {
                std::cout << '\n';
            }
            // The audio system's own words when the device did not open; the engine's text otherwise.
            const bool openFailed = Output != nullptr && !Output->OpenFailure().empty();
            return Fail("audio device", openFailed ? Output->OpenFailure() : DeviceReason(error.what()));
        }
        const std::uint64_t seekBytes = kSeekSeconds * ProgressAt(0).BytesPerSecond;
        ending = Ending::End;
        std::uint64_t shown = 0;
        auto lastDraw = std::chrono::steady_clock::now() - kRedraw;
        bool running = true;
        while (running) {
            if (Interrupted != 0) {
                ending = Ending::Interrupt;
                break;
            }
            if (Resumed != 0) {
                Resumed = 0;
                SignalGuard::Rearm();
                Keys.Apply();
            }
            if (Resized != 0) {
                Resized = 0;
                // The terminal has re-wrapped the line at its new width: what it spread over goes
                // before the line is drawn again, or the rows it wrapped onto stay as garbage.
                if (live && Drawn) {
                    std::cout << ClearWrappedLine(DrawnColumns, TerminalColumns(STDOUT_FILENO)) << std::flush;
                }
                lastDraw -= kRedraw;
            }
            if (!engine.Playing.load() || (Output != nullptr && Output->Ended())) {
                break;  // the song has ended
            }
            if (Output != nullptr && engine.Finished.load() && NextSongFollows()) {
                Output->NextFollows(true);
            }
            const auto now = std::chrono::steady_clock::now();
            if (live && now - lastDraw >= kRedraw) {
                lastDraw = now;
                shown = Position();
                Draw(ProgressAt(shown), "");
            }
            // Every key of the read counts: a burst of arrows seeks by all of them at once.
            const KeyBatch batch = FoldKeys(Keys.Wait(kPollMilliseconds));
            if (batch.TogglePause && Output != nullptr) {
                Output->SetPaused(!Output->Paused());
            }
            if (batch.TogglePause || batch.SeekSteps != 0) {
                lastDraw -= kRedraw;
            }
            if (batch.Stops) {
                ending = batch.Stop == PlayKey::Next       ? Ending::Next
                         : batch.Stop == PlayKey::Previous ? Ending::Previous
                                                           : Ending::Quit;
                running = false;
            } else if (batch.SeekSteps > 0) {
                if (Output != nullptr) {
                    Output->Skip(static_cast<std::uint64_t>(batch.SeekSteps) * seekBytes);
                }
            } else if (batch.SeekSteps < 0) {
                // Back: the song starts again and is rendered silently up to the point.
                const std::uint64_t back = static_cast<std::uint64_t>(-batch.SeekSteps) * seekBytes;
                const std::uint64_t at = Position();
                seekTo = at > back ? at - back : 0;
                ending = Ending::SeekBack;
                running = false;
            }
        }
        // The next song's stream is not coming when this one was stopped by hand.
        if (Output != nullptr && ending != Ending::End) {
            Output->NextFollows(false);
        }
        try {
            engine.Stop();
        } catch (const std::exception& error) {
            if (live && Drawn) {
                std::cout << '\n';
            }
            return Fail("audio device", DeviceReason(error.what()));
        }
        if (!engine.SelfStopError.empty()) {
            if (live && Drawn) {
                std::cout << '\n';
            }
            return Fail("audio device", DeviceReason(engine.SelfStopError));
        }
        if (ending == Ending::SeekBack) {
            return 0;  // the same line goes on from the new point
        }
        // The final line never shows less than the live one did.
        const std::uint64_t played = std::max(shown, Position());
        const char* note = ending == Ending::End                                  ? ""
                           : ending == Ending::Next || ending == Ending::Previous ? "  skipped"
                                                                                  : "  stopped";
        Draw(ProgressAt(played), note);
        std::cout << '\n' << std::flush;
        Drawn = false;
        return 0;
    }

    void Draw(const Progress& progress, const std::string& note) {
        const bool live = isatty(STDOUT_FILENO) == 1;
        if (!live) {
            std::cout << ProgressLine(progress, 200) << note;
            return;
        }
        // One column short of the width: writing the last column makes some terminals wrap.
        const std::size_t width = TerminalColumns(STDOUT_FILENO);
        const std::size_t room = width > 1 ? width - 1 : 1;
        std::string line = ProgressLine(progress, room > note.size() ? room - note.size() : 0);
        line += note;
        if (line.size() > room) {
            line.resize(room);
        }
        std::cout << '\r' << line << "\033[K" << std::flush;
        Drawn = true;
        DrawnColumns = line.size();
    }

    const Options& Opts;
    PlaylistOutput* Output;
    Playlist List;
    ymplay::Player Song;                // the song: opened, timed and rendered
    SongSource Source{Song};            // the stream's blocks from it
    EngineHandle Owner = MakeEngine();  // the stream; a failed Stop's error is reported where it happens
    KeyReader Keys;
    bool Drawn = false;
    std::size_t DrawnColumns = 0;           // of the line on the screen (its characters are one column each)
    std::optional<std::uint64_t> EndBytes;  // where --loops ends the current song's stream
    std::uint32_t OutputRate = 0;           // what the device plays
    std::uint32_t StreamRate = 0;           // what the stream carries: the chip's tick rate when band-limiting
    // Of the song open: its frames, loop frame and frame rate (millihertz), and its bytes played once.
    std::uint32_t FrameCount = 0;
    std::int32_t LoopFrame = 0;
    std::uint32_t FrameRate = 50000;
    std::uint64_t OnceBytes = 0;
};

// --loops, --fade, --start and --gain; the message of a bad value, if any.
std::optional<std::string> ReadShapeOptions(const ArgParser& parser, Options& options) {
    if (const auto text = parser.Value("loops")) {
        std::string why;
        options.Loops = ParseWholeNumber(*text, 1000000, why);
        if (!options.Loops) {
            return "--loops: '" + *text + "' " + why;
        }
    }
    for (const auto& [name, into] :
         {std::pair<std::string_view, std::optional<double>*>{"start", &options.Start}, {"fade", &options.Fade}}) {
        const auto text = parser.Value(name);
        if (!text) {
            continue;
        }
        *into = ParseTime(*text);
        if (!*into) {
            return parser.Spelling(name) + ": '" + *text + "' is not a time such as 12, 1.5, 2:05 or 2:05.250";
        }
    }
    if (const auto text = parser.Value("gain")) {
        const auto db = ParseDecibels(*text);
        if (!db) {
            return "--gain: '" + *text + "' is not a number of decibels from -200 to 200";
        }
        options.GainDb = *db;
    }
    if (options.Loop && options.Loops) {
        return std::string("give --loop or --loops, not both");
    }
    // A song played once or for ever has no end known before it plays: the fade needs one.
    if (options.Fade && !options.Loops) {
        return std::string("--fade goes with --loops");
    }
    return std::nullopt;
}

// A seed for --shuffle without --seed: another order each run.
std::uint64_t RandomSeed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

int RunPlay(const std::vector<std::string>& args) {
    std::vector<OptionSpec> specs = {
        {"loop", 0, false}, {"loops", 0, true},    {"fade", 0, true}, {"start", 0, true},   {"gain", 0, true},
        {"mono", 0, false}, {"shuffle", 0, false}, {"seed", 0, true}, {"repeat", 0, false}, {"verbose", 'v', false},
        kClockOption,       kFrameRateOption,      kSampleRateOption};
    for (const OptionSpec& spec : SoundOptionSpecs()) {
        specs.push_back(spec);
    }
    ArgParser parser("play", std::move(specs));
    if (const auto done =
            parser.ParseOrHelp(args, kUsageHead + TimingHelp(19, true) + kUsageTail + SoundHelp(19) + kUsageEnd)) {
        return *done;
    }
    Options options;
    if (const auto bad = ReadTimingOptions(parser, options.Timing)) {
        return UsageError("play", *bad);
    }
    SoundOptions sound;
    if (const auto bad = ReadSoundOptions(parser, sound)) {
        return UsageError("play", *bad);
    }
    options.Sound = ResolveSound(sound);
    options.Loop = parser.Has("loop");
    options.Mono = parser.Has("mono");
    options.Repeat = parser.Has("repeat");
    if (const auto bad = ReadShapeOptions(parser, options)) {
        return UsageError("play", *bad);
    }
    if (parser.Operands().empty()) {
        return UsageError("play", "no SONG given");
    }
    std::optional<std::uint64_t> seed;
    if (const auto text = parser.Value("seed")) {
        std::string why;
        seed = ParseWholeNumber(*text, UINT64_MAX, why);
        if (!seed) {
            return UsageError("play", "--seed: '" + *text + "' " + why);
        }
        if (!parser.Has("shuffle")) {
            return UsageError("play", "--seed goes with --shuffle");
        }
    }
    // Playlists once the options are known good: their warnings come before anything plays.
    PlaylistProblems problems;
    for (ListedSong& song : ExpandPlaylists(parser.Operands(), problems)) {
        options.Songs.push_back(std::move(song.Path));
        options.Limits.push_back(song.Seconds);
    }
    options.Missing = problems.Missing.size() + problems.Unreadable;
    if (options.Songs.empty()) {
        return Fail("play", "no songs to play: every playlist entry was passed over");
    }
    if (parser.Has("shuffle")) {
        const std::vector<std::size_t> order = ShuffledOrder(options.Songs.size(), seed.value_or(RandomSeed()));
        std::vector<std::string> shuffled;
        std::vector<std::optional<double>> limits;
        shuffled.reserve(order.size());
        for (const std::size_t at : order) {
            shuffled.push_back(options.Songs[at]);
            limits.push_back(options.Limits[at]);
        }
        options.Songs = std::move(shuffled);
        options.Limits = std::move(limits);
    }
    // What the audio libraries print while opening the device is kept off the terminal unless asked.
    platform::ShowLibraryChatter(parser.Has("verbose"));

    SignalGuard signals;
#if defined(BW_HAVE_SDL)
    platform::SdlWaveOut sdl;
    PlaylistOutput output(sdl);
    platform::ScopedWaveOutBackend use(&output);
    PlaylistOutput* mux = &output;
#else
    PlaylistOutput* mux = nullptr;  // no audio output at all: the first Play says so
#endif
    int code = 0;
    {
        Player player(options, mux);
        code = player.Run();
    }
    // The last song's sound still in the device is played out before the device closes.
    if (mux != nullptr) {
        mux->Close();
    }
    return code;
}

const CommandRegistration kRegistration({"play", "play songs through the audio device", &RunPlay});

}  // namespace
}  // namespace ymtool
