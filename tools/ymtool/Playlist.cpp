// Reading M3U playlists: lines are entries, '#' lines comments (#EXTINF gives the next entry's length
// and title); lists made on Windows have their separators and drive letters mended, and the
// "::TYPE,track,..." suffix of multi-song rips is read for its length and its track.
#include "tools/ymtool/Playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <utility>

#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {
namespace {

// Lines passed over beyond this many are counted, not each named: a list of a million URLs says so
// in a few lines.
constexpr std::size_t kMaxWarnings = 100;

// Compares plain ASCII: std::isdigit would follow the locale and is undefined for negative char
// values, which bytes above 0x7F can be.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Returns a view into the caller's text. '\r' goes only at the end, which is what lets lines
// ending in "\r\n" be split at '\n' alone.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// "scheme://...": a URL, whose scheme is a letter and then letters, digits, '+', '-' or '.'.
bool IsUrl(std::string_view line) {
    const std::size_t mark = line.find("://");
    if (mark == std::string_view::npos || mark == 0 || !IsLetter(line[0])) {
        return false;
    }
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(mark),
                       [](char c) { return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Digits, with a fraction when allowed; at most 9 whole digits (no length comes near).
std::optional<double> Number(std::string_view text, bool fraction) {
    std::size_t at = 0;
    double value = 0.0;
    // The count of digits is checked only after the loop; in a double a long run loses precision
    // or becomes infinite, where an integer would overflow.
    while (at < text.size() && IsDigit(text[at])) {
        value = value * 10.0 + (text[at] - '0');
        ++at;
    }
    if (at == 0 || at > 9) {
        return std::nullopt;
    }
    if (at == text.size()) {
        return value;
    }
    // "12." and "12x" are refused here; "12.5" goes on.
    if (!fraction || text[at] != '.' || at + 1 == text.size()) {
        return std::nullopt;
    }
    // Each digit after the point weighs a tenth of the one before: "1.25" is 1 + 2 * 0.1 + 5 *
    // 0.01.
    double scale = 0.1;
    for (++at; at < text.size(); ++at, scale /= 10.0) {
        if (!IsDigit(text[at])) {
            return std::nullopt;
        }
        value += (text[at] - '0') * scale;
    }
    return value;
}

// A rip's time: s, m:ss or h:mm:ss, the last part with an optional fraction (.mmm).
std::optional<double> RipTime(std::string_view text) {
    // There is always at least one part, and an empty one ("", "1:", ":30") is refused by Number
    // below.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) {
            break;
        }
        from = colon + 1;
    }
    if (parts.size() > 3) {
        return std::nullopt;
    }
    // Each further part moves the sum up by 60: "1:02:03.5" gives 1, then 62, then 3723.5.
    double seconds = 0.0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const auto value = Number(parts[i], last);
        // After a colon come two digits (one is taken too), less than 60.
        const std::size_t digits = static_cast<std::size_t>(
            std::find_if(parts[i].begin(), parts[i].end(), [](char c) { return !IsDigit(c); }) - parts[i].begin());
        // The first part has no limit of 60, so "90:00" is 5400 seconds, while "1:75" and "1:005"
        // are refused. "1:5" is 65 seconds.
        if (!value || (i > 0 && (digits > 2 || *value >= 60.0))) {
            return std::nullopt;
        }
        seconds = seconds * 60.0 + *value;
    }
    return seconds;
}

// #EXTINF's length: a number of seconds (also with a fraction), -1 or 0 when not known, then the
// attributes some writers add, then ',' and the title.
struct ExtInf {
    std::optional<double> Seconds;
    std::string Title;
    bool Readable = true;
};

// The first comma divides length from title, and the length ends at its first blank: "123
// key=x,Name" gives 123 and "Name". Without a comma the whole rest is read as the length and the
// title stays empty.
ExtInf ReadExtInf(std::string_view rest) {
    ExtInf info;
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos) {
        info.Title = std::string(Trim(rest.substr(comma + 1)));
    }
    std::string_view length = Trim(rest.substr(0, comma));
    length = length.substr(0, length.find_first_of(" \t"));
    // Any negative number leaves Seconds empty yet counts as readable, so "-1" brings no warning
    // but "-x" does.
    if (!length.empty() && length[0] == '-') {
        info.Readable = Number(length.substr(1), true).has_value();
        return info;  // -1: not known
    }
    const auto seconds = Number(length, true);
    info.Readable = seconds.has_value();
    // Zero is readable too, but sets no length, which keeps Seconds above 0 wherever it is set.
    if (seconds && *seconds > 0.0) {
        info.Seconds = seconds;
    }
    return info;
}

