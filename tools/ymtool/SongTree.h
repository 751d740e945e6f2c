// Finding songs in folder trees for `-r`: files are songs by their content (a YM magic, or an LHA
// archive holding a YM song), not by their names; everything else is passed over with a reason.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ymtool {

struct SongSearch {
    std::vector<std::string> Songs;  // in the order found: each folder's entries sorted by name
    std::size_t Skipped = 0;         // files and folders passed over
    std::size_t Folders = 0;         // folders searched
};

// Walks `root` and its subfolders (symlinks followed; a folder already seen, by device and inode, is
// not entered again, so a link loop ends) and adds its songs to `found`. `skip` hears each file passed
// over and why ("not a song", "not a regular file", a read error). False with `why` when `root` itself
// cannot be read as a folder.
bool FindSongs(const std::string& root, SongSearch& found,
               const std::function<void(const std::string& path, const std::string& why)>& skip, std::string& why);

// The songs a command's operands name: each as given, except that with `recursive` a folder is
// searched (FindSongs). Each file passed over is one line "ymtool: PATH: skipped: WHY" on standard
// error, and each folder searched ends with a summary line there. Adds to `failures` the folders that
// could not be searched (reported as errors). `roots` gets the operands that were searched.
std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands, bool recursive, std::size_t& failures,
                                        std::vector<std::string>* roots = nullptr);

// True when the path is a folder (following symlinks).
bool IsFolder(const std::string& path);

}  // namespace ymtool
