// The intro's music: one player engine playing the built-in song, looped, for the whole run.
#pragma once

class CYmEngine;

extern CYmEngine* Engine;
// Set before the start (the intro's --mute): StartMusic then creates no engine and opens no device.
extern bool MusicMuted;

// Creates the engine, loads "MUSIC.YM", turns looping on and starts playing. Wave device errors pass out.
void StartMusic();
// Stops the stream and destroys the engine. Wave device errors pass out.
void StopMusic();
// At process end after an error: destroys the engine if there is one, swallowing further device errors.
void ReleaseMusicAtExit();
