// WAV, FLAC (through libFLAC) and raw PCM encoders of the engine's sample blocks.
#include "tools/ymtool/AudioEncoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "base/ByteOrder.h"

namespace ymtool {

// Matches exact lower-case names only. AudioFormatByExtension lowers the case before it asks here.
std::optional<AudioFormat> AudioFormatByName(std::string_view name) {
    if (name == "wav") {
        return AudioFormat::Wav;
    }
    if (name == "flac") {
        return AudioFormat::Flac;
    }
    if (name == "raw") {
        return AudioFormat::Raw;
    }
    return std::nullopt;
}

// The directory is cut off before the dot is sought, so "out.d/song" has no extension. A name that
// only starts with a dot, such as ".wav", has none either, and "song." ends in an empty extension
// that matches no format.
std::optional<AudioFormat> AudioFormatByExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == "pcm") {
        return AudioFormat::Raw;
    }
    return AudioFormatByName(extension);
}

std::string_view AudioFormatExtension(AudioFormat format) {
    switch (format) {
        case AudioFormat::Wav: return "wav";
        case AudioFormat::Flac: return "flac";
        case AudioFormat::Raw: return "raw";
    }
    return "wav";
}

std::string_view AudioFormatNames() {
    return "wav, flac or raw";
}

// An empty result means that the format can hold the layout. FlacEncoder does not look at
// Layout.Float itself and would read such samples as integers, so this has to be asked before one
// is used.
std::optional<std::string> LayoutProblem(AudioFormat format, const PcmLayout& layout) {
    if (format == AudioFormat::Flac && layout.Float) {
        return std::string(
            "FLAC holds no floating-point samples: write WAV or raw for --float, or give --bits 16 "
            "or 24");
    }
    return std::nullopt;
}

namespace {

// Hands the sample bytes on unchanged, with nothing before or after them, so any length works on
// any sink.
class RawEncoder final : public AudioEncoder {
public:
    explicit RawEncoder(ByteSink& sink) : Sink(sink) {}
    bool Begin(std::string& /*why*/) override { return true; }
    bool Write(std::span<const std::uint8_t> samples, std::string& why) override { return Sink.Write(samples, why); }
    bool Finish(std::string& /*why*/) override { return true; }

private:
    ByteSink& Sink;
};

// A WAV header: RIFF, fmt (PCM, or IEEE float with its fact chunk), the tags as LIST/INFO, and the
// data chunk's head. Its sizes are written at the start when the length is known, else patched at the
// end, which needs a seekable sink; the header's size does not change between the two.
class WavEncoder final : public AudioEncoder {
public:
    // Info is built here once because HeaderSize, and through it MaxData, depends on its length.
    // The expected length is turned from frames into bytes: 1000 frames of 4 bytes make 4000.
    WavEncoder(const PcmLayout& layout, std::optional<std::uint64_t> totalFrames, ByteSink& sink, const AudioTags& tags)
        : Layout(layout), Sink(sink), Info(InfoChunk(tags)) {
        if (totalFrames) {
            Expected = *totalFrames * layout.BytesPerFrame();
        }
    }

    // Refuses before any byte is written if the known length is too large, or if the length is
    // unknown and the header could not be corrected later. An unknown length on a seekable sink
    // writes zero sizes for now, which Finish replaces.
    bool Begin(std::string& why) override {
        if (Expected && *Expected > MaxData()) {
            why = "too long for a WAV file (at most 4 GiB of samples); write FLAC or raw instead";
            return false;
        }
        if (!Expected && !Sink.Seekable()) {
            why = "a WAV file to this output needs the length before the samples";
            return false;
        }
        return Sink.Write(Header(static_cast<std::uint32_t>(Expected.value_or(0))), why);
    }

