// What the tests of the PSG, EPSG, RSF and FYM readers share: the three-frame table every fixture
// of the format notes decodes to, the fixture files, a varied song for round trips, and a listing
// of frames for readable failures.
#pragma once

#include "formats/RegisterSong.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace logtests {

// R0 = FE, R7 = 3E throughout; R8 = 0F, 0A, 10; R12 = 10 and an R13 write (08) in frame 2 only.
inline std::vector<formats::RegisterFrame> ThreeFrameTable() {
    formats::RegisterFrame frame{};
    frame[0] = 0xFE;
    frame[7] = 0x3E;
    frame[8] = 0x0F;
    frame[13] = 0xFF;
    std::vector<formats::RegisterFrame> frames(3, frame);
    frames[1][8] = 0x0A;
    frames[2][8] = 0x10;
    frames[2][12] = 0x10;
    frames[2][13] = 0x08;
    return frames;
}

inline std::vector<std::uint8_t> ReadFixture(const std::string& name) {
    std::ifstream file(std::string(FORMATS_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << "fixture " << name << " missing";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One line per frame, so that a failed comparison shows where the tables part.
inline std::string Listing(const std::vector<formats::RegisterFrame>& frames) {
    std::ostringstream out;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        out << f << ':';
        for (std::uint8_t value : frames[f]) {
            static const char* const Hex = "0123456789ABCDEF";
            out << ' ' << Hex[value >> 4] << Hex[value & 15];
        }
        out << '\n';
    }
    return out.str();
}

#define EXPECT_FRAMES_EQ(actual, expected) EXPECT_EQ(logtests::Listing(actual), logtests::Listing(expected))

// A song that uses every register within its width, R13 restarts with the same shape twice in a
// row, frames held for long runs (PSG's FE, RSF's FE n) and single unchanged frames.
inline formats::RegisterSong VariedSong(std::size_t frameCount = 1500) {
    static constexpr formats::RegisterFrame Widths = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                      0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
    formats::RegisterSong song;
    song.Clock = 2000000;
    song.FrameRate = 60;
    song.LoopFrame = 7;
    song.Texts = {{"title", "Tide", false}, {"author", "Korvel", false}, {"comment", "made by a test", false}};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245U + 12345U;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    formats::RegisterFrame frame{};
    for (std::size_t f = 0; f < frameCount; ++f) {
        const std::size_t phase = f % 100;
        frame[13] = 0xFF;
        if (phase < 60) {  // then 40 frames held: runs of FE
            for (std::size_t reg = 0; reg < 13; ++reg) {
                if ((next() & 3) == 0) {
                    frame[reg] = static_cast<std::uint8_t>(next() & Widths[reg]);
                }
            }
            if (phase % 7 == 0 || phase % 7 == 1) {
                frame[13] = static_cast<std::uint8_t>((phase / 7) & 0x0F);  // the same shape twice: two restarts
            }
        }
        song.Frames.push_back(frame);
    }
    return song;
}

}  // namespace logtests
