// docplot: pictures for the documentation, as PNG files.
//   docplot spectrogram IN.wav OUT.png [SECONDS]   the left channel's spectrogram (0 to half the
//                                                  rate upwards, -140 to 0 dBFS dark to bright)
//   docplot curves OUT.png                         the three level curves in dB over the level index
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "chip/Chip.h"

namespace {

// Pixels are stored row by row from the top, three bytes each without padding, which lets WritePng
// copy whole rows. A new image is black.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    Image(int w, int h) : Width(w), Height(h), Rgb(static_cast<std::size_t>(w) * h * 3, 0) {}
    // Points outside the picture are dropped, so callers may draw across an edge without clipping
    // first.
    void Set(int x, int y, std::array<std::uint8_t, 3> c) {
        if (x < 0 || y < 0 || x >= Width || y >= Height) {
            return;
        }
        const std::size_t at = (static_cast<std::size_t>(y) * Width + x) * 3;
        Rgb[at] = c[0];
        Rgb[at + 1] = c[1];
        Rgb[at + 2] = c[2];
    }
};

// Appends one PNG chunk: length, four-letter type, data and CRC. The length counts the data alone
// while the CRC covers type and data, which is why the two are joined in body first.
void Chunk(std::string& out, const char* type, const std::string& data) {
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) {
            out += static_cast<char>(v >> s & 0xFF);
        }
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool WritePng(const Image& image, const std::string& path) {
    std::string raw;
    for (int y = 0; y < image.Height; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(&image.Rgb[static_cast<std::size_t>(y) * image.Width * 3]),
                   static_cast<std::size_t>(image.Width) * 3);
    }
    // compress2 reads size as the room available and overwrites it with the bytes used. The buffer
    // therefore starts at zlib's worst case and is cut down afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK) {
        return false;
    }
    packed.resize(size);
    std::string header;
    for (const std::uint32_t v : {static_cast<std::uint32_t>(image.Width), static_cast<std::uint32_t>(image.Height)}) {
        for (int s = 24; s >= 0; s -= 8) {
            header += static_cast<char>(v >> s & 0xFF);
        }
    }
    // The explicit length of 5 is needed because the string holds zero bytes, at the first of
    // which a plain literal conversion would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", "");
    std::ofstream file(path, std::ios::binary);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file);
}

// Dark blue through red to yellow-white, for 0..1.
std::array<std::uint8_t, 3> Heat(double t) {
    // At 0 the colour is (0, 0, 51), at 0.5 it is (178, 0, 0) and at 1 it is (255, 255, 255). Blue
    // rises until 0.35, drops to zero there and returns above two thirds, where it turns yellow
    // towards white.
    t = std::clamp(t, 0.0, 1.0);
    const auto c = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0); };
    return {c(3.0 * t - 0.8), c(3.0 * t - 1.8), c(t < 0.35 ? 0.2 + t * 1.5 : 3.0 * t - 2.0)};
}

// Transforms in place, forward and without scaling. The length must be a power of two, since both
// the reordering and the doubling of len rely on it.
void Fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order. j counts upwards with its bits mirrored: for n = 8,
    // i = 1 pairs with j = 4 and i = 3 with j = 6. Swapping only when i < j keeps a pair from
    // being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass joins neighbouring transforms of len / 2 into one of len. u and v must both be
    // read before either slot is written, because the results replace them.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Sums the power series of the modified Bessel function I0, deriving each term from the one
// before. For x = 16 the factor is (8 / k) squared, so terms grow until k = 8 and then shrink
// quickly, well within the 59 steps.
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

