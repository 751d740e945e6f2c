// zlib and gzip streams inflated into memory, with a limit on what they may grow to (a small bomb
// must not cost gigabytes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace formats {

// The most bytes an inflated song may take: songs are register dumps, a few MiB at most.
inline constexpr std::size_t MaxInflatedSize = std::size_t{64} << 20;

enum class Wrapper : std::uint8_t { Zlib, Gzip };

// Inflates the whole of `packed` (a gzip file: every member, one after the other, zero bytes allowed
// between and after them; a zlib stream: bytes after its checksum are not read). False with the
// reason in `why` when the stream is broken, cut short, fails its checksum, or would grow past
// `limit` (checked before the output grows); `out` is then empty.
bool Inflate(std::span<const std::uint8_t> packed, Wrapper wrapper, std::vector<std::uint8_t>& out, std::string& why,
             std::size_t limit = MaxInflatedSize);

// The first `want` bytes a stream inflates to, from `packed` that may be only the stream's start (the
// first member of a gzip file): for telling what a compressed file holds from its first bytes. Fewer
// bytes when the whole stream is shorter; false when the start is broken or `packed` ends before
// `want` bytes are certain (bits past its end are never taken for data). Nothing beyond `want` plus
// one match is inflated.
bool InflateHead(std::span<const std::uint8_t> packed, Wrapper wrapper, std::size_t want,
                 std::vector<std::uint8_t>& out);

}  // namespace formats