    bool Write(std::span<const std::uint8_t> samples, std::string& why) override {
        // Checked on the running total before writing, because a song of unknown length, or one
        // longer than announced, is not caught by Begin.
        if (Written + samples.size() > MaxData()) {
            why = "too long for a WAV file (at most 4 GiB of samples); write FLAC or raw instead";
            return false;
        }
        Written += samples.size();
        return Sink.Write(samples, why);
    }

    bool Finish(std::string& why) override {
        // The header already holds the right sizes, so nothing is rewritten. This is the path by
        // which a sink that cannot seek succeeds.
        if (Expected && Written == *Expected) {
            return true;
        }
        if (!Sink.Seekable()) {
            why = "the song gave " + std::to_string(Written) + " bytes of samples where the header says " +
                  std::to_string(Expected.value_or(0));
            return false;
        }
        // Writes the whole header again over the first one, now with the counted bytes. This also
        // corrects a file whose song turned out shorter or longer than announced.
        return Sink.WriteAt(0, Header(static_cast<std::uint32_t>(Written)), why);
    }

private:
    // RIFF sizes are 32-bit and count the header too.
    std::uint64_t MaxData() const { return kWavMaxDataBytes - (HeaderSize() - 44); }
    // The float header has 14 bytes more than the plain 44: two for the extension size in fmt and
    // twelve for the fact chunk. These figures must agree with the offsets in Header, which fills
    // a buffer of exactly this size.
    std::size_t HeaderSize() const { return (Layout.Float ? 58 : 44) + Info.size(); }

    // "LIST" size "INFO" and, per text, its id, size and the text with its terminating zero, padded to
    // an even size.
    static std::vector<std::uint8_t> InfoChunk(const AudioTags& tags) {
        std::vector<std::uint8_t> chunk;
        for (const auto& [id, text] : {std::pair<const char*, const std::string*>{"INAM", &tags.Title},
                                       {"IART", &tags.Artist},
                                       {"ICMT", &tags.Comment},
                                       {"ISFT", &tags.Encoder}}) {
            if (text->empty()) {
                continue;
            }
            // The size counts the terminating zero but not the padding. "Abc" gives 4 and needs no
            // padding; "Abcd" gives 5 and one further zero that the size leaves out. Text beyond
            // 65535 bytes is cut.
            const std::size_t size = std::min<std::size_t>(text->size(), 0xFFFF) + 1;
            std::uint8_t head[8];
            std::copy_n(id, 4, head);
            bytes::WriteLe32(&head[4], static_cast<std::uint32_t>(size));
            chunk.insert(chunk.end(), head, head + 8);
            chunk.insert(chunk.end(), text->begin(), text->begin() + static_cast<std::ptrdiff_t>(size - 1));
            chunk.push_back(0);
            if (size % 2 != 0) {
                chunk.push_back(0);
            }
        }
        // Without any text there is no LIST chunk at all, and the header keeps its plain length.
        if (chunk.empty()) {
            return chunk;
        }
        std::vector<std::uint8_t> list(12);
        std::copy_n("LIST", 4, list.begin());
        // The LIST size counts the four letters of "INFO" and the entries, but not its own
        // eight-byte head.
        bytes::WriteLe32(&list[4], static_cast<std::uint32_t>(4 + chunk.size()));
        std::copy_n("INFO", 4, list.begin() + 8);
        list.insert(list.end(), chunk.begin(), chunk.end());
        return list;
    }

