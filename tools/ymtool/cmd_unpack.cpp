// ymtool unpack: writes the bytes of an LHA archive's member (header level 0, 1 or 2).
#include <iostream>

#include "tools/ymtool/Command.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/CYmDecruncher.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool unpack IN.lzh OUT\n"
    "Writes the first file of the LHA archive IN.lzh (header level 0, 1 or 2; method -lh5- or -lh0-)\n"
    "to OUT, after checking its CRC. A plain YM song is copied as it is. OUT appears only when it is\n"
    "complete; '-' writes the bytes to standard output.\n";

int RunUnpack(const std::vector<std::string>& args) {
    ymtool::ArgParser parser("unpack", {});
    if (const auto code = parser.Parse(args)) return *code;
    if (parser.Help()) {
        std::cout << kHelp;
        return 0;
    }
    if (parser.Operands().size() != 2) {
        return ymtool::UsageError("unpack", "expects IN.lzh and OUT");
    }
    const std::string& in = parser.Operands()[0];
    const std::string& out = parser.Operands()[1];
    std::string why;
    // Opened before the archive is read: a refused output costs no unpacking, and the input is
    // still whole when it is checked.
    ymtool::OutputFile file(out);
    if (!file.Open(why, {in})) {
        return ymtool::Fail(out, why);
    }
    const auto archive = ymtool::ReadWholeFile(in, why);
    if (!archive) {
        return ymtool::Fail(in, why);
    }
    CYmDecruncher decruncher;
    if (!decruncher.UnpackFirstFile(*archive, why)) {
        return ymtool::Fail(in, why);
    }
    if (!file.Write(decruncher.Output(), why) || !file.Commit(why)) {
        return ymtool::Fail(out, why);
    }
    return 0;
}

const ymtool::CommandRegistration kRegistration({"unpack", "unpack the file in an LHA archive", RunUnpack});

}  // namespace
