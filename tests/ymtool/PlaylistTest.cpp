// M3U playlists: each rule of the reader on a small text (entries, lengths, titles, the lines passed
// over), the size and entry limits, and the expansion of operands with nested playlists, cycles and
// missing entries on files the tests write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/ymtool/Playlist.h"

namespace {

using ymtool::M3uList;
using ymtool::ParsePlaylist;

// The constructor is not explicit, so a row of the table can write an entry as {"lists/a.ym"}. The
// defaults are checked too: such a row demands that the entry has no length and an empty title.
struct Expected {
    Expected(const char* path, double seconds = 0, const char* title = "")
        : Path(path), Seconds(seconds), Title(title) {}
    std::string Path;
    double Seconds = 0;  // 0: no length
    std::string Title;
};

// One row of the rule table. Entries and WarnedLines are compared in full, so an empty WarnedLines
// demands that the text raises no warning. Lines count from 1.
struct Case {
    const char* Name;
    // A std::string because one row holds a NUL byte: it passes the length 12 (7 bytes for
    // "a\0b.ym\n", 5 for "c.ym\n"), where a plain literal would end after the "a".
    std::string Text;
    std::vector<Expected> Entries;
    std::vector<std::size_t> WarnedLines;  // the lines a warning is about, in order
};

// Files the cases treat as existing (for the absolute-path rule).
const std::set<std::string> kExisting = {"/abs/here.ym"};

// Existence is answered from kExisting, so these cases do not depend on the disk. The default
// playlist name is why the expected paths in the table start with "lists/".
M3uList Parse(const std::string& text, const std::string& playlist = "lists/x.m3u") {
    std::string why;
    const auto list = ParsePlaylist(
        text, playlist, [](const std::string& path) { return kExisting.count(path) > 0; }, why);
    EXPECT_TRUE(list.has_value()) << why;
    // EXPECT_TRUE lets the run go on after a refusal, so the caller then gets an empty list
    // instead of reading an optional without a value.
    return list.value_or(M3uList{});
}

// Lengths in the table are in seconds: "2:05" gives 2 * 60 + 5 = 125, and "1:02:03.5" gives 3600 +
// 120 + 3.5 = 3723.5. "1:75" counts as no time, so its entry stays, without a length and with a
// warning. A skipped line uses up the #EXTINF before it, so that length and title do not reach the
// following entry.
TEST(PlaylistParse, EachRule) {
    const std::vector<Case> cases = {
        {"plain entries relative to the playlist's folder",
         "a.ym\nsub/b.ym\n",
         {{"lists/a.ym"}, {"lists/sub/b.ym"}},
         {}},
        {"extended: lengths and titles, each for the next entry only",
         "#EXTM3U\n#EXTINF:123,Artist - Title\na.ym\nb.ym\n",
         {{"lists/a.ym", 123, "Artist - Title"}, {"lists/b.ym"}},
         {}},
        {"-1 and 0 are an unknown length",
         "#EXTM3U\n#EXTINF:-1,T1\na.ym\n#EXTINF:0,T2\nb.ym\n",
         {{"lists/a.ym", 0, "T1"}, {"lists/b.ym", 0, "T2"}},
         {}},
        {"a fraction of a second, and the title split at the first comma only",
         "#EXTINF:2.5,Artist, the - Title\na.ym\n",
         {{"lists/a.ym", 2.5, "Artist, the - Title"}},
         {}},
        {"attributes after the length", "#EXTINF:-1 tvg-id=\"x\",T\na.ym\n", {{"lists/a.ym", 0, "T"}}, {}},
        {"an #EXTINF without a number plays whole, with a warning",
         "#EXTINF:long,T\na.ym\n",
         {{"lists/a.ym", 0, "T"}},
         {1}},
        {"other #EXT lines, comments and blank lines are passed over silently",
         "#EXTM3U\n#EXTGENRE:chip\n# a comment\n\n   \n\t\na.ym\n",
         {{"lists/a.ym"}},
         {}},
        {"CRLF line ends", "#EXTM3U\r\n#EXTINF:7,T\r\na.ym\r\nb.ym\r\n", {{"lists/a.ym", 7, "T"}, {"lists/b.ym"}}, {}},
        {"a UTF-8 BOM",
         "\xEF\xBB\xBF#EXTM3U\n\xEF\xBB\xBF"
         "b.ym\n",  // only the first is a BOM
         {{"lists/\xEF\xBB\xBF"
           "b.ym"}},
         {}},
        {"a BOM before a plain entry",
         "\xEF\xBB\xBF"
         "a.ym\n",
         {{"lists/a.ym"}},
         {}},
        {"Windows separators", "sub\\deeper\\b.ym\n", {{"lists/sub/deeper/b.ym"}}, {}},
        {"a drive letter: the bare name beside the playlist",
         "C:\\Music\\YM\\a.ym\nd:/x/b.ym\n",
         {{"lists/a.ym"}, {"lists/b.ym"}},
         {}},
        {"an absolute path: kept when it exists, else the bare name beside the playlist",
         "/abs/here.ym\n/gone/away.ym\n",
         {{"/abs/here.ym"}, {"lists/away.ym"}},
         {}},
        {"an absolute folder has no bare name", "C:\\Music\\\n", {}, {1}},
        {"a rip's suffix: stripped, its time the length",
         "a.ym::NSF,1,Title,2:05,,3\n",
         {{"lists/a.ym", 125, "Title"}},
         {}},
        {"a rip's times: s, m:ss, h:mm:ss, with .mmm",
         "a.ym::GBS,0,,42\nb.ym::KSS,$00,,1:02:03.5\nc.ym::AY,,,0:07.250\n",
         {{"lists/a.ym", 42}, {"lists/b.ym", 3723.5}, {"lists/c.ym", 7.25}},
         {}},
        {"#EXTINF's length wins over the rip's time",
         "#EXTINF:9,T\na.ym::NSF,1,Rip,2:00\n",
         {{"lists/a.ym", 9, "T"}},
         {}},
        {"\\, is a comma in the rip's title", "a.ym::NSF,1,One\\, Two,5\n", {{"lists/a.ym", 5, "One, Two"}}, {}},
        {"other tracks of a multi-song file are skipped with a warning",
         "a.ym::NSF,2,T\nb.ym::GBS,$01\nc.ym::NSF,1\n",
         {{"lists/c.ym"}},
         {1, 2}},
        {"a rip's time that is no time: played whole, with a warning",
         "a.ym::NSF,1,T,1:75\nb.ym::NSF,1,T,x\n",
         {{"lists/a.ym", 0, "T"}, {"lists/b.ym", 0, "T"}},
         {1, 2}},
        {"a rip's suffix without a path", "::NSF,1,T,5\n a.ym ::NSF,1\n", {{"lists/a.ym"}}, {1}},
        {"a rip's path with Windows separators", "sub\\a.ym::NSF,1\n", {{"lists/sub/a.ym"}}, {}},
        {"URLs are skipped with a warning, never taken for files",
         "http://example.com/a.ym\nHTTPS://x/y.ym\nsftp+x://h/z.ym\nc.ym\n",
         {{"lists/c.ym"}},
         {1, 2, 3}},
        {"an ARCHIVE:MEMBER entry stays as it is", "pack.lzh:tune.ym\n", {{"lists/pack.lzh:tune.ym"}}, {}},
        {"a NUL byte in an entry", std::string("a\0b.ym\nc.ym\n", 12), {{"lists/c.ym"}}, {1}},
        {"an #EXTINF before a skipped line does not carry on",
         "#EXTINF:5,T\nhttp://x/y\nc.ym\n",
         {{"lists/c.ym"}},
         {2}},
    };
    for (const Case& c : cases) {
        // The rows share the assertions below, so a failure can only be told apart by the row's
        // name.
        SCOPED_TRACE(c.Name);
        const M3uList list = Parse(c.Text);
        // Must be fatal, since the loop indexes both lists by the same i. A wrong count therefore
        // ends the test, and the rows after it do not run.
        ASSERT_EQ(list.Entries.size(), c.Entries.size());
        for (std::size_t i = 0; i < c.Entries.size(); ++i) {
            EXPECT_EQ(list.Entries[i].Path, c.Entries[i].Path);
            // An expected 0 stands for an absent length, not a length of zero: the rows with
            // #EXTINF:-1 and #EXTINF:0 require an empty optional.
            if (c.Entries[i].Seconds > 0) {
                ASSERT_TRUE(list.Entries[i].Seconds.has_value()) << list.Entries[i].Path;
                EXPECT_DOUBLE_EQ(*list.Entries[i].Seconds, c.Entries[i].Seconds);
            } else {
                EXPECT_FALSE(list.Entries[i].Seconds.has_value()) << list.Entries[i].Path;
            }
            EXPECT_EQ(list.Entries[i].Title, c.Entries[i].Title);
        }
        std::vector<std::size_t> warned;
        for (const ymtool::M3uWarning& warning : list.Warnings) {
            // Just the line number is kept, so the wording of a warning can change without
            // touching the table.
            warned.push_back(warning.Line);
        }
        // Comparing whole vectors catches a missing, extra, repeated or misplaced warning alike.
        EXPECT_EQ(warned, c.WarnedLines);
    }
}

TEST(PlaylistParse, LineNumbersAndFolders) {
    const M3uList list = Parse("#EXTM3U\n\n#EXTINF:1,T\nA.ym\r\n", "x.m3u");
    ASSERT_EQ(list.Entries.size(), 1U);
    EXPECT_EQ(list.Entries[0].Line, 4U);
    EXPECT_EQ(list.Entries[0].Path, "A.ym");  // a playlist in the current folder: the entry as written
    EXPECT_EQ(Parse("a.ym\n", "/x.m3u").Entries.at(0).Path, "/a.ym");
    EXPECT_EQ(Parse("C:\\a.ym\n", "/m/x.m3u").Entries.at(0).Path, "/m/a.ym");
}

TEST(PlaylistParse, Limits) {
    std::string why;
    const auto never = [](const std::string&) { return false; };
    std::string lines;
    // Fills the list to exactly the limit, which must still be accepted; the checks below then add
    // one line at a time to find the edge.
    for (std::size_t i = 0; i < ymtool::kMaxPlaylistEntries; ++i) {
        lines += "a.ym\n";
    }
    const auto full = ParsePlaylist(lines, "x.m3u", never, why);
    ASSERT_TRUE(full.has_value()) << why;
    EXPECT_EQ(full->Entries.size(), ymtool::kMaxPlaylistEntries);
    // Comments do not count as entries, one more entry does.
    EXPECT_TRUE(ParsePlaylist(lines + "# more\n", "x.m3u", never, why).has_value());
    EXPECT_FALSE(ParsePlaylist(lines + "b.ym\n", "x.m3u", never, why).has_value());
    // The number is spelled out here, so a change of kMaxPlaylistEntries needs this text changed
    // as well.
    EXPECT_NE(why.find("more than 100000 entries"), std::string::npos) << why;

    // The text is one long comment line without any entry, so only the size limit can refuse it.
    // The message names the actual size, 16777216 + 1.
    const std::string huge(ymtool::kMaxPlaylistBytes + 1, '#');
    EXPECT_FALSE(ParsePlaylist(huge, "x.m3u", never, why).has_value());
    EXPECT_NE(why.find("16777217 bytes"), std::string::npos) << why;

    // A million URLs make a bounded number of warning lines, the rest counted.
    std::string urls;
    // 1000 skipped lines are enough to pass the bound on warnings; the check below allows at most
    // 101, the closing summary included.
    for (int i = 0; i < 1000; ++i) {
        urls += "http://x/y\n";
    }
    const auto many = ParsePlaylist(urls, "x.m3u", never, why);
    ASSERT_TRUE(many.has_value());
    ASSERT_LE(many->Warnings.size(), 101U);
    // The summary belongs to no single line, so it carries 0, which no real line has.
    EXPECT_EQ(many->Warnings.back().Line, 0U);
    EXPECT_NE(many->Warnings.back().Text.find("more lines passed over"), std::string::npos);
}

// Case does not matter, but the extension must come last and follow a name: ".m3u" alone is no
// playlist, and "dir/.m3u" shows that the folder does not count as that name.
TEST(PlaylistName, ByExtension) {
    for (const char* name : {"a.m3u", "dir/B.M3U", "c.m3u8", "x.M3u8"}) {
        EXPECT_TRUE(ymtool::IsPlaylistName(name)) << name;
    }
    for (const char* name : {"a.ym", "m3u", ".m3u", "dir/.m3u", "a.m3u.ym", "a.m3u8x", "a.pls", "-"}) {
        EXPECT_FALSE(ymtool::IsPlaylistName(name)) << name;
    }
}

// Files in a folder of the test's own.
class PlaylistFiles : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX inside the string it is given, hence the writable
    // pattern.data(). Dir is set only once the folder exists, and the fatal assertion keeps the
    // test body from running without it.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "playlist_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // reader opens the file. Binary mode keeps line ends as given. An existing file of that name
    // is overwritten.
    void Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(Dir + name).parent_path());
        std::ofstream(Dir + name, std::ios::binary) << text;
    }

    // Removes the folder's random name so that results compare with fixed strings. A path outside
    // Dir, such as "-", is kept as it is; substr clamps the length when the path is shorter than
    // Dir.
    std::vector<std::string> Paths(const std::vector<ymtool::ListedSong>& songs) {
        std::vector<std::string> paths;
        paths.reserve(songs.size());
        for (const ymtool::ListedSong& song : songs) {
            paths.push_back(song.Path.substr(0, Dir.size()) == Dir ? song.Path.substr(Dir.size()) : song.Path);
        }
        return paths;
    }

    // Ends with a slash, so names are appended directly and Paths can cut it off as a prefix.
    std::string Dir;
};

