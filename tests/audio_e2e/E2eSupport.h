// What the end-to-end audio tests share: running ymtool, reading and writing files, the samples of a
// WAV file, and a short song whose every block differs from the next.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "tests/common/WavData.h"

namespace e2e {

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct ToolRun {
    int Status = -1;
    std::string Output;  // stdout and stderr together
};

// Runs ymtool with `arguments` (already quoted) after `environment` assignments; input is empty.
inline ToolRun RunYmtool(const std::string& environment, const std::string& arguments, const std::string& logPath) {
    const std::string command =
        environment + " " + Quoted(YMTOOL_PATH) + " " + arguments + " </dev/null >" + Quoted(logPath) + " 2>&1";
    ToolRun run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream log(logPath, std::ios::binary);
    run.Output.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return run;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Le32(const std::vector<std::uint8_t>& file, std::size_t at) {
    return bytes::ReadLe32(file, at);
}

// The samples of a WAV file's data chunk (empty when there is none).
inline std::vector<std::uint8_t> WavData(const std::vector<std::uint8_t>& wav) {
    const testwav::WavChunk data = testwav::FindWavData(wav);
    if (data.Offset == 0) {
        return {};
    }
    const std::size_t end = std::min(wav.size(), data.Offset + data.Size);
    return {wav.begin() + static_cast<std::ptrdiff_t>(data.Offset), wav.begin() + static_cast<std::ptrdiff_t>(end)};
}

// A YM3! song of `frames` frames at 50 per second: "YM3!", then all frames' R0, all frames' R1, ...
// Voice A plays a tone that rises every frame at full volume, voice B a steady tone, so no frame is
// silent and every block differs from the next.
inline std::vector<std::uint8_t> MakeYm3(std::uint32_t frames) {
    // Sized first, then the magic: growing a 4-byte vector trips a false -Warray-bounds in g++ 12 -O3.
    std::vector<std::uint8_t> song(4 + 14 * static_cast<std::size_t>(frames), 0);
    std::copy_n("YM3!", 4, song.begin());
    auto reg = [&](int r, std::uint32_t f) -> std::uint8_t& { return song[4 + r * frames + f]; };
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint32_t periodA = 400 - f * 3;
        reg(0, f) = static_cast<std::uint8_t>(periodA & 0xFF);
        reg(1, f) = static_cast<std::uint8_t>(periodA >> 8);
        reg(2, f) = 0x77;
        reg(3, f) = 0x01;
        reg(7, f) = 0x3C;  // tones A and B on, noise off
        reg(8, f) = 0x0F;
        reg(9, f) = 0x0A;
    }
    return song;
}

}  // namespace e2e
