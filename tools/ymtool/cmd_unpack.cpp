// ymtool unpack: writes the bytes of an LHA archive's member (header level 0, 1 or 2), lists the
// members from their headers, or tests each one by decoding it and checking its CRC.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string_view>

#include "tools/ymtool/Command.h"
#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool unpack [OPTIONS] ARCHIVE [MEMBER] OUT\n"
    "       ymtool unpack --list ARCHIVE\n"
    "       ymtool unpack --test ARCHIVE\n"
    "Writes a file of the LHA archive ARCHIVE (header level 0, 1 or 2) to OUT, checking its CRC: the\n"
    "member MEMBER, or else the archive's first file. MEMBER is a name as --list shows it or as stored\n"
    "('/' or '\\' between folders; any case for names from MS-DOS or Windows tools), or #N, the N-th\n"
    "member of the list. A plain YM song given as ARCHIVE is copied as it is (--list and --test say\n"
    "it is one). Methods read: -lh1-, -lh4- to -lh7-, -lzs-, -lz5- and the stored -lh0- and -lz4-.\n"
    "A file that MacLHA stored as a MacBinary container gives its data fork. Symbolic links are not\n"
    "unpacked.\n"
    "The member is decoded as it is written, in bounded memory; a file OUT appears only when it is\n"
    "complete and its CRC is right. '-' (or a pipe or device) gets the bytes as they are decoded, so\n"
    "a damaged member is found, with exit status 1, after they were written.\n"
    "\n"
    "Options:\n"
    "  -l, --list   list the members from their headers, without decoding: index, unpacked and\n"
    "               packed size, method, header level, date (as stored for levels 0 and 1; UTC for\n"
    "               the Unix time of level 2), the CRC-16 the header gives, and the name (a link\n"
    "               as NAME -> TARGET)\n"
    "  -t, --test   decode every member (in bounded memory, nothing written) and check its CRC: one\n"
    "               line per member, 'ok' or the failure, with the reason on stderr\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 on success; 1 when the archive cannot be read, a member is not found or cannot be\n"
    "unpacked, or (with --test) any member fails; 2 on a usage error.\n";