// Entries are resolved but not required to exist: lists/b.ym is returned although no such file was
// written. The ".." also stays in the path, so the strings compared here are not normalised.
TEST_F(PlaylistFiles, ReadsRelativeToItsFolderAndRefusesLargeFiles) {
    Write("songs/a.ym", "");
    Write("lists/x.m3u", "#EXTM3U\n#EXTINF:3,A\n../songs/a.ym\n/nowhere/b.ym\n");
    std::string why;
    const auto list = ymtool::ReadPlaylist(Dir + "lists/x.m3u", why);
    ASSERT_TRUE(list.has_value()) << why;
    ASSERT_EQ(list->Entries.size(), 2U);
    EXPECT_EQ(list->Entries[0].Path, Dir + "lists/../songs/a.ym");
    EXPECT_EQ(list->Entries[1].Path, Dir + "lists/b.ym");

    // Larger than the limit: refused by its size, not read (a sparse file).
    const std::string big = Dir + "big.m3u";
    Write("big.m3u", "");
    // truncate needs an existing file, hence the empty Write before it. It extends the file to one
    // byte past the limit without writing that much data.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(ymtool::kMaxPlaylistBytes + 1)), 0);
    EXPECT_FALSE(ymtool::ReadPlaylist(big, why).has_value());
    EXPECT_NE(why.find("more than the 16777216 bytes"), std::string::npos) << why;
    EXPECT_FALSE(ymtool::ReadPlaylist(Dir + "none.m3u", why).has_value());
}

