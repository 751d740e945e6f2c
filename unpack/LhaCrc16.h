// The CRC-16 that LHA headers carry for their member's data: polynomial 0xA001 (reflected), start
// value 0. The archive reader checks it and the packer writes it.
#pragma once

#include <cstdint>
#include <span>

std::uint16_t LhaCrc16(std::span<const std::uint8_t> data, std::uint16_t crc = 0);
