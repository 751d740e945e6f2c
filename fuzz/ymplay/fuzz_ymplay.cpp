// Opens arbitrary bytes through the library front: the last 8 bytes choose the output format (any
// values, so that refused formats are tried too), the loop count and a seek; the rest is the song.
// The render is pulled in requests of changing size, a seek goes forwards and back, and the length
// the front computes must equal what it renders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "unpack/LhaArchive.h"
#include "ymplay/Player.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    const std::uint8_t* pick = data + size - 8;
    const std::span<const std::uint8_t> song(data, size - 8);
    // Large unpacked sizes would only measure memory and time, as in the unpack targets.
    std::vector<LhaMember> members;
    std::string why;
    ListLhaMembers(song, members, why);
    for (const LhaMember& member : members) {
        if (member.OriginalSize > (1u << 20)) {
            return 0;
        }
    }
    ymplay::Player player;
    if (!player.Open(song.data(), song.size(), "fuzz")) {
        return 0;
    }
    ymplay::OutputFormat format;
    format.SampleRate = 8000u + 1000u * (pick[0] % 190u);
    format.Channels = 1u + (pick[1] & 1u) + ((pick[1] & 0x80u) != 0 ? 1u : 0u);  // now and then 3
    format.Type = static_cast<ymplay::SampleType>(pick[2] % 3u);
    format.Base = static_cast<ymplay::TimeBase>((pick[2] >> 4) & 1u);
    format.Clock = (pick[3] & 1u) != 0 ? 900000u + 10000u * pick[4] : 0u;
    format.FrameRate = (pick[3] & 2u) != 0 ? 5000u + 5000u * pick[5] : 0u;
    player.SetOutputFormat(format);  // a refused one leaves the last format in place
    player.SetLoops(static_cast<std::int32_t>(pick[6] % 4u) - 1);
    if ((pick[7] & 1u) != 0) {
        player.SetFade(0.5);
    }
    const ymplay::OutputFormat& used = player.Format();
    const std::size_t frameBytes = used.Channels * (used.Type == ymplay::SampleType::U8    ? 1u
                                                    : used.Type == ymplay::SampleType::S16 ? 2u
                                                                                           : 4u);
    std::vector<std::uint8_t> buffer(frameBytes * 70000);
    const std::optional<std::uint64_t> length = player.Length();
    std::uint64_t rendered = 0;
    std::size_t request = 1 + pick[7];
    for (int pull = 0; pull < 12; ++pull) {
        const std::size_t got = player.Render(buffer.data(), request);
        rendered += got;
        if (got < request) {
            if (length && rendered != *length) {
                std::abort();  // the computed length is not what renders
            }
            break;
        }
        request = request * 3 % 65536 + 1;
    }
    player.Seek(rendered / 2 + pick[0]);
    player.Render(buffer.data(), 4096);
    player.Seek(rendered / 3);
    player.Render(buffer.data(), 4096);
    return 0;
}
