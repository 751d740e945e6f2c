// ymtool play: plays a song through the default audio device with a live progress line; stops at the
// song's end, on q and on Ctrl-C.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/LibraryChatter.h"
#include "platform/WaveOut.h"
#include "player/CYmPlayer.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/SongTiming.h"
#include "tools/ymtool/ToolSupport.h"

#if defined(BW_HAVE_SDL)
#include "platform/sdl/SdlWaveOut.h"
#endif

namespace ymtool {
namespace {

constexpr const char* kUsageHead =
    "Usage: ymtool play SONG [--loop] [--clock HZ] [--frame-rate HZ] [--samplerate HZ]\n"
    "Plays SONG (a YM file, plain or in an LHA archive) through the default audio device as 16-bit\n"
    "stereo, at the chip clock and frame rate the song states, showing the song's name and author,\n"
    "its timing and the progress.\n"
    "\n"
    "  --loop           play the song over and over (from its loop frame) until stopped\n"
    "  -v, --verbose    let the audio libraries' own messages through to stderr\n";

constexpr const char* kUsageTail =
    "  -h, --help       show this text\n"
    "\n"
    "Press q (or Ctrl-C) to stop. Exit status: 0 after the song's end or q, 130 after Ctrl-C,\n"
    "1 when the song cannot be loaded or the audio device fails, 2 for a usage error.\n";

volatile sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int /*signal*/) {
    Interrupted = 1;
}

// Catches Ctrl-C and termination requests for the life of the object, so the stream is stopped and
// the terminal restored instead of the process dying mid-buffer.
class InterruptGuard {
public:
    InterruptGuard() {
        struct sigaction action {};
        action.sa_handler = &OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: the wait for a key returns at once
        sigaction(SIGINT, &action, &PreviousInt);
        sigaction(SIGTERM, &action, &PreviousTerm);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &PreviousInt, nullptr);
        sigaction(SIGTERM, &PreviousTerm, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction PreviousInt {};
    struct sigaction PreviousTerm {};
};

// Single key presses without echo while playing, when standard input is a terminal.
class KeyReader {
public:
    KeyReader() {
        Terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &Saved) == 0;
        if (Terminal) {
            termios raw = Saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
    }
    ~KeyReader() {
        if (Terminal) tcsetattr(STDIN_FILENO, TCSANOW, &Saved);
    }
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // Waits up to `milliseconds` for input; true when q was pressed.
    bool WaitForQuit(int milliseconds) const {
        if (!Terminal) {
            poll(nullptr, 0, milliseconds);
            return false;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, milliseconds) <= 0) return false;
        char keys[16];
        const ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
        return got > 0 && std::any_of(keys, keys + got, [](char key) { return key == 'q' || key == 'Q'; });
    }

private:
    bool Terminal = false;
    termios Saved{};
};

// The song's texts are the file's bytes: control bytes would steer the terminal, so they show as '?'.
std::string PrintableOrNone(const std::string& text) {
    return text.empty() ? "(none)" : Printable(text);
}

std::string Clock(std::uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

// "  1:02 / 2:15  [#########-----------]  45%"; a looping song counts on past its length with a full bar.
std::string ProgressLine(std::uint64_t played, std::uint64_t total, std::uint64_t bytesPerSecond, bool loop) {
    constexpr int kBarWidth = 30;
    const double fraction = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(played) / static_cast<double>(total));
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string line = "  " + Clock(played / bytesPerSecond) + " / " + Clock(total / bytesPerSecond) + "  [";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    char percent[16];
    std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(fraction * 100.0));
    line += percent;
    if (loop) line += "  (looping)";
    return line;
}

// The engine's error message has a CR LF between the step and the device's text; an error is one
// line, so the break becomes a space.
std::string OneLine(const std::string& message) {
    std::string line;
    line.reserve(message.size());
    for (std::size_t at = 0; at < message.size(); ++at) {
        const char c = message[at];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && at + 1 < message.size() && message[at + 1] == '\n') ++at;  // CR LF: one break
        line += ' ';
    }
    return line;
}

struct EngineOwner {
    CYmEngine* Engine = CYmEngine::Create();
    ~EngineOwner() {
        try {
            Engine->Destroy();
        } catch (const std::exception&) {  // already reported by the stop that failed
        }
    }
    EngineOwner() = default;
    EngineOwner(const EngineOwner&) = delete;
    EngineOwner& operator=(const EngineOwner&) = delete;
};

