// ymtool info: what song files hold - format, length, loop, texts, the clock and rate they state,
// digidrums and whether they use effects - as text blocks or as one JSON object per song.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/SongTiming.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {
namespace {

constexpr const char* kHelpHead =
    "Usage: ymtool info [--json] [--clock HZ] [--frame-rate HZ] SONG...\n"
    "Describes YM songs (YM2!, YM3!, YM3b, YM5!, YM6!), plain or packed in LHA archives: format,\n"
    "frame count, duration, loop frame, name, author, comment, the master clock and frame rate the\n"
    "file states and those it plays at (ymtool plays a song at what it states; YM2!, YM3! and YM3b\n"
    "state nothing and play at 2 MHz and 50 Hz), digidrums and effects. The duration is at the frame\n"
    "rate it plays at.\n"
    "\n"
    "  --json           one JSON object per song and line, for scripts: file, format, frames,\n"
    "                   duration_ms, loop_frame, name, author, comment, clock_hz and frame_rate_hz\n"
    "                   (as stated; null when the file states none), clock_used_hz and\n"
    "                   frame_rate_used_hz (what it plays at), digidrums (their sizes), effect_frames;\n"
    "                   a song that cannot be read gives {\"file\": ..., \"error\": ...}\n";

constexpr const char* kHelpTail =
    "  -h, --help       show this text\n"
    "\n"
    "A YM2!, YM3! or YM3b song whose size is not a whole number of 14-byte frames is described with a\n"
    "warning on standard error (the bytes after its last whole frame are not played).\n"
    "Each song that cannot be read is reported and the others are still described. Exit status: 0\n"
    "when every song was described, 1 when one could not be, 2 for a usage error.\n";

std::string Duration(std::int32_t ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d.%03d (%d ms)", ms / 60000, ms / 1000 % 60, ms % 1000, ms);
    return text;
}

// JSON string syntax for the file's text bytes: quotes, backslashes and control bytes escaped; bytes
// that are not UTF-8 (texts are often Latin-1) as the code point of the same value.
std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A well-formed UTF-8 sequence passes as it is; any other byte is taken as Latin-1.
            std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool valid = length > 0 && i + length <= bytes.size() && c != 0xC0 && c != 0xC1 && c < 0xF5;
            for (std::size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
            }
            if (valid) {
                out.append(bytes, i, length);
                i += length - 1;
            } else {
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    return out + "\"";
}

std::string TextBlock(const std::string& path, const CYmEngine& engine, const SongTiming& timing) {
    const CYmSong& song = *engine.Song;
    std::ostringstream out;
    out << "File:       " << Printable(path) << '\n';
    out << "Format:     " << SongFormatName(engine) << '\n';
    out << "Frames:     " << engine.FrameCount << '\n';
    out << "Duration:   " << Duration(engine.DurationMs) << '\n';
    out << "Loop frame: " << engine.LoopFrame << '\n';
    out << "Name:       " << Printable(song.Name) << '\n';
    out << "Author:     " << Printable(song.Author) << '\n';
    out << "Comment:    " << Printable(song.Comment) << '\n';
    out << "Clock:      " << ClockSummary(song, timing) << '\n';
    out << "Rate:       " << FrameRateSummary(song, timing) << '\n';
    out << "Digidrums:  " << engine.Digidrums.size();
    if (!engine.Digidrums.empty()) {
        out << " (sizes";
        for (const CYmDigidrum& drum : engine.Digidrums) {
            out << ' ' << drum.Size;
        }
        out << ')';
    }
    out << '\n';
    if (engine.Format == FormatYm5 || engine.Format == FormatYm6) {
        const std::size_t frames = EffectFrames(engine);
        out << "Effects:    " << (frames == 0 ? std::string("no") : "yes, in " + std::to_string(frames) + " frames")
            << '\n';
    } else {
        out << "Effects:    no (the format has none)\n";
    }
    return out.str();
}

std::string JsonObject(const std::string& path, const CYmEngine& engine, const SongTiming& timing) {
    const CYmSong& song = *engine.Song;
    std::ostringstream out;
    out << "{\"file\": " << JsonString(path) << ", \"format\": " << JsonString(SongFormatName(engine))
        << ", \"frames\": " << engine.FrameCount << ", \"duration_ms\": " << engine.DurationMs
        << ", \"loop_frame\": " << engine.LoopFrame << ", \"name\": " << JsonString(song.Name)
        << ", \"author\": " << JsonString(song.Author) << ", \"comment\": " << JsonString(song.Comment)
        << ", \"clock_hz\": "
        << (song.Clock == -2 ? std::string("null") : std::to_string(static_cast<std::uint32_t>(song.Clock)))
        << ", \"frame_rate_hz\": ";
    if (song.FrameRate == -2) {
        out << "null";
    } else {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", song.FrameRate / 1000.0);
        out << rate;
    }
    out << ", \"clock_used_hz\": " << timing.Clock << ", \"frame_rate_used_hz\": " << FrameRateNumber(timing.FrameRate);
    out << ", \"digidrums\": [";
    for (std::size_t i = 0; i < engine.Digidrums.size(); ++i) {
        out << (i == 0 ? "" : ", ") << engine.Digidrums[i].Size;
    }
    out << "], \"effect_frames\": " << EffectFrames(engine) << "}\n";
    return out.str();
}

int RunInfo(const std::vector<std::string>& args) {
    ArgParser parser("info", {{"json", 0, false}, kClockOption, kFrameRateOption});
    if (const auto done = parser.ParseOrHelp(args, kHelpHead + TimingHelp(19, false) + kHelpTail)) {
        return *done;
    }
    TimingOptions timingOptions;
    if (const auto bad = ReadTimingOptions(parser, timingOptions)) {
        return UsageError("info", *bad);
    }
    const bool json = parser.Has("json");
    const std::vector<std::string>& paths = parser.Operands();
    if (paths.empty()) {
        return UsageError("info", "expects a SONG");
    }

    int code = 0;
    bool described = false;
    for (const std::string& path : paths) {
        const EngineHandle engine = MakeEngine();
        std::string why;
        std::optional<SongTiming> timing;
        if (LoadSongFile(*engine, path, why)) {
            timing = SetSongTiming(*engine, timingOptions, why);
        }
        if (!timing) {
            std::cout.flush();
            Fail(path, why);
            if (json) {
                std::cout << "{\"file\": " << JsonString(path) << ", \"error\": " << JsonString(why) << "}\n";
            }
            code = 1;
            continue;
        }
        if (const std::size_t partial = PartialFrameBytes(*engine)) {
            std::cout.flush();
            std::cerr << "ymtool: " << Printable(path)
                      << ": warning: the size is not a whole number of 14-byte frames (" << partial << " byte"
                      << (partial == 1 ? "" : "s") << " after the last frame, not played)\n";
        }
        if (json) {
            std::cout << JsonObject(path, *engine, *timing);
        } else {
            std::cout << (described ? "\n" : "") << TextBlock(path, *engine, *timing);  // a blank line between blocks
        }
        described = true;
    }
    std::cout.flush();
    return code;
}

const CommandRegistration kRegistration({"info", "describe YM song files", RunInfo});

}  // namespace
}  // namespace ymtool
