// LHA header reader for levels 0, 1 and 2. Every length read from the file is checked against the
// bytes that are really there before it is used.
#include "unpack/LhaArchive.h"

#include <algorithm>

#include "base/ByteOrder.h"

namespace {

using bytes::ReadLe16;
using bytes::ReadLe32;

// Compares only the dashes and the 'l' of a five-byte id, so "-lh5-", "-lzs-" and "-lhd-" all
// pass. It reads up to b[at + 4] unchecked; the caller makes sure of those bytes first.
bool LooksLikeMethod(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] == '-' && b[at + 1] == 'l' && b[at + 4] == '-';
}

// Walks the chain of extended headers that starts at `at` with the size `next`; collects the name,
// the folder and a Unix time stamp, and returns the offset just past the chain (0 on a damaged chain).
// `limit` bounds the chain.
std::size_t WalkExtensions(std::span<const std::uint8_t> b, std::size_t at, std::uint16_t next, std::size_t limit,
                           LhaMember& member, std::string& folder, std::string& why) {
    // On each pass `at` is a header's type byte and `next` its size, which counts the type, the
    // body and the two-byte size of the header after it. A size of 0 ends the chain.
    while (next != 0) {
        // Type and following size alone take 3 bytes. A smaller value would wrap `next - 3u`
        // below, and a minimum of 3 also means every pass moves forward.
        if (next < 3) {
            why = "damaged extended header";
            return 0;
        }
        // Both callers start with `at` no greater than `limit`, and this test keeps it so, which
        // is why the subtraction cannot wrap.
        if (next > limit - at) {
            why = "truncated archive";
            return 0;
        }
        const std::uint8_t type = b[at];
        const auto body = b.subspan(at + 1, next - 3u);
        if (type == 0x01) {
            member.Name.assign(body.begin(), body.end());
        } else if (type == 0x50 && body.size() >= 2) {
            member.UnixMode = ReadLe16(body, 0);
        } else if (type == 0x54 && body.size() >= 4) {
            // Replaces the MS-DOS time that a level-1 base header gave, so the flag has to change
            // with it.
            member.Time = ReadLe32(body, 0);
            member.TimeIsUnix = true;
        } else if (type == 0x02) {
            folder.assign(body.begin(), body.end());
            // Folder names separate their parts with 0xFF.
            for (char& c : folder) {
                if (static_cast<unsigned char>(c) == 0xFF) {
                    c = '/';
                }
            }
        }
        // The size of the next header sits in the last two bytes of this one: with `at` 100 and
        // `next` 8, it is read at 106 and the walk goes on at 108.
        const std::size_t following = at + next;
        next = ReadLe16(b, following - 2);
        at = following;
    }
    return at;
}

}  // namespace

