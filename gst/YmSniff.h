// What the GStreamer plugin decides from a file's first bytes alone: whether they start a YM song or
// an LHA archive holding one, and the Latin-1 to UTF-8 conversion of a song's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ymsniff {

enum class Match : std::uint8_t {
    None,
    Likely,  // a bare four-byte magic (YM2!, YM3!, YM3b), or an archive whose first member looks like a song
    Certain  // YM5!/YM6! with the "LeOnArD!" check string
};

// How many leading bytes Sniff looks at, at most: a compressed song (VGZ, FYM) needs the head of its
// stream, which a few KiB always hold.
constexpr std::size_t kSniffBytes = 4096;

// Judges a file by its first `size` bytes (fewer than kSniffBytes when the file is shorter).
// An LHA archive counts as a song when its first member is packed by a method the unpacker reads
// (-lh5-, -lh6-, -lh7-) and its name ends in ".ym" (any case), or when it is stored unpacked
// (-lh0-, -lz4-) and its data starts with a YM magic; nothing of an archive is decoded. The register
// dumps of other machines count by their headers; of the compressed ones (VGZ, FYM) only the head
// of the stream is inflated.
Match Sniff(const std::uint8_t* data, std::size_t size);

// The bytes as Latin-1 characters, in UTF-8.
std::string Latin1ToUtf8(std::string_view text);

}  // namespace ymsniff
