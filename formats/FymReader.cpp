// FYM songs: one zlib stream holding a small header (sizes, loop, clock, rate, texts) and a full
// register dump, register-major as in YM3.
#include "base/ByteOrder.h"
#include "formats/Inflate.h"
#include "formats/RegisterSong.h"
#include "formats/WriteLog.h"

#include <cstdint>
#include <string>
#include <utility>

namespace formats {

namespace {

constexpr std::size_t FixedHeaderSize = 20;  // header size, frames, loop, clock, rate

// The title and the author, NUL-terminated, in the header's text area; a text without its NUL
// runs to the area's end.
void ReadTexts(std::span<const std::uint8_t> area, RegisterSong& song) {
    std::size_t at = 0;
    for (const char* key : {"title", "author"}) {
        const std::size_t start = at;
        while (at < area.size() && area[at] != 0) {
            ++at;
        }
        if (at > start) {
            song.Texts.push_back({key,
                                  std::string(area.begin() + static_cast<std::ptrdiff_t>(start),
                                              area.begin() + static_cast<std::ptrdiff_t>(at)),
                                  false});
        }
        if (at < area.size()) {
            ++at;
        }
    }
}

}  // namespace

ReadResult ReadFym(std::span<const std::uint8_t> bytes, RegisterSong& result, std::string& why) {
    std::vector<std::uint8_t> data;
    if (!Inflate(bytes, Wrapper::Zlib, data, why)) {
        return ReadResult::Refused;
    }
    // A zlib stream is a weak sign of FYM: the sizes must add up before anything else is taken.
    const std::string notFym = "a zlib stream that is no FYM song";
    if (data.size() < FixedHeaderSize) {
        why = notFym;
        return ReadResult::Refused;
    }
    const std::uint32_t headerSize = bytes::ReadLe32(data.data());
    const std::uint32_t frameCount = bytes::ReadLe32(data.data() + 4);
    std::uint32_t loop = bytes::ReadLe32(data.data() + 8);
    std::uint32_t clock = bytes::ReadLe32(data.data() + 12);
    std::uint32_t rate = bytes::ReadLe32(data.data() + 16);
    const std::uint64_t needed = std::uint64_t{headerSize} + std::uint64_t{14} * frameCount;
    if (headerSize < FixedHeaderSize || headerSize > data.size() || needed > data.size()) {
        why = notFym;
        return ReadResult::Refused;
    }
    if (!writelog::FrameCountUsable(frameCount, why)) {
        return ReadResult::Refused;
    }

    RegisterSong song;
    if (needed < data.size()) {
        song.Notes.push_back(std::to_string(data.size() - needed) + " bytes after the register data ignored");
    }
    ReadTexts(std::span<const std::uint8_t>(data).subspan(FixedHeaderSize, headerSize - FixedHeaderSize), song);

    const std::uint8_t* block = data.data() + headerSize;
    std::vector<RegisterFrame> frames(frameCount);
    for (std::size_t reg = 0; reg < 14; ++reg) {
        const std::uint8_t* run = block + reg * frameCount;
        for (std::size_t frame = 0; frame < frameCount; ++frame) {
            frames[frame][reg] = static_cast<std::uint8_t>(run[frame] & writelog::RegisterWidths[reg]);
        }
    }
    // 0xFF is the dump's "R13 not written"; any other value is a write, masked like a logged one.
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        const std::uint8_t shape = block[13 * std::size_t{frameCount} + frame];
        frames[frame][13] = shape == 0xFF ? 0xFF : static_cast<std::uint8_t>(shape & 0x0F);
    }

    writelog::FinishFrameSong(song, "FYM", std::move(frames), loop, rate, clock);
    result = std::move(song);
    return ReadResult::Read;
}

}  // namespace formats
