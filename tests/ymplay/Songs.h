// Songs for the ymplay front's tests: small YM2!/YM3!/YM3b/YM5!/YM6! songs made here (with noise,
// envelopes and loops), the built-in song file, the bench scores composed in-process (cut short so
// the tables stay quick), and a helper that renders a whole song through a ymplay::Player.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/formats/VgmWriter.h"
#include "tools/compose/Composer.h"
#include "ymplay/Player.hpp"

namespace songs {

using Bytes = std::vector<std::uint8_t>;
using Regs = std::array<std::uint8_t, 16>;

inline void Be16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void Be32(Bytes& out, std::uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

// Frame f of a busy little tune: a tone on A that changes pitch, noise on B at a changing period,
// an envelope on C restarted every 8 frames (R13 0xFF elsewhere: no restart).
inline Regs BusyFrame(std::size_t f) {
    Regs r{};
    const auto period = static_cast<std::uint16_t>(200 + 37 * (f % 11));
    r[0] = static_cast<std::uint8_t>(period & 0xFF);
    r[1] = static_cast<std::uint8_t>(period >> 8);
    r[2] = static_cast<std::uint8_t>(90 + f % 5);
    r[4] = 0x40;
    r[6] = static_cast<std::uint8_t>(1 + f % 31);  // noise period
    r[7] = 0x2A;                                   // tone A, noise B, tone C
    r[8] = 15;
    r[9] = static_cast<std::uint8_t>(8 + f % 8);
    r[10] = 0x10;  // C follows the envelope
    r[11] = static_cast<std::uint8_t>(3 + f % 4);
    r[13] = f % 8 == 0 ? static_cast<std::uint8_t>(8 + (f / 8) % 8) : 0xFF;
    return r;
}

// YM2!/YM3! (14 registers per frame, register-major), YM3b with its loop frame after the data.
inline Bytes Plain(const char* magic, std::size_t frames, std::int64_t loop = -1) {
    Bytes out(magic, magic + 4);
    for (int reg = 0; reg < 14; ++reg) {
        for (std::size_t f = 0; f < frames; ++f) {
            out.push_back(BusyFrame(f)[static_cast<std::size_t>(reg)]);
        }
    }
    if (loop >= 0) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(loop) >> (8 * i)));
        }
    }
    return out;
}

struct Ym56Options {
    const char* Magic = "YM6!";
    bool Interleaved = true;
    std::uint32_t Clock = 2000000;
    std::uint16_t Rate = 50;
    std::uint32_t Loop = 0;
    std::vector<Bytes> Drums;
};

