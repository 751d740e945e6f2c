// OutputFile: a regular file appears only when committed and whole; standard output, FIFOs and
// devices are written in place; symlinks are followed; an output that is an input is refused.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/ymtool/OutputFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Five bytes, which the tests read back as the text "hello".
const Bytes kData = {'h', 'e', 'l', 'l', 'o'};

// Gives each test an empty folder of its own, so that Names() can show exactly what an OutputFile
// left there, stray temporary files included.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "outputfile_XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, which is why the pattern is a
        // modifiable string and Dir is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override {
        // Names() has read the whole folder before the first removal, so nothing is deleted under
        // an open directory stream. rmdir works only on an empty folder, hence the order.
        for (const std::string& name : Names()) {
            std::remove((Dir + name).c_str());
        }
        ::rmdir(Dir.c_str());
    }

    // The names come in whatever order readdir gives, not sorted. The tests compare against lists
    // of at most one name; a longer list would need sorting first.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(Dir.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(dir);
        }
        return names;
    }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on. An existing file is truncated.
    static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that cannot be opened reads as "", so a missing file and an empty one look alike
    // here. On a FIFO the open waits for a writer, and the read goes on until the writing end is
    // closed.
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Ends in '/', so tests append a bare name to it.
    std::string Dir;
};

TEST_F(OutputFileTest, ARegularFileAppearsOnlyWhenCommitted) {
    const std::string path = Dir + "out.bin";
    std::string why;
    {
        // The inner block makes the destructor run before the checks that follow, so they see what
        // is left once the object is gone.
        ymtool::OutputFile out(path);
        ASSERT_TRUE(out.Open(why)) << why;
        EXPECT_TRUE(out.CanSeek());
        ASSERT_TRUE(out.Write(kData, why)) << why;
        // Overwrites two bytes from offset 1: "hello" becomes "hELlo", with the length unchanged.
        ASSERT_TRUE(out.WriteAt(1, Bytes{'E', 'L'}, why)) << why;
        EXPECT_EQ(::access(path.c_str(), F_OK), -1) << "visible before Commit";
        ASSERT_TRUE(out.Commit(why)) << why;
    }
    EXPECT_EQ(Get(path), "hELlo");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});

    // Uncommitted: the old file stays as it was and no temporary file is left.
    {
        ymtool::OutputFile out(path);
        ASSERT_TRUE(out.Open(why)) << why;
        // The block ends without Commit, so the destructor has to drop this byte and leave the
        // earlier content alone.
        ASSERT_TRUE(out.Write(Bytes{'x'}, why)) << why;
    }
    EXPECT_EQ(Get(path), "hELlo");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, ANameAtTheFoldersLimitIsWrittenToo) {
    const std::string name(255, 'n');  // NAME_MAX: no room for a ".partXXXXXX" suffix
    std::string why;
    {
        ymtool::OutputFile out(Dir + name);
        ASSERT_TRUE(out.Open(why)) << why;
        ASSERT_TRUE(out.Write(kData, why)) << why;
        EXPECT_EQ(::access((Dir + name).c_str(), F_OK), -1) << "visible before Commit";
        ASSERT_TRUE(out.Commit(why)) << why;
    }
    EXPECT_EQ(Get(Dir + name), "hello");
    EXPECT_EQ(Names(), std::vector<std::string>{name});
}

TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissions) {
    const std::string path = Dir + "kept.bin";
    Put(path, "old");
    // A mode that a common umask such as 022 would not produce (a new file would get 0644), so
    // finding it afterwards shows that it was carried over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    std::string why;
    ASSERT_TRUE(ymtool::WriteWholeFile(path, kData, why)) << why;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0604U);
    EXPECT_EQ(Get(path), "hello");
}

