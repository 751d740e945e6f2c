// Loading a SONG file into an engine, and facts about the loaded song for the tools.
#include "tools/ymtool/SongFile.h"

#include <sys/stat.h>

#include <new>

#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"

namespace ymtool {

// Turns a SONG operand into bytes and opens them in a player. The operand is split into a file and
// an optional member; the file is read whole, and a named member is then looked up and unpacked
// from those bytes, while a plain path passes the file's bytes on as they are. Listing walks an
// archive's members with one decruncher and opens each unpacked song in a fresh player.
SongPath SplitSongPath(const std::string& path) {
    struct stat status {};
    const std::size_t colon = path.rfind(':');
    // The file system is asked before the colon counts: an existing file named "a:b.ym" opens as
    // itself, while "set.lzh:#2", when no such file exists, splits into "set.lzh" and "#2".
    if (path == "-" || colon == std::string::npos || ::stat(path.c_str(), &status) == 0) {
        return {path, std::nullopt};
    }
    return {path.substr(0, colon), path.substr(colon + 1)};
}

std::optional<std::vector<std::uint8_t>> ReadSongBytes(const std::string& path, std::string& why) {
    const SongPath song = SplitSongPath(path);
    auto bytes = ReadWholeFile(song.File, why);
    if (!bytes) {
        why = "cannot read the file: " + why;
        return std::nullopt;
    }
    if (!song.Member) {
        return bytes;
    }
    std::vector<LhaMember> members;
    // A failed listing does not end the search, as the member may be among those read before the
    // damage. When it is not found, `why` still holds the listing's own reason.
    const bool whole = ListLhaMembers(*bytes, members, why);
    const LhaMember* found = FindLhaMember(members, *song.Member);
    if (found == nullptr) {
        // A damaged header may hide the member; otherwise it is not there.
        if (whole) {
            why = "no member named '" + Printable(*song.Member) + "'";
        }
        return std::nullopt;
    }
    const std::string name = Printable(LhaDisplayName(*found));
    if (IsLhaSymlink(*found) || IsLhaFolder(*found)) {
        why = name + (IsLhaSymlink(*found) ? " is a symbolic link" : " is a folder");
        return std::nullopt;
    }
    CYmDecruncher decruncher;
    bool isSong = false;
    if (!decruncher.UnpackSong(*bytes, *found, why, isSong)) {
        return std::nullopt;
    }
    const auto out = decruncher.Output();
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

bool ListSongMembers(std::span<const std::uint8_t> archive, std::vector<SongMember>& songs, std::size_t& files,
                     std::string& why) {
    songs.clear();
    files = 0;
    std::vector<LhaMember> members;
    if (!ListLhaMembers(archive, members, why)) {
        return false;
    }
    CYmDecruncher decruncher;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const LhaMember& member = members[i];
        if (IsLhaFolder(member)) {
            continue;
        }
        ++files;
        SongMember song;
        // Counts from 1 over all members, folders included, so with a folder first the song behind
        // it is number 2 although `files` is only 1.
        song.Index = i + 1;
        song.Name = LhaDisplayName(member);
        bool isSong = false;
        std::string reason;
        if (!decruncher.UnpackSong(archive, member, reason, isSong)) {
            // Tells a song that failed to unpack, which is listed with its reason, from a member
            // that is no song, which only adds to `files`.
            if (isSong) {
                song.Problem = reason;
                songs.push_back(std::move(song));
            }
            continue;
        }
        const auto bytes = decruncher.Output();
        song.Format.assign(reinterpret_cast<const char*>(bytes.data()), 4);
        ymplay::Player player;
        if (player.Open(bytes.data(), bytes.size(), song.Name)) {
            song.Frames = player.Info().Frames;
        } else {
            song.Problem = player.LastError();
        }
        songs.push_back(std::move(song));
    }
    return true;
}

bool OpenSongFile(ymplay::Player& player, const std::string& path, std::string& why) {
    const auto bytes = ReadSongBytes(path, why);
    if (!bytes) {
        return false;
    }
    if (!player.Open(bytes->data(), bytes->size(), path == "-" ? "standard input" : BaseName(path))) {
        why = player.LastError();
        return false;
    }
    return true;
}

}  // namespace ymtool
