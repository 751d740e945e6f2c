// artgen: writes main.bmp, font.bmp and scrolltext.txt into the given folder.
//
//   artgen OUTDIR [--fonts DIR]
// DIR holds DejaVuSans-Bold.ttf and DejaVuSansCondensed-Bold.ttf (default: the Debian fonts-dejavu-core folder).
// The output depends on nothing but the fonts, so reruns give the same files.
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Art.h"
#include "Palette.h"

namespace {

void WriteText(const std::string& text, const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    file.write(text.data(), std::streamsize(text.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string outDir, fontDir = "/usr/share/fonts/truetype/dejavu";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::puts(
                "usage: artgen OUTDIR [--fonts DIR]\n"
                "Writes OUTDIR/main.bmp, OUTDIR/font.bmp and OUTDIR/scrolltext.txt.\n"
                "DIR holds DejaVuSans-Bold.ttf and DejaVuSansCondensed-Bold.ttf.");
            return 0;
        }
        if (arg == "--fonts" && i + 1 < argc) {
            fontDir = argv[++i];
        } else if (outDir.empty() && !arg.starts_with("-")) {
            outDir = arg;
        } else {
            std::fprintf(stderr, "artgen: bad argument: %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (outDir.empty()) {
        std::fprintf(stderr, "artgen: no output folder given (see --help)\n");
        return 2;
    }
    try {
        const artgen::FontFiles fonts{fontDir + "/DejaVuSans-Bold.ttf", fontDir + "/DejaVuSansCondensed-Bold.ttf"};
        artgen::WriteBmp(artgen::Quantise(artgen::PaintMain(fonts), 5.0f), outDir + "/main.bmp");
        artgen::WriteBmp(artgen::Quantise(artgen::PaintFont(fonts), 0.0f), outDir + "/font.bmp");
        WriteText(artgen::ScrollText(), outDir + "/scrolltext.txt");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "artgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
