// Median-cut plus k-means palette for the pictures, and the .bmp writer.
#include "Palette.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>

namespace artgen {
namespace {

// Turns a float canvas into an 8-bit indexed picture and saves it. Quantise rounds the pixels,
// counts the distinct non-black colours and has MedianCut split them into up to 255 starting
// centres, which repeated Nearest passes then refine. The centres are rounded and sorted into the
// palette from entry 1 on, and only then does a second pass over the pixels choose their indices.
// Entry 0 is fixed as black, and exactly black pixels keep index 0 throughout. WriteBmp works from
// the finished picture alone.
constexpr int kMaxComponentOfWhitish = 235;

struct Weighted {
    int C[3];
    double Weight;
};

// Keeps a colour off white: when every component is high, the lowest one is pulled down, so the tint stays.
void KeepOffWhite(int c[3]) {
    // Only one component moves: (250, 240, 245) becomes (250, 235, 245), while (250, 235, 245)
    // passes unchanged.
    if (std::min({c[0], c[1], c[2]}) > kMaxComponentOfWhitish) {
        int* lowest = std::min_element(c, c + 3);
        *lowest = kMaxComponentOfWhitish;
    }
}

int Component(float v) {
    return std::clamp(int(std::lround(v)), 0, 255);
}

// A squared distance, good for comparing but not a length: 10 levels off in green costs 400, in
// blue 200.
double Distance(const int a[3], const double b[3]) {
    // Weighted towards green, as the eye is.
    const double dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

struct Box {
    std::vector<Weighted> Colours;
    // Priority for splitting: the longest side times the square root of the pixel count. A range
    // of 40 over 100 pixels scores 400 and goes before a range of 90 over 16 pixels, which scores
    // 360. A box with a single colour scores -1, as it can't be split.
    double Spread() const {
        double weight = 0;
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (const Weighted& w : Colours) {
            weight += w.Weight;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], w.C[k]), hi[k] = std::max(hi[k], w.C[k]);
            }
        }
        const int range = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        return Colours.size() < 2 ? -1.0 : double(range) * std::sqrt(weight);
    }
};

// Splits the highest-scoring box until there are count boxes, then returns the weighted mean of
// each. Needs at least one colour, since the mean divides by the box's weight.
std::vector<std::array<double, 3>> MedianCut(std::vector<Weighted> colours, int count) {
    std::vector<Box> boxes{Box{std::move(colours)}};
    while (int(boxes.size()) < count) {
        std::size_t widest = 0;
        double best = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const double spread = boxes[i].Spread();
            if (spread > best) {
                best = spread, widest = i;
            }
        }
        // Every box is down to one colour, so fewer than count centres come back.
        if (best <= 0) {
            break;
        }
        Box& box = boxes[widest];
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (const Weighted& w : box.Colours) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], w.C[k]), hi[k] = std::max(hi[k], w.C[k]);
            }
        }
        int axis = 0;
        for (int k = 1; k < 3; ++k) {
            if (hi[k] - lo[k] > hi[axis] - lo[axis]) {
                axis = k;
            }
        }
        // Ties on the axis fall back to the whole colour. The colours are distinct, so the order
        // is fully determined and the cut can't depend on how std::sort treats equal elements.
        std::sort(box.Colours.begin(), box.Colours.end(), [axis](const Weighted& a, const Weighted& b) {
            return a.C[axis] != b.C[axis] ? a.C[axis] < b.C[axis]
                                          : std::lexicographical_compare(a.C, a.C + 3, b.C, b.C + 3);
        });
        double total = 0;
        for (const Weighted& w : box.Colours) {
            total += w.Weight;
        }
        double run = 0;
        // The cut falls where the running weight reaches half the total: weights 2, 3, 4, 1 cut
        // after the second. Starting at 1 and stopping at size - 1 keeps both halves non-empty,
        // even for weights 1, 1, 6, where half is not reached before the last colour.
        std::size_t cut = 1;
        for (; cut < box.Colours.size() - 1; ++cut) {
            run += box.Colours[cut - 1].Weight;
            if (run >= total / 2) {
                break;
            }
        }
        // Copy the upper part out before the resize drops it. The push_back may move the boxes, so
        // the reference box must not be used after it.
        Box upper{std::vector<Weighted>(box.Colours.begin() + std::ptrdiff_t(cut), box.Colours.end())};
        box.Colours.resize(cut);
        boxes.push_back(std::move(upper));
    }
    std::vector<std::array<double, 3>> centres;
    for (const Box& box : boxes) {
        std::array<double, 3> sum{};
        double weight = 0;
        for (const Weighted& w : box.Colours) {
            for (int k = 0; k < 3; ++k) {
                sum[k] += w.C[k] * w.Weight;
            }
            weight += w.Weight;
        }
        for (double& s : sum) {
            s /= weight;
        }
        centres.push_back(sum);
    }
    return centres;
}

