// Fuzzes CYmDecruncher::UnpackArchive, the entry for archive files of any header level.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so any read past the file is caught.
    const std::vector<std::uint8_t> file(data, data + size);
    std::vector<LhaMember> members;
    std::string why;
    // Large unpacked sizes would only measure memory and time; any member may be the song.
    ListLhaMembers(file, members, why);
    for (const LhaMember& member : members) {
        if (member.OriginalSize > (1u << 20)) {
            return 0;
        }
    }
    static CYmDecruncher decruncher;
    why.clear();
    const bool ok = decruncher.UnpackArchive(file, why);
    // A success gives no reason; a failure gives one and leaves no output.
    if (ok ? !why.empty() : (why.empty() || decruncher.OutputBuffer != nullptr)) {
        std::abort();
    }
    return 0;
}