    // The length of the result depends on the layout and the tags, not on dataBytes. Finish relies
    // on this to replace the first header without touching the samples behind it.
    std::vector<std::uint8_t> Header(std::uint32_t dataBytes) const {
        std::vector<std::uint8_t> h(HeaderSize());
        const std::uint32_t align = Layout.BytesPerFrame();
        const std::uint32_t fmtSize = Layout.Float ? 18 : 16;
        std::copy_n("RIFF", 4, h.begin());
        // The RIFF size leaves out its own first eight bytes: a 44-byte header with 4000 bytes of
        // samples gives 4036.
        bytes::WriteLe32(&h[4], static_cast<std::uint32_t>(h.size() - 8 + dataBytes));
        std::copy_n("WAVEfmt ", 8, h.begin() + 8);
        bytes::WriteLe32(&h[16], fmtSize);
        bytes::WriteLe16(&h[20], Layout.Float ? 3 : 1);  // WAVE_FORMAT_IEEE_FLOAT or PCM
        bytes::WriteLe16(&h[22], Layout.Channels);
        bytes::WriteLe32(&h[24], Layout.SampleRate);
        bytes::WriteLe32(&h[28], Layout.SampleRate * align);
        bytes::WriteLe16(&h[32], align);
        bytes::WriteLe16(&h[34], Layout.Bits);
        std::size_t at = 36;
        if (Layout.Float) {
            bytes::WriteLe16(&h[36], 0);  // no extension
            std::copy_n("fact", 4, h.begin() + 38);
            bytes::WriteLe32(&h[42], 4);
            // The fact chunk counts sample frames rather than bytes, hence the division by the
            // frame size.
            bytes::WriteLe32(&h[46], dataBytes / align);
            at = 50;
        }
        // The tags go before the data chunk, whose head must come last because the samples follow
        // the header directly.
        std::copy(Info.begin(), Info.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
        at += Info.size();
        std::copy_n("data", 4, h.begin() + static_cast<std::ptrdiff_t>(at));
        bytes::WriteLe32(&h[at + 4], dataBytes);
        return h;
    }

    PcmLayout Layout;
    ByteSink& Sink;
    std::vector<std::uint8_t> Info;
    std::optional<std::uint64_t> Expected;  // sample bytes
    std::uint64_t Written = 0;
};

// libFLAC's stream encoder. On a seekable sink libFLAC rewrites its STREAMINFO block at the end (exact
// length and MD5 of the samples); on a pipe the block carries the length given up front.
class FlacEncoder final : public AudioEncoder {
public:
    // Creating the libFLAC encoder can fail and leave a null pointer; a constructor has no way to
    // return that, so Begin reports it. The tags are copied, while the sink is only referred to
    // and must outlive this object.
    FlacEncoder(const PcmLayout& layout, std::optional<std::uint64_t> totalFrames, ByteSink& sink,
                const AudioTags& tags)
        : Layout(layout), TotalFrames(totalFrames), Sink(sink), Tags(tags), Encoder(FLAC__stream_encoder_new()) {}
    // The encoder goes first because it keeps a pointer to the comment block, which must stay
    // valid until the encoder is finished with it.
    ~FlacEncoder() override {
        if (Encoder != nullptr) {
            FLAC__stream_encoder_delete(Encoder);
        }
        if (Comments != nullptr) {
            FLAC__metadata_object_delete(Comments);
        }
    }
    // A copy would delete the same libFLAC objects a second time, and the callbacks would still
    // point at the first object.
    FlacEncoder(const FlacEncoder&) = delete;
    FlacEncoder& operator=(const FlacEncoder&) = delete;

