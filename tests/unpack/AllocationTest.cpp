// What an unpack of a file allocates: the output grows with what is decoded, never to what a header
// claims, and members that are not the song are not decoded past their first piece. This program
// replaces the global operator new to record the largest block asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaPacker.h"

namespace {
std::size_t LargestAllocation = 0;
}  // namespace

// The replacements pair malloc with free; g++ cannot see that through inlining and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    LargestAllocation = std::max(LargestAllocation, size);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

constexpr std::size_t kSmall = std::size_t{1} << 20;

TEST(UnpackAllocation, AStreamThatFailsEarlyAllocatesLittleWhateverItsHeaderClaims) {
    unpack_test::TestStream s;
    s.StandardBlock(1000);
    for (int i = 0; i < 20; ++i) {
        s.Literal(static_cast<std::uint8_t>('a' + i));
    }
    const std::vector<std::uint8_t> stream = s.Done();  // 20 of the 1000 symbols, then nothing
    const std::vector<std::uint8_t> archive =
        unpack_test::Level0Archive(stream, CYmDecruncher::MaxUnpackedSize, 0, "claim.ym");
    CYmDecruncher d;
    std::string why;
    LargestAllocation = 0;
    EXPECT_FALSE(d.UnpackArchive(archive, why));
    EXPECT_EQ(why, "packed data ends early");
    EXPECT_LT(LargestAllocation, kSmall);
}

TEST(UnpackAllocation, AMemberBeforeTheSongIsNotDecodedBeyondItsStart) {
    // 48 MiB of spaces in a few bytes (256-byte matches that reach before the first byte), then a song.
    unpack_test::TestStream s;
    for (int i = 0; i < 3; ++i) {
        s.OneSymbolBlock(0, 510 - 1, 0);
    }
    const std::uint32_t runSize = 3 * 65536u * 256u;
    const std::vector<std::uint8_t> spaces(runSize, ' ');
    std::vector<std::uint8_t> archive = unpack_test::Level0Archive(s.Done(), runSize, LhaCrc16(spaces), "blank.txt");
    archive.pop_back();  // the end mark: the song follows
    // Sized first, then the magic: growing a 4-byte vector trips a false -Warray-bounds in g++ 12 -O3.
    std::vector<std::uint8_t> song(4 + 14 * 50, 7);
    std::copy_n("YM3!", 4, song.begin());
    const std::vector<std::uint8_t> songMember = PackLh5Archive(song, "song.ym");
    archive.insert(archive.end(), songMember.begin(), songMember.end());

    CYmDecruncher d;
    std::string why;
    LargestAllocation = 0;
    ASSERT_TRUE(d.UnpackArchive(archive, why)) << why;
    EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), song);
    EXPECT_LT(LargestAllocation, kSmall);
    // Taken as a file, the first member is unpacked whole, its output grown as it came.
    ASSERT_TRUE(d.UnpackFirstFile(archive, why)) << why;
    EXPECT_EQ(d.Output().size(), runSize);
    EXPECT_GE(d.OutputCapacity(), runSize);
}

}  // namespace
