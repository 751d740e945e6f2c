// CYmDecruncher: unpacks a one-member LHA "-lh5-" archive (a built-in resource or a file's bytes)
// into an owned output buffer that the player parses in place.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "unpack/LhaArchive.h"
#include "unpack/LhaBitReader.h"
#include "unpack/LhaDynamicHuffman.h"
#include "unpack/LhaHuffmanDecoder.h"

class CYmDecruncher {
public:
    // Create: no output yet.
    CYmDecruncher();
    virtual ~CYmDecruncher();
    CYmDecruncher(const CYmDecruncher&) = delete;
    CYmDecruncher& operator=(const CYmDecruncher&) = delete;

    // Releases OutputBuffer (it is then empty); the object itself stays and can unpack again. The
    // destructor calls it. (Unlike CYmEngine::Destroy and CYmSong::Destroy, which delete the object.)
    virtual void Destroy();

    // Unpacks the built-in resource named like "MUSIC.YM" (type "YM", name "MUSIC"). True when it was
    // found and unpacked; then OutputBuffer holds OriginalSize bytes. A missing resource leaves
    // OutputBuffer as it was; a corrupt one leaves it empty.
    bool UnpackResource(const char* name);

    // The most a file's member may unpack to in memory, and the most a plain song file may hold: far
    // above any YM song, low enough that a hostile header cannot make an unpack cost gigabytes.
    static constexpr std::uint32_t MaxUnpackedSize = 256u << 20;

    // Unpacks the song of a file held in memory: bytes that already start with a YM magic ("YM2!",
    // "YM3!", "YM3b", "YM5!", "YM6!") are an unpacked song and are copied as they are; otherwise the
    // bytes are an LHA archive (header level 0, 1 or 2) and the song is its first member that unpacks
    // to a YM song. Either way OutputBuffer and OriginalSize are set exactly as UnpackResource sets
    // them. On failure returns false with the reason in `why` and leaves OutputBuffer empty.
    bool UnpackArchive(std::span<const std::uint8_t> file, std::string& why);
    // Takes a song made in memory (a YM song converted from another format) as if unpacked.
    bool AdoptSong(std::span<const std::uint8_t> song, std::string& why) { return CopyPlainSong(song, why); }

    // The song search refuses a member that starts as a YM song but claims an unpacked size no real
    // song reaches (more than 24 hours of frames, or over 1 MiB and a thousand times its packed size)
    // once its first piece names the format, before it is decoded further.

    // Unpacks one member as a song, as the song search does: `isSong` says whether it starts as one
    // (then a failure is the song's own); a member that does not fails with "NAME is not a YM song".
    bool UnpackSong(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why, bool& isSong);

    // The same for the archive's first file, whatever it holds (a plain YM song is copied as it is).
    bool UnpackFirstFile(std::span<const std::uint8_t> file, std::string& why);

    // Unpacks one member that ReadLhaHeader found in `file` (methods -lh1-, -lh4- to -lh7-, -lzs-,
    // -lz5- and the stored -lh0- and -lz4-), checking the CRC-16. A member that MacLHA wrapped in a MacBinary
    // container gives its data fork. False with the reason in `why`, OutputBuffer then empty.
    bool UnpackMember(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why);

    // Unpacks a bare -lh5- bit stream, one with no archive header and no CRC (as formats that cut the
    // archive down to its stream keep it), into OutputBuffer: exactly `size` bytes, the stream read on
    // as zero bits past its end as far as the last code's padding, leftover bytes ignored. Running out
    // of input before `size` bytes (or going wrong on the zeros after it) is "packed data ends early". A size over
    // MaxUnpackedSize or the decode budget is refused before anything is decoded. False with the reason in `why`,
    // OutputBuffer then empty.
    bool UnpackBareStream(std::span<const std::uint8_t> packed, std::uint32_t size, std::string& why);

    // Receives the unpacked bytes piece by piece (at most one window's worth at a time); returning
    // false stops the decode.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;

