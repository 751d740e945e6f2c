// zlib's deflate in one call, for the tests that need compressed streams to read (zlib is their
// packer and oracle; the product has its own inflater and no zlib).
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace testzlib {

// `data` deflated at `level` with `strategy`; windowBits 8..15 make a zlib stream, +16 a gzip file.
inline std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data, int level, int strategy, int windowBits,
                                         int memLevel = 8) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK) {
        ADD_FAILURE() << "deflateInit2";
        return {};
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());  // NOLINT: zlib's API is not const
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace testzlib