// A playlist is replaced by its songs at its own place among the operands, so the order is b.ym,
// the two songs from top.m3u, "-", b.ym. The repeated operand is kept and "-" passes through
// unchanged.
TEST_F(PlaylistFiles, ExpandsNestedListsAmongOtherOperands) {
    Write("a.ym", "");
    Write("b.ym", "");
    Write("inner/c.ym", "");
    Write("inner/in.m3u", "#EXTINF:4,C\nc.ym\n");
    Write("top.m3u", "#EXTINF:2,A\na.ym\ngone.ym\ninner/in.m3u\ninner/missing.m3u\n");
    ymtool::PlaylistProblems problems;
    const auto songs = ymtool::ExpandPlaylists({Dir + "b.ym", Dir + "top.m3u", "-", Dir + "b.ym"}, problems);
    EXPECT_EQ(Paths(songs), (std::vector<std::string>{"b.ym", "a.ym", "inner/c.ym", "-", "b.ym"}));
    ASSERT_EQ(songs.size(), 5U);
    EXPECT_FALSE(songs[0].Seconds.has_value());
    // Comparing the optional itself with a number fails cleanly when there is no length, without
    // reading a missing value.
    EXPECT_EQ(songs[1].Seconds, 2.0);
    EXPECT_EQ(songs[2].Seconds, 4.0);
    EXPECT_EQ(problems.Unreadable, 0U);
    // Each report reads playlist:line: path. A nested playlist that is not there counts as a
    // missing entry, while Unreadable stays 0; an operand that cannot be read raises Unreadable
    // instead, as checked below.
    EXPECT_EQ(problems.Missing, (std::vector<std::string>{Dir + "top.m3u:3: " + Dir + "gone.ym",
                                                          Dir + "top.m3u:5: " + Dir + "inner/missing.m3u"}));

    // A playlist operand that cannot be read is an error; the other operands stay.
    ymtool::PlaylistProblems unread;
    EXPECT_EQ(Paths(ymtool::ExpandPlaylists({Dir + "nothing.m3u", Dir + "a.ym"}, unread)),
              std::vector<std::string>{"a.ym"});
    EXPECT_EQ(unread.Unreadable, 1U);
}

