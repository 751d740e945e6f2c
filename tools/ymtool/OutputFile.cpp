// Output files of the ymtool commands: standard output, in-place devices and FIFOs, and regular files
// replaced only when complete.
#include "tools/ymtool/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ymtool {

namespace {

// The temporary files that a signal handler removes. A slot is free (0), being filled (1) or holds a
// path (2); the handler reads only full slots, and lock-free atomics are safe to use there.
constexpr int kSlots = 64;
constexpr std::size_t kSlotPath = PATH_MAX;
std::array<std::atomic<int>, kSlots> SlotState{};
std::array<std::array<char, kSlotPath>, kSlots> SlotPath{};

int RegisterTemp(const std::string& path) {
    if (path.size() >= kSlotPath) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        auto& state = SlotState[static_cast<std::size_t>(i)];
        if (state.compare_exchange_strong(expected, 1)) {
            auto& slot = SlotPath[static_cast<std::size_t>(i)];
            std::memcpy(slot.data(), path.c_str(), path.size() + 1);
            state.store(2);
            return i;
        }
    }
    return -1;  // more outputs at once than slots: such a file is still removed by its destructor
}

void UnregisterTemp(int slot) {
    if (slot >= 0) {
        SlotState[static_cast<std::size_t>(slot)].store(0);
    }
}

std::string Dirname(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symlinks from `path` to the name that does not exist yet (a link to a file still
// to be made). Fails with ELOOP after 40 links, as the kernel does.
bool FollowLinks(std::string path, std::string& resolved, std::string& why) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved = path;
            return true;
        }
        std::array<char, PATH_MAX> link{};
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (length < 0) {
            why = std::strerror(errno);
            return false;
        }
        const std::string target(link.data(), static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            path = target;
        } else {
            path = Dirname(path);
            path += '/';
            path += target;
        }
    }
    why = std::strerror(ELOOP);
    return false;
}

// What identifies a file for "is this output one of the inputs": its device and inode when it exists,
// else its path with symlinks and the folder resolved.
struct FileIdentity {
    bool Exists = false;
    bool Device = false;  // a character device: /dev/null as input and output is harmless
    dev_t DeviceId = 0;
    ino_t Inode = 0;
    std::string Resolved;
};

FileIdentity Identify(const std::string& path, int standardDescriptor) {
    FileIdentity id;
    struct stat info {};
    const bool found = path == "-" ? ::fstat(standardDescriptor, &info) == 0 : ::stat(path.c_str(), &info) == 0;
    if (found) {
        id.Exists = true;
        id.Device = S_ISCHR(info.st_mode);
        id.DeviceId = info.st_dev;
        id.Inode = info.st_ino;
        return id;
    }
    std::string followed, ignored;
    if (!FollowLinks(path, followed, ignored)) {
        return id;
    }
    const std::size_t slash = followed.rfind('/');
    const std::string base = slash == std::string::npos ? followed : followed.substr(slash + 1);
    char* folder = ::realpath(Dirname(followed).c_str(), nullptr);
    id.Resolved = folder != nullptr ? std::string(folder) + "/" + base : followed;
    std::free(folder);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
    return id;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
    if (a.Exists && b.Exists) {
        return a.DeviceId == b.DeviceId && a.Inode == b.Inode && !a.Device;
    }
    return !a.Exists && !b.Exists && !a.Resolved.empty() && a.Resolved == b.Resolved;
}

// Writes all of `bytes` through `put` (one write or pwrite call for the rest from `done` on), going on
// after interruptions.
const volatile std::sig_atomic_t* InterruptFlag = nullptr;

