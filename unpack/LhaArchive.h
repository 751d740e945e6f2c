// Reading LHA archive headers (levels 0, 1 and 2) out of a file's bytes: where a member's packed data
// lies, how big it is and what it unpacks to. No decoding here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct LhaMember {
    std::size_t HeaderOffset = 0;  // where the member's header starts in the archive
    std::size_t DataOffset = 0;    // where its packed data starts
    std::uint32_t PackedSize = 0;
    std::uint32_t OriginalSize = 0;
    std::uint16_t Crc = 0;       // CRC-16 of the unpacked data
    std::uint8_t Level = 0;      // header level
    std::uint8_t OsType = 0;     // the system that made it, levels 1 and 2 ('U' Unix, 'K' OS-9, 'm' Mac)
    std::uint32_t Time = 0;      // MS-DOS date and time, or a Unix time when TimeIsUnix
    bool TimeIsUnix = false;     // level 2, or a level-1 Unix time-stamp extension
    std::uint16_t UnixMode = 0;  // Unix file mode from extended header 0x50, 0 when there is none
    std::string Method;          // "-lh5-" and the like
    std::string Name;            // path as stored (level 1 and 2 may keep a folder in an extension)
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

// True for a folder entry (method -lhd-), which has no data. Symbolic links are -lhd- entries too.
inline bool IsLhaFolder(const LhaMember& member) {
    return member.Method == "-lhd-";
}

// True for a symbolic link, which LHA stores as an entry without data named "NAME|TARGET": its
// Unix mode says link, or, without a mode, it is an entry without data whose name holds a '|'.
bool IsLhaSymlink(const LhaMember& member);
// The link's target (the part of the name after the first '|'); empty for other members.
std::string LhaSymlinkTarget(const LhaMember& member);

// True when the member's name came from an MS-DOS or Windows tool: level 0 (which has no OS id and
// which those tools wrote) or OS id 'M' (MS-DOS), 'w' or 'W' (Windows). Such names ignore case.
bool LhaNameFromMsDos(const LhaMember& member);

// The name as a user sees it (and as lhasa shows it): '\' separators as '/', an MS-DOS name that
// is all upper case in lower case, and a symbolic link's name without its target.
std::string LhaDisplayName(const LhaMember& member);

// True when `wanted` names the member as people type it: '/' or '\' as separators, the stored or
// the shown form, and any case for a name from an MS-DOS or Windows tool.
bool LhaNameMatches(const LhaMember& member, std::string_view wanted);

// The member `wanted` names: "#N" is the N-th of `members` (1 the first, folders counted), otherwise
// the first whose name LhaNameMatches. Null when none is.
const LhaMember* FindLhaMember(const std::vector<LhaMember>& members, std::string_view wanted);
