// M3U playlists (plain and extended, as chip-music collections write them) as lists of songs for
// `play` and `render -d`: each entry a file relative to the playlist's folder, with the length the
// list gives it, if any. A playlist is known by its name (.m3u, .m3u8): it is text, and its content
// says too little to tell it from other text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ymtool {

// A playlist file larger than this, or with more entries, is refused: no list of songs comes near.
constexpr std::uint64_t kMaxPlaylistBytes = std::uint64_t{16} << 20;
constexpr std::size_t kMaxPlaylistEntries = 100000;
// Playlists listed in playlists are followed this deep (the top one is depth 1).
constexpr std::size_t kMaxPlaylistDepth = 8;

struct M3uEntry {
    std::string Path;               // as it is opened: a relative entry joined to the playlist's folder
    std::optional<double> Seconds;  // the length the list gives (> 0): #EXTINF, else a rip's time field
    std::string Title;              // #EXTINF's display text (may be empty)
    std::size_t Line = 0;           // 1-based, in the playlist
};

// A line passed over, or read only in part, and why.
struct M3uWarning {
    std::size_t Line = 0;  // 0: about the whole playlist
    std::string Text;
};

struct M3uList {
    std::vector<M3uEntry> Entries;
    std::vector<M3uWarning> Warnings;  // in the order of their lines
};

// True when the name ends in .m3u or .m3u8 (any case).
bool IsPlaylistName(std::string_view path);

// The entries of a playlist's text. `playlist` is the playlist's own path (its folder is where
// relative entries are); `exists` says whether a path names an existing file (an absolute or
// drive-letter entry that does not is looked for beside the playlist by its bare name). Nothing, with
// `why`, when the text is larger than kMaxPlaylistBytes or has more than kMaxPlaylistEntries entries.
std::optional<M3uList> ParsePlaylist(std::string_view text, const std::string& playlist,
                                     const std::function<bool(const std::string&)>& exists, std::string& why);

// Reads and parses a playlist file (existence checked on the file system).
std::optional<M3uList> ReadPlaylist(const std::string& path, std::string& why);

// A song of a command's list, with the length a playlist gave it.
struct ListedSong {
    std::string Path;
    std::optional<double> Seconds;
};

// What expanding the operands found besides the songs.
struct PlaylistProblems {
    std::size_t Unreadable = 0;        // playlists given as operands that could not be read (errors)
    std::vector<std::string> Missing;  // entries passed over, as "PLAYLIST:LINE: PATH"
};

// The songs the operands name: a playlist (by its name) stands for its entries in order, nested
// playlists followed up to kMaxPlaylistDepth (one that is already being read, such as the playlist
// itself, is passed over); every other operand stays as it is. Lines passed over and entries that name
// no existing file are each one warning line "ymtool: warning: PLAYLIST:LINE: ..." on standard error;
// a playlist operand that cannot be read is an error line "ymtool: PLAYLIST: WHY". At most
// kMaxPlaylistEntries songs come from playlists in all (the rest are refused with a line).
std::vector<ListedSong> ExpandPlaylists(const std::vector<std::string>& operands, PlaylistProblems& problems);

}  // namespace ymtool
