// Interop with other LHA tools: archives from our packer extracted by lhasa bit for bit, archives made by
// jlha-utils (header levels 0, 1, 2) read by us, -lh6-/-lh7- and OS-9 archives made in code read alike by
// lhasa and us, and our packed size against jlha's. Each test skips when its tool is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/unpack/ArchiveBuilders.h"
#include "tests/unpack/TestStream.h"
#include "unpack/CYmDecruncher.h"
#include "unpack/LhaArchive.h"
#include "unpack/LhaCrc16.h"
#include "unpack/LhaPacker.h"

namespace {

namespace fs = std::filesystem;

// Asks the shell through `command -v`, which exits with 0 only when the name resolves to something
// it can run. The name goes into the command line unquoted, so pass one plain word.
bool HaveCommand(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Owns one scratch directory for the life of a test step. If the directory cannot be made, Path
// stays empty; the tests assert on that before they write, and the destructor then removes
// nothing.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "unpack-interop-XXXXXX").string();
        // mkdtemp replaces the six X's inside the string's own buffer, so pattern holds the real
        // directory name only after this call succeeds.
        if (::mkdtemp(pattern.data()) != nullptr) {
            Path = pattern;
        }
    }
    ~TempDir() {
        // The error_code overload of remove_all reports a failed removal here rather than by a
        // throw, which would end the program if it left a destructor.
        std::error_code ignored;
        if (!Path.empty()) {
            fs::remove_all(Path, ignored);
        }
    }
    // Two copies would hold the same Path, and the first one destroyed would delete the directory
    // under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path Path;
};

// The stream is flushed and closed when it goes out of scope, so a tool started after the return
// reads the complete file.
void WriteFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file; where that
// matters, check that the file exists first.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cd happens in the child shell, so the test process keeps its own working directory. If the
// cd fails, the command is not run and the result is not 0. The quotes let the directory name
// contain spaces.
int RunIn(const fs::path& dir, const std::string& command) {
    return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str());
}

// Name serves as the member name in the archive, as the file name on disk and as a bare word in
// jlha's command line, so keep it free of spaces and shell characters.
struct Sample {
    const char* Name;
    std::vector<std::uint8_t> Data;
};

// Builds inputs from 0 to 100000 bytes. The mixed one joins 30000 bytes of text, 5000 of noise and
// 40000 equal bytes, 75000 in all, so the best codes change along the way.
std::vector<Sample> Samples() {
    std::vector<std::uint8_t> mixed = unpack_test::TextBytes(30000);
    const auto noise = unpack_test::RandomBytes(5000, 11);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 40000, 0x55);
    std::vector<std::uint8_t> twoSymbols = unpack_test::RandomBytes(60000, 21);
    for (std::uint8_t& b : twoSymbols) {
        b = (b & 0x80) != 0 ? 'a' : 'b';
    }
    std::vector<std::uint8_t> runs(100000, 0);
    // Sets a 1 at 0, 777, 1554 and so on up to 99456: 129 ones that cut the zeros into runs of at
    // most 776.
    for (std::size_t i = 0; i < runs.size(); i += 777) {
        runs[i] = 1;
    }
    return {
        {"empty.bin", {}},
        {"one.bin", {42}},
        {"text.txt", unpack_test::TextBytes(100000)},
        {"random.bin", unpack_test::RandomBytes(20000, 5)},
        {"zeros.bin", std::vector<std::uint8_t>(70000, 0)},
        {"song.ym", unpack_test::SongLikeBytes(65536)},
        {"mixed.bin", mixed},
        {"ab.bin", twoSymbols},
        {"runs.bin", runs},
    };
}

TEST(LhaInterop, LhasaExtractsOurArchivesBitExact) {
    // Debian's `lha` may be jlha through the alternatives system; lhasa's own name is `lhasa`.
    if (!HaveCommand("lhasa")) {
        GTEST_SKIP() << "lhasa is not installed";
    }
    for (const Sample& s : Samples()) {
        // A new directory for each sample, so a file left by an earlier extraction cannot pass for
        // this one's.
        TempDir dir;
        ASSERT_FALSE(dir.Path.empty());
        WriteFile(dir.Path / "a.lzh", PackLh5Archive(s.Data, s.Name));
        EXPECT_EQ(RunIn(dir.Path, "lhasa t a.lzh"), 0) << s.Name;
        EXPECT_EQ(RunIn(dir.Path, "lhasa xq a.lzh"), 0) << s.Name;
        // Needed before the comparison: for empty.bin a missing file would read back as equal to
        // the expected empty data.
        ASSERT_TRUE(fs::exists(dir.Path / s.Name)) << s.Name;
        EXPECT_EQ(ReadFile(dir.Path / s.Name), s.Data) << s.Name;
    }
}

