// Writing the YM6! layout: the 34-byte header (big-endian fields), three zero-terminated texts, the
// frames register by register, and the closing "End!".
#include "formats/YmImage.h"

#include "base/ByteOrder.h"
#include "formats/WriteFrames.h"

#include <numeric>
#include <string>

namespace formats {

namespace {

void AppendText(std::vector<std::uint8_t>& out, const std::string& text) {
    for (const char c : text) {
        out.push_back(c == '\0' ? static_cast<std::uint8_t>(' ') : static_cast<std::uint8_t>(c));
    }
    out.push_back(0);
}

std::string TextOf(const RegisterSong& song, const char* key) {
    const SongText* text = song.FindText(key);
    return text != nullptr ? text->Value : std::string();
}

// The comment, then every text that has no place of its own in a YM6! song.
std::string CommentOf(const RegisterSong& song) {
    std::string comment = TextOf(song, "comment");
    for (const SongText& text : song.Texts) {
        if (text.Key == "title" || text.Key == "author" || text.Key == "comment") {
            continue;
        }
        if (!comment.empty()) {
            comment += '\n';
        }
        comment += text.Key + ": " + text.Value;
    }
    return comment;
}

// The coarsest frame rate (whole Hz, at most 1000, the finest the engine plays) whose frames start
// at every write, the loop and the end of a timed log; 0 when there is none.
std::uint32_t ExactFrameRate(const RegisterSong& song) {
    std::uint64_t step = song.WriteRate;  // in samples: every time is a multiple of it
    const auto take = [&](std::uint64_t time) { step = std::gcd(step, time); };
    for (const RegisterWrite& write : song.Writes) {
        take(write.Time);
    }
    take(song.TotalSamples);
    if (song.LoopSample) {
        take(*song.LoopSample);
    }
    const std::uint64_t rate = song.WriteRate / step;  // step divides WriteRate: a whole number
    return rate <= 1000 ? static_cast<std::uint32_t>(rate) : 0;
}

}  // namespace

YmImage MakeYm6(const RegisterSong& song, std::uint32_t frameRate) {
    using bytes::AppendBe16;
    using bytes::AppendBe32;
    YmImage image;
    std::uint32_t rate = frameRate != 0 ? frameRate : (song.FrameRate != 0 ? song.FrameRate : 50);
    // A log whose writes all fall on the starts of frames of some rate plays exactly in frames: the
    // stated rate when its frames do, else the coarsest multiple of it whose frames do (or, past
    // 1000 Hz, the coarsest rate of at least 10 Hz that does).
    if (song.Timed() && frameRate == 0) {
        if (const std::uint32_t exact = ExactFrameRate(song); exact != 0) {
            const std::uint32_t both = std::lcm(rate, exact);
            rate = both <= 1000 ? both : exact >= 10 ? exact : rate;
        }
    }
    std::vector<RegisterFrame> cut;
    std::uint32_t loopFrame = song.LoopFrame;
    const std::vector<RegisterFrame>* frames = &song.Frames;
    if (song.Timed()) {
        const double samplesPerFrame = static_cast<double>(song.WriteRate) / rate;
        cut = FramesFromWrites(song, samplesPerFrame, image.LargestShift);
        frames = &cut;
        loopFrame = LoopFrameFromSample(song, samplesPerFrame).value_or(0);
    }
    const auto count = static_cast<std::uint32_t>(frames->size());
    std::vector<std::uint8_t>& out = image.Bytes;
    const std::string title = TextOf(song, "title");
    const std::string author = TextOf(song, "author");
    const std::string comment = CommentOf(song);
    out.reserve(34 + title.size() + author.size() + comment.size() + 3 + 16ULL * count + 4);
    for (const char c : std::string("YM6!LeOnArD!")) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    AppendBe32(out, count);
    AppendBe32(out, 1);  // attributes: interleaved
    AppendBe16(out, 0);  // no digidrums
    AppendBe32(out, song.Clock);
    AppendBe16(out, rate);
    AppendBe32(out, loopFrame);
    AppendBe16(out, 0);  // no additional data
    AppendText(out, title);
    AppendText(out, author);
    AppendText(out, comment);
    for (std::size_t r = 0; r < 16; ++r) {
        for (const RegisterFrame& frame : *frames) {
            out.push_back(r < frame.size() ? frame[r] : 0);
        }
    }
    for (const char c : std::string("End!")) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return image;
}

}  // namespace formats
