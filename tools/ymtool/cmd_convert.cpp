// ymtool convert: a song of any format the player reads, as a YM6! song (packed by default).
#include <iostream>
#include <optional>
#include <string>

#include "base/ByteOrder.h"
#include "formats/RegisterSong.h"
#include "formats/WriteLog.h"
#include "formats/YmImage.h"
#include "tools/ymtool/Command.h"
#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/Options.h"
#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaPacker.h"

namespace {

constexpr const char* kHelp =
    "Usage: ymtool convert [--plain] [--frame-rate HZ] IN OUT.ym\n"
    "Writes the song IN as a YM6! song: the frames interleaved, without effects, the clock, frame\n"
    "rate and loop frame IN states in the header, its title, author and comment as the song's texts\n"
    "and its other texts (source, tracker, game, ...) added to the comment as 'key: value' lines.\n"
    "IN may be a VTX, PSG, EPSG, VGM, VGZ, RSF or FYM song, a YM2!, YM3! or YM3b song (played at\n"
    "2 MHz and 50 Hz), or an LHA archive of one; a YM5! or YM6! song is written as it is (its\n"
    "effects have no other form). OUT.ym appears only when it is complete; '-' reads standard input\n"
    "or writes standard output. What a frame-based song plays, its YM6! song plays bit for bit.\n"
    "\n"
    "  --plain          write the song unpacked (by default it is packed into a one-member -lh5-\n"
    "                   LHA archive, as YM songs are kept)\n"
    "  --frame-rate HZ  frames per second of the song made of a VGM log (a whole number, 1-1000;\n"
    "                   default: the rate the file states, else 50). VGM writes happen at exact\n"
    "                   times; in a frame they all take effect at the frame's start, and the largest\n"
    "                   move is reported: a finer frame moves them less\n"
    "  -h, --help       show this text\n"
    "\n"
    "The stereo layout and chip type a file states have no place in a YM6! song and are dropped\n"
    "(ymtool info shows them). Exit status: 0 on success, 1 when IN cannot be converted, 2 for a\n"
    "usage error.\n";

// The usage error in RunConvert and the help text both spell this limit out as 1000, so they have
// to change with it.
constexpr std::uint64_t kMaxFrameRate = 1000;

// A YM2!, YM3! or YM3b song's frames, masked to the register widths (the unused bits of a YM6!
// song's registers carry its effect commands).
bool FramesOfYm3(std::span<const std::uint8_t> song, formats::RegisterSong& out) {
    // The layout read here is four magic bytes, then all frames of register 0, all of register 1
    // and so on up to register 13. With 'b' as the fourth byte, four more bytes at the end hold
    // the loop frame.
    const bool withLoop = song.size() >= 4 && song[3] == 'b';
    const std::size_t tail = withLoop ? 4 : 0;
    // Keeps the subtraction below from wrapping around: a YM3b song of 6 bytes is refused, as it
    // needs 8 for the magic and the loop frame alone.
    if (song.size() < 4 + tail) {
        return false;
    }
    // The division drops an incomplete last frame: 1407 bytes of YM3! give (1407 - 4) / 14 = 100
    // frames, with 3 bytes left unused. Since `count` is also the distance between two registers'
    // data, it has to be known before any value is read.
    const std::size_t count = (song.size() - 4 - tail) / 14;
    out.Format = std::string(reinterpret_cast<const char*>(song.data()), 4);
    out.Clock = 2000000;
    out.FrameRate = 50;
    out.Frames.resize(count);
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t r = 0; r < 14; ++r) {
            // With 100 frames, register 7 of frame 2 is at byte 4 + 7 * 100 + 2 = 706.
            const std::uint8_t value = song[4 + r * count + f];
            // In a YM song 0xFF in register 13 means that the envelope shape is not written in
            // this frame. It has to stay whole, because a masked value would read as a shape to
            // write, and writing one restarts the envelope.
            out.Frames[f][r] = r == 13 && value == 0xFF
                                   ? value
                                   : static_cast<std::uint8_t>(value & formats::writelog::RegisterWidths[r]);
        }
    }
    if (withLoop) {
        const std::uint32_t loop = bytes::ReadLe32(song.data() + song.size() - 4);
        // A loop frame at or past the end falls back to the start; with no frames at all it is 0
        // as well.
        out.LoopFrame = loop < count ? loop : 0;
    }
    return true;
}