// Archives of kinds our packer never writes, made in code: lhasa extracts the same bytes as we do.
// (MacBinary containers are not among them: lhasa 0.3.1 gives every container made here whole.)
TEST(LhaInterop, LhasaAgreesOnWideWindowsAndOs9Headers) {
    if (!HaveCommand("lhasa")) {
        GTEST_SKIP() << "lhasa is not installed";
    }
    using unpack_test::Concat;
    using unpack_test::Level1;
    using unpack_test::Level2;
    // Name must be the member name stored inside Archive, because lhasa's output is looked up
    // under it.
    struct Case {
        std::string What;
        std::vector<std::uint8_t> Archive;
        std::string Name;
        std::vector<std::uint8_t> Expected;
    };
    std::vector<Case> cases;
    // The window sizes of -lh4-, -lh5-, -lh6- and -lh7-, as powers of two: 4096, 8192, 32768 and
    // 65536 bytes.
    for (const int bits : {12, 13, 15, 16}) {
        unpack_test::WideCase c = unpack_test::FarMatches(bits);
        cases.push_back({c.Method, std::move(c.Archive), "w.bin", std::move(c.Data)});
    }
    {
        unpack_test::WideCase c = unpack_test::RandomLh1(40000, 11);
        cases.push_back({c.Method, std::move(c.Archive), "h.bin", std::move(c.Data)});
    }
    // -lzs- and -lz5-: random literals and matches to anywhere in the ring, several rings long; what
    // we unpack them to (and its CRC) is what lhasa must give.
    for (const bool lz5 : {false, true}) {
        const unpack_test::LzssStream stream =
            lz5 ? unpack_test::RandomLz5Stream(1500, 5) : unpack_test::RandomLzsStream(6000, 7);
        const char* method = lz5 ? "-lz5-" : "-lzs-";
        // The CRC is not known until the stream has been decoded, so this first archive carries 0
        // in its place. Finding the member needs only the header.
        std::vector<std::uint8_t> archive = unpack_test::Level0Archive(stream.Bytes, stream.Size, 0, "z.bin", method);
        LhaMember member;
        std::string why;
        ASSERT_TRUE(FindFirstLhaFile(archive, member, why)) << why;
        std::vector<std::uint8_t> ours;
        CYmDecruncher d;
        // The result is not tested, because the placeholder CRC can make the call fail at its end.
        // The sink has received every byte by then, so the size is asserted instead.
        d.StreamMember(
            archive, member,
            [&](std::span<const std::uint8_t> piece) {
                ours.insert(ours.end(), piece.begin(), piece.end());
                return true;
            },
            why);
        ASSERT_EQ(ours.size(), stream.Size) << method << ": " << why;
        // Wraps the same stream again, now with the CRC of our own output, so that lhasa checks
        // its decoding against ours.
        archive = unpack_test::Level0Archive(stream.Bytes, stream.Size, LhaCrc16(ours), "z.bin", method);
        cases.push_back({method, std::move(archive), "z.bin", std::move(ours)});
    }
    std::vector<std::uint8_t> song = {'Y', 'M', '3', '!'};
    const std::vector<std::uint8_t> frames = unpack_test::SongLikeBytes(14 * 300);
    song.insert(song.end(), frames.begin(), frames.end());
    const unpack_test::Packed p = unpack_test::MakePacked(song);
    const auto size = static_cast<std::uint32_t>(song.size());
    // 'K' is the system id that marks the header as OS-9's, 0x01 is the extended header with the
    // file name, and the {0} joined on is the archive's end mark.
    cases.push_back({"OS-9 level 2", Concat(Level2(p.Stream, size, p.Crc, {{0x01, "tune.ym"}}, "-lh5-", 'K'), {0}),
                     "tune.ym", song});
    // The same member with one more extended header, 0x54, whose four bytes are a time stamp; both
    // readers must still reach the name and the data.
    cases.push_back({"OS-9 level 2 with a time stamp",
                     Concat(Level2(p.Stream, size, p.Crc, {{0x01, "tune.ym"}, {0x54, "abcd"}}, "-lh5-", 'K'), {0}),
                     "tune.ym", song});
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_FALSE(dir.Path.empty());
        WriteFile(dir.Path / "a.lzh", c.Archive);
        EXPECT_EQ(RunIn(dir.Path, "lhasa xq a.lzh"), 0) << c.What;
        ASSERT_TRUE(fs::exists(dir.Path / c.Name)) << c.What;
        // Compared inside EXPECT_TRUE so that a failure prints the label and not two long byte
        // lists.
        EXPECT_TRUE(ReadFile(dir.Path / c.Name) == c.Expected) << c.What << ": lhasa extracts other bytes";
        LhaMember member;
        std::string why;
        ASSERT_TRUE(FindFirstLhaFile(c.Archive, member, why)) << c.What << ": " << why;
        CYmDecruncher d;
        // Our in-memory unpack. For -lzs- and -lz5- the expected bytes came from StreamMember, so
        // here the two ways of unpacking are also held against each other.
        ASSERT_TRUE(d.UnpackMember(c.Archive, member, why)) << c.What << ": " << why;
        EXPECT_TRUE(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()) == c.Expected) << c.What;
    }
}

