// Loads arbitrary bytes as a song file (LHA archive or plain YM song) and renders a few blocks in an
// output configuration picked from the input's length, switching the time base half-way; a song that
// ended is then set to loop and filled once more.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chip/Chip.h"
#include "player/CYmPlayer.h"
#include "unpack/LhaArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CYmEngine* engine = CYmEngine::Create();
    std::string why;
    // Large unpacked sizes would only measure memory and time (-lh5- can expand without bound), as in
    // the unpack targets; any member may be the song, so each one's claim counts.
    std::vector<LhaMember> members;
    ListLhaMembers(std::span<const std::uint8_t>(data, size), members, why);
    for (const LhaMember& member : members) {
        if (member.OriginalSize > (1u << 20)) {
            return 0;
        }
    }
    if (!engine->LoadSongBytes(std::span<const std::uint8_t>(data, size), "fuzz.ym", why) || !engine->Loaded) {
        return 0;
    }
    const unsigned pick = static_cast<unsigned>(size);
    engine->SetOutputFormat((pick & 1) != 0 ? 1 : 2, (pick & 2) != 0 ? 8 : 16, (pick & 4) == 0);
    engine->SetLoop((pick & 8) != 0);
    engine->Rewind();
    for (int block = 0; block < 3; ++block) {
        if (block == 1) {
            engine->SetCycleMode(!engine->CycleMode);
        }
        engine->Chip.BlockBuffer = (block & 1) != 0 ? engine->Buffer2 : engine->Buffer1;
        engine->FillBlock(*engine);
        if (engine->Chip.BlockFill == 0) {
            break;
        }
    }
    if (engine->Finished.load()) {
        // Set to loop after its end, the song goes on at its loop frame.
        engine->SetLoop(true);
        engine->Chip.BlockBuffer = engine->Buffer1;
        engine->FillBlock(*engine);
    }
    engine->SetOutputFormat(2, 16, true);
    return 0;
}