inline Bytes Ym56(const std::vector<Regs>& frames, const Ym56Options& o) {
    Bytes out;
    for (const char c : std::string(o.Magic, 4) + "LeOnArD!") {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    Be32(out, static_cast<std::uint32_t>(frames.size()));
    Be32(out, o.Interleaved ? 1U : 0U);
    Be16(out, static_cast<std::uint32_t>(o.Drums.size()));
    Be32(out, o.Clock);
    Be16(out, o.Rate);
    Be32(out, o.Loop);
    Be16(out, 0);  // no additional data
    for (const Bytes& drum : o.Drums) {
        Be32(out, static_cast<std::uint32_t>(drum.size()));
        out.insert(out.end(), drum.begin(), drum.end());
    }
    for (const char* text : {"Name", "Author", "Comment"}) {
        out.insert(out.end(), text, text + std::char_traits<char>::length(text));
        out.push_back(0);
    }
    if (o.Interleaved) {
        for (std::size_t reg = 0; reg < 16; ++reg) {
            for (const Regs& frame : frames) {
                out.push_back(frame[reg]);
            }
        }
    } else {
        for (const Regs& frame : frames) {
            out.insert(out.end(), frame.begin(), frame.end());
        }
    }
    return out;
}

inline std::vector<Regs> BusyFrames(std::size_t frames) {
    std::vector<Regs> out;
    for (std::size_t f = 0; f < frames; ++f) {
        out.push_back(BusyFrame(f));
    }
    return out;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A bench score composed in-process, cut to its first `frames` frames (the loop frame kept inside).
inline Bytes Composed(const char* score, std::size_t frames) {
    const std::string path = std::string(BW_SOURCE_DIR) + "/bench/songs/" + score;
    const std::vector<std::uint8_t> text = ReadFile(path);
    compose::ComposedSong song;
    Bytes file;
    std::string error;
    if (!compose::ComposeSong(std::string(text.begin(), text.end()), song, file, error)) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    if (song.Frames.size() > frames) {
        song.Frames.resize(frames);
    }
    if (song.LoopFrame >= song.Frames.size()) {
        song.LoopFrame = 0;
    }
    return compose::WriteYm6(song);
}

// A VGM log of the busy tune with a step every 300 samples, so that most writes fall inside the
// 50 Hz frames (882 samples), looping at frame 10's start.
inline Bytes VgmInsideFrames(std::size_t steps) {
    formats::RegisterSong log;
    log.Clock = 1773400;
    log.FrameRate = 50;
    log.WriteRate = 44100;
    log.TotalSamples = 300 * steps;
    log.LoopSample = 882 * 10;
    for (std::uint64_t step = 0; step < steps; ++step) {
        const Regs regs = BusyFrame(step);
        for (std::uint8_t r = 0; r < 14; ++r) {
            if (r != 13 || regs[13] != 0xFF) {
                log.Writes.push_back({step * 300, r, regs[r]});
            }
        }
    }
    return testwriters::WriteVgm(log);
}

struct Song {
    const char* Name;
    Bytes Data;
};

// The songs the tables run over. Each one plays noise; the YM5!/YM6! ones carry loops, the
// composed ones effects (SID voices, sync buzzer) and the built-in one digidrums.
inline const std::vector<Song>& All() {
    static const std::vector<Song> songs = [] {
        std::vector<Song> s;
        s.push_back({"ym2", Plain("YM2!", 40)});
        s.push_back({"ym3", Plain("YM3!", 37)});
        s.push_back({"ym3b", Plain("YM3b", 45, 12)});
        Ym56Options ym5;
        ym5.Magic = "YM5!";
        ym5.Interleaved = false;
        ym5.Clock = 1000000;
        ym5.Rate = 60;
        ym5.Loop = 9;
        s.push_back({"ym5-linear-1MHz-60Hz", Ym56(BusyFrames(41), ym5)});
        Ym56Options ym6;
        ym6.Loop = 20;
        s.push_back({"ym6", Ym56(BusyFrames(50), ym6)});
        s.push_back({"builtin", ReadFile(BW_MUSIC_LZH)});
        s.push_back({"buzzsid", Composed("buzzsid.score", 150)});
        s.push_back({"noisedrums", Composed("noisedrums.score", 150)});
        s.push_back({"vgm-inside-frames", VgmInsideFrames(130)});
        return s;
    }();
    return songs;
}

inline const Song& Named(const std::string& name) {
    for (const Song& song : All()) {
        if (name == song.Name) {
            return song;
        }
    }
    ADD_FAILURE() << "no song " << name;
    return All().front();
}

// Bytes per sample frame of a format.
inline std::size_t FrameBytes(const ymplay::OutputFormat& f) {
    const std::size_t value = f.Type == ymplay::SampleType::U8 ? 1 : f.Type == ymplay::SampleType::S16 ? 2 : 4;
    return value * f.Channels;
}

// Renders the rest of what `player` plays, `chunk` frames per call (at most `limit` frames).
inline Bytes RenderRest(ymplay::Player& player, std::size_t chunk = 4096, std::size_t limit = SIZE_MAX) {
    const std::size_t frameBytes = FrameBytes(player.Format());
    Bytes out;
    std::vector<std::uint8_t> buffer(chunk * frameBytes);
    std::size_t total = 0;
    while (total < limit) {
        const std::size_t want = std::min(chunk, limit - total);
        const std::size_t got = player.Render(buffer.data(), want);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * frameBytes));
        total += got;
        if (got < want) {
            break;
        }
    }
    return out;
}

// The eight output configurations: stereo/mono x S16/U8 x cycle/sample time base.
inline std::vector<ymplay::OutputFormat> EightFormats(std::uint32_t rate = 44100) {
    std::vector<ymplay::OutputFormat> out;
    for (const std::uint32_t channels : {2U, 1U}) {
        for (const ymplay::SampleType type : {ymplay::SampleType::S16, ymplay::SampleType::U8}) {
            for (const ymplay::TimeBase base : {ymplay::TimeBase::Cycle, ymplay::TimeBase::Sample}) {
                ymplay::OutputFormat f;
                f.SampleRate = rate;
                f.Channels = channels;
                f.Type = type;
                f.Base = base;
                out.push_back(f);
            }
        }
    }
    return out;
}

inline std::string FormatName(const ymplay::OutputFormat& f) {
    const char* type = f.Type == ymplay::SampleType::U8 ? "U8" : f.Type == ymplay::SampleType::S16 ? "S16" : "F32";
    return std::string(f.Channels == 2 ? "stereo " : "mono ") + type +
           (f.Base == ymplay::TimeBase::Cycle ? " cycle " : " sample ") + std::to_string(f.SampleRate) + " Hz";
}

// A player with `song` open in `format`, or a test failure.
inline bool OpenIn(ymplay::Player& player, const Song& song, const ymplay::OutputFormat& format) {
    EXPECT_TRUE(player.SetOutputFormat(format)) << player.LastError();
    const bool ok = player.Open(song.Data.data(), song.Data.size(), song.Name);
    EXPECT_TRUE(ok) << song.Name << ": " << player.LastError();
    return ok;
}

}  // namespace songs
