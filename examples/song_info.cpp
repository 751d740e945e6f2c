// song_info: prints what a YM song says about itself and how long it plays.
//
//     c++ -std=c++17 song_info.cpp $(pkg-config --cflags --libs ymplay) -o song_info
//     ./song_info song.ym
#include <cstdio>
#include <ymplay/Player.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: song_info SONG\n");
        return 2;
    }
    ymplay::Player player;
    if (!player.OpenFile(argv[1])) {
        std::fprintf(stderr, "song_info: %s: %s\n", argv[1], player.LastError().c_str());
        return 1;
    }
    const ymplay::SongInfo& info = player.Info();
    std::printf("Format: %s\n", info.Format.c_str());
    std::printf("Name: %s\n", info.Name.c_str());
    std::printf("Author: %s\n", info.Author.c_str());
    std::printf("Frames: %u (loop frame %d)\n", static_cast<unsigned>(info.Frames), static_cast<int>(info.LoopFrame));
    std::printf("Clock: %u Hz, frame rate: %.3f Hz\n", static_cast<unsigned>(info.Clock), info.FrameRate / 1000.0);
    std::printf("Digidrums: %u\n", static_cast<unsigned>(info.Digidrums));
    if (const auto length = player.Length()) {
        std::printf("Samples: %llu at %u Hz\n", static_cast<unsigned long long>(*length),
                    static_cast<unsigned>(player.Format().SampleRate));
    }
    return 0;
}