// On a tie the lower index wins.
std::size_t Nearest(const int c[3], const std::vector<std::array<double, 3>>& centres) {
    std::size_t best = 0;
    double bestDistance = 1e30;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const double d = Distance(c, centres[i].data());
        if (d < bestDistance) {
            bestDistance = d, best = i;
        }
    }
    return best;
}

}  // namespace

// The dither argument is the full height of the dither pattern in colour levels; 0 gives plain
// nearest-colour mapping.
IndexedPicture Quantise(const Canvas& canvas, float dither) {
    IndexedPicture out;
    out.Width = canvas.Width;
    out.Height = canvas.Height;
    out.Indices.assign(canvas.Pixels.size(), 0);

    std::vector<std::array<int, 3>> pixels(canvas.Pixels.size());
    // An ordered map, so the colours reach MedianCut in the same order on each run. Black is left
    // out because it has its own entry and should not pull on the centres.
    std::map<std::array<int, 3>, double> histogram;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Rgb& p = canvas.Pixels[i];
        pixels[i] = {Component(p.R), Component(p.G), Component(p.B)};
        KeepOffWhite(pixels[i].data());
        if (pixels[i] != std::array<int, 3>{0, 0, 0}) {
            histogram[pixels[i]] += 1.0;
        }
    }
    std::vector<Weighted> colours;
    colours.reserve(histogram.size());
    for (const auto& [c, weight] : histogram) {
        colours.push_back({{c[0], c[1], c[2]}, weight});
    }

    std::vector<std::array<double, 3>> centres;
    if (!colours.empty()) {
        // 255 centres plus the black entry fill the 256 places.
        centres = MedianCut(colours, 255);
        // Lloyd refinement over the distinct colours.
        for (int round = 0; round < 12; ++round) {
            std::vector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
            for (const Weighted& w : colours) {
                auto& s = sums[Nearest(w.C, centres)];
                for (int k = 0; k < 3; ++k) {
                    s[k] += w.C[k] * w.Weight;
                }
                s[3] += w.Weight;
            }
            for (std::size_t i = 0; i < centres.size(); ++i) {
                // A centre that attracted no colours stays where it was, which also avoids
                // dividing by zero.
                if (sums[i][3] > 0) {
                    for (int k = 0; k < 3; ++k) {
                        centres[i][k] = sums[i][k] / sums[i][3];
                    }
                }
            }
        }
    }
    std::vector<Colour8> entries;
    for (const auto& c : centres) {
        int v[3] = {Component(float(c[0])), Component(float(c[1])), Component(float(c[2]))};
        // Averaging can bring back a near-white that no pixel has: equal parts of (235, 255, 255)
        // and (255, 235, 255) give (245, 245, 255).
        KeepOffWhite(v);
        // Non-black colours can still average to black: equal parts of (1, 0, 0), (0, 1, 0) and
        // (0, 0, 1) give a third each, which rounds to 0.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) {
            v[2] = 1;  // only entry 0 is black
        }
        entries.push_back({std::uint8_t(v[0]), std::uint8_t(v[1]), std::uint8_t(v[2])});
    }
    // Darkest first: a tidy palette to look at in a paint program.
    std::sort(entries.begin(), entries.end(), [](Colour8 a, Colour8 b) {
        const int la = 3 * a.R + 4 * a.G + 2 * a.B, lb = 3 * b.R + 4 * b.G + 2 * b.B;
        return la != lb ? la < lb : std::tie(a.R, a.G, a.B) < std::tie(b.R, b.G, b.B);
    });
    out.Palette[0] = {0, 0, 0};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.Palette[i + 1] = entries[i];
    }
    // Entries nothing uses form a dim grey ramp.
    for (std::size_t i = entries.size() + 1; i < 256; ++i) {
        out.Palette[i] = {std::uint8_t(i / 4), std::uint8_t(i / 4), std::uint8_t(i / 4)};
    }

    // The search list stops at the last real entry, so the grey filler is not chosen for a pixel.
    std::vector<std::array<double, 3>> palette;
    for (std::size_t i = 0; i <= entries.size(); ++i) {
        palette.push_back({double(out.Palette[i].R), double(out.Palette[i].G), double(out.Palette[i].B)});
    }
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < canvas.Height; ++y) {
        for (int x = 0; x < canvas.Width; ++x) {
            const std::size_t i = std::size_t(y) * canvas.Width + x;
            const auto& p = pixels[i];
            // Black skips the dither, which could otherwise lift it to a dark colour and speckle
            // flat black areas. Its index is already 0.
            if (p == std::array<int, 3>{0, 0, 0}) {
                continue;
            }
            // The 4×4 tile gives offsets from -0.46875 to +0.46875 times dither, averaging zero:
            // with dither 8, -3.75 to +3.75. All three components get the same offset, so it
            // mainly shifts brightness rather than hue.
            const float offset = dither * ((float(kBayer[y & 3][x & 3]) + 0.5f) / 16.0f - 0.5f);
            int c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = std::clamp(int(std::lround(float(p[k]) + offset)), 0, 255);
            }
            std::size_t best = 0;
            double bestDistance = 1e30;
            for (std::size_t e = 0; e < palette.size(); ++e) {
                const double d = Distance(c, palette[e].data());
                if (d < bestDistance) {
                    bestDistance = d, best = e;
                }
            }
            out.Indices[i] = std::uint8_t(best);
        }
    }
    return out;
}

