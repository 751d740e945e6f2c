// StartMusic and StopMusic: the engine's place in the intro's start-up and shut-down.
#include "intro/IntroMusic.h"

#include "player/CYmPlayer.h"

CYmEngine* Engine = nullptr;
bool MusicMuted = false;

void StartMusic() {
    if (MusicMuted) {
        return;
    }
    Engine = CYmEngine::Create();
    // A song that cannot be loaded leaves the engine unloaded; Play then does nothing and the intro is silent.
    Engine->LoadSong("MUSIC.YM");
    Engine->SetLoop(true);
    Engine->Play();
}

void StopMusic() {
    if (Engine == nullptr) {
        return;
    }
    Engine->Stop();
    CYmEngine* engine = Engine;
    Engine = nullptr;
    engine->Destroy();
}

void ReleaseMusicAtExit() {
    CYmEngine* engine = Engine;
    Engine = nullptr;
    if (engine != nullptr) {
        try {
            engine->Destroy();
        } catch (...) {
            // The first error has been reported already; the process is ending.
        }
    }
}
