// ymtool render: the engine's exact output for a song - the sample values of its FillBlock sequence
// from Rewind, as the stream would hand them to the device - written as a PCM WAV file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include "chip/CYmGlobals.h"
#include "player/CYmPlayer.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/ToolSupport.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool render SONG -o OUT.wav [--seconds S | --frames N] [--loop] [--mono] [--bits 8]\n"
    "                     [--timebase cycle|sample]\n"
    "Renders a YM song (plain or in an LHA archive) exactly as the player plays it and writes it as a\n"
    "PCM WAV file at 44100 Hz.\n"
    "  -o OUT.wav       the output file; it appears only when complete\n"
    "  --seconds S      render at most S seconds\n"
    "  --frames N       render at most N song frames' time (20 ms each)\n"
    "  --loop           continue at the song's loop frame after its end (needs --seconds or --frames)\n"
    "  --mono           one channel instead of two\n"
    "  --bits 8         8-bit unsigned samples instead of 16-bit signed\n"
    "  --timebase B     'cycle' (the default: the chip runs tick by tick) or 'sample' (one step per\n"
    "                   output sample)\n"
    "Without a length the whole song is rendered, up to its end.\n";

// Set by Ctrl-C or a termination request: the render stops and its unfinished file is removed.
volatile std::sig_atomic_t Interrupted = 0;

void OnRenderInterrupt(int /*signal*/) {
    Interrupted = 1;
}

struct Options {
    std::string Song;
    std::string Output;
    std::optional<double> Seconds;
    std::optional<std::uint64_t> Frames;
    bool Loop = false;
    bool Mono = false;
    std::uint8_t Bits = 16;
    bool CycleMode = true;
};

std::optional<double> ParseSeconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> ParseCount(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) {
        return std::nullopt;
    }
    return value;
}

// Parses the arguments; returns an exit code when they are not usable.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (arg == "-o" || arg == "--output") {
            const std::string* v = value();
            if (v == nullptr) return ymtool::UsageError("render", arg + " needs a file name");
            o.Output = *v;
        } else if (arg == "--seconds") {
            const std::string* v = value();
            o.Seconds = v != nullptr ? ParseSeconds(*v) : std::nullopt;
            if (!o.Seconds) return ymtool::UsageError("render", "--seconds needs a number of seconds, 0 or more");
        } else if (arg == "--frames") {
            const std::string* v = value();
            o.Frames = v != nullptr ? ParseCount(*v) : std::nullopt;
            if (!o.Frames) return ymtool::UsageError("render", "--frames needs a whole number, 0 or more");
        } else if (arg == "--loop") {
            o.Loop = true;
        } else if (arg == "--mono") {
            o.Mono = true;
        } else if (arg == "--bits") {
            const std::string* v = value();
            if (v == nullptr || (*v != "8" && *v != "16")) return ymtool::UsageError("render", "--bits takes 8 or 16");
            o.Bits = *v == "8" ? 8 : 16;
        } else if (arg == "--timebase") {
            const std::string* v = value();
            if (v == nullptr || (*v != "cycle" && *v != "sample")) {
                return ymtool::UsageError("render", "--timebase takes 'cycle' or 'sample'");
            }
            o.CycleMode = *v == "cycle";
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return ymtool::UsageError("render", "unknown option '" + arg + "'");
        } else if (o.Song.empty()) {
            o.Song = arg;
        } else {
            return ymtool::UsageError("render", "expects one SONG, got '" + arg + "' too");
        }
    }
    if (o.Song.empty()) return ymtool::UsageError("render", "expects a SONG");
    if (o.Output.empty()) return ymtool::UsageError("render", "expects -o OUT.wav");
    if (o.Seconds && o.Frames) return ymtool::UsageError("render", "give --seconds or --frames, not both");
    if (o.Loop && !o.Seconds && !o.Frames) return ymtool::UsageError("render", "--loop needs --seconds or --frames");
    return std::nullopt;
}

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The 44-byte header of a PCM WAV file holding `dataBytes` bytes of samples.
std::vector<std::uint8_t> WavHeader(std::uint32_t channels, std::uint32_t bits, std::uint32_t rate,
                                    std::uint32_t dataBytes) {
    std::vector<std::uint8_t> h(44);
    const std::uint32_t align = channels * bits / 8;
    std::copy_n("RIFF", 4, h.begin());
    PutLe(&h[4], 36 + dataBytes, 4);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    PutLe(&h[16], 16, 4);
    PutLe(&h[20], 1, 2);
    PutLe(&h[22], channels, 2);
    PutLe(&h[24], rate, 4);
    PutLe(&h[28], rate * align, 4);
    PutLe(&h[32], align, 2);
    PutLe(&h[34], bits, 2);
    std::copy_n("data", 4, h.begin() + 36);
    PutLe(&h[40], dataBytes, 4);
    return h;
}

