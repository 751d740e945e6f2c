// Placeholder until the reader lands: the format is recognised and refused.
#include "formats/RegisterSong.h"

namespace formats {

ReadResult ReadRsf(std::span<const std::uint8_t> /*bytes*/, RegisterSong& /*song*/, std::string& why) {
    why = "not read yet";
    return ReadResult::Refused;
}

}  // namespace formats
