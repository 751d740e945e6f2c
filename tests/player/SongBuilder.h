// Small YM songs made in code for the player tests, and helpers that load and render them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "chip/Chip.h"
#include "player/CYmPlayer.h"
#include "player/EngineHandle.h"

namespace songs {

using Frame14 = std::array<std::uint8_t, 14>;
using Frame16 = std::array<std::uint8_t, 16>;

// A frame that plays voice A at fixed level `level` with tones and noise off: its output is constant.
inline Frame14 LevelFrame14(std::uint8_t level) {
    Frame14 frame{};
    frame[7] = 0x3F;
    frame[8] = level;
    frame[13] = 0xFF;
    return frame;
}

inline Frame16 LevelFrame16(std::uint8_t level) {
    Frame16 frame{};
    frame[7] = 0x3F;
    frame[8] = level;
    frame[13] = 0xFF;
    return frame;
}

using bytes::AppendBe16;
using bytes::AppendBe32;

// YM2!/YM3! (magic chosen by the caller) or the register part of YM3b: register-major frames.
inline std::vector<std::uint8_t> Plain(const char* magic, const std::vector<Frame14>& frames) {
    std::vector<std::uint8_t> out(magic, magic + 4);
    for (int r = 0; r < 14; ++r) {
        for (const Frame14& frame : frames) {
            out.push_back(frame[r]);
        }
    }
    return out;
}

inline std::vector<std::uint8_t> Ym3b(const std::vector<Frame14>& frames, std::uint32_t loop) {
    std::vector<std::uint8_t> out = Plain("YM3b", frames);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(loop >> (8 * i)));
    }
    return out;
}

struct Ym56Options {
    const char* Magic = "YM6!";
    bool Interleaved = true;
    std::uint8_t ExtraAttributes = 0;  // bit 1 signed drums, bit 2 drums already 4-bit
    std::vector<std::vector<std::uint8_t>> Drums;
    std::uint32_t Clock = 2000000;
    std::uint16_t Rate = 50;
    std::uint32_t Loop = 0;
    std::vector<std::uint8_t> Additional;
    std::string Name = "Song";
    std::string Author = "Author";
    std::string Comment = "Comment";
    std::int64_t FrameCountOverride = -1;  // header frame count other than frames.size()
};

inline std::vector<std::uint8_t> Ym56(const std::vector<Frame16>& frames, const Ym56Options& o = {}) {
    std::vector<std::uint8_t> out;
    for (const char c : std::string(o.Magic, 4) + "LeOnArD!") {  // magic and check string
        out.push_back(static_cast<std::uint8_t>(c));
    }
    AppendBe32(out, o.FrameCountOverride >= 0 ? static_cast<std::uint32_t>(o.FrameCountOverride)
                                              : static_cast<std::uint32_t>(frames.size()));
    AppendBe32(out, (o.Interleaved ? 1U : 0U) | o.ExtraAttributes);
    AppendBe16(out, static_cast<std::uint32_t>(o.Drums.size()));
    AppendBe32(out, o.Clock);
    AppendBe16(out, o.Rate);
    AppendBe32(out, o.Loop);
    AppendBe16(out, static_cast<std::uint32_t>(o.Additional.size()));
    out.insert(out.end(), o.Additional.begin(), o.Additional.end());
    for (const auto& drum : o.Drums) {
        AppendBe32(out, static_cast<std::uint32_t>(drum.size()));
        out.insert(out.end(), drum.begin(), drum.end());
    }
    for (const std::string* text : {&o.Name, &o.Author, &o.Comment}) {
        out.insert(out.end(), text->begin(), text->end());
        out.push_back(0);
    }
    if (o.Interleaved) {
        for (int r = 0; r < 16; ++r) {
            for (const Frame16& frame : frames) {
                out.push_back(frame[r]);
            }
        }
    } else {
        for (const Frame16& frame : frames) {
            out.insert(out.end(), frame.begin(), frame.end());
        }
    }
    return out;
}

// Owns one engine for a test; destroyed at the end even when the test fails.
// An engine for one test, destroyed at the end of the scope.
struct EngineHolder {
    EngineHandle Handle = MakeEngine();
    CYmEngine* const Engine = Handle.get();
    CYmEngine* operator->() const { return Engine; }
};

