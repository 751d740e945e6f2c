// Synthesised digidrum samples: kick, snare and hat, as unsigned 8-bit amplitudes.
//
// A digidrum plays by writing each sample as the fixed level of a voice whose tone and noise are off,
// so the chip can only give positive amplitudes: every sound here starts and ends at 0 (silence) and
// swings between 0 and its decaying peak instead of around a midpoint.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/compose/Score.h"

namespace compose {

// The samples of `sound` at `rate` samples per second (unsigned, 0 = silence). Deterministic.
std::vector<std::uint8_t> SynthesizeDrum(DrumSound sound, double rate);

}  // namespace compose