// The fields of a rip's suffix, split at ',' ("\," is a comma in a field).
std::vector<std::string> RipFields(std::string_view suffix) {
    // Starting with one field means that an empty suffix yields one empty field, and fields.back()
    // is valid from the first character on.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // "A\, B" becomes "A, B"; a backslash before anything else stays in the field.
        if (suffix[i] == '\\' && i + 1 < suffix.size() && suffix[i + 1] == ',') {
            fields.back() += ',';
            ++i;
        } else if (suffix[i] == ',') {
            fields.emplace_back();
        } else {
            fields.back() += suffix[i];
        }
    }
    return fields;
}

// A single-song file is track 0 or 1 (lists count from either) or $00; empty is the song itself.
bool FirstTrack(std::string_view track) {
    // "$00", "0", "1" and "01" pass; "$01" and "2" do not, nor does text that is no number.
    track = Trim(track);
    if (track.empty()) {
        return true;
    }
    if (track[0] == '$') {
        const std::string_view hex = track.substr(1);
        return !hex.empty() && hex.size() <= 8 && std::all_of(hex.begin(), hex.end(), [](char c) { return c == '0'; });
    }
    const auto number = Number(track, false);
    return number && (*number == 0.0 || *number == 1.0);
}

// "a.m3u" gives "", which Join leaves out so that the path stays relative to the working folder;
// "/a.m3u" gives "/", which Join does not double.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// For an archive only the archive's own existence is checked, not the member's: "a.zip:b.ym" is
// true when a.zip exists. On false, errno is left from the last stat, and Expander::Expand puts it
// in its warning.
bool FileExists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return true;
    }
    // ARCHIVE:MEMBER, as the song loader reads it when no file of the whole name exists.
    const std::size_t colon = path.rfind(':');
    return colon != std::string::npos && colon > 0 && ::stat(path.substr(0, colon).c_str(), &info) == 0;
}

}  // namespace

// Something must stand before the ending: ".m3u" and "lists/.m3u" are not playlist names.
bool IsPlaylistName(std::string_view path) {
    const auto endsWith = [&](std::string_view tail) {
        return path.size() > tail.size() && StartsWithNoCase(path.substr(path.size() - tail.size()), tail) &&
               path[path.size() - tail.size() - 1] != '/';
    };
    return endsWith(".m3u") || endsWith(".m3u8");
}

