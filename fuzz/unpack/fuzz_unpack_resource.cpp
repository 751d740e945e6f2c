// Fuzzes CYmDecruncher::UnpackResource with arbitrary bytes as the packed-song resource.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Resources.h"
#include "unpack/CYmDecruncher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The header's unpacked size is trusted and -lh5- can expand without bound; the decode budget
    // keeps large claims from only measuring memory and time.
    constexpr std::uint64_t kBudget = 1u << 20;
    // The registered copy is exactly `size` bytes, so any read past the resource is caught.
    platform::RegisterResource("YM", "FUZZ", std::vector<std::uint8_t>(data, data + size));
    static CYmDecruncher decruncher;
    decruncher.SetDecodeBudget(kBudget);
    const bool ok = decruncher.UnpackResource("FUZZ.YM");
    // A success holds exactly the header's size, within the budget; a failure leaves no output.
    if (ok ? decruncher.Output().size() != static_cast<std::size_t>(decruncher.OriginalSize) ||
                 decruncher.Output().size() > kBudget
           : decruncher.OutputBuffer != nullptr) {
        std::abort();
    }
    platform::UnregisterResource("YM", "FUZZ");
    return 0;
}
