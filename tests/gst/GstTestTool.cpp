// The GStreamer plugin's test scripts' helper:
//   gst_test_tool songs DIR          writes the table of test songs (every format, effects, digidrums,
//                                    a Latin-1 title) into DIR as NAME.ym, one NAME per line on stdout
//   gst_test_tool f32 S16 F32        exit 0 when the raw F32 file holds the raw S16 file's values / 32768
//   gst_test_tool place REC STREAM   exit 0 when the raw S16 stereo recording holds the stream whole:
//                                    silence, every byte of the stream from its first sound, then silence
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/ymplay/Songs.h"

namespace {

// Three separate checks behind one command line: main picks one by its name and argument count and
// returns the result as the exit status. The song writer gathers its whole table, the Latin-1 song
// included, before it opens an output file, so a failed text replacement leaves nothing written.
// The two comparisons load both of their files whole. The placing one first lines the files up by
// their first nonzero frames, then compares bytes from there.
int WriteSongs(const std::string& dir) {
    std::vector<songs::Song> table;
    for (const songs::Song& song : songs::All()) {
        if (std::string(song.Name) != "builtin") {  // the test takes resources/music.lzh itself
            table.push_back(song);
        }
    }
    // A YM6! song whose title and author are Latin-1 bytes ("Café", "Jürgen").
    songs::Ym56Options options;
    options.Loop = 5;
    songs::Bytes latin1 = songs::Ym56(songs::BusyFrames(30), options);
    const auto replace = [&latin1](const std::string& from, const std::string& to) {
        const auto at = std::search(latin1.begin(), latin1.end(), from.begin(), from.end());
        if (at == latin1.end()) {
            return false;
        }
        // The position is kept as an index because erase invalidates the iterators that the insert
        // would need.
        const auto offset = at - latin1.begin();
        latin1.erase(at, at + static_cast<std::ptrdiff_t>(from.size()));
        latin1.insert(latin1.begin() + offset, to.begin(), to.end());
        return true;
    };
    // The explicit lengths keep the closing NUL in each string, so only the end of a stored text
    // can match. Each new text is as long as the old one (5 and 7 bytes), so nothing behind it
    // moves.
    if (!replace(std::string("Name\0", 5), std::string("Caf\xE9\0", 5)) ||
        !replace(std::string("Author\0", 7), std::string("J\xFCrgen\0", 7))) {
        std::cerr << "gst_test_tool: the song builder's texts moved\n";
        return 1;
    }
    table.push_back({"latin1", latin1});
    for (const songs::Song& song : table) {
        const std::string path = dir + "/" + song.Name + ".ym";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(song.Data.data()), static_cast<std::streamsize>(song.Data.size()));
        if (!out) {
            std::cerr << "gst_test_tool: " << path << ": cannot write\n";
            return 1;
        }
        std::cout << song.Name << "\n";
    }
    return 0;
}

int CompareF32(const std::string& s16Path, const std::string& f32Path) {
    const songs::Bytes s16 = songs::ReadFile(s16Path);
    const songs::Bytes f32 = songs::ReadFile(f32Path);
    // A sample takes 2 bytes in S16 and 4 in F32, so the sizes must be exactly 1 to 2; the loop's
    // indexes rely on it. An empty S16 file fails instead of passing with nothing compared.
    if (s16.empty() || s16.size() % 2 != 0 || f32.size() != s16.size() * 2) {
        std::cerr << "gst_test_tool: " << s16.size() << " bytes of S16 against " << f32.size() << " bytes of F32\n";
        return 1;
    }
    for (std::size_t i = 0; i < s16.size() / 2; ++i) {
        std::int16_t value = 0;
        float sample = 0;
        std::memcpy(&value, &s16[2 * i], 2);
        std::memcpy(&sample, &f32[4 * i], 4);
        // Exact equality is right here: a float holds every 16-bit integer, and dividing by a
        // power of two loses no bits. For example, -16384 must give exactly -0.5.
        if (sample != static_cast<float>(value) / 32768.0F) {
            std::cerr << "gst_test_tool: sample " << i << " is " << sample << ", not " << value << " / 32768\n";
            return 1;
        }
    }
    return 0;
}

std::size_t FirstSound(const songs::Bytes& bytes) {
    const auto found = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
    // The first nonzero byte may belong to the right channel or be a high byte, so the index is
    // rounded down: byte 10 gives 10 / 4 * 4 = 8.
    return static_cast<std::size_t>(found - bytes.begin()) / 4 * 4;  // whole stereo frames
}

int Place(const std::string& recordingPath, const std::string& streamPath) {
    const songs::Bytes recording = songs::ReadFile(recordingPath);
    const songs::Bytes stream = songs::ReadFile(streamPath);
    const std::size_t inRecording = FirstSound(recording);
    const std::size_t inStream = FirstSound(stream);
    if (inStream >= stream.size()) {
        std::cerr << "gst_test_tool: the stream is silent\n";
        return 1;
    }
    // The second condition also keeps the unsigned subtraction below from wrapping.
    if (inRecording >= recording.size() || inRecording < inStream) {
        std::cerr << "gst_test_tool: the recording (" << recording.size() << " bytes) holds no sound of the stream\n";
        return 1;
    }
    // With sound at byte 4000 of the recording and 400 of the stream, the stream begins at byte
    // 3600.
    const std::size_t start = inRecording - inStream;
    // A recording that ends early shortens the comparison, so matched stays below the stream's
    // size and the check fails.
    const std::size_t limit = std::min(stream.size(), recording.size() - start);
    const auto tail = recording.begin() + static_cast<std::ptrdiff_t>(start);
    const auto matched = static_cast<std::size_t>(
        std::mismatch(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(limit), tail).first -
        stream.begin());
    const bool silentAfter = std::all_of(tail + static_cast<std::ptrdiff_t>(matched), recording.end(),
                                         [](std::uint8_t b) { return b == 0; });
    std::printf("the stream starts at byte %zu of the recording and matches for %zu of its %zu bytes%s\n", start,
                matched, stream.size(), silentAfter ? ", then silence" : ", then other sound");
    return matched == stream.size() && silentAfter ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: gst_test_tool songs DIR | f32 S16 F32 | place RECORDING STREAM\n";
    if (argc >= 2 && std::string(argv[1]) == "--help") {
        std::cout << usage;
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "songs") {
        return WriteSongs(argv[2]);
    }
    if (argc == 4 && std::string(argv[1]) == "f32") {
        return CompareF32(argv[2], argv[3]);
    }
    if (argc == 4 && std::string(argv[1]) == "place") {
        return Place(argv[2], argv[3]);
    }
    // Status 2 tells a wrong call from a failed check, which gives 1.
    std::cerr << usage;
    return 2;
}
