// An RSF version 3 writer for tests: header with rate, clock, loop and the three texts, then one
// record per frame with a mask (high byte first) of the registers that changed.
#pragma once

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testwriters {

inline std::vector<std::uint8_t> WriteRsf(const formats::RegisterSong& song) {
    std::vector<std::uint8_t> out = {'R', 'S', 'F', 3};
    bytes::AppendLe16(out, song.FrameRate);
    bytes::AppendLe16(out, 0);  // data offset, filled in below
    bytes::AppendLe32(out, static_cast<std::uint32_t>(song.Frames.size()));
    bytes::AppendLe32(out, song.LoopFrame);
    bytes::AppendLe32(out, song.Clock);
    for (const char* key : {"title", "author", "comment"}) {
        if (const formats::SongText* text = song.FindText(key)) {
            out.insert(out.end(), text->Value.begin(), text->Value.end());
        }
        out.push_back(0);
    }
    bytes::WriteLe16(out.data() + 6, static_cast<std::uint32_t>(out.size()));

    std::size_t unchanged = 0;  // frames without changes not written yet
    auto flush = [&] {
        while (unchanged >= 2) {
            const std::size_t run = std::min<std::size_t>(unchanged, 255);
            out.push_back(0xFE);
            out.push_back(static_cast<std::uint8_t>(run));
            unchanged -= run;
        }
        if (unchanged == 1) {
            out.push_back(0xFF);
        }
        unchanged = 0;
    };
    formats::RegisterFrame previous{};
    for (const formats::RegisterFrame& frame : song.Frames) {
        std::uint16_t mask = 0;
        for (std::uint8_t reg = 0; reg < 13; ++reg) {
            if (frame[reg] != previous[reg]) {
                mask = static_cast<std::uint16_t>(mask | (1U << reg));
            }
        }
        // Every R13 write is listed, so that a restart with the same shape survives.
        if (frame[13] != 0xFF) {
            mask = static_cast<std::uint16_t>(mask | (1U << 13));
        }
        previous = frame;
        if (mask == 0) {
            ++unchanged;
            continue;
        }
        flush();
        bytes::AppendBe16(out, mask);
        for (std::uint8_t reg = 0; reg < 14; ++reg) {
            if ((mask >> reg) & 1U) {
                out.push_back(frame[reg]);
            }
        }
    }
    flush();
    return out;
}

}  // namespace testwriters
