// The -lh5- packer: LZ77 over an 8192-byte window with Huffman codes built per block, written as a
// one-member LHA archive with a level-0 header that other LHA tools read. Levels 1 (fastest) to 9
// (smallest) trade time for size as other packers' levels do.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "unpack/LhaCrc16.h"

// Packing levels: 1 and 2 a greedy parse over short hash chains, 3-6 a lazy parse over longer ones,
// 7-9 a shortest-path parse by bit cost over every match in the window (9 the smallest). Levels out of
// range are taken as the nearest one.
constexpr int kMinPackLevel = 1;
constexpr int kMaxPackLevel = 9;
constexpr int kDefaultPackLevel = 5;

// The -lh5- stream of `data` alone (no header), as it follows an archive header.
std::vector<std::uint8_t> PackLh5Stream(std::span<const std::uint8_t> data, int level = kDefaultPackLevel);

// The time stamp a member gets when the caller gives none: 1 January 2000, 00:00, in MS-DOS form.
constexpr std::uint32_t kDefaultDosTime = 0x28210000;

// A complete archive: level-0 header (member named `memberName`, header checksum, CRC-16 of `data`,
// the MS-DOS time stamp `dosTime`), the -lh5- stream and the end mark. Names longer than the header can
// hold are cut at 233 bytes.
std::vector<std::uint8_t> PackLh5Archive(std::span<const std::uint8_t> data, std::string_view memberName,
                                         std::uint32_t dosTime = kDefaultDosTime, int level = kDefaultPackLevel);
