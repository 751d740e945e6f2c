// ymtool info: what song files hold - format, length, loop, texts, the clock and rate they state,
// digidrums and whether they use effects - as text blocks or as one JSON object per song.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "player/CYmPlayer.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/SongFile.h"
#include "tools/ymtool/SongTiming.h"
#include "tools/ymtool/SongTree.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {
namespace {

// The help is in two parts because RunInfo puts the text of TimingHelp, about the clock and frame
// rate options, between them.
constexpr const char* kHelpHead =
    "Usage: ymtool info [--json] [-r] [--clock HZ] [--frame-rate HZ] SONG...\n"
    "Describes YM songs (YM2!, YM3!, YM3b, YM5!, YM6!), plain or packed in LHA archives, and songs\n"
    "of the formats VTX, PSG, EPSG, VGM, VGZ, RSF and FYM (known by their content, not their names):\n"
    "format, frame count, duration, loop frame, name, author, comment and the file's other texts, the\n"
    "chip, stereo layout and year a file states, the master clock and frame rate the file states and\n"
    "those it plays at (ymtool plays a song at what it states; YM2!, YM3! and YM3b state nothing and\n"
    "play at 2 MHz and 50 Hz; PSG and EPSG state no clock and play at the ZX Spectrum's 1773400 Hz),\n"
    "digidrums and effects. The duration is at the frame\n"
    "rate it plays at. Texts of an unstated encoding (VTX, PSG, RSF, FYM) show bytes above 0x7F as\n"
    "\\xNN.\n"
    "\n"
    "  --json           one JSON object per song and line, for scripts: file, format, frames,\n"
    "                   duration_ms, loop_frame, name, author, comment, clock_hz and frame_rate_hz\n"
    "                   (as stated; null when the file states none), clock_used_hz and\n"
    "                   frame_rate_used_hz (what it plays at), digidrums (their sizes), effect_frames,\n"
    "                   texts (key, value, utf8), chip, stereo, year (null when not stated),\n"
    "                   notes (what the reader decided);\n"
    "                   a song that cannot be read gives {\"file\": ..., \"error\": ...}, on\n"
    "                   standard output only (the exit status says it too)\n"
    "  -r, --recursive  a SONG that is a folder is searched, with its subfolders, for songs (files\n"
    "                   that are songs of the formats above or LHA archives holding one, whatever their\n"
    "                   names; a VTX, gzip or zlib start counts only when the song opens); each\n"
    "                   other file is passed over with a line on standard error, and a summary\n"
    "  SONG '-'         is read from standard input\n"
    "  SONG ARCHIVE:MEMBER  the member MEMBER of the archive ARCHIVE (its name as 'ymtool unpack'\n"
    "                   matches it, or #N, the N-th of 'unpack --list'), when no file SONG exists\n"
    "                   (so a file whose name holds ':' is still that file); an archive of several\n"
    "                   files is described by the song that plays by default (its first YM song),\n"
    "                   and a Members line lists each YM song in it: #N, name, format and frames\n"
    "                   (with --json a \"members\" array of index, name, format, frames, default)\n";

constexpr const char* kHelpTail =
    "  -h, --help       show this text\n"
    "\n"
    "A YM2!, YM3! or YM3b song whose size is not a whole number of 14-byte frames is described with a\n"
    "warning on standard error (the bytes after its last whole frame are not played).\n"
    "Each song that cannot be read is reported and the others are still described. Exit status: 0\n"
    "when every song was described, 1 when one could not be, 2 for a usage error.\n";

// Minutes are not split into hours. 83456 ms gives 83456 / 60000 = 1, 83 % 60 = 23 and 456, shown
// as "1:23.456 (83456 ms)".
std::string Duration(std::int32_t ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d.%03d (%d ms)", ms / 60000, ms / 1000 % 60, ms % 1000, ms);
    return text;
}

// JSON string syntax for the file's text bytes, converted as the text output converts them
// (SongTextUtf8); quotes, backslashes and the control characters (also U+0080 to U+009F) escaped.
std::string JsonText(const std::string& text);

// Meant for bytes as they come from a path, an archive or an error. Results of TextOf and
// ShownText are converted already and go to JsonText directly.
std::string JsonString(const std::string& bytes) {
    return JsonText(SongTextUtf8(bytes));
}

// JSON string syntax for text that is UTF-8 already.
std::string JsonText(const std::string& text) {
    // Works byte by byte. The bytes of a multi-byte UTF-8 character match none of the special
    // cases, apart from the C1 controls, and are copied one after another, so the character comes
    // out whole.
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned escaped = 0x100;  // none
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
            escaped = c;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            escaped = static_cast<unsigned char>(text[++i]);
        } else {
            out += static_cast<char>(c);
        }
        if (escaped < 0x100) {
            // The value is below 0x100 here, so the escape takes six characters and a terminator,
            // which fit the buffer.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", escaped);
            out += escape;
        }
    }
    return out + "\"";
}

