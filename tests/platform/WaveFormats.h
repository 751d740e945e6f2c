// Sample formats for the wave-out tests.
#pragma once

#include <cstdint>

#include "platform/WaveOut.h"

namespace platform {

// A PCM format with its block alignment and byte rate worked out from the other three.
inline WaveFormat MakeFormat(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate) {
    WaveFormat format;
    format.Channels = channels;
    format.BitsPerSample = bits;
    format.SamplesPerSec = rate;
    format.BlockAlign = static_cast<std::uint16_t>(bits / 8 * channels);
    format.AvgBytesPerSec = rate * format.BlockAlign;
    return format;
}

}  // namespace platform