int Spectrogram(const std::string& in, const std::string& out, double seconds) {
    std::ifstream file(in, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") {
        std::cerr << "docplot: " << in << ": not a WAV file\n";
        return 1;
    }
    // Reads an n-byte little-endian number by starting at its highest byte. The size check above
    // covers the header offsets used below.
    const auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) {
            v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
        }
        return v;
    };
    const std::uint32_t channels = le(22, 2);
    const double rate = le(24, 4);
    if (le(34, 2) != 16 || channels == 0) {
        std::cerr << "docplot: " << in << ": not 16-bit PCM\n";
        return 1;
    }
    std::vector<double> left;
    // Steps by whole sample frames of 2 * channels bytes and keeps the first value of each. An
    // incomplete frame at the end is left out.
    for (std::size_t at = 44; at + 2 * channels <= bytes.size(); at += 2 * channels) {
        left.push_back(static_cast<std::int16_t>(le(at, 2)));
    }
    left.resize(std::min(left.size(), static_cast<std::size_t>(seconds * rate)));
    constexpr std::size_t kSize = 4096;
    constexpr int kWidth = 1000;
    constexpr int kHeight = 512;
    Image image(kWidth, kHeight);
    std::vector<double> window(kSize);
    double windowSum = 0.0;
    for (std::size_t n = 0; n < kSize; ++n) {
        // r runs from -1 to 1 across the block, giving a Kaiser window with parameter 16: close to
        // 1 in the middle and about a millionth at the ends. Its sum is kept to undo its gain in
        // the level below.
        const double r = 2.0 * n / (kSize - 1) - 1.0;
        window[n] = BesselI0(16.0 * std::sqrt(1.0 - r * r)) / BesselI0(16.0);
        windowSum += window[n];
    }
    for (int x = 0; x < kWidth; ++x) {
        // Spreads the 1000 columns evenly over the possible block starts. When the samples do not
        // exceed one block, every column starts at 0 and the rest of the frame stays zero.
        const std::size_t from = left.size() > kSize ? (left.size() - kSize) * static_cast<std::size_t>(x) / kWidth : 0;
        std::vector<std::complex<double>> frame(kSize);
        for (std::size_t n = 0; n < kSize && from + n < left.size(); ++n) {
            frame[n] = left[from + n] * window[n];
        }
        Fft(frame);
        for (int y = 0; y < kHeight; ++y) {
            // Each row the strongest of its bins, so narrow lines stay visible.
            double strongest = 0.0;
            // Each row covers four bins, with low frequencies at the bottom: row 511 takes bins 0
            // to 3 and row 0 takes bins 2044 to 2047.
            const std::size_t lo = static_cast<std::size_t>(kHeight - 1 - y) * (kSize / 2) / kHeight;
            const std::size_t hi = lo + kSize / 2 / kHeight;
            for (std::size_t k = lo; k < hi; ++k) {
                strongest = std::max(strongest, std::abs(frame[k]));
            }
            // A sine of amplitude A peaks at about A * windowSum / 2, so this scaling puts a
            // full-scale sine at 0 dB. The floor of 1e-12 keeps silence out of log10(0); Heat
            // clamps the resulting -240 dB to its darkest colour.
            const double dbfs = 20.0 * std::log10(std::max(2.0 * strongest / windowSum / 32768.0, 1e-12));
            image.Set(x, y, Heat((dbfs + 140.0) / 140.0));
        }
    }
    return WritePng(image, out) ? 0 : 1;
}

int Curves(const std::string& out) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 400;
    constexpr int kMargin = 20;
    Image image(kWidth, kHeight);
    for (auto& byte : image.Rgb) {
        byte = 255;
    }
    // Index 0 maps to x = 20 and index 31 to x = 620. Fractional indexes are allowed, which the
    // line drawing below uses.
    const auto px = [&](double index) { return kMargin + static_cast<int>(index * (kWidth - 2 * kMargin) / 31.0); };
    // 0 dB at the top, -60 dB at the bottom; a grey line every 6 dB and every 4 level indexes.
    const auto py = [&](double db) { return kMargin + static_cast<int>(-db * (kHeight - 2 * kMargin) / 60.0); };
    for (int db = 0; db >= -60; db -= 6) {
        for (int x = px(0); x <= px(31); ++x) {
            image.Set(x, py(db), {210, 210, 210});
        }
    }
    for (int i = 0; i <= 31; i += 4) {
        for (int y = py(0); y <= py(-60); ++y) {
            image.Set(px(i), y, {210, 210, 210});
        }
    }
    // Colours and curves pair up by position: dark grey for Chip, red for Ym2149 and blue for
    // Ay8910. Later curves paint over earlier ones where they meet.
    const std::array<std::uint8_t, 3> colours[3] = {{40, 40, 40}, {200, 30, 30}, {30, 80, 200}};
    const chip::LevelCurve curves[3] = {chip::LevelCurve::Chip, chip::LevelCurve::Ym2149, chip::LevelCurve::Ay8910};
    for (int c = 0; c < 3; ++c) {
        const std::uint16_t* values = chip::LevelCurveValues(curves[c]);
        const auto db = [&](int i) {
            // A value of 65535 is 0 dB and 32768 is about -6 dB. Zero has no logarithm and goes
            // straight to the bottom line, where quieter values are also held.
            return values[i] == 0 ? -60.0 : std::max(-60.0, 20.0 * std::log10(values[i] / 65535.0));
        };
        // The lines start at index 2 and the last one ends at index 31, so db(i + 1) stays within
        // the 32 values.
        for (int i = 2; i < 31; ++i) {
            // A line from index i to i + 1, drawn as dots close together.
            for (int s = 0; s <= 64; ++s) {
                const double t = s / 64.0;
                image.Set(px(i + t), py(db(i) + (db(i + 1) - db(i)) * t), colours[c]);
            }
        }
        for (int i = 1; i < 32; i += 2) {  // the fixed levels as small squares
            for (int dx = -2; dx <= 2; ++dx) {
                for (int dy = -2; dy <= 2; ++dy) {
                    image.Set(px(i) + dx, py(db(i)) + dy, colours[c]);
                }
            }
        }
    }
    return WritePng(image, out) ? 0 : 1;
}

}  // namespace

// Without SECONDS the limit is 1e9, which in effect takes the whole recording. The exit code is 0
// for success or a help request, 1 when a picture could not be made and 2 for wrong arguments.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "spectrogram") {
        return Spectrogram(args[1], args[2], args.size() > 3 ? std::stod(args[3]) : 1e9);
    }
    if (args.size() == 2 && args[0] == "curves") {
        return Curves(args[1]);
    }
    std::cerr << "Usage: docplot spectrogram IN.wav OUT.png [SECONDS] | docplot curves OUT.png\n";
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h") ? 0 : 2;
}
