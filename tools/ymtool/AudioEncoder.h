// The sound file formats ymtool writes (WAV, FLAC, raw PCM): encoders of the engine's sample blocks
// that hand their bytes to a ByteSink, so the same encoder writes a pending file, a pipe or a device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ymtool {

// Where an encoder's bytes go. Seekable sinks may rewrite bytes already written (a header whose sizes
// are known only at the end); a pipe is not seekable.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(std::span<const std::uint8_t> bytes, std::string& why) = 0;
    virtual bool Seekable() const { return false; }
    virtual bool WriteAt(std::uint64_t /*offset*/, std::span<const std::uint8_t> /*bytes*/, std::string& why) {
        why = "the output cannot be rewritten";
        return false;
    }
};

enum class AudioFormat { Wav, Flac, Raw };

// "wav", "flac", "raw"; nothing for another name.
std::optional<AudioFormat> AudioFormatByName(std::string_view name);
// By the file name's extension: .wav, .flac, .raw or .pcm (any letter case); nothing otherwise.
std::optional<AudioFormat> AudioFormatByExtension(std::string_view path);
// The extension a file of the format gets ("wav", "flac", "raw").
std::string_view AudioFormatExtension(AudioFormat format);
// The names the format options take, for messages: "wav, flac or raw".
std::string_view AudioFormatNames();

// The samples an encoder gets, interleaved little-endian: 8-bit unsigned, 16- or 24-bit signed, or
// (Float) 32-bit IEEE floating point.
struct PcmLayout {
    std::uint32_t Channels = 2;
    std::uint32_t Bits = 16;
    std::uint32_t SampleRate = 44100;
    bool Float = false;  // then Bits is 32
    std::uint32_t BytesPerFrame() const { return Channels * Bits / 8; }
};

// The song's texts as a file's tags, in UTF-8; an empty one is left out.
struct AudioTags {
    std::string Title;
    std::string Artist;
    std::string Comment;
    std::string Encoder;  // the program and what it made the file from
};

// Why `format` cannot hold samples of `layout`, or nothing when it can.
std::optional<std::string> LayoutProblem(AudioFormat format, const PcmLayout& layout);

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // Writes what comes before the samples. False with `why` when the output cannot take this song.
    virtual bool Begin(std::string& why) = 0;
    // Appends whole sample frames in the engine's layout.
    virtual bool Write(std::span<const std::uint8_t> samples, std::string& why) = 0;
    // Completes the file (sizes, checksums). No bytes reach the sink after it.
    virtual bool Finish(std::string& why) = 0;
};

// The largest number of sample bytes a WAV file holds (its sizes are 32-bit).
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// An encoder for `format` writing to `sink`. `totalFrames`, when known, is the exact number of sample
// frames that will be written: a WAV file to a sink that is not seekable needs it for its header, and
// a FLAC stream records it. The tags go into FLAC as Vorbis comments (TITLE, ARTIST, COMMENT, ENCODER)
// and into WAV as a LIST/INFO chunk (INAM, IART, ICMT, ISFT); raw PCM has none. The sink must outlive
// the encoder; the layout must be one the format holds (LayoutProblem).
std::unique_ptr<AudioEncoder> CreateAudioEncoder(AudioFormat format, const PcmLayout& layout,
                                                 std::optional<std::uint64_t> totalFrames, ByteSink& sink,
                                                 const AudioTags& tags = {});

}  // namespace ymtool
