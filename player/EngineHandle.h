// EngineHandle: the owner of an engine made by CYmEngine::Create, for callers that hold one for a
// scope (the tools, tests, benchmarks).
//
// The engine keeps the fixed Create/Destroy pair; the handle calls Destroy when it is reset or goes
// out of scope. Destroy stops playback first and raises when the device refuses to stop; a handle's
// destructor cannot pass that on and drops it, so a caller that reports it calls DestroyEngine
// instead of letting the handle go.
//
//     EngineHandle engine = MakeEngine();
//     engine->LoadSongBytes(bytes, name, why);
//     ...
//     DestroyEngine(engine);  // optional: raises what Destroy raises
#pragma once

#include <memory>

#include "player/CYmPlayer.h"

struct EngineDestroyer {
    void operator()(CYmEngine* engine) const noexcept {
        try {
            engine->Destroy();
        } catch (...) {  // a destructor cannot report it; DestroyEngine does
        }
    }
};

using EngineHandle = std::unique_ptr<CYmEngine, EngineDestroyer>;

inline EngineHandle MakeEngine() {
    return EngineHandle(CYmEngine::Create());
}

// Destroys the engine now and passes on what Destroy raises; the handle is empty afterwards either way.
inline void DestroyEngine(EngineHandle& engine) {
    if (CYmEngine* owned = engine.release()) {
        owned->Destroy();
    }
}