// Where the filesystem makes unnamed files, nothing in the folder is named while the output is
// written, new or replacing, so a process killed with SIGKILL leaves nothing behind.
TEST_F(OutputFileTest, NothingIsNamedWhileTheOutputIsWritten) {
    // O_TMPFILE takes a folder and makes a file without a name in it. Not every filesystem
    // supports this, so it is tried once here before anything is expected of OutputFile.
    const int probe = ::open(Dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) {
        GTEST_SKIP() << "this filesystem makes no unnamed files; the named temporary file is used";
    }
    ::close(probe);
    std::string why;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new");
        const std::string path = Dir + "out.bin";
        if (replacing) {
            Put(path, "old");
        }
        ymtool::OutputFile out(path);
        ASSERT_TRUE(out.Open(why)) << why;
        ASSERT_TRUE(out.Write(kData, why)) << why;
        ASSERT_TRUE(out.WriteAt(0, Bytes{'H'}, why)) << why;
        // Checked between the writes and Commit: a new output shows no name at all, and a
        // replacement shows just the old file, still with its old content.
        EXPECT_EQ(Names(), replacing ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
        EXPECT_EQ(Get(path), replacing ? "old" : "");
        ASSERT_TRUE(out.Commit(why)) << why;
        EXPECT_EQ(Get(path), "Hello");
        EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
        // Clears the folder for the next round; otherwise the file committed here would already be
        // there.
        std::remove(path.c_str());
    }
}

// A replaced file is a new file: it keeps the old one's permissions, and its owner and group where
// the user may give them (root may).
TEST_F(OutputFileTest, AReplacedFileKeepsItsOwnerAndGroupWhereAllowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    const std::string path = Dir + "theirs.bin";
    Put(path, "old");
    // Plain numbers are enough for chown; no account or group with these ids has to exist.
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string why;
    ASSERT_TRUE(ymtool::WriteWholeFile(path, kData, why)) << why;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321U);
    EXPECT_EQ(info.st_gid, 4322U);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(Get(path), "hello");
}