// A progress bar on stderr, for long renders to a terminal.
class Progress {
public:
    Progress(std::uint64_t total, bool show) : Total(total), Show(show && total > 0) {}
    void Update(std::uint64_t done) {
        if (!Show) return;
        const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / Total));
        if (percent == Last) return;
        Last = percent;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(40 - filled), '.') << "] " << percent << "%" << std::flush;
    }
    ~Progress() {
        if (Show && Last >= 0) std::cerr << '\n';
    }

private:
    std::uint64_t Total;
    bool Show;
    int Last = -1;
};

int RunRender(const std::vector<std::string>& args) {
    if (ymtool::WantsHelp(args)) {
        std::cout << kHelp;
        return 0;
    }
    Options o;
    if (const auto code = ParseOptions(args, o)) {
        return *code;
    }
    std::unique_ptr<CYmEngine, void (*)(CYmEngine*)> engine(CYmEngine::Create(), [](CYmEngine* e) { e->Destroy(); });
    std::string why;
    if (!ymtool::LoadSongFile(*engine, o.Song, why)) {
        return ymtool::Fail(o.Song, why);
    }
    engine->SetOutputFormat(o.Mono ? 1 : 2, o.Bits, o.CycleMode);
    engine->SetLoop(o.Loop);

    const std::uint32_t channels = o.Mono ? 1 : 2;
    const std::uint32_t bytesPerValue = o.Bits / 8;
    const std::uint32_t rate = engine->SampleRate;
    // The length limit, in sample values; none means up to the song's end.
    std::optional<std::uint64_t> limit;
    if (o.Seconds) {
        const double samples = std::nearbyint(*o.Seconds * rate);
        limit = samples >= 1e15 ? std::uint64_t{1000000000000000} : static_cast<std::uint64_t>(samples) * channels;
    } else if (o.Frames) {
        const double samples = std::nearbyint(static_cast<double>(*o.Frames) * rate * 1000.0 / engine->FrameRate);
        limit = samples >= 1e15 ? std::uint64_t{1000000000000000} : static_cast<std::uint64_t>(samples) * channels;
    }
    const std::uint64_t maxData = std::numeric_limits<std::uint32_t>::max() - 36;
    const std::uint64_t songValues =
        static_cast<std::uint64_t>(engine->DurationMs) * rate / 1000 * channels;  // about; for the bar only

    ymtool::PendingFile file(o.Output);
    if (!file.Open(why) || !file.Write(WavHeader(channels, o.Bits, rate, 0), why)) {
        return ymtool::Fail(o.Output, why);
    }
    Progress progress(limit && (o.Loop || *limit < songValues) ? *limit : songValues,
                      ::isatty(STDERR_FILENO) == 1 && (limit ? *limit : songValues) > 60ULL * rate * channels);
    std::uint64_t written = 0;
    std::signal(SIGINT, OnRenderInterrupt);
    std::signal(SIGTERM, OnRenderInterrupt);
    engine->Rewind();
    while (!limit || written < *limit) {
        if (Interrupted != 0) {
            return ymtool::Fail(o.Output, "interrupted; nothing written");
        }
        chip::BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
        std::uint64_t values = chip::BlockFill;
        if (values == 0) {
            break;
        }
        if (limit) {
            values = std::min(values, *limit - written);
        }
        if ((written + values) * bytesPerValue > maxData) {
            return ymtool::Fail(o.Output, "too long for a WAV file (at most 4 GiB of samples)");
        }
        if (!file.Write({engine->Buffer1, static_cast<std::size_t>(values * bytesPerValue)}, why)) {
            return ymtool::Fail(o.Output, why);
        }
        written += values;
        progress.Update(written);
    }
    const auto dataBytes = static_cast<std::uint32_t>(written * bytesPerValue);
    if (!file.WriteAt(0, WavHeader(channels, o.Bits, rate, dataBytes), why) || !file.Commit(why)) {
        return ymtool::Fail(o.Output, why);
    }
    return 0;
}

const ymtool::CommandRegistration kRegistration({"render", "render a song to a WAV file", RunRender});

}  // namespace
