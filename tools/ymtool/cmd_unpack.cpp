// ymtool unpack: writes the bytes of an LHA archive's member (header level 0, 1 or 2), or lists the
// members with a check of each one's CRC.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool unpack [OPTIONS] ARCHIVE [MEMBER] OUT\n"
    "       ymtool unpack --list ARCHIVE\n"
    "Writes a file of the LHA archive ARCHIVE (header level 0, 1 or 2) to OUT after checking its CRC:\n"
    "the member named MEMBER (its name as --list shows it), or else the archive's first file. A plain\n"
    "YM song given as ARCHIVE is copied as it is. Methods read: -lh5-, -lh6-, -lh7- and the stored\n"
    "-lh0- and -lz4-. A file that MacLHA stored as a MacBinary container gives its data fork.\n"
    "OUT appears only when it is complete; '-' writes the bytes to standard output.\n"
    "\n"
    "Options:\n"
    "  -l, --list   list the members instead: unpacked and packed size, method, header level,\n"
    "               date (as stored for levels 0 and 1; UTC for the Unix time of level 2), the\n"
    "               result of unpacking it and checking its CRC, and the name\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 on success; 1 when the archive cannot be read, a member is not found, or (with\n"
    "--list) any member fails its check; 2 on a usage error.\n";

// "YYYY-MM-DD HH:MM:SS" of a member's time stamp.
std::string DateText(const LhaMember& member) {
    char text[64];
    if (member.TimeIsUnix) {
        const auto seconds = static_cast<std::time_t>(member.Time);
        std::tm utc{};
        if (::gmtime_r(&seconds, &utc) == nullptr) {
            return "-";
        }
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        return text;
    }
    // MS-DOS form: the date in the high half (years since 1980, month, day), the time in 2-second steps.
    const std::uint32_t date = member.Time >> 16;
    const std::uint32_t time = member.Time & 0xFFFF;
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// The listing's check column: "ok", or the failure in a word or two (the reason follows on stderr).
std::string CheckText(const std::string& why) {
    if (why.empty()) {
        return "ok";
    }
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

int ListMembers(const std::string& path) {
    std::string why;
    const auto archive = ymtool::ReadWholeFile(path, why);
    if (!archive) {
        return ymtool::Fail(path, why);
    }
    std::vector<LhaMember> members;
    const bool whole = ListLhaMembers(*archive, members, why);
    if (!whole && members.empty()) {
        return ymtool::Fail(path, why);
    }
    std::printf("%10s %10s %-6s %5s %-19s %-7s %s\n", "Size", "Packed", "Method", "Level", "Date", "Check", "Name");
    int failures = 0;
    std::uint64_t totalSize = 0;
    std::uint64_t totalPacked = 0;
    std::vector<std::string> problems;
    CYmDecruncher decruncher;
    for (const LhaMember& member : members) {
        std::string check = "-";
        if (!IsLhaFolder(member)) {
            std::string reason;
            decruncher.UnpackMember(*archive, member, reason);
            check = CheckText(reason);
            if (!reason.empty()) {
                ++failures;
                problems.push_back(ymtool::Printable(member.Name) + ": " + reason);
            }
        }
        totalSize += member.OriginalSize;
        totalPacked += member.PackedSize;
        std::printf("%10" PRIu32 " %10" PRIu32 " %-6s %5d %-19s %-7s %s\n", member.OriginalSize, member.PackedSize,
                    ymtool::Printable(member.Method).c_str(), member.Level, DateText(member).c_str(), check.c_str(),
                    ymtool::Printable(member.Name).c_str());
    }
    std::printf("%10" PRIu64 " %10" PRIu64 " %zu member%s\n", totalSize, totalPacked, members.size(),
                members.size() == 1 ? "" : "s");
    std::fflush(stdout);
    for (const std::string& problem : problems) {
        ymtool::Fail(path, problem);
    }
    if (!whole) {
        return ymtool::Fail(path, why);
    }
    return failures == 0 ? 0 : 1;
}

int RunUnpack(const std::vector<std::string>& args) {
    ymtool::ArgParser parser("unpack", {{"list", 'l', false}});
    if (const auto done = parser.ParseOrHelp(args, kHelp)) {
        return *done;
    }
    const std::vector<std::string>& operands = parser.Operands();
    if (parser.Has("list")) {
        if (operands.size() != 1) {
            return ymtool::UsageError("unpack", "--list expects one ARCHIVE");
        }
        return ListMembers(operands[0]);
    }
    if (operands.size() != 2 && operands.size() != 3) {
        return ymtool::UsageError("unpack", "expects ARCHIVE, optionally MEMBER, and OUT");
    }
    const std::string& in = operands[0];
    const std::string& out = operands.back();
    std::string why;
    ymtool::OutputFile file(out);
    int status = 0;
    const auto archive = ymtool::OpenOutputThenRead(in, file, status);
    if (!archive) {
        return status;
    }
    CYmDecruncher decruncher;
    if (operands.size() == 2) {
        if (!decruncher.UnpackFirstFile(*archive, why)) {
            return ymtool::Fail(in, why);
        }
    } else {
        const std::string& wanted = operands[1];
        std::vector<LhaMember> members;
        const bool whole = ListLhaMembers(*archive, members, why);
        const LhaMember* found = nullptr;
        for (const LhaMember& member : members) {
            if (member.Name == wanted) {
                found = &member;
                break;
            }
        }
        if (found == nullptr) {
            // A damaged header may hide the member; otherwise it is not there.
            return ymtool::Fail(in, whole ? "no member named '" + ymtool::Printable(wanted) + "'" : why);
        }
        if (IsLhaFolder(*found)) {
            return ymtool::Fail(in, ymtool::Printable(wanted) + " is a folder");
        }
        if (!decruncher.UnpackMember(*archive, *found, why)) {
            return ymtool::Fail(in, ymtool::Printable(wanted) + ": " + why);
        }
    }
    if (!file.Write(decruncher.Output(), why) || !file.Commit(why)) {
        return ymtool::Fail(out, why);
    }
    return 0;
}

const ymtool::CommandRegistration kRegistration({"unpack", "unpack or list the files of an LHA archive", RunUnpack});

}  // namespace
