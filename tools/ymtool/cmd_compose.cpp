// ymtool compose: turns a text score into a YM6! song (the built-in song is made this way).
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/compose/Composer.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {

namespace {

// The options described here and the list RunCompose gives to ArgParser are separate, so a new
// option has to be added to both.
constexpr const char* kHelp =
    "Usage: ymtool compose SCORE -o SONG.ym [--dump FRAMES.txt]\n"
    "Turns a text score into a YM6! song: interleaved registers, 2000000 Hz clock, 50 frames per\n"
    "second, with the score's name, author and comment, and its synthesised digidrums.\n"
    "The score format is described in docs/song.md.\n\n"
    "  -o SONG.ym         the song to write (plain YM6!; 'ymtool pack' packs it)\n"
    "  --dump FRAMES.txt  also write every frame's 16 register bytes as text, one line per frame\n"
    "  -h, --help         this text\n\n"
    "'-' as SONG.ym or FRAMES.txt writes that output to standard output. A malformed score is\n"
    "reported with its line number and nothing is written.\n";

// The score's bytes go through ComposeSong, which yields two results: `file`, the finished song
// bytes for -o, and `composed`, the frames and drums that the dump, the warnings and the summary
// use. Returns 2 for a usage error, 1 for a failed read, composition or write, and 0 once the
// outputs are committed.
int RunCompose(const std::vector<std::string>& args) {
    ArgParser parser("compose", {{"output", 'o', true}, {"dump", 0, true}});
    if (const auto done = parser.ParseOrHelp(args, kHelp)) {
        return *done;
    }
    const std::vector<std::string>& operands = parser.Operands();
    if (operands.empty()) {
        return UsageError("compose", "no score given");
    }
    if (operands.size() > 1) {
        return UsageError("compose", "only one score at a time");
    }
    const std::string& scorePath = operands[0];
    // A missing option and an empty value are treated alike: an empty -o is reported as no output
    // given, and an empty --dump means no dump.
    const std::string outPath = parser.Value("output").value_or("");
    const std::string dumpPath = parser.Value("dump").value_or("");
    if (outPath.empty()) {
        return UsageError("compose", "no output given (-o SONG.ym)");
    }
    // Both outputs are committed at the end, so with one shared target the two contents would
    // compete for the same place.
    if (!dumpPath.empty() && SameFile(outPath, dumpPath)) {
        return UsageError("compose", "the song and the --dump text would be the same file");
    }

    std::string why;
    // Both outputs are opened, checked against the score, before anything is composed, and both are
    // committed only at the end: a failure leaves neither.
    OutputFile song(outPath);
    if (!song.Open(why, {scorePath})) {
        return Fail(outPath, why);
    }
    // Empty unless --dump was given; the write and the commit below test it instead of looking at
    // the path again.
    std::optional<OutputFile> dump;
    if (!dumpPath.empty()) {
        dump.emplace(dumpPath);
        if (!dump->Open(why, {scorePath})) {
            return Fail(dumpPath, why);
        }
    }
    // Read only after the outputs are open, so an output that cannot be opened is reported before
    // any work on the score.
    const auto text = ReadWholeFile(scorePath, why);
    if (!text) {
        return Fail(scorePath, why);
    }
    compose::ComposedSong composed;
    std::vector<std::uint8_t> file;
    if (!compose::ComposeSong(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), composed,
                              file, why)) {
        return Fail(scorePath, why);
    }
    // Warnings leave the exit status alone: the song is still written.
    for (const std::string& warning : composed.Warnings) {
        std::cerr << "ymtool: " << scorePath << ": warning: " << warning << '\n';
    }
    if (!song.Write(file, why)) {
        return Fail(outPath, why);
    }
    if (dump) {
        const std::string frames = compose::DumpFrames(composed);
        if (!dump->Write(std::span(reinterpret_cast<const std::uint8_t*>(frames.data()), frames.size()), why)) {
            return Fail(dumpPath, why);
        }
    }
    if (!song.Commit(why)) {
        return Fail(outPath, why);
    }
    if (dump && !dump->Commit(why)) {
        return Fail(dumpPath, why);
    }
    // The path is streamed separately because its length has no bound, while this buffer is fixed.
    // The cast keeps the division in floating point: at the 50 frames per second the help states,
    // 75 frames show as 1.50 s.
    char summary[160];
    std::snprintf(summary, sizeof summary, ": YM6!, %zu frames (%.2f s), loop frame %u, %zu digidrums, %zu bytes\n",
                  composed.Frames.size(), static_cast<double>(composed.Frames.size()) / compose::kFrameRate,
                  composed.LoopFrame, composed.Drums.size(), file.size());
    // With an output on standard output the summary goes to stderr, so that it stays out of the file.
    (outPath == "-" || dumpPath == "-" ? std::cerr : std::cout) << outPath << summary;
    return 0;
}

// Constructing this object during program start-up adds the command. It is local to this file, so
// no other code can name it, and the file has to be linked in for the command to exist.
const CommandRegistration kRegistration({"compose", "turn a text score into a YM6! song", RunCompose});

}  // namespace

}  // namespace ymtool