// Goes through the text line by line. A line that cannot be used costs a warning and is skipped;
// only too large a text or too many entries refuse the whole list. The file system is reached
// through `exists` alone.
std::optional<M3uList> ParsePlaylist(std::string_view text, const std::string& playlist,
                                     const std::function<bool(const std::string&)>& exists, std::string& why) {
    if (text.size() > kMaxPlaylistBytes) {
        why = std::to_string(text.size()) + " bytes, more than the " + std::to_string(kMaxPlaylistBytes) +
              " bytes a playlist may have";
        return std::nullopt;
    }
    // Left in place, the UTF-8 byte order mark would hide the '#' of a first line "#EXTM3U" and
    // turn it into an entry.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const std::string folder = FolderOf(playlist);
    M3uList list;
    std::size_t passedOver = 0;
    const auto warn = [&](std::size_t line, const std::string& what) {
        if (list.Warnings.size() < kMaxWarnings) {
            list.Warnings.push_back(M3uWarning{line, what});
        } else {
            ++passedOver;
        }
    };
    // Held over blank lines and comments until the next line that is not one; a second #EXTINF
    // before then replaces the first.
    std::optional<ExtInf> pending;
    std::size_t lineNumber = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        // The min turns "no newline found" into the end of the text, so a last line without one is
        // read as well.
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line = Trim(text.substr(from, end - from));
        from = end + 1;
        ++lineNumber;
        if (line.empty()) {
            continue;
        }
        if (line[0] == '#') {
            if (StartsWithNoCase(line, "#EXTINF:")) {
                pending = ReadExtInf(line.substr(8));
                if (!pending->Readable) {
                    warn(lineNumber, "#EXTINF without a length in seconds; the entry plays whole");
                }
            }
            continue;  // #EXTM3U, other #EXT lines and comments
        }
        // Taken before any of the checks below, so that the length and title of a skipped line
        // cannot slip onto the entry after it.
        const std::optional<ExtInf> info = std::exchange(pending, std::nullopt);
        // Opening a path through c_str() would stop at the NUL and name a different file.
        if (line.find('\0') != std::string_view::npos) {
            warn(lineNumber, "an entry holding a NUL byte; skipped");
            continue;
        }
        if (IsUrl(line)) {
            warn(lineNumber, PrintableText(line) + ": a URL; skipped (only files are played)");
            continue;
        }
        // Exactly kMaxPlaylistEntries entries are accepted; a further candidate line refuses the
        // whole list instead of cutting it.
        if (list.Entries.size() == kMaxPlaylistEntries) {
            why = "more than " + std::to_string(kMaxPlaylistEntries) + " entries";
            return std::nullopt;
        }
        M3uEntry entry;
        entry.Line = lineNumber;
        if (info) {
            entry.Seconds = info->Seconds;
            entry.Title = info->Title;
        }
        std::string path(Trim(line.substr(0, line.find("::"))));
        if (path.empty()) {
            warn(lineNumber, "a multi-song suffix without a file; skipped");
            continue;
        }
        // In "a.ym::YM,1,Name,2:30" field 1 is the track, 2 the title and 3 the time, here 150
        // seconds. Each is optional, hence the size checks.
        if (const std::size_t mark = line.find("::"); mark != std::string_view::npos) {
            const std::vector<std::string> fields = RipFields(line.substr(mark + 2));
            if (fields.size() > 1 && !FirstTrack(fields[1])) {
                warn(lineNumber, PrintableText(path) + ": track " + PrintableText(fields[1]) +
                                     " of a multi-song file; skipped (a YM file holds one song)");
                continue;
            }
            // A length from #EXTINF wins, and the time field is then not even read.
            if (fields.size() > 3 && !Trim(fields[3]).empty() && !entry.Seconds) {
                entry.Seconds = RipTime(Trim(fields[3]));
                if (!entry.Seconds) {
                    warn(lineNumber, PrintableText(path) + ": time '" + PrintableText(fields[3]) +
                                         "' is not s, m:ss or h:mm:ss; the entry plays whole");
                } else if (*entry.Seconds <= 0.0) {
                    // A time of "0:00" means no known length, as a zero in #EXTINF does.
                    entry.Seconds.reset();
                }
            }
            if (entry.Title.empty() && fields.size() > 2) {
                entry.Title = fields[2];
            }
        }
        // Comes before the drive and folder checks, which look for '/' only.
        std::replace(path.begin(), path.end(), '\\', '/');
        // "C:/a.ym" and "C:" alone count as a drive. "C:a.ym" does not and is joined to the
        // playlist's folder like any relative entry.
        const bool drive =
            path.size() >= 2 && IsLetter(path[0]) && path[1] == ':' && (path.size() == 2 || path[2] == '/');
        if (drive || path[0] == '/') {
            // Made on another machine: the file is looked for beside the playlist by its name.
            if (drive || !exists(path)) {
                // For a list /music/x.m3u, "D:\YM\a.ym" becomes /music/a.ym. An absolute path that
                // exists never gets here and is kept.
                const std::string bare = path.substr(path.rfind('/') + 1);
                // "C:/" or a path with '/' at its end leaves no name, and "." or ".." would lead
                // to a folder.
                if (bare.empty() || bare == "." || bare == "..") {
                    warn(lineNumber, PrintableText(path) + ": names a folder, not a file; skipped");
                    continue;
                }
                path = Join(folder, bare);
            }
        } else {
            path = Join(folder, path);
        }
        entry.Path = std::move(path);
        list.Entries.push_back(std::move(entry));
    }
    if (passedOver > 0) {
        list.Warnings.push_back(M3uWarning{0, std::to_string(passedOver) + " more lines passed over"});
    }
    return list;
}

// The early size check covers regular files only, since the size stat gives for a pipe says
// nothing about its content; ParsePlaylist checks the bytes actually read.
std::optional<M3uList> ReadPlaylist(const std::string& path, std::string& why) {
    struct stat info {};
    // A large file is refused before it is read.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > kMaxPlaylistBytes) {
        why = std::to_string(info.st_size) + " bytes, more than the " + std::to_string(kMaxPlaylistBytes) +
              " bytes a playlist may have";
        return std::nullopt;
    }
    const auto bytes = ReadWholeFile(path, why);
    if (!bytes) {
        return std::nullopt;
    }
    // The view points into `bytes`, which lives until the return; the entries hold strings of
    // their own.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return ParsePlaylist(text, path, FileExists, why);
}

namespace {

// Expand calls itself for nested playlists and appends to Songs as it goes, so the songs come out
// in listed order. One object serves all operands: Visited and Full carry over from one to the
// next.
class Expander {
public:
    explicit Expander(PlaylistProblems& problems) : Problems(problems) {}