// A song reaches the output by one of two routes. Register data in `song`, from ReadRegisterSong
// or FramesOfYm3, is turned into a YM6! image by MakeYm6, while a YM5! or YM6! song goes straight
// into `ym`. From there both are packed, unless --plain is given, and written in the same way.
int RunConvert(const std::vector<std::string>& args) {
    ymtool::ArgParser parser("convert", {{"plain", 0, false}, {"frame-rate", 0, true}});
    if (const auto done = parser.ParseOrHelp(args, kHelp)) {
        return *done;
    }
    // Zero stands for "not given", which is why a typed 0 is refused below.
    std::uint32_t frameRate = 0;
    if (const auto text = parser.Value("frame-rate")) {
        std::string why;
        const auto value = ymtool::ParseWholeNumber(*text, kMaxFrameRate, why);
        if (!value || *value == 0) {
            return ymtool::UsageError("convert", "--frame-rate: '" + *text + "' is not a whole number from 1 to 1000");
        }
        frameRate = static_cast<std::uint32_t>(*value);
    }
    if (parser.Operands().size() != 2) {
        return ymtool::UsageError("convert", "expects IN and OUT.ym");
    }
    const std::string& in = parser.Operands()[0];
    const std::string& out = parser.Operands()[1];
    const std::string shownIn = in == "-" ? "standard input" : in;
    ymtool::OutputFile file(out);
    int status = 0;
    // `status` holds the exit code only when no data comes back.
    const auto data = ymtool::OpenOutputThenRead(in, file, status);
    if (!data) {
        return status;
    }

    std::string why;
    formats::RegisterSong song;
    std::vector<std::uint8_t> ym;
    switch (formats::ReadRegisterSong(*data, song, why)) {
        case formats::ReadResult::Refused: return ymtool::Fail(shownIn, why);
        case formats::ReadResult::Read: break;
        // Input that ReadRegisterSong does not recognise is tried as an archived YM song, whereas
        // input it refuses has already ended the command with its own reason.
        case formats::ReadResult::NotOurs: {
            CYmDecruncher decruncher;
            // The reason is compared by its exact wording, so that input which is no archive gets
            // a message about songs. If the decruncher's text changes, this comparison has to
            // follow.
            if (!decruncher.UnpackArchive(*data, why)) {
                return ymtool::Fail(shownIn,
                                    why == "not an LHA archive" ? "not a song of a format this player reads" : why);
            }
            const auto unpacked = decruncher.Output();
            // The length is capped because the unpacked data may be shorter than four bytes.
            const std::string magic(reinterpret_cast<const char*>(unpacked.data()),
                                    std::min<std::size_t>(4, unpacked.size()));
            if (magic == "YM5!" || magic == "YM6!") {
                // Copied, because the decruncher ends with this case. A filled `ym` also tells the
                // code below to skip MakeYm6.
                ym.assign(unpacked.begin(), unpacked.end());
                std::cerr << "ymtool: " << ymtool::Printable(shownIn) << ": a " << magic << " song, written as it is\n";
            } else if (!FramesOfYm3(unpacked, song)) {
                return ymtool::Fail(shownIn, "not a song of a format this player reads");
            }
            break;
        }
    }
    if (ym.empty()) {
        // Checked this late because only the song that was read tells whether it is timed. The
        // output is open by now but not committed.
        if (frameRate != 0 && !song.Timed()) {
            return ymtool::UsageError("convert",
                                      "--frame-rate is for VGM logs; " + song.Format + " songs keep their frames");
        }
        // A rate of 0 leaves the choice to MakeYm6; the message below then reports the song's own
        // rate.
        const formats::YmImage image = formats::MakeYm6(song, frameRate);
        if (image.LargestShift != 0) {
            // Turns samples into chip ticks, one tick being 8 clock cycles. A shift of 441 samples
            // at 44100 Hz is 0.01 s, which at 2000000 Hz makes 441 * 2000000 / 8 / 44100 = 2500
            // ticks. The cast comes first so that the whole chain is computed in floating point.
            const double ticks = static_cast<double>(image.LargestShift) * song.Clock / 8.0 / song.WriteRate;
            std::cerr << "ymtool: " << ymtool::Printable(shownIn)
                      << ": writes move to the start of their frame by up to " << image.LargestShift
                      << " samples at 44100 Hz (" << static_cast<std::uint64_t>(ticks) << " chip ticks) at "
                      << (frameRate != 0 ? frameRate : song.FrameRate)
                      << " frames per second; --frame-rate chooses a finer frame\n";
        }
        ym = image.Bytes;
    }
    std::vector<std::uint8_t> written = ym;
    if (!parser.Has("plain")) {
        std::string name = in == "-" ? std::string("song") : ymtool::BaseName(in);
        // Only the last extension goes: "tune.v2.vgm" becomes "tune.v2" and then "tune.v2.ym". A
        // dot in first place is kept, since cutting there would leave an empty name.
        if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
            name.resize(dot);
        }
        // Cut before the extension is added, so a long name still ends in ".ym" and has at most
        // 232 bytes.
        name = name.substr(0, 229) + ".ym";
        written = PackLh5Archive(ym, name);
    }
    // Commit runs only after a complete write, and whichever of the two fails has set `why`.
    if (!file.Write(written, why) || !file.Commit(why)) {
        return ymtool::Fail(out, why);
    }
    return 0;
}

const ymtool::CommandRegistration kRegistration({"convert", "write a song of any format as a YM6! song", RunConvert});

}  // namespace