    bool Begin(std::string& why) override {
        if (Encoder == nullptr) {
            why = "out of memory";
            return false;
        }
        // libFLAC accepts these settings only before the stream is initialised, so all of them,
        // the comments included, come ahead of the init call. The first refusal skips the rest.
        bool ok = FLAC__stream_encoder_set_channels(Encoder, Layout.Channels) != 0 &&
                  FLAC__stream_encoder_set_bits_per_sample(Encoder, Layout.Bits) != 0 &&
                  FLAC__stream_encoder_set_sample_rate(Encoder, Layout.SampleRate) != 0 &&
                  FLAC__stream_encoder_set_compression_level(Encoder, 5) != 0;
        // The estimate counts samples per channel, which is the number of frames. On a sink that
        // cannot seek it is what ends up in STREAMINFO.
        if (ok && TotalFrames) {
            ok = FLAC__stream_encoder_set_total_samples_estimate(Encoder, *TotalFrames) != 0;
        }
        if (ok && !AddComments()) {
            why = "out of memory";
            return false;
        }
        if (!ok) {
            why = "the FLAC encoder refused the sample format";
            return false;
        }
        const bool seekable = Sink.Seekable();
        // Passing no seek and tell callbacks tells libFLAC that it cannot go back. The init call
        // already runs OnWrite with this object, so the members that OnWrite uses must be ready by
        // now.
        const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
            Encoder, &OnWrite, seekable ? &OnSeek : nullptr, seekable ? &OnTell : nullptr, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            // The start writes the stream's header: a failed write is the system's reason, not FLAC's.
            if (!Ok(why)) {
                return false;
            }
            why = std::string("the FLAC encoder did not start: ") + FLAC__StreamEncoderInitStatusString[status];
            return false;
        }
        return Ok(why);
    }

    bool Write(std::span<const std::uint8_t> samples, std::string& why) override {
        // Counts single values over all channels: 600 bytes at 24 bits are 200 values, or 100
        // stereo frames. libFLAC takes each value as a signed 32-bit integer, whatever the sample
        // width.
        const std::size_t values = samples.size() * 8 / Layout.Bits;
        Values.resize(values);
        if (Layout.Bits == 8) {
            for (std::size_t i = 0; i < values; ++i) {
                // 8-bit samples arrive unsigned with silence at 128, while FLAC wants them signed:
                // 0 becomes -128 and 255 becomes 127.
                Values[i] = static_cast<FLAC__int32>(samples[i]) - 128;
            }
        } else if (Layout.Bits == 24) {
            for (std::size_t i = 0; i < values; ++i) {
                const std::uint32_t raw = samples[3 * i] | samples[3 * i + 1] << 8 | samples[3 * i + 2] << 16;
                // Flipping the top bit and subtracting it again carries the sign upwards: 0xFFFFFF
                // becomes 0x7FFFFF and then -1, and 0x800000 becomes 0 and then -8388608.
                Values[i] = static_cast<FLAC__int32>(raw ^ 0x800000u) - 0x800000;  // sign-extended
            }
        } else {
            for (std::size_t i = 0; i < values; ++i) {
                Values[i] = static_cast<std::int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
            }
        }
        if (FLAC__stream_encoder_process_interleaved(Encoder, Values.data(),
                                                     static_cast<std::uint32_t>(values / Layout.Channels)) == 0) {
            // A failed sink write also makes libFLAC fail, so the sink's own reason is preferred
            // to the encoder's general state.
            if (!Ok(why)) {
                return false;
            }
            return Fail(why);
        }
        return true;
    }