// A YM song's texts are read as the Atari ST wrote them (SongTextUtf8); another format's are UTF-8
// where the file says so, and otherwise bytes of an unstated encoding, shown as \xNN above 0x7F.
bool IsYmFormat(const ymplay::SongInfo& song) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "YM3b" passes and "VTX" does not.
    return song.Format.rfind("YM", 0) == 0;
}

// A lone byte E9 shows how the two branches differ: in a YM song it becomes the letter é, while in
// a VTX song, whose encoding is unknown, it becomes a visible \xNN escape.
std::string ShownText(const ymplay::SongInfo& song, const std::string& value, bool utf8) {
    return IsYmFormat(song) || utf8 ? SongTextUtf8(value) : EscapedBytes(value);
}

// YM songs carry their texts in fixed fields, which the caller passes as `ymValue`; for other
// formats the first text with the given key counts. The result is UTF-8 or plain ASCII with
// control characters still in it, so callers pass it on to PrintableText or JsonText. An absent
// text gives an empty string.
std::string TextOf(const ymplay::SongInfo& song, const char* key, const std::string& ymValue) {
    if (IsYmFormat(song)) {
        return SongTextUtf8(ymValue);
    }
    for (const ymplay::SongText& text : song.Texts) {
        if (text.Key == key) {
            return ShownText(song, text.Value, text.Utf8);
        }
    }
    return "";
}

// Labels of the texts beyond name, author and comment, as the text block shows them.
constexpr std::pair<const char*, const char*> kOtherTexts[] = {
    {"source", "Source:     "}, {"tracker", "Tracker:    "}, {"game", "Game:       "}, {"system", "System:     "},
    {"date", "Date:       "},   {"maker", "Made by:    "},   {"notes", "Notes:      "}};

