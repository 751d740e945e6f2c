// Temporary: replaced by the reader's own.
#pragma once
#include <vector>
#include "formats/RegisterSong.h"
namespace formats {
std::vector<RegisterFrame> FramesFromWrites(const RegisterSong& song, double samplesPerFrame,
                                            std::uint64_t& largestShift);
}
