// An FYM writer for tests: the five header words, title and author, the register-major dump,
// all packed into one zlib stream with zlib's own compress2.
#pragma once

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testwriters {

// The inflated FYM, before packing (tests of the header checks build on it).
inline std::vector<std::uint8_t> FymBody(const formats::RegisterSong& song) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> texts;
    for (const char* key : {"title", "author"}) {
        if (const formats::SongText* text = song.FindText(key)) {
            texts.insert(texts.end(), text->Value.begin(), text->Value.end());
        }
        texts.push_back(0);
    }
    const std::size_t frames = song.Frames.size();
    bytes::AppendLe32(out, static_cast<std::uint32_t>(20 + texts.size()));
    bytes::AppendLe32(out, static_cast<std::uint32_t>(frames));
    bytes::AppendLe32(out, song.LoopFrame);
    bytes::AppendLe32(out, song.Clock);
    bytes::AppendLe32(out, song.FrameRate);
    out.insert(out.end(), texts.begin(), texts.end());
    for (std::size_t reg = 0; reg < 14; ++reg) {
        for (const formats::RegisterFrame& frame : song.Frames) {
            out.push_back(frame[reg]);
        }
    }
    return out;
}

inline std::vector<std::uint8_t> ZlibCompress(const std::vector<std::uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> packed(size);
    if (compress2(packed.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    packed.resize(size);
    return packed;
}

inline std::vector<std::uint8_t> WriteFym(const formats::RegisterSong& song) {
    return ZlibCompress(FymBody(song));
}

}  // namespace testwriters
