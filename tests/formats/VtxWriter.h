// Builds VTX files from a register song for the tests: the header, the five texts and the register
// runs packed by our -lh5- packer as the format's recipe says (archive header and end mark cut off).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "unpack/LhaPacker.h"

namespace testwriters {

// The 14 register runs of the frames, register-major (register r of frame f at r * frames + f), as
// stored: the values as they are, R13 0xFF for "not written".
inline std::vector<std::uint8_t> VtxBlock(const formats::RegisterSong& song) {
    const std::size_t frames = song.Frames.size();
    std::vector<std::uint8_t> block(frames * 14);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t r = 0; r < 14; ++r) {
            block[r * frames + f] = song.Frames[f][r];
        }
    }
    return block;
}

// The header and the texts with `unpackedSize` as the stated size; the packed data follows them.
inline std::vector<std::uint8_t> VtxHeader(const formats::RegisterSong& song, std::uint32_t unpackedSize) {
    std::vector<std::uint8_t> out;
    const bool ym = song.Chip == formats::ChipType::Ym;
    out.push_back(ym ? 'y' : 'a');
    out.push_back(ym ? 'm' : 'y');
    std::uint8_t stereo = 1;  // ABC where the song states nothing
    switch (song.Stereo) {
        case formats::StereoLayout::Mono: stereo = 0; break;
        case formats::StereoLayout::Unstated:
        case formats::StereoLayout::Abc: stereo = 1; break;
        case formats::StereoLayout::Acb: stereo = 2; break;
        case formats::StereoLayout::Bac: stereo = 3; break;
        case formats::StereoLayout::Bca: stereo = 4; break;
        case formats::StereoLayout::Cab: stereo = 5; break;
        case formats::StereoLayout::Cba: stereo = 6; break;
    }
    out.push_back(stereo);
    bytes::AppendLe16(out, song.LoopFrame & 0xFFFFU);
    bytes::AppendLe32(out, song.Clock);
    out.push_back(static_cast<std::uint8_t>(song.FrameRate));
    bytes::AppendLe16(out, song.Year);
    bytes::AppendLe32(out, unpackedSize);
    for (const char* key : {"title", "author", "source", "tracker", "comment"}) {
        if (const formats::SongText* text = song.FindText(key)) {
            out.insert(out.end(), text->Value.begin(), text->Value.end());
        }
        out.push_back(0);
    }
    return out;
}

// The bare -lh5- stream of `block`: a packed archive less its header (first byte + 2 bytes) and
// its end mark (the last zero byte).
inline std::vector<std::uint8_t> VtxStream(const std::vector<std::uint8_t>& block) {
    const std::vector<std::uint8_t> archive = PackLh5Archive(block, "song.ym");
    const std::size_t headerBytes = static_cast<std::size_t>(archive[0]) + 2;
    return {archive.begin() + static_cast<std::ptrdiff_t>(headerBytes), archive.end() - 1};
}

// A whole VTX file of the song: chip, stereo, loop (16 bits), clock, rate (8 bits), year, texts and
// frames as the format holds them.
inline std::vector<std::uint8_t> WriteVtx(const formats::RegisterSong& song) {
    const std::vector<std::uint8_t> block = VtxBlock(song);
    std::vector<std::uint8_t> out = VtxHeader(song, static_cast<std::uint32_t>(block.size()));
    const std::vector<std::uint8_t> stream = VtxStream(block);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace testwriters
