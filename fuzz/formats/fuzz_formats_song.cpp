// Reads arbitrary bytes as a song of the other formats (VTX, PSG, EPSG, VGM/VGZ, RSF, FYM) and makes
// the YM6! song of what was read, at the song's own frame rate and, for a timed log, at a rate chosen
// from the input's length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "formats/RegisterSong.h"
#include "formats/YmImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    formats::RegisterSong song;
    std::string why;
    if (formats::ReadRegisterSong(std::span<const std::uint8_t>(data, size), song, why) != formats::ReadResult::Read) {
        return 0;
    }
    formats::MakeYm6(song);
    if (song.Timed()) {
        formats::MakeYm6(song, 1 + static_cast<std::uint32_t>(size % 1000));
    }
    return 0;
}
