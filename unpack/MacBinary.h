// MacBinary containers as MacLHA stores a Mac file in an archive: a 128-byte header, the data fork
// and the resource fork, each padded to 128 bytes. Recognised strictly, so that ordinary data is
// never mistaken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct MacBinaryFork {
    std::size_t Offset = 0;  // where the data fork starts in the container
    std::size_t Size = 0;
};

// Where the data fork lies when a container of `totalSize` bytes that starts with `head` (at least
// its first 128 bytes) is a MacBinary container of the file `name` (the member's name; any folder
// before the last '/' is ignored); nothing when it is not exactly that.
std::optional<MacBinaryFork> MacBinaryDataFork(std::span<const std::uint8_t> head, std::uint64_t totalSize,
                                               std::string_view name);
