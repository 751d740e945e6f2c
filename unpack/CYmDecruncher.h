// CYmDecruncher: unpacks a one-member LHA "-lh5-" archive (a built-in resource or a file's bytes)
// into an owned output buffer that the player parses in place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "unpack/LhaArchive.h"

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

    // The most a file's member may unpack to, and the most a plain song file may hold: far above any
    // YM song, low enough that a hostile header cannot make an unpack cost gigabytes.
    static constexpr std::uint32_t MaxUnpackedSize = 256u << 20;

    // Unpacks the song of a file held in memory: bytes that already start with a YM magic ("YM2!",
    // "YM3!", "YM3b", "YM5!", "YM6!") are an unpacked song and are copied as they are; otherwise the
    // bytes are an LHA archive (header level 0, 1 or 2) and the song is its first member that unpacks
    // to a YM song. Either way OutputBuffer and OriginalSize are set exactly as UnpackResource sets
    // them. On failure returns false with the reason in `why` and leaves OutputBuffer empty.
    bool UnpackArchive(std::span<const std::uint8_t> file, std::string& why);

    // The same for the archive's first file, whatever it holds (a plain YM song is copied as it is).
    bool UnpackFirstFile(std::span<const std::uint8_t> file, std::string& why);

    // Unpacks one member that ReadLhaHeader found in `file` (methods -lh5-, -lh6-, -lh7- and the
    // stored -lh0- and -lz4-), checking the CRC-16. A member that MacLHA wrapped in a MacBinary
    // container gives its data fork. False with the reason in `why`, OutputBuffer then empty.
    bool UnpackMember(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why);

    // The unpacked bytes: OriginalSize bytes of OutputBuffer, or nothing while it is empty.
    std::span<const std::uint8_t> Output() const;

    std::uint8_t Header[22] = {};    // copy of archive bytes 0 to 21
    std::int32_t OutputPos = 0;      // bytes written to OutputBuffer so far
    std::int32_t ReadPos = 0;        // source offset of the next packed byte to copy into InputBuffer
    std::int32_t ReadEnd = 0;        // source offset just past the packed data
    std::uint16_t BitBuffer = 0;     // the next 16 bits of the packed stream, first bit in bit 15
    std::uint16_t SubBitBuffer = 0;  // the byte being shifted into BitBuffer
    std::uint16_t BitCount = 0;      // bits of SubBitBuffer not yet shifted in
    std::uint8_t InputBuffer[8192] = {};
    std::uint16_t InputIndex = 0;        // next byte of InputBuffer, 0 to 8191
    std::uint16_t LeftChild[1019] = {};  // tree links shared by the three codes
    std::uint16_t RightChild[1019] = {};
    std::uint16_t SmallTable[256] = {};  // 8-bit lookup of the code-length code, then the distance code
    std::uint8_t SmallLengths[19] = {};
    std::uint16_t CharTable[4096] = {};  // 12-bit lookup of the literal/length code
    std::uint8_t CharLengths[510] = {};
    std::uint16_t BlockRemaining = 0;              // symbols left in the current block
    std::unique_ptr<std::uint8_t[]> OutputBuffer;  // the unpacked data, OriginalSize bytes, or empty
    const std::uint8_t* Source = nullptr;          // the packed bytes, valid only during an unpack
    bool Failed = false;                           // the packed stream was bad
    std::int32_t PackedRemaining = 0;              // packed bytes the bit reader has not yet taken
    std::int32_t OriginalSize = 0;                 // unpacked size from the header

    // The method's window (8192 bytes for -lh5-, 32768 for -lh6-, 65536 for -lh7-) and its distance
    // code: symbol count and the width of its count field. Resources are always -lh5-.
    std::int32_t WindowSize = 8192;
    std::int32_t DistanceCount = 14;
    std::int32_t DistanceWidth = 4;
    // Files fail when the stream needs bits past its end; resources read on as zero bits.
    bool StrictEnd = false;
    std::uint32_t BytesPastEnd = 0;  // zero bytes the bit reader took after the packed data
    std::size_t OutputCapacity = 0;  // bytes allocated in OutputBuffer (files grow it as they go)
    // Looking for a song: decoding stops after the first piece unless it begins with a YM magic (or,
    // for a member MacLHA made, named SongMacName, its MacBinary data fork does); NotASong is then set.
    // SongStarted says the member was a song's start.
    bool SongOnly = false;
    std::string SongMacName;
    bool NotASong = false;
    bool SongStarted = false;

    // A match carried from one 8192-byte output piece to the next; shared by all instances, so two
    // unpacks never run at the same time.
    static inline std::int16_t MatchRemaining = 0;
    static inline std::uint16_t MatchSource = 0;

private:
    void Unpack();
    std::uint8_t ReadPackedByte();
    void FillBits(int n);
    std::uint16_t GetBits(int n);
    void InitBitReader();
    void BuildTable(int symbolCount, const std::uint8_t* lengths, int tableBits, std::uint16_t* table);
    std::uint16_t DecodeWithTable(const std::uint16_t* table, int tableBits, int symbolCount,
                                  const std::uint8_t* lengths);
    int OpenLengthList(int width, std::span<std::uint8_t> lengths, std::span<std::uint16_t> table);
    void ReadSmallLengths(int symbolCount, int width, int specialPosition);
    void ReadCharLengths();
    std::uint16_t DecodeSymbol();
    std::uint16_t DecodeDistance();
    void DecodeChunk(int n, std::uint8_t* window);
    void AppendOutput(const std::uint8_t* window, int n);
    void GrowOutput(std::size_t needed);
    bool NeededBitsPastEnd() const;
    // Decodes PackedRemaining packed bytes at Source + ReadPos into a fresh OutputBuffer, allocated
    // at OriginalSize bytes at once or, when `grow`, as the output is produced; on a bad stream
    // OutputBuffer ends up empty. Returns !Failed.
    bool DecodeInto(bool grow);
    // Forgets any output: no buffer, nothing unpacked, and Failed until an unpack succeeds.
    void ClearOutput();
    // Runs one of the file unpacks; running out of memory on the way fails it like any other reason.
    template <typename Step>
    bool OutOfMemoryIsAnError(std::string& why, Step&& step);
    bool UnpackMemberBytes(std::span<const std::uint8_t> file, const LhaMember& member, std::string& why,
                           bool songOnly);
    bool CopyPlainSong(std::span<const std::uint8_t> file, std::string& why);
};
