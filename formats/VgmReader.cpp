// The VGM reader (plain or gzipped): the header's AY-3-8910/YM2149 fields, the command stream
// walked to its end with every other chip's commands skipped by their lengths, the AY writes kept
// at their sample times, and the GD3 texts converted from UTF-16LE to UTF-8.
#include "base/ByteOrder.h"
#include "formats/Inflate.h"
#include "formats/RegisterSong.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace formats {

namespace {

constexpr std::uint32_t VgmRate = 44100;
// The field holds an offset relative to its own position, so ReadPlainVgm adds 0x34 to the stored
// value to get the file position of the first command.
constexpr std::size_t DataOffsetField = 0x34;
// Where the commands start when the version is below 1.50 or the offset field holds 0.
constexpr std::size_t LegacyDataStart = 0x40;

// The bits each register holds; the rest is junk some loggers leave.
constexpr std::array<std::uint8_t, 14> RegisterMask = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                       0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

std::string Hex(std::uint64_t value) {
    // The longest result is "0x", sixteen digits and the terminator, 19 characters, so no 64-bit
    // value is truncated.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string HexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

// Header fields, read as 0 when the version is older than the field or the field lies at or past
// the data start (the bytes there are commands, not header).
class Header {
public:
    // The caller must have checked that dataStart is not past the end of bytes: the two readers
    // compare only against dataStart, and that is what keeps their accesses inside the span.
    Header(std::span<const std::uint8_t> bytes, std::uint32_t version, std::size_t dataStart)
        : bytes_(bytes), version_(version), dataStart_(dataStart) {}

    // `since` is the version that introduced the field, in the header's own hex form (0x151 is
    // 1.51); 0 accepts every version. With commands starting at 0x40, a read at 0x74 gives 0
    // because 0x78 is past 0x40, so such a file counts as having no AY clock.
    std::uint32_t Le32(std::size_t at, std::uint32_t since) const {
        if (version_ < since || at + 4 > dataStart_) {
            return 0;
        }
        return bytes::ReadLe32(bytes_, at);
    }
    std::uint8_t Byte(std::size_t at, std::uint32_t since) const {
        if (version_ < since || at + 1 > dataStart_) {
            return 0;
        }
        return bytes_[at];
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint32_t version_;
    std::size_t dataStart_;
};

// The length of a command that is skipped, 0 for one that no VGM version defines.
std::size_t SkippedLength(std::uint8_t command, std::uint32_t version) {
    // Lengths here include the command byte itself, so the walk can add them straight to its
    // position. The commands ReadPlainVgm handles itself (waits, 0x66, 0x67, 0x80-0x8F, 0xA0) are
    // absent from these ranges and would come out as 0, which the caller treats as corruption.
    if ((command >= 0x30 && command <= 0x3F) || command == 0x4F || command == 0x50 || command == 0x94) {
        return 2;
    }
    if (command >= 0x40 && command <= 0x4E) {
        // One operand until 1.60, two from 1.61.
        return version >= 0x161 ? 3 : 2;
    }
    if ((command >= 0x51 && command <= 0x5F) || (command >= 0xA1 && command <= 0xBF)) {
        return 3;
    }
    if (command == 0x64 || (command >= 0xC0 && command <= 0xDF)) {
        return 4;
    }
    if (command == 0x90 || command == 0x91 || command == 0x95 || command >= 0xE0) {
        return 5;
    }
    if (command == 0x92) {
        return 6;
    }
    if (command == 0x93) {
        return 11;
    }
    if (command == 0x68) {
        return 12;
    }
    return 0;
}

// Picks the shortest form by range, then stores six bits per continuation byte. U+00E9 gives 0xC0
// | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. Callers pass at most 0x10FFFF, the highest value a surrogate
// pair can form, so four bytes are enough.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16LE code units to UTF-8: pairs joined, a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above the first 0x10000 codes: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00U));
            // The low half is used up here; without this step the next round would see it as a
            // lone surrogate and add a U+FFFD.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// The GD3 block: eleven strings, English and original for four of them. The texts are not worth
// refusing a song, so a damaged block only leaves a note.
void ReadGd3(std::span<const std::uint8_t> bytes, std::uint64_t at, RegisterSong& song) {
    // The offset is 64 bits wide, so a large 32-bit header value plus 0x14 or 12 cannot wrap round
    // and pass this test. The 12 bytes are the tag, a version that is not looked at, and the
    // length of the text data.
    if (at + 12 > bytes.size()) {
        song.Notes.emplace_back("GD3 tag offset past the end; texts ignored");
        return;
    }
    if (bytes[at] != 'G' || bytes[at + 1] != 'd' || bytes[at + 2] != '3' || bytes[at + 3] != ' ') {
        song.Notes.emplace_back("no GD3 tag at its offset; texts ignored");
        return;
    }
    std::uint64_t length = bytes::ReadLe32(bytes, at + 8);
    const std::uint64_t start = at + 12;
    // The test above guarantees start <= bytes.size(), so the subtraction cannot wrap. The length
    // is cut to what the file holds, which keeps the loop below in bounds.
    if (length > bytes.size() - start) {
        song.Notes.emplace_back("GD3 tag cut short; texts read up to the end of the file");
        length = bytes.size() - start;
    }
    std::array<std::string, 11> strings;
    std::size_t index = 0;
    std::vector<std::uint16_t> units;
    // Reads whole 16-bit units only, so an odd last byte is left out. Each zero unit closes a
    // string, even an empty one, because the position in the list decides what a text means.
    // Anything after the eleventh string is ignored.
    for (std::uint64_t pos = start; pos + 2 <= start + length && index < strings.size(); pos += 2) {
        const std::uint16_t unit = bytes::ReadLe16(bytes, pos);
        if (unit == 0) {
            strings[index++] = Utf16ToUtf8(units);
            units.clear();
        } else {
            units.push_back(unit);
        }
    }
    if (index < strings.size() && !units.empty()) {
        strings[index] = Utf16ToUtf8(units);  // a string the length cuts: what was read
    }
    // Takes the English string and falls back to the other one when it is empty; if both are empty
    // no entry is made, so Texts holds no blank values.
    const auto add = [&song](const char* key, const std::string& english, const std::string& original) {
        const std::string& value = english.empty() ? original : english;
        if (!value.empty()) {
            song.Texts.push_back(SongText{key, value, true});
        }
    };
    add("title", strings[0], strings[1]);
    add("game", strings[2], strings[3]);
    add("system", strings[4], strings[5]);
    add("author", strings[6], strings[7]);
    add("date", strings[8], "");
    add("maker", strings[9], "");
    add("notes", strings[10], "");
    // The date is yyyy[/mm[/dd]]: its year, when it starts with four digits and no fifth.
    const std::string& date = strings[8];
    int year = 0;
    std::size_t digits = 0;
    // Counts every leading digit but adds up only the first four, so a long run of digits cannot
    // overflow year. "1987/03" gives 4 digits and 1987; "19870312" gives 8 digits and leaves the
    // year unknown.
    while (digits < date.size() && date[digits] >= '0' && date[digits] <= '9') {
        if (digits < 4) {
            year = year * 10 + (date[digits] - '0');
        }
        ++digits;
    }
    if (digits == 4 && year > 0) {
        song.Year = static_cast<std::uint16_t>(year);
    }
}

// Sets the reason and returns the result together, so a refusal fits in one return statement.
ReadResult Refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return ReadResult::Refused;
}

// Expects the caller to have checked the "Vgm " magic. It fills song as it goes, so after a
// refusal song is half built and must be thrown away, as ReadVgm does.
ReadResult ReadPlainVgm(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why) {
    // Guarantees 0x38 bytes, which covers the version at 0x08 and the data offset at 0x34. Both
    // are read directly, since Header needs the data start first.
    if (bytes.size() < DataOffsetField + 4) {
        return Refuse(why, "header cut short");
    }
    const std::uint32_t version = bytes::ReadLe32(bytes, 0x08);
    std::uint64_t dataStart = LegacyDataStart;
    if (version >= 0x150) {
        const std::uint32_t rel = bytes::ReadLe32(bytes, DataOffsetField);
        if (rel != 0) {
            // The sum is 64 bits wide so that a huge offset is caught below and does not wrap. A
            // stored 0x0C gives 0x40, a stored 0xCC gives 0x100.
            dataStart = DataOffsetField + std::uint64_t{rel};
        }
        // Stored offsets 1 to 3 would put the first command inside the offset field itself.
        if (dataStart < DataOffsetField + 4) {
            return Refuse(why, "data start inside the header");
        }
    }
    if (dataStart > bytes.size()) {
        // A file of 0x38 to 0x3F bytes with the default start of 0x40 ends up here, and is
        // reported as a short header rather than a bad offset.
        return Refuse(why, dataStart <= LegacyDataStart ? "header cut short" : "data start past the end");
    }
    const Header header(bytes, version, static_cast<std::size_t>(dataStart));

    const std::uint32_t clockField = header.Le32(0x74, 0x151);
    // The top two bits are not part of the frequency; bit 30 marks a second chip and is looked at
    // further down.
    std::uint32_t clock = clockField & 0x3FFFFFFFU;
    if (clock == 0) {
        return Refuse(why, "no AY-3-8910/YM2149 in this VGM");
    }
    // If the commands start right after the clock field, at 0x78, both bytes read as 0: the song
    // is taken as an AY-3-8910, and the flags of 0 leave a note.
    const std::uint8_t type = header.Byte(0x78, 0x151);
    const std::uint8_t flags = header.Byte(0x79, 0x151);
    // The type byte's models; the output flags (bits 0-3) change nothing in a mixed output.
    static constexpr const char* kAyModels[] = {"AY-3-8910", "AY-3-8912", "AY-3-8913", "AY8930"};
    static constexpr const char* kYmModels[] = {"YM2149", "YM3439", "YMZ284", "YMZ294"};
    if (type < 4) {
        song.ChipModel = kAyModels[type];
    } else if (type >= 0x10 && type < 0x14) {
        song.ChipModel = kYmModels[type - 0x10];
    }
    if ((flags & 0x0F) != 0x01) {
        song.Notes.push_back("output flags " + HexByte(flags & 0x0F) + " (the chip's outputs are mixed as usual)");
    }
    // The chip family comes from the whole range, the model only from the first four values of
    // each: type 0x05 is an AY with no model named, 0x12 is a YM and a YMZ284.
    if (type <= 0x0F) {
        song.Chip = ChipType::Ay;
    } else if (type <= 0x1F) {
        song.Chip = ChipType::Ym;
        if ((flags & 0x10) != 0) {
            clock /= 2;  // pin 26 low: the YM2149 divides its clock by two
            song.Notes.emplace_back("clock halved (YM2149 pin 26)");
        }
    } else {
        song.Notes.push_back("unknown AY chip type " + HexByte(type));
    }
    // Tested again because halving a stated clock of 1 Hz gives 0.
    if (clock == 0) {
        return Refuse(why, "no AY-3-8910/YM2149 in this VGM");
    }
    if ((clockField & 0x40000000U) != 0) {
        song.Notes.emplace_back("second AY chip dropped");
    }
    song.Clock = clock;
    song.WriteRate = VgmRate;
    const std::uint32_t rate = header.Le32(0x24, 0x101);
    // Write times do not depend on this rate; here it only sets the frame length used for the size
    // limit below. An absent or unusual rate becomes 50, so it is never 0 as a divisor.
    song.FrameRate = (rate == 50 || rate == 60) ? rate : 50;

    const std::size_t end = bytes.size();
    const std::uint32_t eofRel = header.Le32(0x04, 0);
    // The offset counts from its own position at 0x04. A mismatch is only noted, since the walk is
    // bounded by the real size.
    if (eofRel != 0 && std::uint64_t{eofRel} + 4 != end) {
        song.Notes.push_back("end-of-file offset says " + std::to_string(std::uint64_t{eofRel} + 4) +
                             " bytes, the file has " + std::to_string(end));
    }
    const std::uint32_t loopRel = header.Le32(0x1C, 0);
    std::optional<std::uint64_t> loopAt;
    if (loopRel != 0) {
        // Made absolute so it can be compared with pos; the loop offset counts from its own field
        // at 0x1C.
        loopAt = 0x1C + std::uint64_t{loopRel};
    }

    std::uint64_t time = 0;
    std::size_t pos = static_cast<std::size_t>(dataStart);
    bool ended = false;
    // Each round handles one command and moves pos on by at least one byte, so the walk ends. Only
    // the wait commands and 0x80-0x8F advance time; writes between two waits share a time and keep
    // their file order.
    while (pos < end) {
        // Tested before the command runs, so the loop time excludes that command's own wait. Only
        // an offset that hits the first byte of a command matches; others are sorted out after the
        // walk.
        if (loopAt && *loopAt == pos && !song.LoopSample) {
            song.LoopSample = time;
        }
        const std::uint8_t command = bytes[pos];
        const std::size_t left = end - pos;
        // Checks that the whole command, its first byte included, lies in the file, and sets why
        // if not. It must come before any operand is read.
        const auto needs = [&](std::size_t length) {
            if (left < length) {
                why = "command " + HexByte(command) + " cut short at offset " + Hex(pos);
                return false;
            }
            return true;
        };
        if (command == 0x66) {
            ended = true;
            break;
        }
        if (command == 0xA0) {
            if (!needs(3)) {
                return ReadResult::Refused;
            }
            const std::uint8_t address = bytes[pos + 1];
            const std::uint8_t reg = address & 0x7F;
            // Bit 7 is the second chip, which is not played; 14 and 15 are the I/O ports.
            if ((address & 0x80) == 0 && reg < RegisterMask.size()) {
                if (song.Writes.size() >= MaxWrites) {
                    return Refuse(why, "more than " + std::to_string(MaxWrites) + " writes");
                }
                // Masking here means later code sees only register-width values: 0x3F written to
                // R1 is stored as 0x0F, and R13 cannot become 0xFF, which in a RegisterFrame means
                // "not written".
                song.Writes.push_back(
                    RegisterWrite{time, reg, static_cast<std::uint8_t>(bytes[pos + 2] & RegisterMask[reg])});
            }
            pos += 3;
        } else if (command == 0x61) {
            if (!needs(3)) {
                return ReadResult::Refused;
            }
            time += bytes::ReadLe16(bytes, pos + 1);
            pos += 3;
        } else if (command == 0x62) {
            // One frame at 60 Hz: 44100 / 60 = 735 samples.
            time += 735;
            ++pos;
        } else if (command == 0x63) {
            // One frame at 50 Hz: 44100 / 50 = 882 samples.
            time += 882;
            ++pos;
        } else if (command >= 0x70 && command <= 0x7F) {
            // The low four bits hold the wait less one: 0x70 waits 1 sample, 0x7F waits 16. The
            // 0x80 group below has no such offset, so 0x80 waits 0 and 0x8F waits 15.
            time += (command & 0x0FU) + 1;
            ++pos;
        } else if (command >= 0x80 && command <= 0x8F) {
            time += command & 0x0FU;  // a YM2612 sample write: the write is not ours, the wait is
            ++pos;
        } else if (command == 0x67) {
            // A data block starts with seven bytes: the command, a fixed 0x66, a type and a 32-bit
            // size. The contents are jumped over, so bytes in them that look like commands are not
            // run.
            if (!needs(7)) {
                return ReadResult::Refused;
            }
            if (bytes[pos + 1] != 0x66) {
                return Refuse(why, "corrupt data block at offset " + Hex(pos));
            }
            const std::uint32_t size = bytes::ReadLe32(bytes, pos + 3);
            // Compared with what is left, not by adding to pos, so a huge size cannot overflow;
            // needs(7) has already ensured that left - 7 does not wrap.
            if (size > left - 7) {
                return Refuse(why, "data block at offset " + Hex(pos) + " runs past the end");
            }
            pos += 7 + std::size_t{size};
        } else {
            const std::size_t length = SkippedLength(command, version);
            if (length == 0) {
                return Refuse(why, "corrupt command " + HexByte(command) + " at offset " + Hex(pos));
            }
            if (!needs(length)) {
                return ReadResult::Refused;
            }
            pos += length;
        }
    }
    if (!ended) {
        song.Notes.emplace_back("no end command; the song ends at the end of the file");
    }
    song.TotalSamples = time;

    // The frame-based view must stay bounded too: a few bytes of long waits are hours of frames.
    const std::uint64_t samplesPerFrame = VgmRate / song.FrameRate;
    // At 50 Hz a frame is 882 samples, so songs of 3,699,376,128 samples or more, about 23 hours,
    // are refused.
    if (time / samplesPerFrame >= MaxFrames) {
        return Refuse(why, "more than " + std::to_string(MaxFrames) + " frames");
    }

    const std::uint32_t headerTotal = header.Le32(0x18, 0);
    if (headerTotal != time) {
        song.Notes.push_back("header says " + std::to_string(headerTotal) + " samples, the commands " +
                             std::to_string(time) + "; the commands' length is used");
    }
    if (loopAt) {
        if (!song.LoopSample) {
            // pos now stands on the end command or at the end of the file. An offset between the
            // data start and pos that matched no command start must point into operands or block
            // data.
            const bool outside = *loopAt < dataStart || *loopAt >= pos;
            song.Notes.emplace_back(outside ? "loop offset outside the commands; loop dropped"
                                            : "loop offset inside a command; loop dropped");
        } else if (*song.LoopSample >= time) {
            song.LoopSample.reset();  // looping there would play nothing, for ever
            song.Notes.emplace_back("loop of no length; loop dropped");
        } else {
            const std::uint32_t loopSamples = header.Le32(0x20, 0);
            // The loop length follows from the offset and the walked time; the header's figure is
            // only compared, and a difference leaves a note.
            if (loopSamples != time - *song.LoopSample) {
                song.Notes.push_back("header says " + std::to_string(loopSamples) + " loop samples, the commands " +
                                     std::to_string(time - *song.LoopSample));
            }
        }
    }

    const std::uint32_t gd3Rel = header.Le32(0x14, 0);
    if (gd3Rel != 0) {
        // Read last, and it cannot fail the song: by now the result is settled and only texts, the
        // year and notes are added.
        ReadGd3(bytes, 0x14 + std::uint64_t{gd3Rel}, song);
    }
    return ReadResult::Read;
}

}  // namespace

ReadResult ReadVgm(std::span<const std::uint8_t> bytes, RegisterSong& song, std::string& why) {
    RegisterSong read;  // `song` changes only when the whole file reads
    ReadResult result = ReadResult::Refused;
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        std::vector<std::uint8_t> inflated;
        if (!Inflate(bytes, Wrapper::Gzip, inflated, why)) {
            return ReadResult::Refused;
        }
        // ReadPlainVgm does not check the magic, so the unpacked data is checked here; the size
        // test comes first to keep the four reads in bounds.
        if (inflated.size() < 4 || inflated[0] != 'V' || inflated[1] != 'g' || inflated[2] != 'm' ||
            inflated[3] != ' ') {
            return Refuse(why, "gzip file without a VGM song inside");
        }
        read.Format = "VGZ";
        // inflated dies with this block, which is fine because RegisterSong owns its strings and
        // vectors and keeps no view of the input.
        result = ReadPlainVgm(inflated, read, why);
    } else {
        if (bytes.size() < 4 || bytes[0] != 'V' || bytes[1] != 'g' || bytes[2] != 'm' || bytes[3] != ' ') {
            return Refuse(why, "not a VGM song");
        }
        read.Format = "VGM";
        result = ReadPlainVgm(bytes, read, why);
    }
    if (result == ReadResult::Read) {
        song = std::move(read);
    }
    return result;
}

}  // namespace formats