// A writable file in a folder the user may not write to: the reason names the folder, since the
// new file is made there.
TEST_F(OutputFileTest, AFolderThatRefusesTheNewFileIsNamed) {
    // Root passes the permission checks this test depends on, so the write would succeed and there
    // would be no reason to examine.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    const std::string path = Dir + "open.bin";
    Put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // The file stays writable by everyone while its folder loses write permission, so a failure
    // can come only from making the new file, not from the old one's mode.
    ASSERT_EQ(::chmod(Dir.c_str(), 0555), 0);
    std::string why;
    // EXPECT rather than ASSERT: the folder's permissions must be put back even when this fails,
    // or TearDown could not delete the file.
    EXPECT_FALSE(ymtool::WriteWholeFile(path, kData, why));
    ::chmod(Dir.c_str(), 0755);
    // The message names the folder without its closing slash, so the slash is cut from Dir before
    // comparing.
    EXPECT_NE(why.find("cannot make the new file in the folder '" + Dir.substr(0, Dir.size() - 1) + "'"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
    EXPECT_EQ(Get(path), "old");
}

TEST_F(OutputFileTest, SymlinksAreFollowedAndKept) {
    Put(Dir + "target", "old");
    // A relative target counts from the folder of the link, not from the working directory, so
    // "target" here means the file inside Dir.
    ASSERT_EQ(::symlink("target", (Dir + "link").c_str()), 0);
    ASSERT_EQ(::symlink("link", (Dir + "link2").c_str()), 0);     // a chain
    ASSERT_EQ(::symlink("made", (Dir + "dangling").c_str()), 0);  // names a file still to make
    ASSERT_EQ(::symlink((Dir + "made2").c_str(), (Dir + "absolute").c_str()), 0);
    std::string why;
    // Goes link2, link, target: the new content must end up in the last of them.
    ASSERT_TRUE(ymtool::WriteWholeFile(Dir + "link2", kData, why)) << why;
    EXPECT_EQ(Get(Dir + "target"), "hello");
    ASSERT_TRUE(ymtool::WriteWholeFile(Dir + "dangling", kData, why)) << why;
    EXPECT_EQ(Get(Dir + "made"), "hello");
    ASSERT_TRUE(ymtool::WriteWholeFile(Dir + "absolute", kData, why)) << why;
    EXPECT_EQ(Get(Dir + "made2"), "hello");
    struct stat info {};
    for (const char* link : {"link", "link2", "dangling", "absolute"}) {
        // lstat looks at the link itself where stat would follow it, so a link replaced by a
        // regular file would be noticed.
        ASSERT_EQ(::lstat((Dir + link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }

    // Two links naming each other never reach a file; following them has to stop with an error
    // rather than go round for ever.
    ASSERT_EQ(::symlink("loop2", (Dir + "loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (Dir + "loop2").c_str()), 0);
    EXPECT_FALSE(ymtool::WriteWholeFile(Dir + "loop1", kData, why));
    EXPECT_EQ(why, "Too many levels of symbolic links");
}

TEST_F(OutputFileTest, AnOutputThatIsAnInputIsRefused) {
    Put(Dir + "in", "input");
    // A hard link is the same file under a second name with no link to resolve, so comparing
    // resolved paths alone would miss it.
    ASSERT_EQ(::link((Dir + "in").c_str(), (Dir + "hard").c_str()), 0);
    ASSERT_EQ(::symlink("in", (Dir + "soft").c_str()), 0);
    Put(Dir + "other", "other");
    struct Case {
        std::string Output;
        std::vector<std::string> Inputs;
        bool Refused;
    };
    const Case cases[] = {
        {Dir + "in", {Dir + "in"}, true},
        {Dir + "hard", {Dir + "in"}, true},
        {Dir + "soft", {Dir + "in"}, true},
        {Dir + "in", {Dir + "soft"}, true},
        {Dir + "./in", {Dir + "other", Dir + "in"}, true},
        {Dir + "new", {Dir + "new"}, true},  // neither exists yet: the same name
        {Dir + "new", {Dir + "./new"}, true},
        {Dir + "other", {Dir + "in"}, false},
        {Dir + "new", {Dir + "in"}, false},
        {"/dev/null", {"/dev/null"}, false},  // a device read and written is harmless
    };
    for (const Case& c : cases) {
        std::string why;
        // No row is committed. The accepted rows therefore leave nothing under their names, and
        // the checks after the loop show that Open by itself does not empty a file, refused or
        // not.
        ymtool::OutputFile out(c.Output);
        // Open returns true on success, so it is negated to compare with Refused.
        EXPECT_EQ(!out.Open(why, c.Inputs), c.Refused) << c.Output << ": " << why;
        if (c.Refused) {
            EXPECT_NE(why.find("input"), std::string::npos) << why;
        }
    }
    EXPECT_EQ(Get(Dir + "in"), "input");
    EXPECT_EQ(Get(Dir + "other"), "other");
}

TEST_F(OutputFileTest, FoldersAreRefusedByName) {
    ASSERT_EQ(::mkdir((Dir + "sub").c_str(), 0755), 0);
    // An existing folder without and with a closing slash, then a path that does not exist: there
    // the slash alone marks it as a folder.
    for (const std::string& path : {Dir + "sub", Dir + "sub/", Dir + "nothere/"}) {
        std::string why;
        ymtool::OutputFile out(path);
        EXPECT_FALSE(out.Open(why)) << path;
        EXPECT_NE(why.find("folder"), std::string::npos) << path << ": " << why;
    }
    ::rmdir((Dir + "sub").c_str());
}

TEST_F(OutputFileTest, AFifoIsWrittenInPlace) {
    const std::string path = Dir + "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing waits until someone opens it for reading, so the reader needs a
    // thread of its own, started before Open.
    std::thread reader([&] { got = Get(path); });
    std::string why;
    {
        ymtool::OutputFile out(path);
        ASSERT_TRUE(out.Open(why)) << why;
        EXPECT_FALSE(out.CanSeek());
        // The refused rewrite must not put anything into the FIFO either: the reader is to get
        // "hello" once.
        EXPECT_FALSE(out.WriteAt(0, kData, why));
        ASSERT_TRUE(out.Write(kData, why)) << why;
        ASSERT_TRUE(out.Commit(why)) << why;
    }
    // The reader ends when the writing side is closed, at the latest with the block above. `got`
    // may be looked at only after the join, since the thread writes to it.
    reader.join();
    EXPECT_EQ(got, "hello");
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // Still a FIFO, so Commit did not put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Runs `body` with file descriptor 1 pointing to `descriptor`, then puts standard output back.
template <typename Body>
void WithStdout(int descriptor, Body body) {
    // Text already buffered by stdio would otherwise be flushed later into the replacement
    // descriptor and mix with the bytes under test.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(descriptor, STDOUT_FILENO);
    // A failing ASSERT inside a lambda body returns from the lambda only, so standard output is
    // restored in that case too.
    body();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
}

TEST_F(OutputFileTest, DashIsStandardOutput) {
    std::string why;
    // A regular file, already written to: rewrites count from where this output began.
    const std::string path = Dir + "stdout.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Moves the file offset to 2 before the output starts. WriteAt(0) must then land on byte 2 of
    // the file, giving "abHello" and not "Hbhello".
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    WithStdout(fd, [&] {
        ymtool::OutputFile out("-");
        ASSERT_TRUE(out.Open(why)) << why;
        EXPECT_TRUE(out.IsStandardOutput());
        EXPECT_TRUE(out.CanSeek());
        ASSERT_TRUE(out.Write(kData, why)) << why;
        ASSERT_TRUE(out.WriteAt(0, Bytes{'H'}, why)) << why;
        ASSERT_TRUE(out.Commit(why)) << why;
    });
    ::close(fd);
    EXPECT_EQ(Get(path), "abHello");
    EXPECT_EQ(::access((Dir + "-").c_str(), F_OK), -1);

    // Opened for appending: the kernel would put rewrites at the end, so none are offered.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    WithStdout(fd, [&] {
        ymtool::OutputFile out("-");
        ASSERT_TRUE(out.Open(why)) << why;
        EXPECT_FALSE(out.CanSeek());
        // Standard output that is the input file (`ymtool ... -o - >> IN`) is refused.
        ymtool::OutputFile same("-");
        // Standard output has no path to compare, so the file behind the descriptor must be
        // recognised as the one `path` names.
        EXPECT_FALSE(same.Open(why, {path}));
    });
    ::close(fd);

    // A pipe: written once, in order.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    WithStdout(pipeEnds[1], [&] {
        ymtool::OutputFile out("-");
        ASSERT_TRUE(out.Open(why)) << why;
        EXPECT_FALSE(out.CanSeek());
        ASSERT_TRUE(out.Write(kData, why)) << why;
        ASSERT_TRUE(out.Commit(why)) << why;
    });
    ::close(pipeEnds[1]);
    char got[16] = {};
    // Five bytes fit in the pipe's buffer, so they could be written before anyone reads and no
    // thread is needed. The array is zeroed and longer than the data, which ends the string built
    // from it below.
    EXPECT_EQ(::read(pipeEnds[0], got, sizeof got), 5);
    ::close(pipeEnds[0]);
    EXPECT_EQ(std::string(got), "hello");
}

TEST(SameFile, ComparesWhatThePathsName) {
    // Neither "/nonexistent" path leads to a file to compare, so different names have to count as
    // different files.
    EXPECT_TRUE(ymtool::SameFile("-", "-"));
    EXPECT_FALSE(ymtool::SameFile("/nonexistent-a", "/nonexistent-b"));
}

}  // namespace
