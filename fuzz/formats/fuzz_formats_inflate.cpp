// Fuzzes formats::Inflate and InflateHead with arbitrary bytes as a zlib stream and as a gzip file;
// where the build has zlib, the verdict and output must be the same as zlib's, and a head must be
// the start of what zlib decodes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/Inflate.h"

#ifdef FUZZ_WITH_ZLIB
#include <zlib.h>

#include <array>
#include <optional>

namespace {

// zlib's reading of the same bytes with the same rules: one zlib stream (what follows it is not
// read), or gzip members one after another with zero padding between and after them.
std::optional<std::vector<std::uint8_t>> ZlibInflate(const std::vector<std::uint8_t>& packed, formats::Wrapper wrapper,
                                                     std::size_t limit) {
    std::vector<std::uint8_t> out;
    std::size_t offset = 0;
    do {
        z_stream stream{};
        if (inflateInit2(&stream, wrapper == formats::Wrapper::Gzip ? 15 + 16 : 15) != Z_OK) {
            std::abort();
        }
        stream.next_in = const_cast<Bytef*>(packed.data() + offset);  // NOLINT: zlib's API is not const
        stream.avail_in = static_cast<uInt>(packed.size() - offset);
        std::array<std::uint8_t, 4096> piece{};
        int status = Z_OK;
        while (status == Z_OK) {
            stream.next_out = piece.data();
            stream.avail_out = piece.size();
            status = inflate(&stream, Z_NO_FLUSH);
            out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
            if (out.size() > limit) {
                status = Z_DATA_ERROR;
            }
        }
        offset = packed.size() - stream.avail_in;
        inflateEnd(&stream);
        if (status != Z_STREAM_END) {
            return std::nullopt;
        }
        while (wrapper == formats::Wrapper::Gzip && offset < packed.size() && packed[offset] == 0) {
            ++offset;
        }
    } while (wrapper == formats::Wrapper::Gzip && offset < packed.size());
    return out;
}

// What zlib gives of the first stream (or gzip member) before it ends or stops on an error or on the
// end of the input: bytes it decoded from the input alone. `whole` tells whether the stream ended.
std::vector<std::uint8_t> ZlibStart(const std::vector<std::uint8_t>& packed, formats::Wrapper wrapper, bool& whole) {
    std::vector<std::uint8_t> out;
    z_stream stream{};
    if (inflateInit2(&stream, wrapper == formats::Wrapper::Gzip ? 15 + 16 : 15) != Z_OK) {
        std::abort();
    }
    stream.next_in = const_cast<Bytef*>(packed.data());  // NOLINT: zlib's API is not const
    stream.avail_in = static_cast<uInt>(packed.size());
    std::array<std::uint8_t, 4096> piece{};
    int status = Z_OK;
    while (status == Z_OK && out.size() < 65536) {
        stream.next_out = piece.data();
        stream.avail_out = piece.size();
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
    }
    whole = status == Z_STREAM_END;
    inflateEnd(&stream);
    return out;
}

}  // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so any read past the stream is caught.
    const std::vector<std::uint8_t> packed(data, data + size);
    // Bombs would only measure memory and time: a limit of 1 MiB.
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    for (formats::Wrapper wrapper : {formats::Wrapper::Zlib, formats::Wrapper::Gzip}) {
        std::vector<std::uint8_t> out;
        std::string why;
        const bool ok = formats::Inflate(packed, wrapper, out, why, kLimit);
        // A failure gives a reason and no output; a success stays within the limit.
        if (ok ? out.size() > kLimit : (why.empty() || !out.empty())) {
            std::abort();
        }
#ifdef FUZZ_WITH_ZLIB
        const std::optional<std::vector<std::uint8_t>> theirs = ZlibInflate(packed, wrapper, kLimit);
        if (ok != theirs.has_value() || (ok && out != *theirs)) {
            std::abort();
        }
#endif
        // The head of the stream: never longer than asked, and never a byte zlib would not give.
        for (const std::size_t want : {std::size_t{120}, std::size_t{4096}}) {
            std::vector<std::uint8_t> head;
            const bool given = formats::InflateHead(packed, wrapper, want, head);
            if (given ? head.size() > want : !head.empty()) {
                std::abort();
            }
#ifdef FUZZ_WITH_ZLIB
            bool whole = false;
            const std::vector<std::uint8_t> start = ZlibStart(packed, wrapper, whole);
            if (given && (start.size() < head.size() || !std::equal(head.begin(), head.end(), start.begin()) ||
                          (head.size() < want && !whole))) {
                std::abort();
            }
#endif
        }
    }
    return 0;
}
