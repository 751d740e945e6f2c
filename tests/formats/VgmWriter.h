// Builds VGM 1.51 files from a timed RegisterSong for the tests: the AY header fields, the writes
// with waits between them (a wait split where the loop starts, so the loop offset lands on a
// command), the end command and, when the song has texts, a GD3 tag.
#pragma once

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testwriters {

namespace vgmdetail {

// UTF-8 (as the tests write it, well formed) to UTF-16LE units, pairs above U+FFFF.
inline void AppendUtf16(std::vector<std::uint8_t>& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        std::uint32_t code = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            code = byte & 0x07U;
            length = 4;
        } else if (byte >= 0xE0) {
            code = byte & 0x0FU;
            length = 3;
        } else if (byte >= 0xC0) {
            code = byte & 0x1FU;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3FU);
        }
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            bytes::AppendLe16(out, 0xD800 + (code >> 10));
            bytes::AppendLe16(out, 0xDC00 + (code & 0x3FF));
        } else {
            bytes::AppendLe16(out, code);
        }
    }
    bytes::AppendLe16(out, 0);
}

inline void AppendWait(std::vector<std::uint8_t>& out, std::uint64_t samples) {
    while (samples > 0) {
        if (samples == 882) {
            out.push_back(0x63);
            return;
        }
        if (samples == 735) {
            out.push_back(0x62);
            return;
        }
        if (samples <= 16) {
            out.push_back(static_cast<std::uint8_t>(0x70 + samples - 1));
            return;
        }
        const std::uint64_t step = std::min<std::uint64_t>(samples, 0xFFFF);
        out.push_back(0x61);
        bytes::AppendLe16(out, static_cast<std::uint32_t>(step));
        samples -= step;
    }
}

// A frame-based song as a log: each frame at its start (44100 / FrameRate samples apart), with
// the registers that changed and R13 where it was written; the loop at the loop frame's start.
inline formats::RegisterSong TimedFromFrames(const formats::RegisterSong& frames) {
    formats::RegisterSong song = frames;
    song.Frames.clear();
    song.WriteRate = 44100;
    const std::uint64_t step = 44100 / (frames.FrameRate != 0 ? frames.FrameRate : 50);
    formats::RegisterFrame state{};
    for (std::size_t i = 0; i < frames.Frames.size(); ++i) {
        const formats::RegisterFrame& frame = frames.Frames[i];
        for (std::uint8_t reg = 0; reg < 14; ++reg) {
            if (reg == 13 ? frame[13] != 0xFF : frame[reg] != state[reg]) {
                song.Writes.push_back(formats::RegisterWrite{i * step, reg, frame[reg]});
                state[reg] = frame[reg];
            }
        }
    }
    song.TotalSamples = frames.Frames.size() * step;
    song.LoopSample.reset();
    if (frames.LoopFrame < frames.Frames.size()) {
        song.LoopSample = frames.LoopFrame * step;
    }
    return song;
}

}  // namespace vgmdetail

// The song's Writes (time order), TotalSamples, LoopSample, Clock, FrameRate, Chip (Ym → type 0x10,
// else 0x00) and the texts title, game, system, author, date, maker and notes. A song of frames
// (not Timed) is written as a log of its frames, a frame every 44100 / FrameRate samples.
inline std::vector<std::uint8_t> WriteVgm(const formats::RegisterSong& timedOrFrames) {
    const formats::RegisterSong song =
        timedOrFrames.Timed() ? timedOrFrames : vgmdetail::TimedFromFrames(timedOrFrames);
    std::vector<std::uint8_t> out(0x80, 0);
    std::copy_n("Vgm ", 4, out.begin());
    bytes::WriteLe32(&out[0x08], 0x151);
    bytes::WriteLe32(&out[0x18], static_cast<std::uint32_t>(song.TotalSamples));
    bytes::WriteLe32(&out[0x24], song.FrameRate);
    bytes::WriteLe32(&out[0x34], 0x80 - 0x34);
    bytes::WriteLe32(&out[0x74], song.Clock);
    out[0x78] = song.Chip == formats::ChipType::Ym ? 0x10 : 0x00;
    out[0x79] = 0x01;

    std::uint64_t time = 0;
    std::size_t loopAt = 0;
    const auto waitUntil = [&](std::uint64_t until) {
        if (song.LoopSample && loopAt == 0 && *song.LoopSample <= until) {
            vgmdetail::AppendWait(out, *song.LoopSample - time);
            time = *song.LoopSample;
            loopAt = out.size();
        }
        vgmdetail::AppendWait(out, until - time);
        time = until;
    };
    for (const formats::RegisterWrite& write : song.Writes) {
        waitUntil(write.Time);
        out.push_back(0xA0);
        out.push_back(write.Register);
        out.push_back(write.Value);
    }
    waitUntil(song.TotalSamples);
    out.push_back(0x66);
    if (loopAt != 0) {
        bytes::WriteLe32(&out[0x1C], static_cast<std::uint32_t>(loopAt - 0x1C));
        bytes::WriteLe32(&out[0x20], static_cast<std::uint32_t>(song.TotalSamples - *song.LoopSample));
    }

    if (!song.Texts.empty()) {
        const auto text = [&song](const char* key) {
            const formats::SongText* found = song.FindText(key);
            return found != nullptr ? found->Value : std::string();
        };
        std::vector<std::uint8_t> strings;
        for (const char* key : {"title", "", "game", "", "system", "", "author", "", "date", "maker", "notes"}) {
            vgmdetail::AppendUtf16(strings, text(key));
        }
        bytes::WriteLe32(&out[0x14], static_cast<std::uint32_t>(out.size() - 0x14));
        for (const char c : std::string("Gd3 ")) {
            out.push_back(static_cast<std::uint8_t>(c));
        }
        bytes::AppendLe32(out, 0x100);
        bytes::AppendLe32(out, static_cast<std::uint32_t>(strings.size()));
        out.insert(out.end(), strings.begin(), strings.end());
    }
    bytes::WriteLe32(&out[0x04], static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

}  // namespace testwriters