template <typename Put>
bool WriteAll(std::span<const std::uint8_t> bytes, std::string& why, Put put) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = put(done);
        if (wrote < 0) {
            if (errno == EINTR && (InterruptFlag == nullptr || *InterruptFlag == 0)) {
                continue;
            }
            why = errno == EINTR ? "interrupted" : std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Why the new file could not be made beside the target: a folder the user may not write to is
// named, since the target itself may well be writable.
std::string TempFileReason(const std::string& folder, int error) {
    if (error == EACCES || error == EPERM || error == EROFS) {
        return "cannot make the new file in the folder '" + folder + "' (" + std::strerror(error) +
               "): an output is written as a new file beside the old one, then put in its place";
    }
    return std::strerror(error);
}

std::string LastPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetOutputInterruptFlag(const volatile std::sig_atomic_t* flag) {
    InterruptFlag = flag;
}

void RemovePendingOutputs() noexcept {
    for (int i = 0; i < kSlots; ++i) {
        if (SlotState[static_cast<std::size_t>(i)].load() == 2) {
            ::unlink(SlotPath[static_cast<std::size_t>(i)].data());
        }
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    return Same(Identify(a, STDOUT_FILENO), Identify(b, STDOUT_FILENO));
}

OutputFile::OutputFile(std::string path) : Path(std::move(path)) {
}

OutputFile::~OutputFile() {
    Abandon();
}

void OutputFile::Abandon() {
    if (OwnsDescriptor && Descriptor >= 0) {
        ::close(Descriptor);
    }
    Descriptor = -1;
    OwnsDescriptor = false;
    if (!TempPath.empty()) {
        ::unlink(TempPath.c_str());
        UnregisterTemp(Slot);
        Slot = -1;
        TempPath.clear();
    }
}

bool OutputFile::Open(std::string& why, const std::vector<std::string>& inputs) {
    if (Path.empty()) {
        why = "an empty file name";
        return false;
    }
    const FileIdentity self = Identify(Path, STDOUT_FILENO);
    for (const std::string& input : inputs) {
        if (Same(self, Identify(input, STDIN_FILENO))) {
            why = input == Path
                      ? std::string("is also an input; choose another output, nothing was written")
                      : "is the same file as the input '" + input + "'; choose another output, nothing was written";
            return false;
        }
    }
    if (Path == "-") {
        Descriptor = STDOUT_FILENO;
        struct stat info {};
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0 || ::fstat(STDOUT_FILENO, &info) != 0) {
            why = std::string("standard output: ") + std::strerror(errno);
            return false;
        }
        const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        Seekable = S_ISREG(info.st_mode) && (flags & O_APPEND) == 0 && at >= 0;
        BaseOffset = Seekable ? static_cast<std::uint64_t>(at) : 0;
        return true;
    }
    struct stat info {};
    if (::stat(Path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            why = "is a folder; give the name of a file";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device, FIFO or socket is written in place: replacing it would break what it is.
            // A FIFO without a reader blocks here until one comes; a stopping signal ends the wait.
            do {
                Descriptor = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            } while (Descriptor < 0 && errno == EINTR && (InterruptFlag == nullptr || *InterruptFlag == 0));
            if (Descriptor < 0) {
                why = errno == EINTR ? "interrupted; nothing written" : std::strerror(errno);
                return false;
            }
            OwnsDescriptor = true;
            return true;
        }
        char* real = ::realpath(Path.c_str(), nullptr);
        if (real == nullptr) {
            why = std::strerror(errno);
            return false;
        }
        Target = real;
        std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
        KeepMode = static_cast<int>(info.st_mode & 07777);
        Replacing = true;
    } else if (errno == ENOENT) {
        if (Path.ends_with('/')) {
            why = "names a folder; give the name of a file";
            return false;
        }
        if (!FollowLinks(Path, Target, why)) {
            return false;
        }
    } else {
        why = std::strerror(errno);
        return false;
    }

    if (Replacing) {
        KeepOwner = static_cast<long>(info.st_uid);
        KeepGroup = static_cast<long>(info.st_gid);
    }
    if (KeepMode < 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        KeepMode = static_cast<int>(0666 & ~mask);
    }
    // The new file is made in the target's folder (so that the rename stays on one filesystem), as an
    // unnamed file where the filesystem allows it.
    const std::string folder = Dirname(Target);
    Descriptor = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(KeepMode));
    if (Descriptor >= 0) {
        Unnamed = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // No unnamed files here (an old kernel, a filesystem without them): a named temporary file,
        // removed by the destructor and by the signal handlers, but left behind by a SIGKILL.
        std::string pattern = Target + ".partXXXXXX";
        Descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (Descriptor < 0 && errno == ENAMETOOLONG) {
            // A name near the folder's limit has no room for the suffix: a short name beside it instead.
            pattern = folder + "/.ymtool.partXXXXXX";
            Descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
        }
        if (Descriptor >= 0) {
            TempPath = pattern;
            Slot = RegisterTemp(TempPath);
        }
    }
    if (Descriptor < 0) {
        why = TempFileReason(folder, errno);
        return false;
    }
    OwnsDescriptor = true;
    Seekable = true;
    if (KeepOwner >= 0) {
        // The replaced file's owner and group where the user may give them (root may; an owner may
        // give a group of its own); otherwise the new file is the user's.
        if (::fchown(Descriptor, static_cast<uid_t>(KeepOwner), static_cast<gid_t>(KeepGroup)) != 0) {
            [[maybe_unused]] const int ignored =
                ::fchown(Descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(KeepGroup));
        }
    }
    // The replaced file's permissions (the umask does not narrow them), or a new file's; after the
    // change of owner, which may clear set-id bits.
    ::fchmod(Descriptor, static_cast<mode_t>(KeepMode));
    return true;
}

