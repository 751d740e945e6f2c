// Hands `ymtool play` over to ymtool-play, which links the SDL audio backend.
#include "tools/ymtool/PlayHelper.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/ymtool/ToolSupport.h"

#ifndef BW_PLAY_HELPER_DIR
// A relative value is taken from the running program's folder, so /opt/bin/ymtool looks in
// /opt/bin/../libexec/brightwater; one that starts with '/' is used as it stands.
#define BW_PLAY_HELPER_DIR "../libexec/brightwater"
#endif

namespace ymtool {

namespace {

constexpr const char* kHelperName = "ymtool-play";

std::string SelfPath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink neither ends the text with a NUL nor reports a cut: a result that fills the whole
    // buffer may be cut short, so it counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path;
}

}  // namespace

std::vector<std::string> PlayHelperCandidates(const std::string& selfPath, const std::string& relativeDir) {
    const std::size_t slash = selfPath.rfind('/');
    // "/ymtool" gives an empty folder here, which still joins to "/ymtool-play".
    const std::string dir = slash == std::string::npos ? std::string(".") : selfPath.substr(0, slash);
    std::vector<std::string> candidates{dir + "/" + kHelperName};
    if (!relativeDir.empty()) {
        candidates.push_back((relativeDir.front() == '/' ? relativeDir : dir + "/" + relativeDir) + "/" + kHelperName);
    }
    return candidates;
}

int RunPlayHelper(char** argv) {
    const std::string self = SelfPath();
    if (self.empty()) {
        return Fail("play", "cannot find the running program (/proc/self/exe is unreadable)");
    }
    std::string tried;
    for (const std::string& helper : PlayHelperCandidates(self, BW_PLAY_HELPER_DIR)) {
        // A candidate that cannot be executed is only noted for the final message. The first that
        // can is final: if its exec fails, no other is tried.
        if (::access(helper.c_str(), X_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + helper;
            continue;
        }
        // execv returns only on failure, so the line after it needs no test.
        argv[0] = const_cast<char*>(helper.c_str());
        ::execv(helper.c_str(), argv);
        return Fail("play", "cannot run " + helper + ": " + std::strerror(errno));
    }
    return Fail("play", std::string("the player program ") + kHelperName + " is missing (looked for " + tried +
                            "); the installation is incomplete");
}

}  // namespace ymtool