LhaHeaderResult ReadLhaHeader(std::span<const std::uint8_t> b, std::size_t offset, LhaMember& member,
                              std::string& why) {
    member = LhaMember{};
    member.HeaderOffset = offset;
    // `why` is not set for End, so callers word that case themselves.
    if (offset >= b.size() || b[offset] == 0) {
        return LhaHeaderResult::End;
    }
    const std::size_t left = b.size() - offset;
    const auto h = b.subspan(offset);
    // A short file is called truncated only when it starts like an archive; a few bytes of
    // anything else are simply not one.
    if (left < 7 || !LooksLikeMethod(h, 2)) {
        // One to six bytes left over after an earlier member count as a cut-off header; the same
        // few bytes at offset 0 are just some other kind of file.
        why = offset == 0 || left >= 7 ? "not an LHA archive" : "truncated archive";
        return LhaHeaderResult::Error;
    }
    // Covers the fixed fields read before the level is known, and h[21], the name length of levels
    // 0 and 1.
    if (left < 22) {
        why = "truncated archive";
        return LhaHeaderResult::Error;
    }
    member.Method.assign(h.begin() + 2, h.begin() + 7);
    member.PackedSize = ReadLe32(h, 7);
    member.OriginalSize = ReadLe32(h, 11);
    member.Level = h[20];

    std::string folder;
    std::size_t dataStart = 0;  // relative to offset
    switch (member.Level) {
        case 0:
        case 1: {
            // The size byte leaves out itself and the checksum byte after it, hence the 2.
            const std::size_t total = static_cast<std::size_t>(h[0]) + 2;
            const std::size_t nameLength = h[21];
            // After the name come the CRC (2 bytes) and, at level 1, the OS id (1) and the first
            // extension's size (2). A 9-character name at level 1 thus needs 22 + 9 + 5 = 36
            // bytes.
            const std::size_t needed = 22 + nameLength + (member.Level == 0 ? 2 : 5);
            if (total > left) {
                why = "truncated archive";
                return LhaHeaderResult::Error;
            }
            if (total < needed) {
                why = "damaged header";
                return LhaHeaderResult::Error;
            }
            // The checksum is the sum, modulo 256, of every header byte after the checksum byte
            // itself. Level-1 extensions lie past `total` and are not part of it.
            std::uint8_t sum = 0;
            for (std::size_t i = 2; i < total; ++i) {
                sum = static_cast<std::uint8_t>(sum + h[i]);
            }
            if (sum != h[1]) {
                why = "header checksum mismatch";
                return LhaHeaderResult::Error;
            }
            member.Name.assign(h.begin() + 22, h.begin() + 22 + static_cast<std::ptrdiff_t>(nameLength));
            member.Crc = ReadLe16(h, 22 + nameLength);
            member.Time = ReadLe32(h, 15);
            dataStart = total;
            if (member.Level == 1) {
                member.OsType = h[24 + nameLength];
                // The base header's last two bytes give the first extension's size. With 0 there
                // the walk returns `total` unchanged and nothing is subtracted below.
                const std::size_t end = WalkExtensions(h, total, ReadLe16(h, total - 2), left, member, folder, why);
                if (end == 0) {
                    return LhaHeaderResult::Error;
                }
                // A level-1 size field counts the extended headers as well as the packed data.
                const std::size_t extensions = end - total;
                // Keeps the unsigned subtraction from wrapping. A size field of 1000 with 25 bytes
                // of extensions leaves 975 bytes of packed data, starting after the chain.
                if (extensions > member.PackedSize) {
                    why = "damaged header";
                    return LhaHeaderResult::Error;
                }
                member.PackedSize -= static_cast<std::uint32_t>(extensions);
                dataStart = end;
            }
            break;
        }
        case 2: {
            if (left < 26) {
                why = "truncated archive";
                return LhaHeaderResult::Error;
            }
            member.OsType = h[23];
            // LHA for OS-9/68k stores the length of the header after this field, two bytes short of
            // the whole; its last extended header then ends two bytes past the length given.
            const bool os9 = member.OsType == 'K';
            // At level 2 this 16-bit length covers the extended headers too, so the packed size
            // needs no correction.
            std::size_t total = ReadLe16(h, 0);
            if (total < (os9 ? 24u : 26u)) {
                why = "damaged header";
                return LhaHeaderResult::Error;
            }
            if (total > left) {
                why = "truncated archive";
                return LhaHeaderResult::Error;
            }
            member.Crc = ReadLe16(h, 21);
            member.Time = ReadLe32(h, 15);
            member.TimeIsUnix = true;
            // The minimum lengths tested above keep this at 26 or more, where the walk starts,
            // even for an OS-9 length of 24.
            const std::size_t limit = os9 ? std::min(total + 2, left) : total;
            const std::size_t end = WalkExtensions(h, 26, ReadLe16(h, 24), limit, member, folder, why);
            if (end == 0) {
                // The stated length was already found to fit in the file, so a chain that overruns
                // its bound contradicts the header and is reported as damage.
                if (why == "truncated archive") {
                    why = "damaged header";
                }
                return LhaHeaderResult::Error;
            }
            // Only an OS-9 chain can end past `total`. A chain that ends earlier leaves `total`
            // alone, so bytes between it and the data are skipped.
            if (end > total) {
                total = end;
            }
            dataStart = total;
            break;
        }
        case 3: why = "header level 3 is not supported"; return LhaHeaderResult::Error;
        default: why = "unknown header level " + std::to_string(member.Level); return LhaHeaderResult::Error;
    }
    if (!folder.empty()) {
        // The stored folder may lack its final separator: "a/b" and "c.ym" must join as
        // "a/b/c.ym".
        if (folder.back() != '/') {
            folder.push_back('/');
        }
        member.Name = folder + member.Name;
    }
    member.DataOffset = offset + dataStart;
    // The header was checked to fit, so DataOffset is at most b.size() and the subtraction is
    // sound. Passing this also keeps the next header's offset, data start plus packed size, within
    // the archive.
    if (member.PackedSize > b.size() - member.DataOffset) {
        why = "truncated archive";
        return LhaHeaderResult::Error;
    }
    return LhaHeaderResult::Member;
}

