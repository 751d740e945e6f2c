// ymtool pack: packs a file into a one-member, level-0, -lh5- LHA archive.
#include <sys/stat.h>
#include <ctime>
#include <iostream>

#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/LhaPacker.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool pack IN OUT.lzh\n"
    "Packs IN into a one-member LHA archive (header level 0, method -lh5-) that other LHA tools\n"
    "read. The member is named after IN's file name and stamped with IN's modification time.\n"
    "OUT.lzh appears only when it is complete; '-' writes the archive to standard output.\n";

// The file's modification time in the MS-DOS form of level-0 headers (local time, 2-second steps).
std::uint32_t DosTimeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return kDefaultDosTime;
    }
    std::tm local{};
    if (::localtime_r(&info.st_mtime, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) {
        return kDefaultDosTime;
    }
    const auto date =
        static_cast<std::uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return date << 16 | time;
}

int RunPack(const std::vector<std::string>& args) {
    ymtool::ArgParser parser("pack", {});
    if (const auto done = parser.ParseOrHelp(args, kHelp)) {
        return *done;
    }
    if (parser.Operands().size() != 2) {
        return ymtool::UsageError("pack", "expects IN and OUT.lzh");
    }
    const std::string& in = parser.Operands()[0];
    const std::string& out = parser.Operands()[1];
    std::string why;
    ymtool::OutputFile file(out);
    int status = 0;
    const auto data = ymtool::OpenOutputThenRead(in, file, status);
    if (!data) {
        return status;
    }
    if (data->size() > 0xFFFFFFFFu) {
        return ymtool::Fail(in, "file too large for an LHA archive (4 GiB or more)");
    }
    const std::string name = ymtool::BaseName(in);
    if (name.size() > 233) {
        return ymtool::Fail(in, "file name too long for a level-0 header (more than 233 bytes)");
    }
    const std::vector<std::uint8_t> archive = PackLh5Archive(*data, name, DosTimeOf(in));
    if (!file.Write(archive, why) || !file.Commit(why)) {
        return ymtool::Fail(out, why);
    }
    return 0;
}

const ymtool::CommandRegistration kRegistration({"pack", "pack a file into a level-0 -lh5- LHA archive", RunPack});

}  // namespace