// The "./self.m3u" line checks that another spelling of the same path is still recognised as the
// list being read. Meeting such a list again is not reported as a problem, which the check on
// Missing confirms.
TEST_F(PlaylistFiles, CyclesAndDepthEnd) {
    Write("a.ym", "");
    // Itself, and two that list each other: each song once, then the lists end.
    Write("self.m3u", "a.ym\nself.m3u\n./self.m3u\n");
    Write("one.m3u", "a.ym\ntwo.m3u\n");
    Write("two.m3u", "a.ym\none.m3u\n");
    ymtool::PlaylistProblems problems;
    EXPECT_EQ(Paths(ymtool::ExpandPlaylists({Dir + "self.m3u"}, problems)), std::vector<std::string>{"a.ym"});
    EXPECT_EQ(Paths(ymtool::ExpandPlaylists({Dir + "one.m3u"}, problems)), (std::vector<std::string>{"a.ym", "a.ym"}));
    // A playlist listed twice (no cycle) is followed twice.
    Write("twice.m3u", "two.m3u\ntwo.m3u\n");
    // Each two.m3u gives its own a.ym and the one from one.m3u, where the way back to two.m3u is
    // cut: 2 songs, twice, is 4. Only lists still being followed count as a cycle, not ones
    // already finished.
    EXPECT_EQ(Paths(ymtool::ExpandPlaylists({Dir + "twice.m3u"}, problems)).size(), 4U);
    EXPECT_TRUE(problems.Missing.empty());

    // A chain of ten playlists, each listing the next and a song: followed to the depth limit.
    for (int i = 0; i < 10; ++i) {
        std::string next = "a.ym\nd";  // appended: the sum of literals and numbers trips g++ 12 -O3's -Wrestrict
        next += std::to_string(i + 1);
        next += ".m3u\n";
        std::string name = "d";
        name += std::to_string(i);
        name += ".m3u";
        Write(name, next);
    }
    Write("d10.m3u", "a.ym\n");
    const auto deep = ymtool::ExpandPlaylists({Dir + "d0.m3u"}, problems);
    EXPECT_EQ(deep.size(), ymtool::kMaxPlaylistDepth);
    ASSERT_EQ(problems.Missing.size(), 1U);
    EXPECT_NE(problems.Missing[0].find("d7.m3u:2"), std::string::npos) << problems.Missing[0];
}

// Unbounded, this would give 400 * 400 = 160000 songs, though each file alone is far below the
// entry limit.
TEST_F(PlaylistFiles, EntriesInAllAreBounded) {
    // A list naming another list many times over: at most the limit of entries is looked at in all.
    Write("a.ym", "");
    std::string wide;
    for (int i = 0; i < 400; ++i) {
        wide += "inner.m3u\n";
    }
    std::string inner;
    for (int i = 0; i < 400; ++i) {
        inner += "a.ym\n";
    }
    Write("inner.m3u", inner);
    Write("outer.m3u", wide);
    ymtool::PlaylistProblems problems;
    const auto songs = ymtool::ExpandPlaylists({Dir + "outer.m3u"}, problems);
    // The inner.m3u lines use up the limit as well as the songs, so fewer songs than the limit
    // come out. At 401 entries a pass, about 250 passes fit, which costs some 250 songs and stays
    // within the margin of 1000.
    EXPECT_LT(songs.size(), ymtool::kMaxPlaylistEntries);
    EXPECT_GT(songs.size(), ymtool::kMaxPlaylistEntries - 1000);
    // Reaching the limit is counted under Unreadable, although both lists can be read.
    EXPECT_EQ(problems.Unreadable, 1U);
}

}  // namespace
