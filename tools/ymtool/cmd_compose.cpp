// ymtool compose: turns a text score into a YM6! song (the built-in song is made this way).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/compose/Composer.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {

namespace {

constexpr const char* kHelp =
    "Usage: ymtool compose SCORE -o SONG.ym [--dump FRAMES.txt]\n"
    "Turns a text score into a YM6! song: interleaved registers, 2000000 Hz clock, 50 frames per\n"
    "second, with the score's name, author and comment, and its synthesised digidrums.\n"
    "The score format is described in docs/song.md.\n\n"
    "  -o SONG.ym         the song to write (plain YM6!; 'ymtool pack' packs it)\n"
    "  --dump FRAMES.txt  also write every frame's 16 register bytes as text, one line per frame\n"
    "  -h, --help         this text\n\n"
    "A malformed score is reported with its line number and nothing is written.\n";

int RunCompose(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::cout << kHelp;
        return 0;
    }
    std::string scorePath, outPath, dumpPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--dump") {
            if (i + 1 >= args.size()) {
                return UsageError("compose", "'" + arg + "' needs a file name");
            }
            (arg == "-o" ? outPath : dumpPath) = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("compose", "unknown option '" + arg + "'");
        } else if (scorePath.empty()) {
            scorePath = arg;
        } else {
            return UsageError("compose", "only one score at a time");
        }
    }
    if (scorePath.empty()) {
        return UsageError("compose", "no score given");
    }
    if (outPath.empty()) {
        return UsageError("compose", "no output given (-o SONG.ym)");
    }

    std::string why;
    const auto text = ReadWholeFile(scorePath, why);
    if (!text) {
        return Fail(scorePath, why);
    }
    compose::ComposedSong song;
    std::vector<std::uint8_t> file;
    if (!compose::ComposeSong(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), song,
                              file, why)) {
        return Fail(scorePath, why);
    }
    for (const std::string& warning : song.Warnings) {
        std::cerr << "ymtool: " << scorePath << ": warning: " << warning << '\n';
    }
    if (!WriteWholeFile(outPath, file, why)) {
        return Fail(outPath, why);
    }
    if (!dumpPath.empty()) {
        const std::string dump = compose::DumpFrames(song);
        if (!WriteWholeFile(dumpPath, std::span(reinterpret_cast<const std::uint8_t*>(dump.data()), dump.size()),
                            why)) {
            return Fail(dumpPath, why);
        }
    }
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s: YM6!, %zu frames (%.2f s), loop frame %u, %zu digidrums, %zu bytes\n",
                  outPath.c_str(), song.Frames.size(), static_cast<double>(song.Frames.size()) / compose::kFrameRate,
                  song.LoopFrame, song.Drums.size(), file.size());
    std::cout << summary;
    return 0;
}

const CommandRegistration kRegistration({"compose", "turn a text score into a YM6! song", RunCompose});

}  // namespace

}  // namespace ymtool
