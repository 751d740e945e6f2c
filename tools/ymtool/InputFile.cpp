// Whole-file input with bounds. The file is opened without blocking, so that a FIFO nobody has
// opened for writing is noticed; once a writer is there, reading blocks as it does for any pipe.
#include "tools/ymtool/InputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

#include "tools/ymtool/OutputFile.h"
#include "tools/ymtool/ToolSupport.h"

namespace ymtool {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : Fd(fd) {}
    ~Descriptor() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Fd;
};

std::string TooLarge(std::uint64_t size) {
    return std::to_string(size) + " bytes, more than the " + std::to_string(kMaxInputBytes) +
           " bytes an input may have";
}

bool SetBlocking(int fd, std::string& why) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// A FIFO read without blocking ends at once when no writer has it open, and reports EAGAIN when a
// writer has it open but has not written yet. In the first case a writer is waited for (poll wakes
// on its data or on its close); a FIFO that nobody opens in that time is refused.
bool WaitForWriter(int fd, std::string& why) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, kFifoWriterWaitMs);
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            why = "nothing writes to this FIFO (waited " + std::to_string(kFifoWriterWaitMs / 1000) + " s)";
            return false;
        }
        if (errno != EINTR) {
            why = std::strerror(errno);
            return false;
        }
    }
}

// Appends one read's bytes; false past the limit.
bool Append(std::vector<std::uint8_t>& bytes, const std::uint8_t* chunk, std::size_t got, std::string& why) {
    if (bytes.size() + got > kMaxInputBytes) {
        why = "more than the " + std::to_string(kMaxInputBytes) + " bytes an input may have";
        return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& why) {
    // "-" is standard input, which a terminal would hold open for typing: a song is piped in.
    if (path == "-" && ::isatty(STDIN_FILENO) == 1) {
        why = "is a terminal; pipe a song into it or name a file";
        return std::nullopt;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for ever.
    const Descriptor file(path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                      : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.Fd, &info) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        why = "is a folder";
        return std::nullopt;
    }
    const bool regular = S_ISREG(info.st_mode);
    if (regular && static_cast<std::uint64_t>(info.st_size) > kMaxInputBytes) {
        why = TooLarge(static_cast<std::uint64_t>(info.st_size));
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    try {
        // A regular file states its size (it may still grow while read); other inputs grow the buffer.
        if (regular) {
            bytes.reserve(static_cast<std::size_t>(info.st_size));
        }
        std::uint8_t chunk[65536];
        if (S_ISFIFO(info.st_mode)) {
            ssize_t got = 0;
            do {
                got = ::read(file.Fd, chunk, sizeof chunk);
            } while (got < 0 && errno == EINTR);
            if (got < 0 && errno != EAGAIN) {
                why = std::strerror(errno);
                return std::nullopt;
            }
            if (got > 0 && !Append(bytes, chunk, static_cast<std::size_t>(got), why)) {
                return std::nullopt;
            }
            if (got == 0 && !WaitForWriter(file.Fd, why)) {
                return std::nullopt;
            }
        }
        // From here on reads wait for data or the writer's end, as for any pipe.
        if (!SetBlocking(file.Fd, why)) {
            return std::nullopt;
        }
        for (;;) {
            const ssize_t got = ::read(file.Fd, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                why = std::strerror(errno);
                return std::nullopt;
            }
            if (got == 0) {
                break;
            }
            if (!Append(bytes, chunk, static_cast<std::size_t>(got), why)) {
                return std::nullopt;
            }
        }
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> OpenOutputThenRead(const std::string& in, OutputFile& out, int& status) {
    std::string why;
    if (!out.Open(why, {in})) {
        status = Fail(out.Name(), why);  // "-" is said as standard output
        return std::nullopt;
    }
    auto data = ReadWholeFile(in, why);
    if (!data) {
        status = Fail(ShownInput(in), why);
    }
    return data;
}

}  // namespace ymtool
