// RSF ("Registers Stream Flow") songs of version 3: a header with rate, clock, loop and texts, and
// one record per frame holding the registers that changed.
#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "formats/WriteLog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace formats {

namespace {

constexpr std::size_t FixedHeaderSize = 20;  // magic, version, rate, data offset, frames, loop, clock

// A NUL-terminated text in [at, end); false when it runs past `end`.
bool ReadText(std::span<const std::uint8_t> bytes, std::size_t& at, std::size_t end, const char* key,
              RegisterSong& song) {
    const std::size_t start = at;
    while (at < end && bytes[at] != 0) {
        ++at;
    }
    if (at == end) {
        return false;
    }
    if (at > start) {
        song.Texts.push_back({key,
                              std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at)),
                              false});
    }
    ++at;
    return true;
}

}  // namespace

ReadResult ReadRsf(std::span<const std::uint8_t> bytes, RegisterSong& result, std::string& why) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "RSF", 3) != 0) {
        why = "no RSF header";
        return ReadResult::Refused;
    }
    if (bytes[3] != 3) {
        // Only the header of the older versions is known, not how their frames are stored.
        why = "RSF version " + std::to_string(bytes[3]) + " data is not read";
        return ReadResult::Refused;
    }
    if (bytes.size() < FixedHeaderSize) {
        why = "header cut short";
        return ReadResult::Refused;
    }
    RegisterSong song;
    const std::uint16_t rate = bytes::ReadLe16(bytes, 4);
    const std::size_t dataOffset = bytes::ReadLe16(bytes, 6);
    const std::uint32_t frameCount = bytes::ReadLe32(bytes, 8);
    std::uint32_t loop = bytes::ReadLe32(bytes, 12);
    std::uint32_t clock = bytes::ReadLe32(bytes, 16);
    if (dataOffset > bytes.size()) {
        why = "data offset past the end";
        return ReadResult::Refused;
    }
    if (dataOffset < FixedHeaderSize) {
        why = "data offset inside the header";
        return ReadResult::Refused;
    }
    if (!writelog::FrameCountUsable(frameCount, why)) {
        return ReadResult::Refused;
    }
    std::size_t at = FixedHeaderSize;
    for (const char* key : {"title", "author", "comment"}) {
        if (!ReadText(bytes, at, dataOffset, key, song)) {
            why = "texts run into the data";
            return ReadResult::Refused;
        }
    }

    // Each record: FF (nothing changed), FE n (n frames of nothing), or a mask of the registers
    // that changed, high byte first (bit n = Rn), then their values in register order. Read that
    // way, the first byte holds R8-R15 and can never clash with the two markers.
    std::vector<RegisterFrame> frames;
    writelog::LogState state;
    at = dataOffset;
    bool cutShort = false;
    while (frames.size() < frameCount) {
        if (at >= bytes.size()) {
            cutShort = true;
            break;
        }
        const std::size_t left = frameCount - frames.size();
        if (bytes[at] == 0xFF) {
            state.EndFrames(frames, 1);
            ++at;
            continue;
        }
        if (at + 1 >= bytes.size()) {
            cutShort = true;
            break;
        }
        if (bytes[at] == 0xFE) {
            const std::size_t run = bytes[at + 1];
            if (run > left) {
                song.Notes.emplace_back("a run of empty frames past the frame count cut at the end");
            }
            state.EndFrames(frames, std::min(run, left));
            at += 2;
            continue;
        }
        const std::uint16_t mask = bytes::ReadBe16(bytes.data() + at);
        if ((mask & 0xC000U) != 0) {
            // Never the ports: a mask byte with these bits is R0-R7 (R7 is always written), so
            // the file stores its masks low byte first, and its FE/FF bytes are ambiguous.
            why = "RSF masks stored low byte first, a layout this player does not read";
            return ReadResult::Refused;
        }
        at += 2;
        std::size_t values = 0;
        for (std::uint16_t bits = mask; bits != 0; bits = static_cast<std::uint16_t>(bits & (bits - 1))) {
            ++values;
        }
        if (bytes.size() - at < values) {
            cutShort = true;
            break;
        }
        for (std::uint8_t reg = 0; reg < 14; ++reg) {
            if ((mask >> reg) & 1U) {
                state.Write(reg, bytes[at++]);
            }
        }
        state.EndFrames(frames, 1);
    }
    if (frames.empty()) {
        why = "frame data cut short";
        return ReadResult::Refused;
    }
    if (cutShort) {
        song.Notes.push_back("the data ends after " + std::to_string(frames.size()) + " of " +
                             std::to_string(frameCount) + " frames");
    } else if (at < bytes.size()) {
        song.Notes.push_back(std::to_string(bytes.size() - at) + " bytes after the last frame ignored");
    }
    writelog::FinishFrameSong(song, "RSF", std::move(frames), loop, rate, clock);
    result = std::move(song);
    return ReadResult::Read;
}

}  // namespace formats