TEST(LhaInterop, WeReadJlhaArchivesOfEveryHeaderLevel) {
    if (!HaveCommand("jlha")) {
        GTEST_SKIP() << "jlha (jlha-utils) is not installed";
    }
    const std::vector<Sample> samples = Samples();
    for (int level = 0; level <= 2; ++level) {
        for (const Sample& s : samples) {
            // Drops empty.bin and one.bin; the other seven samples at three levels make 21 runs of
            // jlha.
            if (s.Data.size() < 1000) {
                continue;  // jlha's start-up is slow; the small cases add nothing here
            }
            TempDir dir;
            ASSERT_FALSE(dir.Path.empty());
            WriteFile(dir.Path / s.Name, s.Data);
            // The digit after c picks the header level: c0, c1 or c2.
            ASSERT_EQ(RunIn(dir.Path, "jlha c" + std::to_string(level) + " j.lzh " + s.Name), 0) << s.Name;
            CYmDecruncher d;
            std::string why;
            ASSERT_TRUE(d.UnpackFirstFile(ReadFile(dir.Path / "j.lzh"), why))
                << s.Name << " level " << level << ": " << why;
            EXPECT_EQ(std::vector<std::uint8_t>(d.Output().begin(), d.Output().end()), s.Data)
                << s.Name << " level " << level;
        }
    }
}

// Our archives come within 3% of jlha's -lh5- archives of the same data.
TEST(LhaInterop, PackedSizeIsCloseToJlha) {
    if (!HaveCommand("jlha")) {
        GTEST_SKIP() << "jlha (jlha-utils) is not installed";
    }
    for (const Sample& s : Samples()) {
        // Name is a plain pointer, so it is wrapped in a string_view to compare the text and not
        // the addresses.
        if (s.Data.size() < 1000 || std::string_view(s.Name) == "random.bin") {
            continue;  // jlha stores incompressible data unpacked
        }
        TempDir dir;
        ASSERT_FALSE(dir.Path.empty());
        WriteFile(dir.Path / s.Name, s.Data);
        ASSERT_EQ(RunIn(dir.Path, std::string("jlha c0 j.lzh ") + s.Name), 0);
        // Both sizes are of whole archives with level 0 headers, so the headers hardly affect the
        // ratio.
        const std::size_t theirs = fs::file_size(dir.Path / "j.lzh");
        const std::size_t ours = PackLh5Archive(s.Data, s.Name).size();
        // Only an upper bound: against 10000 bytes from jlha, ours may take up to 10300, and any
        // smaller size passes.
        EXPECT_LE(static_cast<double>(ours), static_cast<double>(theirs) * 1.03)
            << s.Name << ": ours " << ours << ", jlha " << theirs;
    }
}

}  // namespace