// "YYYY-MM-DD HH:MM:SS" of a member's time stamp.
std::string DateText(const LhaMember& member) {
    char text[64];
    // Time is read in one of two encodings, chosen by this flag: a count of seconds, or two packed
    // 16-bit halves. Reading one as the other would still print a date, but a wrong one.
    if (member.TimeIsUnix) {
        const auto seconds = static_cast<std::time_t>(member.Time);
        std::tm utc{};
        // gmtime_r gives null when the year does not fit in std::tm. The column then shows "-", so
        // one odd stamp does not stop the listing.
        if (::gmtime_r(&seconds, &utc) == nullptr) {
            return "-";
        }
        // tm_year counts from 1900 and tm_mon from 0, hence the two additions. A Time of 0 has
        // tm_year 70 and tm_mon 0, and prints as 1970-01-01 00:00:00.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        return text;
    }
    // MS-DOS form: the date in the high half (years since 1980, month, day), the time in 2-second steps.
    const std::uint32_t date = member.Time >> 16;
    const std::uint32_t time = member.Time & 0xFFFF;
    // For example, 0x5A21645D splits into date 0x5A21 (45, 1, 1) and time 0x645D (12, 34, 29), and
    // prints as 2025-01-01 12:34:58. The fields are not range-checked: a stamp of 0 prints as
    // 1980-00-00 00:00:00.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// The test's result column: "ok", or the failure in a word or two (the reason follows on stderr).
std::string CheckText(const std::string& why) {
    // An empty reason is what counts as success: ListMembers passes on the text StreamMember left,
    // not its return value.
    if (why.empty()) {
        return "ok";
    }
    // The tests here and below match the wording of the decoder's messages. If a message is
    // reworded there, its failure falls through to "damaged" at the end.
    if (why == "CRC mismatch") {
        return "bad CRC";
    }
    if (why.starts_with("method ")) {
        return "unread";
    }
    if (why == "out of memory" || why.find("more than the") != std::string::npos) {
        return "too big";
    }
    return "damaged";
}

// True when the file begins with one of five four-byte YM marks. Files shorter than four bytes,
// empty ones included, are turned away before any byte is read. The view gets an explicit length
// because file data has no terminating zero.
bool StartsWithYmMagic(std::span<const std::uint8_t> file) {
    if (file.size() < 4) {
        return false;
    }
    const std::string_view head(reinterpret_cast<const char*>(file.data()), 4);
    return head == "YM2!" || head == "YM3!" || head == "YM3b" || head == "YM5!" || head == "YM6!";
}

// A plain song is what `unpack` copies as it is; --list and --test say so instead of calling it no
// archive.
void DescribePlainSong(const std::string& path, std::span<const std::uint8_t> file) {
    // "%.4s" reads at most four bytes, so the data needs no terminator, but the file must hold at
    // least four. ListMembers ensures this by calling StartsWithYmMagic first.
    std::printf("%s: a plain %.4s song of %zu bytes, not an LHA archive; unpack copies it as it is\n",
                ymtool::Printable(path).c_str(), reinterpret_cast<const char*>(file.data()), file.size());
}

// The name column: the name as shown, a link with its target.
std::string ShownName(const LhaMember& member) {
    std::string name = ymtool::Printable(LhaDisplayName(member));
    if (IsLhaSymlink(member)) {
        name += " -> " + ymtool::Printable(LhaSymlinkTarget(member));
    }
    return name;
}

// Handles both --list and --test. The rows go to stdout first, then the failures are reported, and
// the status is 0 only if the headers were read to the end and no member failed.
int ListMembers(const std::string& path, bool test) {
    std::string why;
    const auto archive = ymtool::ReadWholeFile(path, why);
    if (!archive) {
        return ymtool::Fail(path, why);
    }
    if (StartsWithYmMagic(*archive)) {
        DescribePlainSong(path, *archive);
        return 0;
    }
    std::vector<LhaMember> members;
    const bool whole = ListLhaMembers(*archive, members, why);
    // A header error after some good members is not fatal yet: those members are still shown, and
    // the error is reported at the end.
    if (!whole && members.empty()) {
        return ymtool::Fail(path, why);
    }
    std::vector<std::string> problems;
    if (test) {
        // Each member is decoded into a sink that keeps nothing, so memory stays bounded.
        CYmDecruncher decruncher;
        const CYmDecruncher::Sink discard = [](std::span<const std::uint8_t>) { return true; };
        for (const LhaMember& member : members) {
            // Folders are not decoded, so they keep this "-" and cannot make the test fail.
            std::string check = "-";
            if (!IsLhaFolder(member)) {
                // Declared inside the loop so that each member starts with an empty reason.
                // Otherwise one failure would mark the members after it as failed too.
                std::string reason;
                decruncher.StreamMember(*archive, member, discard, reason);
                check = CheckText(reason);
                if (!reason.empty()) {
                    problems.push_back(ymtool::Printable(LhaDisplayName(member)) + ": " + reason);
                }
            }
            std::printf("%-7s %s\n", check.c_str(), ShownName(member).c_str());
        }
    } else {
        std::printf("%4s %10s %10s %-6s %5s %-19s %-4s %s\n", "#", "Size", "Packed", "Method", "Level", "Date", "CRC",
                    "Name");
        // The totals are 64-bit because the sizes are printed as 32-bit values whose sum can be
        // larger: two members of 3,000,000,000 bytes make 6,000,000,000, past the 32-bit limit of
        // 4,294,967,295.
        std::uint64_t totalSize = 0;
        std::uint64_t totalPacked = 0;
        std::size_t index = 0;
        for (const LhaMember& member : members) {
            totalSize += member.OriginalSize;
            totalPacked += member.PackedSize;
            // The index is raised before it is printed, so the first member is 1, the number that
            // #N takes as MEMBER.
            std::printf("%4zu %10" PRIu32 " %10" PRIu32 " %-6s %5d %-19s %04x %s\n", ++index, member.OriginalSize,
                        member.PackedSize, ymtool::Printable(member.Method).c_str(), member.Level,
                        DateText(member).c_str(), member.Crc, ShownName(member).c_str());
        }
        std::printf("%4s %10" PRIu64 " %10" PRIu64 " %zu member%s\n", "", totalSize, totalPacked, members.size(),
                    members.size() == 1 ? "" : "s");
    }
    // stdout may be buffered while the reasons go to stderr. Without the flush they could appear
    // ahead of the table when both streams share a terminal.
    std::fflush(stdout);
    for (const std::string& problem : problems) {
        ymtool::Fail(path, problem);
    }
    if (!whole) {
        return ymtool::Fail(path, why);
    }
    return problems.empty() ? 0 : 1;
}

// Checks the operands, opens OUT and reads ARCHIVE, picks one member, then streams it into OUT and
// commits. Any return before Commit leaves the output uncommitted.
int RunUnpack(const std::vector<std::string>& args) {
    ymtool::ArgParser parser("unpack", {{"list", 'l', false}, {"test", 't', false}});
    if (const auto done = parser.ParseOrHelp(args, kHelp)) {
        return *done;
    }
    const std::vector<std::string>& operands = parser.Operands();
    if (parser.Has("list") || parser.Has("test")) {
        if (parser.Has("list") && parser.Has("test")) {
            return ymtool::UsageError("unpack", "--list and --test do not go together");
        }
        if (operands.size() != 1) {
            return ymtool::UsageError("unpack",
                                      parser.Has("list") ? "--list expects one ARCHIVE" : "--test expects one ARCHIVE");
        }
        return ListMembers(operands[0], parser.Has("test"));
    }
    if (operands.size() != 2 && operands.size() != 3) {
        return ymtool::UsageError("unpack", "expects ARCHIVE, optionally MEMBER, and OUT");
    }
    const std::string& in = operands[0];
    // OUT is the last operand in both forms, with or without MEMBER.
    const std::string& out = operands.back();
    std::string why;
    ymtool::OutputFile file(out);
    int status = 0;
    const auto archive = ymtool::OpenOutputThenRead(in, file, status);
    if (!archive) {
        return status;
    }
    // Only the two-operand form copies a plain song. With a MEMBER given, the file goes on to the
    // member lookup below.
    if (StartsWithYmMagic(*archive) && operands.size() == 2) {
        if (!file.Write(*archive, why) || !file.Commit(why)) {
            return ymtool::Fail(out, why);
        }
        return 0;
    }
    // Both stores are declared outside the branches because found points into one of them and is
    // used until decoding ends. Changing members after the lookup could leave it dangling.
    LhaMember first;
    const LhaMember* found = nullptr;
    std::vector<LhaMember> members;
    std::string label;  // what messages about the member start with
    if (operands.size() == 2) {
        if (!FindFirstLhaFile(*archive, first, why)) {
            return ymtool::Fail(in, why);
        }
        found = &first;
    } else {
        const std::string& wanted = operands[1];
        // An incomplete list does not stop the unpacking: a member whose header was read before
        // the damage can still be found.
        const bool whole = ListLhaMembers(*archive, members, why);
        found = FindLhaMember(members, wanted);
        if (found == nullptr) {
            // A damaged header may hide the member; otherwise it is not there.
            return ymtool::Fail(in, whole ? "no member named '" + ymtool::Printable(wanted) + "'" : why);
        }
        label = ymtool::Printable(LhaDisplayName(*found)) + ": ";
        if (IsLhaSymlink(*found)) {
            return ymtool::Fail(in, ymtool::Printable(LhaDisplayName(*found)) + " is a symbolic link to " +
                                        ymtool::Printable(LhaSymlinkTarget(*found)) + "; links are not unpacked");
        }
        if (IsLhaFolder(*found)) {
            return ymtool::Fail(in, ymtool::Printable(LhaDisplayName(*found)) + " is a folder");
        }
    }
    // Each piece goes to the output as it is decoded; the output appears only if the CRC is right.
    std::string writeWhy;
    CYmDecruncher decruncher;
    // The sink passes on the result of Write and keeps its error in writeWhy, apart from the
    // decoder's why, so that the message can name the right file.
    const bool ok = decruncher.StreamMember(
        *archive, *found, [&](std::span<const std::uint8_t> piece) { return file.Write(piece, writeWhy); }, why);
    // Tested before ok, so that a failed write, such as on a full disk, is reported against OUT
    // and not as a fault in the archive.
    if (!writeWhy.empty()) {
        return ymtool::Fail(out, writeWhy);
    }
    if (!ok) {
        // The label is empty when no MEMBER was given, so the message then carries the reason
        // alone.
        return ymtool::Fail(in, label + why);
    }
    if (!file.Commit(why)) {
        return ymtool::Fail(out, why);
    }
    return 0;
}

// Constructed during static initialization, before main, which is how RunUnpack gets tied to the
// command name without a call from this code.
const ymtool::CommandRegistration kRegistration({"unpack", "unpack, list or test the files of an LHA archive",
                                                 RunUnpack});

}  // namespace
