// Loading a SONG named on the command line into an engine: the file is an LHA archive or a plain YM
// song, and goes through the same unpack-and-parse path as the built-in song.
#pragma once

#include <cstddef>
#include <string>

#include "player/CYmPlayer.h"
#include "ymplay/Player.hpp"

namespace ymtool {

// Reads the file and loads it. True when the engine is loaded (playable); otherwise `why` says what
// went wrong: the file could not be read, was neither an archive nor a YM song, was a corrupt archive,
// or held a song that was refused (and which check refused it).
bool LoadSongFile(CYmEngine& engine, const std::string& path, std::string& why);

// The same for the library's player: the file is read as LoadSongFile reads it and opened, with the
// same reasons on failure.
bool OpenSongFile(ymplay::Player& player, const std::string& path, std::string& why);

// The magic of the loaded song as the file states it ("YM2!", "YM3!", "YM3b", "YM5!", "YM6!").
std::string SongFormatName(const CYmEngine& engine);

// Bytes of a YM2!, YM3! or YM3b song that do not make a whole 14-byte frame (they follow the last
// frame and are not played); 0 for whole songs and for the other formats, whose headers count frames.
std::size_t PartialFrameBytes(const CYmEngine& engine);

// Frames of a YM5!/YM6! song that carry at least one effect command; 0 for the other formats.
std::size_t EffectFrames(const CYmEngine& engine);

}  // namespace ymtool
