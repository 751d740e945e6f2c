// Runs the C ABI's checks of c_api.c (compiled as C11) on the built-in song.
#include <gtest/gtest.h>

#include <cstddef>

#include "Songs.h"

extern "C" int ymplay_c_api_check(const void* song, std::size_t size, char* failure, std::size_t failureSize);

namespace {

TEST(CApi, EveryEntryPointFromC) {
    const songs::Bytes& song = songs::Named("builtin").Data;
    ASSERT_FALSE(song.empty());
    char failure[512] = {};
    EXPECT_EQ(ymplay_c_api_check(song.data(), song.size(), failure, sizeof failure), 0) << failure;
}

}  // namespace