bool OutputFile::LinkUnnamed(std::string& why) {
    // By the descriptor itself where allowed (root), else by its name in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(Descriptor);
    const auto link = [&](const std::string& name) {
        return ::linkat(Descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
               (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0);
    };
    if (!Replacing) {
        if (link(Target)) {
            return true;
        }
        if (errno != EEXIST) {
            why = std::strerror(errno);
            return false;
        }
        // Made by someone else meanwhile: replaced like any existing file.
    }
    // A name cannot be linked over: a temporary name first, renamed onto the target at once. Only
    // between the two calls does a named temporary file exist.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = Target + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (Target.size() + 32 > PATH_MAX || LastPart(Target).size() + 32 > NAME_MAX) {
            temp = Dirname(Target) + "/.ymtool." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        }
        if (!link(temp)) {
            if (errno == EEXIST) {
                continue;
            }
            why = std::strerror(errno);
            return false;
        }
        const int slot = RegisterTemp(temp);
        const bool renamed = ::rename(temp.c_str(), Target.c_str()) == 0;
        const int error = errno;
        if (!renamed) {
            ::unlink(temp.c_str());
        }
        UnregisterTemp(slot);
        if (!renamed) {
            why = std::strerror(error);
            return false;
        }
        return true;
    }
    why = "no free temporary name beside it";
    return false;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes, std::string& why) {
    if (Descriptor < 0) {
        why = "not open";
        return false;
    }
    return WriteAll(bytes, why,
                    [&](std::size_t done) { return ::write(Descriptor, bytes.data() + done, bytes.size() - done); });
}

bool OutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& why) {
    if (Descriptor < 0 || !Seekable) {
        why = "cannot rewrite what a pipe or device has been given";
        return false;
    }
    return WriteAll(bytes, why, [&](std::size_t done) {
        return ::pwrite(Descriptor, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(BaseOffset + offset + done));
    });
}

bool OutputFile::Commit(std::string& why) {
    if (Descriptor < 0) {
        why = "not open";
        return false;
    }
    if (!OwnsDescriptor) {  // standard output stays open for whatever comes after
        Descriptor = -1;
        return true;
    }
    if (Unnamed) {
        // Linked in while still open (its name in /proc is the way to it), then closed.
        if (!LinkUnnamed(why)) {
            Abandon();
            return false;
        }
        const int descriptor = Descriptor;
        Descriptor = -1;
        OwnsDescriptor = false;
        if (::close(descriptor) != 0) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }
    const int descriptor = Descriptor;
    Descriptor = -1;
    OwnsDescriptor = false;
    // No fsync: the rename makes the file appear whole or not at all to everything that runs on;
    // surviving a power cut is more than a song tool needs and costs a disk flush per file.
    if (::close(descriptor) != 0) {
        why = std::strerror(errno);
        Abandon();
        return false;
    }
    if (TempPath.empty()) {
        return true;
    }
    if (::rename(TempPath.c_str(), Target.c_str()) != 0) {
        why = std::strerror(errno);
        Abandon();
        return false;
    }
    UnregisterTemp(Slot);
    Slot = -1;
    TempPath.clear();
    return true;
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& why,
                    const std::vector<std::string>& inputs) {
    OutputFile file(path);
    return file.Open(why, inputs) && file.Write(bytes, why) && file.Commit(why);
}

}  // namespace ymtool
