// ymtool pack: packs a file into a one-member, level-0, -lh5- LHA archive.
#include <sys/stat.h>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/LhaPacker.h"

namespace {

// Turns one input file into a complete LHA archive held in memory, then hands it to the output in
// a single write. The command is entered through a registration object at namespace scope. Options
// and operands are checked before the output object is created, so a usage error touches neither
// file. After that the order is read, check the size and name limits, pack, write, commit, and
// each failure returns before the commit.
constexpr const char* kHelp =
    "Usage: ymtool pack [-1 ... -9 | --level N] IN OUT.lzh\n"
    "Packs IN into a one-member LHA archive (header level 0, method -lh5-) that other LHA tools\n"
    "read. The member is named after IN's file name and stamped with IN's modification time.\n"
    "OUT.lzh appears only when it is complete; '-' writes the archive to standard output.\n"
    "\n"
    "  -1 ... -9, --level N  how hard to pack: 1 fastest, 9 smallest, 5 by default.\n"
    "                        1-6 try a bounded number of earlier places per match (1 and 2 take\n"
    "                        the longest match, 3-6 also look one byte further); 7-9 find every\n"
    "                        match in the window and choose by the cost in bits (9 takes five to\n"
    "                        eight times as long as 5 for an archive about 2.5% smaller on mixed\n"
    "                        data; on song register data 5 and 6 are as small).\n"
    "                        Every level unpacks with any -lh5- reader.\n";

// The level that -1 ... -9 and --level give; more than one is refused unless they agree.
std::optional<int> ChosenLevel(const ymtool::ArgParser& parser, std::string& why) {
    std::optional<int> level;
    // Records a level, or fails if a different one is already recorded. Repeats that agree pass:
    // -5 with --level 5 gives 5, while -5 with --level 6 is refused.
    const auto choose = [&](int value) {
        if (level && *level != value) {
            why = "give one level (-1 ... -9 or --level N)";
            return false;
        }
        level = value;
        return true;
    };
    // Looks up each digit as an option name, so this range has to match the digits RunPack
    // declares to the parser.
    for (int n = kMinPackLevel; n <= kMaxPackLevel; ++n) {
        if (parser.Has(std::to_string(n)) && !choose(n)) {
            return std::nullopt;
        }
    }
    for (const std::string& text : parser.Values("level")) {
        std::string numberWhy;
        // The parser is given only the upper bound, so 0 has to be caught by the minimum check
        // below.
        const auto value = ymtool::ParseWholeNumber(text, kMaxPackLevel, numberWhy);
        if (!value || *value < kMinPackLevel) {
            why = "--level: '" + text + "' is not a level from 1 to 9";
            return std::nullopt;
        }
        if (!choose(static_cast<int>(*value))) {
            return std::nullopt;
        }
    }
    why.clear();
    return level.value_or(kDefaultPackLevel);
}

// The file's modification time in the MS-DOS form of level-0 headers (local time, 2-second steps).
std::uint32_t DosTimeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return kDefaultDosTime;
    }
    std::tm local{};
    // tm_year counts from 1900, so 80 to 207 means 1980 to 2107. Less 80 that is 0 to 127, just
    // what the seven year bits hold.
    if (::localtime_r(&info.st_mtime, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) {
        return kDefaultDosTime;
    }
    // Year from bit 9, month from bit 5, day below: 15 March 2024 gives 44, 3 and 15, packed as
    // 0x586F.
    const auto date =
        static_cast<std::uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Hour from bit 11, minute from bit 5, halved seconds below: 13:45:31 gives 13, 45 and 15,
    // packed as 0x6DAF. The odd second is lost.
    const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return date << 16 | time;
}

int RunPack(const std::vector<std::string>& args) {
    ymtool::ArgParser parser("pack", {{"level", 0, true},
                                      {"", '1', false},
                                      {"", '2', false},
                                      {"", '3', false},
                                      {"", '4', false},
                                      {"", '5', false},
                                      {"", '6', false},
                                      {"", '7', false},
                                      {"", '8', false},
                                      {"", '9', false}});
    if (const auto done = parser.ParseOrHelp(args, kHelp)) {
        return *done;
    }
    std::string levelWhy;
    const std::optional<int> level = ChosenLevel(parser, levelWhy);
    if (!level) {
        return ymtool::UsageError("pack", levelWhy);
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
    // A level-0 header states its length in one byte, and its fixed fields take 22 of the 255.
    if (name.size() > 233) {
        return ymtool::Fail(in, "file name too long for a level-0 header (more than 233 bytes)");
    }
    const std::vector<std::uint8_t> archive = PackLh5Archive(*data, name, DosTimeOf(in), *level);
    // Commit runs only if the write succeeded; whichever step fails leaves its reason in why.
    if (!file.Write(archive, why) || !file.Commit(why)) {
        return ymtool::Fail(out, why);
    }
    return 0;
}

const ymtool::CommandRegistration kRegistration({"pack", "pack a file into a level-0 -lh5- LHA archive", RunPack});

}  // namespace