inline bool Load(CYmEngine* engine, const std::vector<std::uint8_t>& bytes, const std::string& name = "test.ym") {
    std::string why;
    const bool unpacked = engine->LoadSongBytes(bytes, name, why);
    EXPECT_TRUE(unpacked) << why;
    return unpacked && engine->Loaded;
}

// Every value of the FillBlock sequence from Rewind, one block after another into Buffer1, until a
// call yields nothing or `maxBlocks` blocks were filled. `blockSizes` gets each call's BlockFill.
inline std::vector<std::int16_t> Render16(CYmEngine* engine, int maxBlocks,
                                          std::vector<std::uint32_t>* blockSizes = nullptr) {
    std::vector<std::int16_t> values;
    engine->Rewind();
    for (int block = 0; block < maxBlocks; ++block) {
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
        if (blockSizes != nullptr) {
            blockSizes->push_back(engine->Chip.BlockFill);
        }
        const auto* p = reinterpret_cast<const std::int16_t*>(engine->Buffer1);
        values.insert(values.end(), p, p + engine->Chip.BlockFill);
        if (engine->Chip.BlockFill == 0) {
            break;
        }
    }
    return values;
}

// Every value byte of the FillBlock sequence from Rewind in the engine's output format (16-bit values
// little-endian), as Render16.
inline std::vector<std::uint8_t> RenderBytes(CYmEngine* engine, int maxBlocks) {
    std::vector<std::uint8_t> bytes;
    engine->Rewind();
    for (int block = 0; block < maxBlocks; ++block) {
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
        const auto* p = reinterpret_cast<const std::uint8_t*>(engine->Buffer1);
        bytes.insert(bytes.end(), p, p + engine->Chip.BlockFill * (engine->SampleBits / 8U));
        if (engine->Chip.BlockFill == 0) {
            break;
        }
    }
    return bytes;
}

// The eight output configurations: stereo or mono, 16 or 8 bits, chip-cycle or output-sample time base.
struct OutputConfig {
    const char* Name;
    std::int32_t Channels;
    std::uint8_t Bits;
    bool Cycle;
};
inline constexpr OutputConfig kOutputConfigs[8] = {
    {"stereo 16-bit cycle", 2, 16, true}, {"stereo 8-bit cycle", 2, 8, true},     {"mono 16-bit cycle", 1, 16, true},
    {"mono 8-bit cycle", 1, 8, true},     {"stereo 16-bit sample", 2, 16, false}, {"stereo 8-bit sample", 2, 8, false},
    {"mono 16-bit sample", 1, 16, false}, {"mono 8-bit sample", 1, 8, false},
};