    // False when the playlist could not be read (`why` says why); its lines' warnings are printed.
    bool Expand(const std::string& playlist, std::size_t depth, std::string& why) {
        struct stat info {};
        if (::stat(playlist.c_str(), &info) != 0) {
            why = std::strerror(errno);
            return false;
        }
        // Device and inode identify the file itself, so a loop is found even when a symlink or
        // another spelling of the path leads back to it.
        const auto id = std::make_pair(info.st_dev, info.st_ino);
        const auto read = ReadPlaylist(playlist, why);
        if (!read) {
            return false;
        }
        // The lines' warnings and the entries' in the order of the lines.
        auto warning = read->Warnings.begin();
        const auto warnUpTo = [&](std::size_t line) {
            for (; warning != read->Warnings.end() && warning->Line != 0 && warning->Line < line; ++warning) {
                Warn(playlist + ":" + std::to_string(warning->Line) + ": " + warning->Text);
            }
        };
        // Holds only the playlists open at this moment, so the same list named twice side by side
        // is read twice; only one inside itself is a loop.
        Chain.push_back(id);
        for (const M3uEntry& entry : read->Entries) {
            warnUpTo(entry.Line);
            if (Full) {
                break;
            }
            // Counts entries looked at, including missing ones and nested playlists, not just
            // songs. Once the limit is passed, Full ends the loops of the outer playlists at their
            // next entry and those of later operands at their first.
            if (++Visited > kMaxPlaylistEntries) {
                Full = true;
                std::cout.flush();
                std::cerr << "ymtool: " << PrintableText(Top) << ": more than " << kMaxPlaylistEntries
                          << " entries with the playlists it lists; the rest passed over\n";
                ++Problems.Unreadable;
                break;
            }
            const std::string where = playlist + ":" + std::to_string(entry.Line) + ": " + entry.Path;
            struct stat target {};
            errno = 0;
            if (!FileExists(entry.Path)) {
                Warn(where + ": " + std::strerror(errno == 0 ? ENOENT : errno) + "; skipped");
                Problems.Missing.push_back(where);
                continue;
            }
            // The stat also fills `target` for the loop check below. A folder whose name ends in
            // .m3u is passed on as a song entry, not read as a playlist.
            if (!IsPlaylistName(entry.Path) || (::stat(entry.Path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))) {
                Songs.push_back(ListedSong{entry.Path, entry.Seconds});
                continue;
            }
            const auto inner = std::make_pair(target.st_dev, target.st_ino);
            // A loop is only warned of; entries that are absent, nested too deep or unreadable
            // also go into Missing.
            if (std::find(Chain.begin(), Chain.end(), inner) != Chain.end()) {
                Warn(where + (inner == id ? ": the playlist lists itself; skipped"
                                          : ": a playlist that lists this one; skipped"));
                continue;
            }
            // The operand has depth 1, so a playlist at depth 8 is still read and one listed in
            // it, at 9, is not.
            if (depth + 1 > kMaxPlaylistDepth) {
                Warn(where + ": playlists nested more than " + std::to_string(kMaxPlaylistDepth) + " deep; skipped");
                Problems.Missing.push_back(where);
                continue;
            }
            std::string innerWhy;
            // A nested playlist that fails costs just its own entry: the loop goes on and this
            // call still returns true.
            if (!Expand(entry.Path, depth + 1, innerWhy)) {
                Warn(std::string(where).append(": ").append(innerWhy).append("; skipped"));
                Problems.Missing.push_back(where);
            }
        }
        // Reached after a break as well, so that each push has its pop.
        Chain.pop_back();
        if (!Full) {
            // SIZE_MAX lets through all numbered warnings after the last entry; the loop below
            // then prints those about the whole list.
            warnUpTo(SIZE_MAX);
            for (; warning != read->Warnings.end(); ++warning) {
                Warn(playlist + ": " + warning->Text);
            }
        }
        return true;
    }

    // Set before each operand's Expand, so that the message about too many entries names the
    // operand even when the limit is met in a nested playlist.
    std::string Top;
    std::vector<ListedSong> Songs;

private:
    // Flushing standard output first keeps the warning in its place among the normal output when
    // both go to one terminal.
    static void Warn(const std::string& text) {
        std::cout.flush();
        std::cerr << "ymtool: warning: " << PrintableText(text) << '\n';
    }

    // Belongs to the caller and must outlive the Expander.
    PlaylistProblems& Problems;
    std::vector<std::pair<dev_t, ino_t>> Chain;  // the playlists being read, outermost first
    std::size_t Visited = 0;
    bool Full = false;
};

}  // namespace

// Operands that are not playlists keep their place among the expanded songs and do not count
// towards the entry limit. A playlist name that does not exist still goes to Expand, which fails
// with the reason.
std::vector<ListedSong> ExpandPlaylists(const std::vector<std::string>& operands, PlaylistProblems& problems) {
    Expander expander(problems);
    for (const std::string& operand : operands) {
        struct stat info {};
        const bool folder = ::stat(operand.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!IsPlaylistName(operand) || folder) {
            expander.Songs.push_back(ListedSong{operand, std::nullopt});
            continue;
        }
        expander.Top = operand;
        std::string why;
        if (!expander.Expand(operand, 1, why)) {
            // The result of Fail is not used: the other operands are still expanded, and the
            // caller learns of the failure from Unreadable.
            Fail(PrintableText(operand), why);
            ++problems.Unreadable;
        }
    }
    // A member is not moved on return by itself; without std::move the whole list would be copied.
    return std::move(expander.Songs);
}

}  // namespace ymtool
