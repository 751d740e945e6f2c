// Walking folder trees for songs: a file's first bytes say whether it is a YM song or an LHA archive,
// and an archive is a song when it holds one that opens.
#include "tools/ymtool/SongTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <utility>

#include "formats/RegisterSong.h"
#include "tools/ymtool/InputFile.h"
#include "tools/ymtool/ToolSupport.h"
#include "ymplay/Player.hpp"

namespace ymtool {
namespace {

// Reads up to `size` bytes from the start of a regular file; fewer when it is shorter.
bool ReadHead(const std::string& path, std::uint8_t* head, std::size_t size, std::size_t& got, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, head + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

// Why a regular file is not a song, or nothing when it is one.
std::optional<std::string> NotASong(const std::string& path) {
    std::uint8_t head[8] = {};
    std::size_t got = 0;
    std::string why;
    if (!ReadHead(path, head, sizeof head, got, why)) {
        return why;
    }
    using formats::Kind;
    const Kind kind = formats::Identify(std::span<const std::uint8_t>(head, got));
    switch (kind) {
        // A song by its magic, also a broken one: the command says what is wrong with it.
        case Kind::Ym:
        case Kind::Ym4:
        case Kind::Psg:
        case Kind::Epsg:
        case Kind::Psg2:
        case Kind::Vgm:
        case Kind::Rsf: return std::nullopt;
        case Kind::Unknown: return std::string("not a song");
        // An archive, or first bytes that other files may start with too (VTX's "ay"/"ym", gzip,
        // zlib): a song only when it opens.
        case Kind::Lha:
        case Kind::Vtx:
        case Kind::Gzip:
        case Kind::Zlib: break;
    }
    const auto bytes = ReadWholeFile(path, why);
    if (!bytes) {
        return why;
    }
    ymplay::Player player;
    if (!player.Open(bytes->data(), bytes->size())) {
        if (kind == Kind::Lha) {
            return "an LHA archive without a song that opens: " + player.LastError();
        }
        return std::string("not a song");
    }
    return std::nullopt;
}

struct Walk {
    SongSearch& Found;
    const std::function<void(const std::string&, const std::string&)>& Skip;
    std::set<std::pair<dev_t, ino_t>> Seen;
};

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Enter(Walk& walk, const std::string& folder, const struct stat& info, std::string& why) {
    if (!walk.Seen.emplace(info.st_dev, info.st_ino).second) {
        walk.Skip(folder, "a folder already searched (a link loop or a second link to it)");
        ++walk.Found.Skipped;
        return true;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    ++walk.Found.Folders;
    for (const std::string& name : names) {
        const std::string path = Join(folder, name);
        struct stat entry {};
        if (::stat(path.c_str(), &entry) != 0) {
            walk.Skip(path, std::strerror(errno));  // a dangling link, or gone meanwhile
            ++walk.Found.Skipped;
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            std::string inner;
            if (!Enter(walk, path, entry, inner)) {
                walk.Skip(path, inner);
                ++walk.Found.Skipped;
            }
            continue;
        }
        // A FIFO or a device is not opened: reading one could wait for ever or never end.
        std::optional<std::string> problem =
            S_ISREG(entry.st_mode) ? NotASong(path) : std::optional<std::string>("not a regular file");
        if (problem) {
            walk.Skip(path, *problem);
            ++walk.Found.Skipped;
        } else {
            walk.Found.Songs.push_back(path);
        }
    }
    return true;
}

}  // namespace

bool FindSongs(const std::string& root, SongSearch& found,
               const std::function<void(const std::string& path, const std::string& why)>& skip, std::string& why) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        why = "is not a folder";
        return false;
    }
    Walk walk{found, skip, {}};
    return Enter(walk, root, info, why);
}

std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands, bool recursive, std::size_t& failures,
                                        std::vector<std::string>* roots) {
    std::vector<std::string> songs;
    for (const std::string& operand : operands) {
        if (!recursive || !IsFolder(operand)) {
            songs.push_back(operand);
            continue;
        }
        if (roots != nullptr) {
            roots->push_back(operand);
        }
        SongSearch found;
        std::string why;
        const auto skip = [](const std::string& path, const std::string& reason) {
            std::cout.flush();
            std::cerr << "ymtool: " << PrintableText(path) << ": skipped: " << reason << '\n';
        };
        if (!FindSongs(operand, found, skip, why)) {
            Fail(PrintableText(operand), why);
            ++failures;
            continue;
        }
        std::cout.flush();
        std::cerr << "ymtool: " << PrintableText(operand) << ": " << found.Songs.size()
                  << (found.Songs.size() == 1 ? " song" : " songs") << " in " << found.Folders
                  << (found.Folders == 1 ? " folder" : " folders") << ", " << found.Skipped << " passed over\n";
        songs.insert(songs.end(), found.Songs.begin(), found.Songs.end());
    }
    return songs;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace ymtool
