// `intro_stream OUT.raw BLOCKS`: writes the first BLOCKS blocks the intro's music streams (the built-in
// song with the intro's settings, played on the test wave device), the reference a recording of the
// real intro is compared with.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "intro/IntroMusic.h"
#include "platform/TestWaveOut.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: intro_stream OUT.raw BLOCKS\n");
        return 2;
    }
    const long blocks = std::strtol(argv[2], nullptr, 10);
    if (blocks <= 0) {
        std::fprintf(stderr, "intro_stream: BLOCKS must be a positive number\n");
        return 2;
    }
    std::vector<std::uint8_t> played;
    {
        platform::TestWaveOut device;
        platform::ScopedWaveOutBackend use(&device);
        StartMusic();
        device.PlayBuffers(static_cast<std::size_t>(blocks));
        played = device.PlayedBytes();
        StopMusic();
    }
    if (played.empty()) {
        std::fprintf(stderr, "intro_stream: the music played nothing (no built-in song?)\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(played.data()), static_cast<std::streamsize>(played.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "intro_stream: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
