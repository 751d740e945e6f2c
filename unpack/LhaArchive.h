// Reading LHA archive headers (levels 0, 1 and 2) out of a file's bytes: where a member's packed data
// lies, how big it is and what it unpacks to. No decoding here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct LhaMember {
    std::size_t HeaderOffset = 0;  // where the member's header starts in the archive
    std::size_t DataOffset = 0;    // where its packed data starts
    std::uint32_t PackedSize = 0;
    std::uint32_t OriginalSize = 0;
    std::uint16_t Crc = 0;    // CRC-16 of the unpacked data
    std::uint8_t Level = 0;   // header level
    std::uint8_t OsType = 0;  // the system that made it, levels 1 and 2 ('U' Unix, 'K' OS-9, 'm' Mac)
    std::uint32_t Time = 0;   // MS-DOS date and time, or a Unix time when TimeIsUnix
    bool TimeIsUnix = false;  // level 2, or a level-1 Unix time-stamp extension
    std::string Method;       // "-lh5-" and the like
    std::string Name;         // path as stored (level 1 and 2 may keep a folder in an extension)
};

enum class LhaHeaderResult { Member, End, Error };

// Reads the member header at `offset`: Member (filled in, its packed data checked to lie inside the
// archive), End (the archive's end mark or the end of the bytes), or Error with the reason in `why`.
LhaHeaderResult ReadLhaHeader(std::span<const std::uint8_t> archive, std::size_t offset, LhaMember& member,
                              std::string& why);

// The first member that is a file (folder entries skipped). False with the reason in `why` when the
// bytes are no LHA archive, are damaged or hold no file.
bool FindFirstLhaFile(std::span<const std::uint8_t> archive, LhaMember& member, std::string& why);

// Every member in order, folder entries included. False with the reason in `why` when a header is
// damaged or the bytes are no archive; `members` then holds the members before that header.
bool ListLhaMembers(std::span<const std::uint8_t> archive, std::vector<LhaMember>& members, std::string& why);

// True for a folder entry (method -lhd-), which has no data.
inline bool IsLhaFolder(const LhaMember& member) {
    return member.Method == "-lhd-";
}
