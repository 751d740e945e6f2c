// What the tests that run ymtool as a program share: files in the test's temporary folder, running
// ymtool with its output captured, removing files at the end of a test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/WavData.h"

namespace tooltest {

// Unique per process: CTest runs the cases side by side, each in a process of its own.
inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "player_tool_" + std::to_string(::getpid()) + "_" + name;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

struct ToolRun {
    int Code;
    std::string Out;
    std::string Err;
};

// Runs `ymtool ARGS` (a shell command line, with standard input from /dev/null); its exit code and
// what it printed.
inline ToolRun Ymtool(const std::string& args) {
    const std::string out = TempPath("stdout.txt");
    const std::string err = TempPath("stderr.txt");
    const int status = std::system(
        (std::string("'") + YMTOOL_PATH + "' " + args + " </dev/null >'" + out + "' 2>'" + err + "'").c_str());
    const auto text = [](const std::string& path) {
        const std::vector<std::uint8_t> bytes = ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    };
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// Removes the files a test made when it ends.
struct Cleanup {
    std::vector<std::string> Paths;
    ~Cleanup() {
        for (const std::string& path : Paths) {
            std::remove(path.c_str());
        }
    }
};

// A little-endian field of `bytes` bytes.
inline std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

using testwav::FindWavData;
using testwav::WavChunk;

}  // namespace tooltest
