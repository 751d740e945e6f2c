// lh5_decode ARCHIVE: writes the first member of an LHA archive to standard output. A decoder-only
// process, so that compare_lhasa.sh can time our decoder the way `lhasa p` is timed, without the
// start-up of ymtool (which loads SDL and its libraries for `play`).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unpack/CYmDecruncher.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lh5_decode ARCHIVE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lh5_decode: %s: cannot read the file\n", argv[1]);
        return 1;
    }
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CYmDecruncher decruncher;
    std::string why;
    if (!decruncher.UnpackFirstFile(file, why)) {
        std::fprintf(stderr, "lh5_decode: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const auto bytes = decruncher.Output();
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