int RunPlay(const std::vector<std::string>& args) {
    ArgParser parser("play", {{"loop", 0, false},
                              {"verbose", 'v', false},
                              kClockOption,
                              kFrameRateOption,
                              kSampleRateOption});
    if (const auto code = parser.Parse(args)) return *code;
    if (parser.Help()) {
        std::cout << kUsageHead << TimingHelp(19, true) << kUsageTail;
        return 0;
    }
    TimingOptions timingOptions;
    if (const auto bad = ReadTimingOptions(parser, timingOptions)) return UsageError("play", *bad);
    if (parser.Operands().empty()) return UsageError("play", "no SONG given");
    if (parser.Operands().size() > 1) return UsageError("play", "more than one SONG given");
    const std::string path = parser.Operands()[0];
    const bool loop = parser.Has("loop");
    // What the audio libraries print while opening the device is kept off the terminal unless asked.
    platform::ShowLibraryChatter(parser.Has("verbose"));

#if defined(BW_HAVE_SDL)
    platform::InstallSdlWaveOut();
#endif

    std::string why;
    EngineOwner owner;
    CYmEngine& engine = *owner.Engine;
    if (!LoadSongFile(engine, path, why)) return Fail(path, why);
    const std::optional<SongTiming> timing = SetSongTiming(engine, timingOptions, why);
    if (!timing) return Fail(path, why);
    for (const std::string& warning : timing->Warnings) std::cerr << "ymtool: warning: " << path << ": " << warning << '\n';

    std::cout << "Song:   " << PrintableOrNone(engine.Song->Name) << "\n"
              << "Author: " << PrintableOrNone(engine.Song->Author) << "\n"
              << "Timing: " << DescribeClock(timing->Clock) << " clock, " << DescribeFrameRate(timing->FrameRate)
              << " frames, " << engine.SampleRate << " Hz output\n"
              << std::flush;

    const std::uint64_t bytesPerSecond =
        std::max<std::uint64_t>(1, std::uint64_t{engine.SampleRate} * (engine.SampleBits / 8u) *
                                       static_cast<std::uint64_t>(engine.Channels));
    const bool live = isatty(STDOUT_FILENO) == 1;

    InterruptGuard interrupts;
    engine.SetLoop(loop);
    try {
        engine.Play();
    } catch (const std::exception& error) {
        return Fail(path, "cannot play: " + OneLine(error.what()));
    }

    bool quit = false;
    {
        KeyReader keys;
        // BytesPlayed moves a whole block (about 0.37 s) at a time; between its steps the line moves on
        // with the clock, never past the block that is playing.
        std::uint64_t lastPlayed = 0;
        auto lastChange = std::chrono::steady_clock::now();
        while (engine.Playing.load() && Interrupted == 0 && !quit) {
            if (live) {
                const auto played = static_cast<std::uint64_t>(std::max(0, engine.BytesPlayed.load()));
                const auto now = std::chrono::steady_clock::now();
                if (played != lastPlayed) {
                    lastPlayed = played;
                    lastChange = now;
                }
                const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastChange).count();
                const std::uint64_t shown =
                    played + std::min<std::uint64_t>(CYmEngine::BlockBytes,
                                                     static_cast<std::uint64_t>(since) * bytesPerSecond / 1000);
                std::cout << '\r' << ProgressLine(shown, engine.TotalBytes, bytesPerSecond, loop) << "\033[K"
                          << std::flush;
            }
            quit = keys.WaitForQuit(100);
        }
    }

    try {
        engine.Stop();
    } catch (const std::exception& error) {
        if (live) std::cout << '\n';
        return Fail(path, "stopping: " + OneLine(error.what()));
    }
    const bool ended = Interrupted == 0 && !quit;
    const auto played = ended ? std::uint64_t{engine.TotalBytes}
                              : static_cast<std::uint64_t>(std::max(0, engine.BytesPlayed.load()));
    std::cout << (live ? "\r" : "") << ProgressLine(played, engine.TotalBytes, bytesPerSecond, loop)
              << (live ? "\033[K" : "") << (ended ? "" : "  stopped") << '\n';
    if (!engine.SelfStopError.empty()) return Fail(path, "stopping: " + OneLine(engine.SelfStopError));
    return Interrupted != 0 ? 130 : 0;
}

const CommandRegistration kRegistration({"play", "play a song through the audio device", &RunPlay});

}  // namespace
}  // namespace ymtool
