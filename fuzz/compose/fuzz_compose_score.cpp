// Fuzz target: any text given to the composer either composes to a YM6! file or is refused with a
// line-numbered reason; it never crashes, reads out of bounds or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/compose/Composer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view score(reinterpret_cast<const char*>(data), size);
    compose::ComposedSong song;
    std::vector<std::uint8_t> file;
    std::string error;
    const bool ok = compose::ComposeSong(score, song, file, error);
    if (ok != error.empty()) {
        // The result and the reason disagree: a refusal must say why, a success must not.
        std::abort();
    }
    if (ok && (file.size() < 34 || std::string_view(reinterpret_cast<const char*>(file.data()), 4) != "YM6!")) {
        std::abort();
    }
    return 0;
}
