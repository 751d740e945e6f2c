// Fuzzes CYmDecruncher::UnpackArchive, the entry for archive files of any header level, and the
// streaming decode of every member.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so any read past the file is caught.
    const std::vector<std::uint8_t> file(data, data + size);
    // Large unpacked sizes would only measure memory and time: the decode budget caps them.
    constexpr std::uint64_t kBudget = 1u << 20;
    static CYmDecruncher decruncher;
    decruncher.SetDecodeBudget(kBudget);
    std::string why;
    const bool ok = decruncher.UnpackArchive(file, why);
    // A success gives no reason and no more than the budget; a failure gives one and leaves no output.
    if (ok ? (!why.empty() || decruncher.Output().size() > kBudget)
           : (why.empty() || decruncher.OutputBuffer != nullptr)) {
        std::abort();
    }
    // Streamed, each member stays within the budget as well.
    std::vector<LhaMember> members;
    ListLhaMembers(file, members, why);
    for (const LhaMember& member : members) {
        std::uint64_t streamed = 0;
        why.clear();
        const bool streamOk = decruncher.StreamMember(
            file, member,
            [&](std::span<const std::uint8_t> piece) {
                streamed += piece.size();
                return true;
            },
            why);
        if (streamed > kBudget || streamOk == !why.empty()) {
            std::abort();
        }
    }
    return 0;
}
