// Players in threads of their own render exactly what a player alone renders: two players through
// all eight output configurations, and (labelled streaming, run under TSan) eight threads with eight
// songs each.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Songs.h"
#include "ymplay/Player.hpp"

namespace {

using songs::Bytes;
using ymplay::OutputFormat;
using ymplay::Player;

// Sample frames rendered of each song: enough to cross several song frames, blocks and (for the
// composed songs) effect events, small enough for a few seconds under TSan.
constexpr std::size_t kFrames = 12000;

Bytes Render(const songs::Song& song, const OutputFormat& format, std::size_t chunk) {
    Player player;
    if (!songs::OpenIn(player, song, format)) {
        return {};
    }
    return songs::RenderRest(player, chunk, kFrames);
}

TEST(Threads, TwoPlayersInTwoThreadsRenderWhatEachRendersAlone) {
    const std::vector<OutputFormat> formats = songs::EightFormats();
    const songs::Song& a = songs::Named("buzzsid");
    const songs::Song& b = songs::Named("builtin");
    std::vector<Bytes> aloneA;
    std::vector<Bytes> aloneB;
    for (const OutputFormat& f : formats) {
        aloneA.push_back(Render(a, f, 4096));
        aloneB.push_back(Render(b, f, 4096));
    }
    std::vector<Bytes> gotA(formats.size());
    std::vector<Bytes> gotB(formats.size());
    std::thread ta([&] {
        for (std::size_t i = 0; i < formats.size(); ++i) {
            gotA[i] = Render(a, formats[i], 301);
        }
    });
    std::thread tb([&] {
        for (std::size_t i = 0; i < formats.size(); ++i) {
            gotB[i] = Render(b, formats[i], 1024);
        }
    });
    ta.join();
    tb.join();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(songs::FormatName(formats[i]));
        ASSERT_FALSE(aloneA[i].empty());
        EXPECT_EQ(gotA[i], aloneA[i]);
        EXPECT_EQ(gotB[i], aloneB[i]);
    }
}

TEST(YmplayStreaming, EightThreadsWithEightSongsEach) {
    // Eight of the songs, one per thread: the last eight of the table.
    ASSERT_GE(songs::All().size(), 8U);
    const std::vector<songs::Song> all(songs::All().end() - 8, songs::All().end());
    const std::vector<OutputFormat> formats = songs::EightFormats();
    // Thread t renders every song in format t, starting at song t.
    std::vector<std::vector<Bytes>> alone(8);
    for (std::size_t t = 0; t < 8; ++t) {
        for (const songs::Song& song : all) {
            alone[t].push_back(Render(song, formats[t], 4096));
        }
    }
    std::vector<std::vector<Bytes>> got(8, std::vector<Bytes>(8));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < 8; ++k) {
                const std::size_t s = (t + k) % 8;
                got[t][s] = Render(all[s], formats[t], 500 + 97 * t);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < 8; ++t) {
        for (std::size_t s = 0; s < 8; ++s) {
            SCOPED_TRACE(std::string(all[s].Name) + ", " + songs::FormatName(formats[t]));
            ASSERT_FALSE(alone[t][s].empty());
            EXPECT_EQ(got[t][s], alone[t][s]);
        }
    }
}

TEST(YmplayStreaming, LhaArchivesOpenInParallel) {
    const songs::Song& song = songs::Named("builtin");
    const Bytes alone = Render(song, OutputFormat{}, 4096);
    std::vector<std::vector<Bytes>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 8; ++k) {
                got[t].push_back(Render(song, OutputFormat{}, 4096));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < 8; ++t) {
        for (const Bytes& b : got[t]) {
            EXPECT_EQ(b, alone) << "thread " << t;
        }
    }
}

}  // namespace
