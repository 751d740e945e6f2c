// A PSG writer for tests: a register song as the write log an emulator would record, with the
// 16-byte header (version 10 and the rate, when the rate fits a byte) or the bare 4-byte magic.
#pragma once

#include "formats/RegisterSong.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testwriters {

enum class PsgHeader : std::uint8_t { Full, Bare };

// Frames only: PSG holds no clock, loop or texts. Frame f begins with its boundary, then the
// registers that differ from the frame before (from the reset state, all 0); an R13 other than
// 0xFF is written in its frame. Frames with no writes go out four at a time as FE n.
inline std::vector<std::uint8_t> WritePsg(const formats::RegisterSong& song, PsgHeader header = PsgHeader::Full) {
    std::vector<std::uint8_t> out = {'P', 'S', 'G', 0x1A};
    if (header == PsgHeader::Full) {
        const bool rateFits = song.FrameRate >= 1 && song.FrameRate <= 255;
        out.push_back(rateFits ? 10 : 0);
        out.push_back(rateFits ? static_cast<std::uint8_t>(song.FrameRate) : 0);
        out.insert(out.end(), 10, 0);
    }
    std::size_t pending = 0;  // boundaries not written yet
    auto flush = [&] {
        while (pending >= 4) {
            const std::size_t groups = std::min<std::size_t>(pending / 4, 255);
            out.push_back(0xFE);
            out.push_back(static_cast<std::uint8_t>(groups));
            pending -= groups * 4;
        }
        out.insert(out.end(), pending, 0xFF);
        pending = 0;
    };
    formats::RegisterFrame previous{};
    for (const formats::RegisterFrame& frame : song.Frames) {
        ++pending;
        std::vector<std::uint8_t> writes;
        for (std::uint8_t reg = 0; reg < 13; ++reg) {
            if (frame[reg] != previous[reg]) {
                writes.push_back(reg);
                writes.push_back(frame[reg]);
            }
        }
        if (frame[13] != 0xFF) {
            writes.push_back(13);
            writes.push_back(frame[13]);
        }
        if (!writes.empty()) {
            flush();
            out.insert(out.end(), writes.begin(), writes.end());
        }
        previous = frame;
    }
    flush();
    out.push_back(0xFD);
    return out;
}

}  // namespace testwriters
