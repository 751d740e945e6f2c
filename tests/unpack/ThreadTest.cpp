// Two decoders in two threads at once, each unpacking its own archive over and over: every unpack
// must give the right bytes with the right CRC, so no decoder state may be shared between instances.
// Its own program with the label `streaming`, so the ThreadSanitizer build runs it too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/unpack/ArchiveBuilders.h"
#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaCrc16.h"
#include "unpack/LhaPacker.h"

namespace {

struct Job {
    std::vector<std::uint8_t> Archive;
    std::vector<std::uint8_t> Expected;
    int Good = 0;  // unpacks that gave exactly the expected bytes with the header's CRC
};

void UnpackOverAndOver(Job& job, int times) {
    CYmDecruncher d;
    const std::uint16_t crc = LhaCrc16(job.Expected);
    for (int i = 0; i < times; ++i) {
        std::string why;
        if (d.UnpackFirstFile(job.Archive, why) && LhaCrc16(d.Output()) == crc &&
            d.Output().size() == job.Expected.size() &&
            std::equal(job.Expected.begin(), job.Expected.end(), d.Output().begin())) {
            ++job.Good;
        }
    }
}

TEST(UnpackThreads, TwoDecodersInTwoThreadsEachGiveTheirOwnBytes) {
    // Matches run across the pieces' boundaries in both (the -lh5- song-like data and the -lh7- far
    // matches), so a match carried over by one decoder would land in the other's output.
    Job song{PackLh5Archive(unpack_test::SongLikeBytes(100000), "song.bin"), unpack_test::SongLikeBytes(100000)};
    unpack_test::WideCase wide = unpack_test::FarMatches(16);
    Job far{wide.Archive, wide.Data};
    constexpr int kTimes = 300;
    std::thread first([&] { UnpackOverAndOver(song, kTimes); });
    std::thread second([&] { UnpackOverAndOver(far, kTimes); });
    first.join();
    second.join();
    EXPECT_EQ(song.Good, kTimes);
    EXPECT_EQ(far.Good, kTimes);
}

}  // namespace