// Labels are padded to 12 columns, and a new one should keep that width so the values line up.
// Name, author and comment are printed even when empty, while the year, chip, stereo and further
// texts appear only when the song has them.
std::string TextBlock(const std::string& path, const ymplay::SongInfo& song, const SongTiming& timing) {
    std::ostringstream out;
    out << "File:       " << PrintableText(path) << '\n';
    out << "Format:     " << song.Format << '\n';
    out << "Frames:     " << song.Frames << '\n';
    // Limited before the cast, because Duration takes a signed 32-bit count. Anything longer shows
    // as 35791:23.647, the largest value that fits.
    out << "Duration:   " << Duration(static_cast<std::int32_t>(std::min<std::uint64_t>(song.DurationMs, INT32_MAX)))
        << '\n';
    out << "Loop frame: " << song.LoopFrame << '\n';
    out << "Name:       " << PrintableText(TextOf(song, "title", song.Name)) << '\n';
    out << "Author:     " << PrintableText(TextOf(song, "author", song.Author)) << '\n';
    out << "Comment:    " << PrintableText(TextOf(song, "comment", song.Comment)) << '\n';
    for (const auto& [key, label] : kOtherTexts) {
        // The empty `ymValue` means that a YM song prints none of these lines.
        if (const std::string text = TextOf(song, key, ""); !text.empty()) {
            out << label << PrintableText(text) << '\n';
        }
    }
    if (song.Year != 0) {
        out << "Year:       " << song.Year << '\n';
    }
    if (!song.Chip.empty()) {
        out << "Chip:       " << song.Chip << " (as the file states)\n";
    }
    if (!song.Stereo.empty()) {
        out << "Stereo:     " << song.Stereo << " (as the file states; the default layout)\n";
    }
    out << "Clock:      " << ClockSummary(StatedOf(song), timing) << '\n';
    out << "Rate:       " << FrameRateSummary(StatedOf(song), timing) << '\n';
    out << "Digidrums:  " << song.Digidrums;
    if (!song.DigidrumSizes.empty()) {
        out << " (sizes";
        for (const std::uint32_t size : song.DigidrumSizes) {
            out << ' ' << size;
        }
        out << ')';
    }
    out << '\n';
    // Only these two formats carry effects. For them a count of zero means that this song uses
    // none, which is worded differently from a format that cannot have any.
    if (song.Format == "YM5!" || song.Format == "YM6!") {
        const std::size_t frames = song.EffectFrames;
        out << "Effects:    " << (frames == 0 ? std::string("no") : "yes, in " + std::to_string(frames) + " frames")
            << '\n';
    } else {
        out << "Effects:    no (the format has none)\n";
    }
    for (const std::string& note : song.Notes) {
        out << "Note:       " << PrintableText(note) << '\n';
    }
    return out.str();
}

// The Members lines of an archive of several files: each YM song, the first the one that plays.
std::string MembersBlock(const std::vector<SongMember>& songs, std::size_t files) {
    // `songs` holds just the archive's YM songs while `files` counts all its files, so the numbers
    // after # may have gaps.
    std::ostringstream out;
    out << "Members:    " << songs.size() << " YM song" << (songs.size() == 1 ? "" : "s") << " among " << files
        << " files\n";
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const SongMember& song = songs[i];
        out << "            #" << song.Index << ' ' << PrintableText(song.Name) << ": ";
        // A member with a problem is still listed, with the reason in place of its format and
        // length.
        if (song.Problem.empty()) {
            // The mark depends on the position in the list, not on the member's number. If the
            // first song was refused, no entry carries it.
            out << song.Format << ", " << song.Frames << " frames" << (i == 0 ? " (plays by default)" : "");
        } else {
            out << "refused: " << PrintableText(song.Problem);
        }
        out << '\n';
    }
    return out.str();
}

// Returns a fragment that begins with a comma, to be placed inside the object JsonObject builds
// after its last field. It has no meaning alone.
std::string MembersJson(const std::vector<SongMember>& songs) {
    std::ostringstream out;
    out << ", \"members\": [";
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const SongMember& song = songs[i];
        out << (i == 0 ? "" : ", ") << "{\"index\": " << song.Index << ", \"name\": " << JsonString(song.Name);
        // A refused member has "error" in place of "format", "frames" and "default", so scripts
        // have to test for it before reading those.
        if (song.Problem.empty()) {
            out << ", \"format\": " << JsonString(song.Format) << ", \"frames\": " << song.Frames
                << ", \"default\": " << (i == 0 ? "true" : "false") << '}';
        } else {
            out << ", \"error\": " << JsonString(song.Problem) << '}';
        }
    }
    out << ']';
    return out.str();
}