    // Unpacks one member like UnpackMember, but hands the bytes to `sink` as they are decoded instead
    // of keeping them, so memory stays bounded whatever the member's size (up to 4 GiB). The bytes
    // are known good only when it returns true: a damaged stream or a wrong CRC is found at the end.
    // OutputBuffer is left alone. A sink that stops the decode gives false with "output refused".
    bool StreamMember(std::span<const std::uint8_t> file, const LhaMember& member, const Sink& sink, std::string& why);

    // A cap on the bytes one unpack call may decode (all the members it tries together). A call that
    // would pass it fails with "decode budget of N bytes exceeded": at once when a member it must
    // decode whole claims more, else when the decoded bytes reach the cap. Unlimited unless set; it
    // does not lift MaxUnpackedSize.
    void SetDecodeBudget(std::uint64_t bytes) { DecodeBudget = bytes; }
    std::uint64_t GetDecodeBudget() const { return DecodeBudget; }

    // The unpacked bytes: OriginalSize bytes of OutputBuffer, or nothing while it is empty.
    std::span<const std::uint8_t> Output() const;
    // Bytes allocated in OutputBuffer (a file's output grows as it is decoded).
    std::size_t OutputCapacity() const { return Capacity; }

    std::unique_ptr<std::uint8_t[]> OutputBuffer;  // the unpacked data, OriginalSize bytes, or empty
    std::int32_t OriginalSize = 0;                 // unpacked size from the header

private:
    enum class Method { Stored, Lh1, Lh5Family, Lzs, Lz5, Unsupported };
    struct MethodChoice;
    static MethodChoice ChooseMethod(std::string_view id);
    // What a failed -lh7- member adds to its reason (nothing for other methods).
    static std::string LhArkHint(std::string_view method);
    // How a decode ended: all of the member, stopped by the sink, or a bad stream.
    enum class DecodeEnd { Done, Stopped, Failed };

    template <typename PieceSink>
    DecodeEnd DecodeStream(const MethodChoice& method, std::span<const std::uint8_t> packed, std::uint64_t size,
                           bool strictEnd, PieceSink&& sink);
    template <typename Tokens, typename PieceSink>
    DecodeEnd DecodePieces(Tokens& tokens, std::uint64_t size, std::uint8_t* window, PieceSink&& sink);
    template <typename Tokens>
    bool DecodeChunk(Tokens& tokens, int n, std::uint8_t* window);
    static bool CheckMember(std::span<const std::uint8_t> file, const LhaMember& member, std::uint64_t sizeLimit,
                            std::string& why);
    template <typename PieceSink>
    bool DecodeMember(std::span<const std::uint8_t> file, const LhaMember& member, std::uint64_t sizeLimit, bool whole,
                      PieceSink&& sink, std::string& why);
    void StartBudget();
    std::string BudgetReason() const;
    bool AppendOutput(std::span<const std::uint8_t> piece);
    void GrowOutput(std::size_t needed);
    // Forgets any output: no buffer, nothing unpacked.
    void ClearOutput();
    // Runs one of the file unpacks; running out of memory on the way fails it like any other reason.
    template <typename Step>
    bool OutOfMemoryIsAnError(std::string& why, Step&& step);
    bool UnpackMemberBytes(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why, bool songOnly,
                           bool& startedAsSong);
    bool CopyPlainSong(std::span<const std::uint8_t> file, std::string& why);

    std::uint8_t Header[22] = {};  // copy of the archive's first header bytes
    LhaBitReader Bits;
    LhaHuffmanDecoder Codes;
    LhaDynamicHuffman DynamicCode;   // -lh1-
    std::int32_t WindowSize = 8192;  // the method's window: 2 KiB (-lzs-) to 64 KiB (-lh7-)
    // A match carried from one output piece to the next.
    std::int32_t MatchRemaining = 0;  // bytes of the current match still to copy
    std::uint32_t MatchSource = 0;    // window index of the next byte to copy
    std::size_t Capacity = 0;         // bytes allocated in OutputBuffer
    std::size_t OutputPos = 0;        // bytes written to OutputBuffer so far
    std::uint64_t DecodeBudget = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t BudgetLeft = 0;  // of DecodeBudget, for the current unpack call
    bool OverBudget = false;       // the current unpack call ran out of its budget
};