// Song `which` (0..7) of eight different songs of `frames` frames, each with the noise on in every
// frame and busy tones and envelopes: YM6! plain and with each of the four effects, YM5! linear,
// YM2! and YM3b.
inline std::vector<std::uint8_t> VariedSong(int which, std::size_t frames) {
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(which + 1);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    auto command = [](int voice, int kind) { return static_cast<std::uint8_t>(voice << 4 | kind << 6); };
    static constexpr std::uint8_t kNoisyMixers[4] = {0x30, 0x28, 0x18, 0x00};  // noise on A, B, C, all
    std::vector<Frame16> out;
    for (std::size_t i = 0; i < frames; ++i) {
        Frame16 f{};
        for (int r : {0, 2, 4}) {
            f[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(next());
            f[static_cast<std::size_t>(r) + 1] = static_cast<std::uint8_t>(next() & 0x03);
        }
        f[6] = static_cast<std::uint8_t>(next() & 0x1F);
        f[7] = kNoisyMixers[next() % 4];
        for (int r : {8, 9, 10}) {
            f[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(8 + next() % 9);  // 8..15, or 16: envelope
        }
        f[11] = static_cast<std::uint8_t>(next());
        f[12] = static_cast<std::uint8_t>(next() & 0x01);
        f[13] = i % 7 == 0 ? static_cast<std::uint8_t>(next() & 0x0F) : 0xFF;
        switch (which) {
            case 1:  // SID voice on A
                f[1] |= command(1, SidVoice);
                f[6] |= 1 << 5;
                f[14] = static_cast<std::uint8_t>(60 + i % 90);
                break;
            case 3:  // sinus SID on B
                f[1] |= command(2, SinusSid);
                f[6] |= 2 << 5;
                f[14] = static_cast<std::uint8_t>(40 + i % 50);
                break;
            case 5:  // sync buzzer on C
                f[1] |= command(3, SyncBuzzer);
                f[6] |= 1 << 5;
                f[14] = static_cast<std::uint8_t>(120 + i % 100);
                break;
            case 7:  // digidrum 0 on C now and then
                if (i % 10 == 0) {
                    f[1] |= command(3, DigiDrum);
                    f[6] |= 1 << 5;
                    f[10] = 0;
                    f[14] = 30;
                }
                break;
            default: break;
        }
        out.push_back(f);
    }
    auto plain = [&out] {
        std::vector<std::array<std::uint8_t, 14>> frames14;
        for (const Frame16& f : out) {
            std::array<std::uint8_t, 14> p{};
            std::memcpy(p.data(), f.data(), p.size());
            frames14.push_back(p);
        }
        return frames14;
    };
    Ym56Options options;
    switch (which) {
        case 2:
            options.Magic = "YM5!";
            options.Interleaved = false;
            return Ym56(out, options);
        case 4: return Plain("YM2!", plain());
        case 6: return Ym3b(plain(), 0);
        case 7:
            options.Drums = {std::vector<std::uint8_t>(400)};
            for (std::size_t k = 0; k < options.Drums[0].size(); ++k) {
                options.Drums[0][k] = static_cast<std::uint8_t>(k * 37);
            }
            return Ym56(out, options);
        default: return Ym56(out, options);
    }
}

// A new render of `song` in `config` by `engine`: loaded, the output format set, rendered whole from
// the top. Empty when the song does not load.
inline std::vector<std::uint8_t> LoadAndRender(CYmEngine* engine, const std::vector<std::uint8_t>& song,
                                               const OutputConfig& config) {
    std::string why;
    if (!engine->LoadSongBytes(song, "varied.ym", why) || !engine->Loaded ||
        !engine->SetOutputFormat(config.Channels, config.Bits, config.Cycle)) {
        return {};
    }
    return RenderBytes(engine, 100);
}

// The left value of voice A alone at fixed level L with the engine's tables (16-bit stereo ones
// by default).
inline std::int16_t LeftOfLevelA(const CYmEngine* engine, int level) {
    return static_cast<std::int16_t>(engine->Chip.LevelTables[chip::VoiceA][chip::SideLeft][2 * level + 1]);
}

// A song of `frames` frames holding one square tone on voice A: tone period `period`, level 15,
// noise and the other voices off.
inline std::vector<std::uint8_t> ToneSong(std::size_t frames, std::uint16_t period, std::uint32_t clock = 2000000,
                                          std::uint16_t rate = 50) {
    Frame16 frame{};
    frame[0] = static_cast<std::uint8_t>(period & 0xFF);
    frame[1] = static_cast<std::uint8_t>(period >> 8);
    frame[7] = 0x3E;  // tone A only
    frame[8] = 15;
    frame[13] = 0xFF;
    Ym56Options options;
    options.Clock = clock;
    options.Rate = rate;
    return Ym56(std::vector<Frame16>(frames, frame), options);
}

// The left channel's frequency in Hz, from its rising crossings of the mean level: whole periods
// between the first and the last crossing, over the time between them.
inline double MeasuredFrequency(const std::vector<std::int16_t>& values, double sampleRate) {
    if (values.size() < 4) {
        return 0.0;
    }
    double mean = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        mean += values[i];
        ++count;
    }
    mean /= static_cast<double>(count);
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t rises = 0;
    for (std::size_t i = 2; i < values.size(); i += 2) {
        if (values[i - 2] < mean && values[i] >= mean) {
            if (rises == 0) {
                first = i / 2;
            }
            last = i / 2;
            ++rises;
        }
    }
    if (rises < 2) {
        return 0.0;
    }
    return static_cast<double>(rises - 1) * sampleRate / static_cast<double>(last - first);
}

}  // namespace songs