// Writes one object on one line, ending in a newline, so that several songs make a stream that can
// be read line by line. `members` is either empty or the fragment from MembersJson, and goes in
// just before the closing brace.
std::string JsonObject(const std::string& path, const ymplay::SongInfo& song, const SongTiming& timing,
                       const std::string& members) {
    std::ostringstream out;
    // The duration has the same upper limit as in the text block, so both forms report the same
    // number.
    out << "{\"file\": " << JsonString(path) << ", \"format\": " << JsonString(song.Format)
        << ", \"frames\": " << song.Frames
        << ", \"duration_ms\": " << std::min<std::uint64_t>(song.DurationMs, INT32_MAX)
        << ", \"loop_frame\": " << song.LoopFrame << ", \"name\": " << JsonText(TextOf(song, "title", song.Name))
        << ", \"author\": " << JsonText(TextOf(song, "author", song.Author))
        << ", \"comment\": " << JsonText(TextOf(song, "comment", song.Comment)) << ", \"clock_hz\": "
        << (song.StatedClock ? std::to_string(static_cast<std::uint32_t>(*song.StatedClock)) : std::string("null"))
        << ", \"frame_rate_hz\": ";
    // The stated rate is held in thousandths of a hertz: 50000 prints as 50 and 59940 as 59.94. A
    // rate the file does not state is null rather than 0, and the rate in use follows in a field
    // of its own.
    if (!song.StatedFrameRate) {
        out << "null";
    } else {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", *song.StatedFrameRate / 1000.0);
        out << rate;
    }
    out << ", \"clock_used_hz\": " << timing.Clock << ", \"frame_rate_used_hz\": " << FrameRateNumber(timing.FrameRate);
    out << ", \"digidrums\": [";
    for (std::size_t i = 0; i < song.DigidrumSizes.size(); ++i) {
        out << (i == 0 ? "" : ", ") << song.DigidrumSizes[i];
    }
    out << "], \"effect_frames\": " << song.EffectFrames;
    out << ", \"texts\": [";
    for (std::size_t i = 0; i < song.Texts.size(); ++i) {
        const ymplay::SongText& text = song.Texts[i];
        // A YM song's texts count as UTF-8 here whatever their own flag says, because ShownText
        // has converted them. False tells a script that the value may contain \xNN escapes.
        out << (i == 0 ? "" : ", ") << "{\"key\": " << JsonText(text.Key)
            << ", \"value\": " << JsonText(ShownText(song, text.Value, text.Utf8))
            << ", \"utf8\": " << (IsYmFormat(song) || text.Utf8 ? "true" : "false") << '}';
    }
    out << "], \"chip\": " << (song.Chip.empty() ? std::string("null") : JsonText(song.Chip))
        << ", \"stereo\": " << (song.Stereo.empty() ? std::string("null") : JsonText(song.Stereo))
        << ", \"year\": " << (song.Year == 0 ? std::string("null") : std::to_string(song.Year)) << ", \"notes\": [";
    for (std::size_t i = 0; i < song.Notes.size(); ++i) {
        out << (i == 0 ? "" : ", ") << JsonText(song.Notes[i]);
    }
    out << ']' << members << "}\n";
    return out.str();
}

// Opens the song and sets the timing info shows it at; false with the reason in `why`.
// The YM songs of an archive of several files are listed in `songs`, with `files` the archive's files
// (0 for a plain song, a member chosen with ARCHIVE:MEMBER, or bytes that list no members).
std::optional<SongTiming> OpenForInfo(ymplay::Player& player, const std::string& path, const TimingOptions& options,
                                      std::vector<SongMember>& songs, std::size_t& files, std::string& why) {
    // Cleared before anything can fail, so the caller never sees an old count. `songs` is not
    // cleared here; RunInfo passes a new vector for each path.
    files = 0;
    const auto bytes = ReadSongBytes(path, why);
    if (!bytes) {
        return std::nullopt;
    }
    // The song has to be open before the steps below, since the timing is chosen from what the
    // player's Info() says the file states.
    if (!player.Open(bytes->data(), bytes->size(), path == "-" ? "standard input" : BaseName(path))) {
        why = player.LastError();
        return std::nullopt;
    }
    std::string unlisted;
    // A list that cannot be made is no error, as the song itself has opened: the reason in
    // `unlisted` is dropped and the song is described without its members.
    if (!SplitSongPath(path).Member && !ListSongMembers(*bytes, songs, files, unlisted)) {
        files = 0;
    }
    SongTiming timing = ChooseTiming(StatedOf(player.Info()), options);
    // Checked before the format is built, so a clock or rate that cannot be used is reported in
    // the words of TimingProblem.
    if (auto problem = TimingProblem(timing, options.SampleRate, true)) {
        why = std::move(*problem);
        return std::nullopt;
    }
    ymplay::OutputFormat format;
    format.SampleRate = options.SampleRate;
    format.Clock = static_cast<std::uint32_t>(timing.Clock);
    format.FrameRate = timing.FrameRate;
    // No sound is made here, but the help promises a duration at the rate the song plays at, so
    // the player gets the chosen timing before RunInfo reads Info() for the output.
    if (!player.SetOutputFormat(format)) {
        why = player.LastError();
        return std::nullopt;
    }
    return timing;
}

