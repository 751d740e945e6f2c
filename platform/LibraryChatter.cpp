// Library chatter off the terminal: stderr redirected to /dev/null for the length of a library call.
#include "platform/LibraryChatter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> ChatterShown{false};
// Muffles may nest or overlap between threads; fd 2 is swapped only by the first and restored by the
// last.
std::mutex MuffleMutex;
int MuffleDepth = 0;
int SavedStderr = -1;

bool VerboseFromEnvironment() {
    const char* value = std::getenv("BW_VERBOSE");  // NOLINT(concurrency-mt-unsafe): read once at start
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

void ShowLibraryChatter(bool shown) {
    ChatterShown.store(shown);
}

LibraryChatterMuffle::LibraryChatterMuffle() {
    if (ChatterShown.load() || VerboseFromEnvironment()) {
        return;
    }
    const std::lock_guard lock(MuffleMutex);
    Active = true;
    if (MuffleDepth++ > 0) {
        return;  // nested: the outer muffle restores
    }
    std::fflush(stderr);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    SavedStderr = sink >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (SavedStderr >= 0) {
        ::dup2(sink, STDERR_FILENO);
    }
    if (sink >= 0) {
        ::close(sink);
    }
}

LibraryChatterMuffle::~LibraryChatterMuffle() {
    if (!Active) {
        return;
    }
    const std::lock_guard lock(MuffleMutex);
    if (--MuffleDepth > 0) {
        return;
    }
    if (SavedStderr >= 0) {
        std::fflush(stderr);
        ::dup2(SavedStderr, STDERR_FILENO);
        ::close(SavedStderr);
        SavedStderr = -1;
    }
}

}  // namespace platform
