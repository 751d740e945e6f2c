// Loading a SONG named on the command line into an engine: the file is an LHA archive or a plain YM
// song (or one member of an archive, ARCHIVE:MEMBER), and goes through the same unpack-and-parse
// path as the built-in song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ymplay/Player.hpp"

namespace ymtool {

// A SONG operand: a file, or, when no file of that name exists and it holds a ':', the member named
// after the last ':' (a name as `unpack` matches it, or #N) of the archive before it.
struct SongPath {
    std::string File;
    std::optional<std::string> Member;
};
SongPath SplitSongPath(const std::string& path);

// The bytes a SONG operand opens as: the file's, or its chosen member's unpacked bytes (refused with
// the reason in `why` when the member is missing, a folder or link, or no YM song).
std::optional<std::vector<std::uint8_t>> ReadSongBytes(const std::string& path, std::string& why);

// A YM song among an archive's members.
struct SongMember {
    std::size_t Index = 0;  // #N as `unpack --list` numbers it
    std::string Name;       // as shown
    std::string Format;     // the magic ("YM5!" and the like)
    std::uint32_t Frames = 0;
    std::string Problem;  // why it does not open, empty when it does
};

// The members of an archive's bytes that start as YM songs, in order, each opened to read its
// format and frames; `files` counts the members that are files. False with the reason in `why` when
// the bytes are a plain song or no archive.
bool ListSongMembers(std::span<const std::uint8_t> archive, std::vector<SongMember>& songs, std::size_t& files,
                     std::string& why);

// Reads the SONG operand's bytes (ReadSongBytes) and opens them in the library's player: false with
// the reason in `why` when the file could not be read, or the player refused it.
bool OpenSongFile(ymplay::Player& player, const std::string& path, std::string& why);

}  // namespace ymtool