// Goes through the paths one at a time: OpenForInfo reads, opens and times a song, then TextBlock
// or JsonObject turns the player's Info() into output. A song that fails sets the exit status to 1
// and the loop goes on, so one bad file does not hide the others. Usage errors return 2 before any
// song is read.
int RunInfo(const std::vector<std::string>& args) {
    ArgParser parser("info", {{"json", 0, false}, {"recursive", 'r', false}, kClockOption, kFrameRateOption});
    if (const auto done = parser.ParseOrHelp(args, kHelpHead + TimingHelp(19, false) + kHelpTail)) {
        return *done;
    }
    TimingOptions timingOptions;
    if (const auto bad = ReadTimingOptions(parser, timingOptions)) {
        return UsageError("info", *bad);
    }
    const bool json = parser.Has("json");
    if (parser.Operands().empty()) {
        return UsageError("info", "expects a SONG");
    }
    std::size_t unsearched = 0;
    const std::vector<std::string> paths = ExpandOperands(parser.Operands(), parser.Has("recursive"), unsearched);

    // A nonzero count from ExpandOperands makes the exit status 1 from the start, even if each
    // song in `paths` is then described.
    int code = unsearched > 0 ? 1 : 0;
    bool described = false;
    for (const std::string& path : paths) {
        // The player, the reason and the member list are new for each path, so nothing of one song
        // shows up in the next. Only `code` and `described` carry over.
        ymplay::Player player;
        std::string why;
        std::vector<SongMember> songs;
        std::size_t files = 0;
        const std::optional<SongTiming> timing = OpenForInfo(player, path, timingOptions, songs, files, why);
        // An archive holding a single file is shown like a plain song, without a member list.
        const bool listed = files > 1;
        if (!timing) {
            // With --json the error is an object on standard output, where the results go (and the
            // exit status says it too); it is not said again on standard error.
            if (json) {
                std::cout << "{\"file\": " << JsonString(path) << ", \"error\": " << JsonString(why) << "}\n";
            } else {
                // Flushed first so that the blocks already printed come before this error when
                // both streams go to the same terminal.
                std::cout.flush();
                Fail(ShownInput(path), why);
            }
            code = 1;
            continue;
        }
        // Only a warning: the song is still described and the exit status stays as it is. It goes
        // to standard error in JSON mode too, which keeps standard output to one object per line.
        if (const std::size_t partial = player.Info().PartialFrameBytes) {
            std::cout.flush();
            std::cerr << "ymtool: " << Printable(path)
                      << ": warning: the size is not a whole number of 14-byte frames (" << partial << " byte"
                      << (partial == 1 ? "" : "s") << " after the last frame, not played)\n";
        }
        if (json) {
            std::cout << JsonObject(path, player.Info(), *timing, listed ? MembersJson(songs) : "");
        } else {
            // The blank line comes before a block rather than after it, so the output neither
            // starts nor ends with one.
            std::cout << (described ? "\n" : "")  // a blank line between blocks
                      << TextBlock(path, player.Info(), *timing) << (listed ? MembersBlock(songs, files) : "");
        }
        // Reached only by songs that were described, so a failure before the first block causes no
        // leading blank line.
        described = true;
    }
    return code;
}

const CommandRegistration kRegistration({"info", "describe song files", RunInfo});

}  // namespace
}  // namespace ymtool
