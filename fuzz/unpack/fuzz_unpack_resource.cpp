// Fuzzes CYmDecruncher::UnpackResource with arbitrary bytes as the packed-song resource.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Resources.h"
#include "unpack/CYmDecruncher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The header's unpacked size is trusted and -lh5- can expand without bound; large claims would only
    // measure memory and time, so they are left out.
    if (size >= 15) {
        const std::uint32_t unpacked =
            data[11] | data[12] << 8 | data[13] << 16 | static_cast<std::uint32_t>(data[14]) << 24;
        if (unpacked > (1u << 20)) {
            return 0;
        }
    }
    // The registered copy is exactly `size` bytes, so any read past the resource is caught.
    platform::RegisterResource("YM", "FUZZ", std::vector<std::uint8_t>(data, data + size));
    static CYmDecruncher decruncher;
    const bool ok = decruncher.UnpackResource("FUZZ.YM");
    // A success holds exactly the header's size; a failure leaves no output.
    if (ok ? decruncher.Output().size() != static_cast<std::size_t>(decruncher.OriginalSize)
           : decruncher.OutputBuffer != nullptr) {
        std::abort();
    }
    platform::UnregisterResource("YM", "FUZZ");
    return 0;
}
