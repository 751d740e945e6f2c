// PSG (and EPSG) write logs of ZX Spectrum and MSX emulators: register writes between frame
// boundaries, turned into one register frame per boundary.
#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "formats/WriteLog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace formats {

namespace {

constexpr std::uint32_t ZxClock = 1773400;  // most logs come from ZX machines; none states a clock

// Frame boundaries as the logs give them: every boundary begins the next frame, the first begins
// frame 0 (writes before it belong to frame 0), so a log holds as many frames as boundaries (at
// least one). The count is checked before any frame is built, since two bytes of PSG stand for
// a thousand frames.
class BoundaryCounter {
public:
    bool Add(std::size_t count, std::vector<RegisterFrame>& frames, std::string& why) {
        if (count > MaxFrames - Boundaries) {
            why = "more than " + std::to_string(MaxFrames) + " frames";
            return false;
        }
        State.EndFrames(frames, Boundaries == 0 ? count - 1 : count);
        Boundaries += count;
        return true;
    }
    void Finish(std::vector<RegisterFrame>& frames) { State.EndFrames(frames, 1); }

    writelog::LogState State;

private:
    std::size_t Boundaries = 0;
};

bool HasMagic(std::span<const std::uint8_t> bytes, const char* magic) {
    const std::size_t length = std::strlen(magic);
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

void WriteRegister(writelog::LogState& state, std::uint8_t reg, std::uint8_t value, std::size_t& otherDevices) {
    if (reg < 14) {
        state.Write(reg, value);
    } else if (reg >= 16) {
        ++otherDevices;  // MSX logs also hold writes to the machine's other sound devices
    }
    // 14 and 15 are the chip's I/O ports: no sound
}

void NoteOtherDevices(RegisterSong& song, std::size_t otherDevices) {
    if (otherDevices != 0) {
        song.Notes.push_back(std::to_string(otherDevices) + " writes to registers past R15 (other devices) skipped");
    }
}

}  // namespace

ReadResult ReadPsg(std::span<const std::uint8_t> bytes, RegisterSong& result, std::string& why) {
    RegisterSong song;
    if (!HasMagic(bytes, "PSG\x1A")) {
        why = "no PSG header";
        return ReadResult::Refused;
    }
    // Two header layouts exist: 16 bytes (version, rate, reserved), or the bare magic with the
    // commands right after it. A frame command where the version would be tells them apart.
    std::size_t at = 16;
    std::uint32_t rate = 50;
    if (bytes.size() > 4 && bytes[4] >= 0xFD) {
        at = 4;
    } else if (bytes.size() < 16) {
        why = "header cut short";
        return ReadResult::Refused;
    } else if (bytes[4] >= 10 && bytes[5] != 0) {
        rate = bytes[5];  // only version 10 and later state the rate
    }

    const std::size_t commands = at;
    // A first pass counts the boundaries, so that a log of too many frames is refused before a
    // single frame is built, and the table is taken at once.
    std::size_t boundaryCount = 0;
    for (; at < bytes.size() && bytes[at] != 0xFD; at += bytes[at] == 0xFF ? 1 : 2) {
        if (bytes[at] == 0xFF) {
            ++boundaryCount;
        } else if (bytes[at] == 0xFE && at + 1 < bytes.size()) {
            boundaryCount += std::size_t{4} * bytes[at + 1];
        }
        if (boundaryCount > MaxFrames) {
            why = "more than " + std::to_string(MaxFrames) + " frames";
            return ReadResult::Refused;
        }
    }
    at = commands;

    std::vector<RegisterFrame> frames;
    frames.reserve(std::max<std::size_t>(boundaryCount, 1));
    BoundaryCounter boundaries;
    std::size_t otherDevices = 0;
    while (at < bytes.size()) {
        const std::uint8_t command = bytes[at];
        if (command == 0xFF) {
            if (!boundaries.Add(1, frames, why)) {
                return ReadResult::Refused;
            }
            ++at;
            continue;
        }
        if (command == 0xFD) {
            ++at;
            if (at < bytes.size()) {
                song.Notes.push_back(std::to_string(bytes.size() - at) + " bytes after the end mark ignored");
            }
            break;
        }
        if (at + 1 >= bytes.size()) {
            song.Notes.push_back("a command cut short at the end of the file ignored");
            break;
        }
        const std::uint8_t operand = bytes[at + 1];
        at += 2;
        if (command == 0xFE) {
            if (operand != 0 && !boundaries.Add(std::size_t{4} * operand, frames, why)) {
                return ReadResult::Refused;
            }
        } else {
            WriteRegister(boundaries.State, command, operand, otherDevices);
        }
    }
    boundaries.Finish(frames);
    NoteOtherDevices(song, otherDevices);

    song.Format = "PSG";
    song.Clock = ZxClock;
    song.FrameRate = rate;
    song.Frames = std::move(frames);
    song.LoopFrame = 0;
    result = std::move(song);
    return ReadResult::Read;
}

ReadResult ReadEpsg(std::span<const std::uint8_t> bytes, RegisterSong& result, std::string& why) {
    RegisterSong song;
    if (!HasMagic(bytes, "EPSG\x1A")) {
        why = "no EPSG header";
        return ReadResult::Refused;
    }
    constexpr std::size_t HeaderSize = 16;
    if (bytes.size() < HeaderSize) {
        why = "header cut short";
        return ReadResult::Refused;
    }
    switch (bytes[5]) {
        case 0x00: song.Notes.emplace_back("machine: ZX Spectrum 128"); break;
        case 0x01: song.Notes.emplace_back("machine: Pentagon"); break;
        case 0xFF:
            song.Notes.push_back("machine: other, " + std::to_string(bytes::ReadLe32(bytes, 6)) +
                                 " CPU cycles a frame");
            break;
        default: song.Notes.push_back("machine: unknown (" + std::to_string(bytes[5]) + ")"); break;
    }

    // Records of five bytes: register, value, and the write's CPU cycle within its frame (three
    // bytes, taken as little-endian); five FF bytes are a frame boundary.
    constexpr std::size_t RecordSize = 5;
    std::vector<RegisterFrame> frames;
    BoundaryCounter boundaries;
    std::size_t otherDevices = 0;
    bool timed = false;
    std::size_t at = HeaderSize;
    for (; bytes.size() - at >= RecordSize; at += RecordSize) {
        const std::uint8_t* record = bytes.data() + at;
        const std::uint32_t cycle = record[2] | (record[3] << 8) | (static_cast<std::uint32_t>(record[4]) << 16);
        if (record[0] == 0xFF && record[1] == 0xFF && cycle == 0xFFFFFF) {
            if (!boundaries.Add(1, frames, why)) {
                return ReadResult::Refused;
            }
            continue;
        }
        timed = timed || cycle != 0;
        WriteRegister(boundaries.State, record[0], record[1], otherDevices);
    }
    if (at < bytes.size()) {
        song.Notes.emplace_back("a record cut short at the end of the file ignored");
    }
    boundaries.Finish(frames);
    NoteOtherDevices(song, otherDevices);
    if (timed) {
        song.Notes.emplace_back("write times within each frame dropped: played a frame at a time");
    }

    song.Format = "EPSG";
    song.Clock = ZxClock;
    song.FrameRate = 50;
    song.Frames = std::move(frames);
    song.LoopFrame = 0;
    result = std::move(song);
    return ReadResult::Read;
}

}  // namespace formats