bool FindFirstLhaFile(std::span<const std::uint8_t> archive, LhaMember& member, std::string& why) {
    std::size_t offset = 0;
    for (;;) {
        switch (ReadLhaHeader(archive, offset, member, why)) {
            case LhaHeaderResult::Error: return false;
            // End at offset 0 means empty input or a leading zero byte; further on, it means only
            // folder entries came before.
            case LhaHeaderResult::End: why = offset == 0 ? "not an LHA archive" : "archive holds no file"; return false;
            case LhaHeaderResult::Member: break;
        }
        if (!IsLhaFolder(member)) {
            return true;
        }
        offset = member.DataOffset + member.PackedSize;
    }
}

bool ListLhaMembers(std::span<const std::uint8_t> archive, std::vector<LhaMember>& members, std::string& why) {
    members.clear();
    std::size_t offset = 0;
    for (;;) {
        LhaMember member;
        switch (ReadLhaHeader(archive, offset, member, why)) {
            case LhaHeaderResult::Error: return false;
            case LhaHeaderResult::End:
                // An end mark is a normal finish only after at least one member.
                if (offset == 0) {
                    why = "not an LHA archive";
                    return false;
                }
                return true;
            case LhaHeaderResult::Member: break;
        }
        offset = member.DataOffset + member.PackedSize;
        members.push_back(std::move(member));
    }
}

namespace {

// IsLhaSymlink is true only for names holding a '|', so the search for it cannot fail here.
std::string LinkName(const LhaMember& member) {
    return IsLhaSymlink(member) ? member.Name.substr(0, member.Name.find('|')) : member.Name;
}

// Changes A to Z only; other bytes, such as accented letters in any code page, stay as stored.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string WithSlashes(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

bool IsLhaSymlink(const LhaMember& member) {
    if (member.Name.find('|') == std::string::npos) {
        return false;
    }
    constexpr std::uint16_t kTypeMask = 0xF000;
    constexpr std::uint16_t kLink = 0xA000;
    // A recorded mode decides alone, so a regular file with '|' in its name is no link. Mode
    // 0xA1FF masks to 0xA000, a link.
    if (member.UnixMode != 0) {
        return (member.UnixMode & kTypeMask) == kLink;
    }
    return IsLhaFolder(member);
}

std::string LhaSymlinkTarget(const LhaMember& member) {
    return IsLhaSymlink(member) ? member.Name.substr(member.Name.find('|') + 1) : std::string();
}

bool LhaNameFromMsDos(const LhaMember& member) {
    return member.Level == 0 || member.OsType == 'M' || member.OsType == 'w' || member.OsType == 'W';
}

std::string LhaDisplayName(const LhaMember& member) {
    std::string name = WithSlashes(LinkName(member));
    // One lower-case letter is enough to keep the name as stored: "MUSIC.YM" becomes "music.ym",
    // but "Music.YM" stays.
    if (LhaNameFromMsDos(member) &&
        std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        std::transform(name.begin(), name.end(), name.begin(), LowerAscii);
    }
    return name;
}

bool LhaNameMatches(const LhaMember& member, std::string_view wanted) {
    const std::string stored = WithSlashes(LinkName(member));
    const std::string asked = WithSlashes(wanted);
    if (stored == asked) {
        return true;
    }
    // The sizes must be compared first, because std::equal reads as many characters of `asked` as
    // `stored` has.
    return LhaNameFromMsDos(member) && stored.size() == asked.size() &&
           std::equal(stored.begin(), stored.end(), asked.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// The result points into `members` and is good only while that vector is unchanged.
const LhaMember* FindLhaMember(const std::vector<LhaMember>& members, std::string_view wanted) {
    if (wanted.size() > 1 && wanted[0] == '#' && wanted.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        // More than ten digits is past any archive's members (and past what the count could hold).
        if (wanted.size() - 1 <= 10) {
            // "#12" builds 1, then 12, and picks members[11]. Zero or a number past the end falls
            // through to the name search, so a member really named "#12" can still be found.
            std::uint64_t n = 0;
            for (const char c : wanted.substr(1)) {
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (n >= 1 && n <= members.size()) {
                return &members[n - 1];
            }
        }
    }
    for (const LhaMember& member : members) {
        if (LhaNameMatches(member, wanted)) {
            return &member;
        }
    }
    return nullptr;
}
