// The smoke test's audio check. `intro_first_block RECORDING` renders the first block the intro's music
// queues (the built-in song with the intro's settings, on the test wave device) and checks that the
// recording of the real device starts with it: after whole periods of silence (the device plays
// silence while it opens), the block's bytes exactly.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "intro/IntroMusic.h"
#include "platform/TestWaveOut.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: intro_first_block RECORDING.raw\n");
        return 2;
    }
    std::vector<std::uint8_t> block;
    {
        platform::TestWaveOut device;
        platform::ScopedWaveOutBackend use(&device);
        StartMusic();
        const auto written = device.WrittenBuffers();
        StopMusic();
        if (written.empty()) {
            std::fprintf(stderr, "intro_first_block: the music queued nothing (no built-in song?)\n");
            return 1;
        }
        block = written[0];
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> recording{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Before the first block is queued SDL writes whole callback periods of silence (4096 stereo
    // 16-bit frames each), as many as the machine's load makes it: the block starts on a period's
    // boundary, not within a time.
    constexpr std::size_t kPeriodBytes = 4096 * 4;
    std::size_t start = 0;
    while (start < recording.size() && recording[start] == 0) {
        ++start;
    }
    // The block may itself begin with silence: find it at the first period boundary that matches.
    for (std::size_t at = 0; at <= start; at += kPeriodBytes) {
        if (recording.size() - at >= block.size() && std::equal(block.begin(), block.end(), recording.begin() + at)) {
            std::printf("intro_first_block: the recording starts with the first block after %zu bytes of silence\n",
                        at);
            return 0;
        }
    }
    std::fprintf(stderr, "intro_first_block: the recording (%zu bytes) does not start with the first block\n",
                 recording.size());
    return 1;
}