    bool Finish(std::string& why) override {
        // Finishing encodes the samples still held back and may rewrite STREAMINFO, both through
        // OnWrite. The sink can thus fail here for the first time, so SinkError is looked at only
        // after this call.
        const bool finished = FLAC__stream_encoder_finish(Encoder) != 0;
        if (!SinkError.empty()) {
            why = SinkError;
            return false;
        }
        if (!finished) {
            why = std::string("the FLAC encoder failed: ") +
                  FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(Encoder)];
            return false;
        }
        return true;
    }

private:
    // The tags as a VORBIS_COMMENT block, which libFLAC writes after STREAMINFO.
    bool AddComments() {
        // The block belongs to this object even after a failure further down; the destructor frees
        // it.
        Comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (Comments == nullptr) {
            return false;
        }
        for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"TITLE", &Tags.Title},
                                         {"ARTIST", &Tags.Artist},
                                         {"COMMENT", &Tags.Comment},
                                         {"ENCODER", &Tags.Encoder}}) {
            if (text->empty()) {
                continue;
            }
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            // The first call allocates the entry's text. Appending without a copy hands that
            // memory to Comments, so the entry must not be freed here.
            if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, text->c_str()) == 0 ||
                FLAC__metadata_object_vorbiscomment_append_comment(Comments, entry, /*copy=*/false) == 0) {
                return false;
            }
        }
        // libFLAC copies this array of pointers but not the block itself, so the array may be
        // local while Comments has to live on as a member.
        FLAC__StreamMetadata* blocks[] = {Comments};
        return FLAC__stream_encoder_set_metadata(Encoder, blocks, 1) != 0;
    }

    // True unless a sink write failed; sets `why` to its reason.
    bool Ok(std::string& why) const {
        if (SinkError.empty()) {
            return true;
        }
        why = SinkError;
        return false;
    }
    // Returns false in every case, so a caller can return its result directly.
    bool Fail(std::string& why) const {
        why = std::string("the FLAC encoder failed: ") +
              FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(Encoder)];
        return false;
    }

    static FLAC__StreamEncoderWriteStatus OnWrite(const FLAC__StreamEncoder* /*encoder*/, const FLAC__byte buffer[],
                                                  std::size_t bytes, std::uint32_t /*samples*/, std::uint32_t /*frame*/,
                                                  void* self) {
        auto& me = *static_cast<FlacEncoder*>(self);
        const std::span<const std::uint8_t> data(buffer, bytes);
        // At the end of the stream the bytes are appended; after a seek back they overwrite. With
        // 1000 bytes out, a seek to 8 and a write of 34 leave Position at 42 and End at 1000.
        // Without the seek callback the two stay equal, so a pipe sees plain writes only.
        const bool wrote = me.Position == me.End ? me.Sink.Write(data, me.SinkError)
                                                 : me.Sink.WriteAt(me.Position, data, me.SinkError);
        if (!wrote) {
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        me.Position += bytes;
        me.End = std::max(me.End, me.Position);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus OnSeek(const FLAC__StreamEncoder* /*encoder*/, FLAC__uint64 offset,
                                                void* self) {
        auto& me = *static_cast<FlacEncoder*>(self);
        // A position past the end would leave a gap in the output. Otherwise only the number
        // changes here; the sink itself is first touched by the next write.
        if (offset > me.End) {
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        me.Position = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus OnTell(const FLAC__StreamEncoder* /*encoder*/, FLAC__uint64* offset,
                                                void* self) {
        *offset = static_cast<FlacEncoder*>(self)->Position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    PcmLayout Layout;
    std::optional<std::uint64_t> TotalFrames;
    ByteSink& Sink;
    AudioTags Tags;
    FLAC__StreamEncoder* Encoder;
    FLAC__StreamMetadata* Comments = nullptr;
    // Kept between calls so that its memory is reused from block to block.
    std::vector<FLAC__int32> Values;
    std::uint64_t Position = 0;  // where libFLAC's next bytes go
    std::uint64_t End = 0;       // bytes in the sink
    // Set by OnWrite when the sink fails. Empty means no failure, which is what Ok and Finish
    // test.
    std::string SinkError;
};

}  // namespace

// The encoder keeps a reference to the sink, which must outlive it. Raw output ignores layout,
// length and tags. The calls then run Begin, Write for each block, and Finish, without which WAV
// sizes may stay unset and FLAC samples unwritten. A value outside the enumeration gives a null
// pointer.
std::unique_ptr<AudioEncoder> CreateAudioEncoder(AudioFormat format, const PcmLayout& layout,
                                                 std::optional<std::uint64_t> totalFrames, ByteSink& sink,
                                                 const AudioTags& tags) {
    switch (format) {
        case AudioFormat::Wav: return std::make_unique<WavEncoder>(layout, totalFrames, sink, tags);
        case AudioFormat::Flac: return std::make_unique<FlacEncoder>(layout, totalFrames, sink, tags);
        case AudioFormat::Raw: return std::make_unique<RawEncoder>(sink);
    }
    return nullptr;
}

}  // namespace ymtool
