// `ymtool play` runs in a program of its own, ymtool-play, so that the other commands start without
// loading the audio libraries (SDL and the fifty-odd libraries it brings take longer to load than
// most commands take to run). ymtool hands the whole command line over to it with exec.
#pragma once

#include <string>
#include <vector>

namespace ymtool {

// Where ymtool-play is looked for, in order: beside the running program (the build tree), then at
// `relativeDir` from it (an installation: bin/ -> libexec/brightwater/). Found by /proc/self/exe,
// so a symlink to ymtool or a different working folder does not matter.
std::vector<std::string> PlayHelperCandidates(const std::string& selfPath, const std::string& relativeDir);

// Replaces this process with ymtool-play and the same arguments. Returns only when that failed,
// with exit code 1 after saying why.
int RunPlayHelper(char** argv);

}  // namespace ymtool
