// Inflating through zlib, a piece at a time, so that the limit is checked before memory is taken.
#include "formats/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace formats {

bool Inflate(std::span<const std::uint8_t> packed, Wrapper wrapper, std::vector<std::uint8_t>& out, std::string& why,
             std::size_t limit) {
    out.clear();
    std::size_t offset = 0;
    do {
        z_stream stream{};
        // 15 + 16: gzip only; plain 15: zlib only. Each gzip member is a stream of its own.
        const int windowBits = wrapper == Wrapper::Gzip ? 15 + 16 : 15;
        if (inflateInit2(&stream, windowBits) != Z_OK) {
            why = "cannot start inflating";
            return false;
        }
        std::uint8_t piece[16384];
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                const std::size_t left = packed.size() - offset;
                if (left == 0) {
                    inflateEnd(&stream);
                    why = "compressed data cut short";
                    return false;
                }
                const std::size_t take = std::min<std::size_t>(left, std::numeric_limits<uInt>::max());
                stream.next_in = const_cast<Bytef*>(packed.data() + offset);  // NOLINT: zlib's API is not const
                stream.avail_in = static_cast<uInt>(take);
                offset += take;
            }
            stream.next_out = piece;
            stream.avail_out = sizeof piece;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                inflateEnd(&stream);
                why = status == Z_BUF_ERROR ? "compressed data cut short" : "compressed data broken";
                return false;
            }
            const std::size_t produced = sizeof piece - stream.avail_out;
            if (out.size() + produced > limit) {
                inflateEnd(&stream);
                why = "compressed data unpacks to more than " + std::to_string(limit >> 20) + " MiB";
                return false;
            }
            out.insert(out.end(), piece, piece + produced);
        }
        offset -= stream.avail_in;  // what the member left is the next member
        inflateEnd(&stream);
        // Bytes after a gzip member: another member, or padding of zeros some tools leave.
        while (wrapper == Wrapper::Gzip && offset < packed.size() && packed[offset] == 0) {
            ++offset;
        }
    } while (wrapper == Wrapper::Gzip && offset < packed.size());
    return true;
}

}  // namespace formats
