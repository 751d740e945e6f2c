// Shared helpers of the ymtool subcommands.
#include "tools/ymtool/ToolSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace ymtool {

int Fail(std::string_view what, std::string_view why) {
    std::cerr << "ymtool: " << what << ": " << why << '\n';
    return 1;
}

int UsageError(std::string_view command, std::string_view message) {
    std::cerr << "ymtool " << command << ": " << message << "\n"
              << "Try 'ymtool " << command << " --help'.\n";
    return 2;
}

bool WantsHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            return true;
        }
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        why = "is a directory";
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return bytes;
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& why) {
    PendingFile file(path);
    return file.Open(why) && file.Write(bytes, why) && file.Commit(why);
}

PendingFile::PendingFile(std::string path) : Path(std::move(path)) {}

PendingFile::~PendingFile() {
    if (Descriptor >= 0) {
        ::close(Descriptor);
        ::unlink(TempPath.c_str());
    }
}

bool PendingFile::Open(std::string& why) {
    TempPath = Path + ".partXXXXXX";
    std::vector<char> name(TempPath.begin(), TempPath.end());
    name.push_back('\0');
    Descriptor = ::mkstemp(name.data());
    if (Descriptor < 0) {
        why = std::strerror(errno);
        return false;
    }
    TempPath.assign(name.data());
    // mkstemp makes the file private; give it the permissions an ordinary new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(Descriptor, 0666 & ~mask);
    return true;
}

namespace {

// Writes all of `bytes` through `put` (one write or pwrite call for the rest from `done` on),
// going on after interruptions.
template <typename Put>
bool WriteAll(std::span<const std::uint8_t> bytes, std::string& why, Put put) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = put(done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            why = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

bool PendingFile::Write(std::span<const std::uint8_t> bytes, std::string& why) {
    return WriteAll(bytes, why, [&](std::size_t done) {
        return ::write(Descriptor, bytes.data() + done, bytes.size() - done);
    });
}

bool PendingFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& why) {
    return WriteAll(bytes, why, [&](std::size_t done) {
        return ::pwrite(Descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    });
}

bool PendingFile::Commit(std::string& why) {
    // No fsync: the rename makes the file appear whole or not at all to everything that runs on;
    // surviving a power cut is more than a song tool needs and costs a disk flush per file.
    if (::close(Descriptor) != 0) {
        Descriptor = -1;
        why = std::strerror(errno);
        ::unlink(TempPath.c_str());
        return false;
    }
    Descriptor = -1;
    if (::rename(TempPath.c_str(), Path.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(TempPath.c_str());
        return false;
    }
    return true;
}

std::string BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace ymtool
