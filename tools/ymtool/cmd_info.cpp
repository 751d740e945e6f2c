// ymtool info: what a song file holds - format, length, loop, texts, the clock and rate it states,
// digidrums and whether it uses effects.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "player/CYmPlayer.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/ToolSupport.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool info SONG\n"
    "Describes a YM song (YM2!, YM3!, YM3b, YM5!, YM6!), plain or packed in an LHA archive: format,\n"
    "frame count, duration, loop frame, name, author, comment, the master clock and player rate the\n"
    "file states (songs always play at 2 MHz and 50 frames per second), digidrums and effects.\n";

std::string Duration(std::int32_t ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d.%03d (%d ms)", ms / 60000, ms / 1000 % 60, ms % 1000, ms);
    return text;
}

int RunInfo(const std::vector<std::string>& args) {
    if (ymtool::WantsHelp(args)) {
        std::cout << kHelp;
        return 0;
    }
    if (args.size() != 1) {
        return ymtool::UsageError("info", "expects one SONG");
    }
    const std::string& path = args[0];
    std::unique_ptr<CYmEngine, void (*)(CYmEngine*)> engine(CYmEngine::Create(), [](CYmEngine* e) { e->Destroy(); });
    std::string why;
    if (!ymtool::LoadSongFile(*engine, path, why)) {
        return ymtool::Fail(path, why);
    }
    const CYmSong& song = *engine->Song;
    std::ostringstream out;
    out << "File:       " << path << '\n';
    out << "Format:     " << ymtool::SongFormatName(*engine) << '\n';
    out << "Frames:     " << engine->FrameCount << '\n';
    out << "Duration:   " << Duration(engine->DurationMs) << '\n';
    out << "Loop frame: " << engine->LoopFrame << '\n';
    out << "Name:       " << song.Name << '\n';
    out << "Author:     " << song.Author << '\n';
    out << "Comment:    " << song.Comment << '\n';
    out << "Clock:      " << (song.Clock == -2 ? std::string("not stated") : std::to_string(song.Clock) + " Hz")
        << '\n';
    out << "Rate:       "
        << (song.FrameRate == -2 ? std::string("not stated") : std::to_string(song.FrameRate / 1000) + " Hz") << '\n';
    out << "Digidrums:  " << engine->Digidrums.size();
    if (!engine->Digidrums.empty()) {
        out << " (sizes";
        for (const CYmDigidrum& drum : engine->Digidrums) {
            out << ' ' << drum.Size;
        }
        out << ')';
    }
    out << '\n';
    if (engine->Format == FormatYm5 || engine->Format == FormatYm6) {
        const std::size_t frames = ymtool::EffectFrames(*engine);
        out << "Effects:    " << (frames == 0 ? std::string("no") : "yes, in " + std::to_string(frames) + " frames")
            << '\n';
    } else {
        out << "Effects:    no (the format has none)\n";
    }
    std::cout << out.str();
    return 0;
}

const ymtool::CommandRegistration kRegistration({"info", "describe a YM song file", RunInfo});

}  // namespace