namespace {

// Low byte first whatever the host's byte order, as BMP requires: Put32 writes 1078 as 36 04 00 00
// in hex.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

// Builds the whole file in memory, then writes it in one go. Indices must hold Width × Height
// bytes, top row first. Throws std::runtime_error on a bad width, before the file is opened, or
// when writing fails.
void WriteBmp(const IndexedPicture& picture, const std::string& path) {
    const std::uint32_t pixelBytes = std::uint32_t(picture.Width) * std::uint32_t(picture.Height);
    // BMP rows are padded to 4 bytes. Insisting on such a width means no padding is needed and
    // pixelBytes is exact.
    if (picture.Width % 4 != 0) {
        throw std::runtime_error("row width must be a multiple of 4");
    }
    // File header, info header and four bytes per palette entry: 1078. A 320×200 picture adds
    // 64000 pixel bytes, 65078 in all.
    const std::uint32_t dataOffset = 14 + 40 + 256 * 4;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, dataOffset + pixelBytes);
    Put32(out, 0);
    Put32(out, dataOffset);
    Put32(out, 40);
    Put32(out, std::uint32_t(picture.Width));
    Put32(out, std::uint32_t(picture.Height));  // positive: bottom-up
    Put16(out, 1);
    Put16(out, 8);
    Put32(out, 0);  // uncompressed
    Put32(out, pixelBytes);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);  // full palette
    Put32(out, 0);
    // Palette entries are stored blue first, with a fourth byte that stays zero.
    for (const Colour8& c : picture.Palette) {
        out.push_back(c.B);
        out.push_back(c.G);
        out.push_back(c.R);
        out.push_back(0);
    }
    // The positive height in the header promises the bottom row first, so the rows go out in
    // reverse.
    for (int y = picture.Height - 1; y >= 0; --y) {
        const auto row = picture.Indices.begin() + std::ptrdiff_t(y) * picture.Width;
        out.insert(out.end(), row, row + picture.Width);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    // A failed open leaves the stream in a failed state too, so this check also catches a path
    // that can't be opened.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace artgen
