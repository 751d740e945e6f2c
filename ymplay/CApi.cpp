// The C ABI over ymplay::Player: an opaque handle, status codes, and strings owned by the handle.
// Every entry point catches what the C++ side may raise, so nothing crosses into C.
#include <new>
#include <string>

#include "ymplay/Player.hpp"
#include "ymplay/ymplay.h"

// Wraps one player per handle and turns its results into plain C values. Calls that change
// playback check their pointers, clear the handle's own error text, forward to the player and map
// its bool to 0 or -1. The reason for a refusal then stays in the player, and ymplay_last_error
// picks between the two texts. Format, sound, loops, stop and fade may be set before or after a
// song is opened, while song details need an open song. Strings handed out point into the handle,
// so they never outlive it.
struct ymplay_player {
    ymplay::Player Player;
    std::string Error;  // for failures the player itself cannot record (a null argument)
};

namespace {

const char* kNullArgument = "a null argument";

int Status(bool ok) {
    return ok ? 0 : -1;
}

}  // namespace

extern "C" {

const char* ymplay_version(void) {
    return ymplay::Version();
}

ymplay_player* ymplay_create(void) {
    try {
        return new ymplay_player();
    } catch (...) {
        return nullptr;
    }
}

// Null is accepted, as delete ignores it. Song strings and error texts obtained from this handle
// dangle afterwards.
void ymplay_destroy(ymplay_player* player) {
    delete player;
}

int ymplay_open_memory(ymplay_player* player, const void* data, size_t size) {
    // Null data passes only with size 0; the player then builds an empty file from it and leaves
    // the verdict to the song loader.
    if (player == nullptr || (data == nullptr && size != 0)) {
        return -1;
    }
    try {
        player->Error.clear();
        // A refused song leaves the one already open in place, with its details and position.
        return Status(player->Player.Open(data, size));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

int ymplay_open_file(ymplay_player* player, const char* path) {
    if (player == nullptr || path == nullptr) {
        return -1;
    }
    try {
        player->Error.clear();
        return Status(player->Player.OpenFile(path));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

// The strings are borrowed from the player's song details and hold until another song is opened
// successfully. The numbers are copies: a later format change can alter clock, frame rate and
// duration, so they must be fetched again. For example, 3000 frames at 50000 mHz give 60000 ms.
int ymplay_get_info(const ymplay_player* player, ymplay_info* info) {
    if (player == nullptr || info == nullptr || !player->Player.IsOpen()) {
        return -1;
    }
    const ymplay::SongInfo& i = player->Player.Info();
    info->format = i.Format.c_str();
    info->name = i.Name.c_str();
    info->author = i.Author.c_str();
    info->comment = i.Comment.c_str();
    info->frames = i.Frames;
    info->loop_frame = i.LoopFrame;
    info->duration_ms = i.DurationMs;
    // The flag tells a stated value from the 0 filled in when the song states none.
    info->clock_stated = i.StatedClock ? 1 : 0;
    info->stated_clock = i.StatedClock.value_or(0);
    info->frame_rate_stated = i.StatedFrameRate ? 1 : 0;
    info->stated_frame_rate_mhz = i.StatedFrameRate.value_or(0);
    info->clock = i.Clock;
    info->frame_rate_mhz = i.FrameRate;
    info->digidrums = i.Digidrums;
    info->effect_frames = i.EffectFrames;
    return 0;
}

int ymplay_text_count(const ymplay_player* player) {
    if (player == nullptr || !player->Player.IsOpen()) {
        return -1;
    }
    return static_cast<int>(player->Player.Info().Texts.size());
}

int ymplay_get_text(const ymplay_player* player, int index, const char** key, const char** value, int* utf8) {
    if (player == nullptr || !player->Player.IsOpen() || index < 0 ||
        static_cast<std::size_t>(index) >= player->Player.Info().Texts.size()) {
        return -1;
    }
    const ymplay::SongText& text = player->Player.Info().Texts[static_cast<std::size_t>(index)];
    // Each output pointer may be null on its own, so a caller can ask for just the parts it wants.
    if (key != nullptr) {
        *key = text.Key.c_str();
    }
    if (value != nullptr) {
        *value = text.Value.c_str();
    }
    if (utf8 != nullptr) {
        *utf8 = text.Utf8 ? 1 : 0;
    }
    return 0;
}

// Null means no open song; an empty string means the song states no chip.
const char* ymplay_stated_chip(const ymplay_player* player) {
    return player != nullptr && player->Player.IsOpen() ? player->Player.Info().Chip.c_str() : nullptr;
}

const char* ymplay_stated_stereo(const ymplay_player* player) {
    return player != nullptr && player->Player.IsOpen() ? player->Player.Info().Stereo.c_str() : nullptr;
}

void ymplay_default_format(ymplay_format* format) {
    if (format == nullptr) {
        return;
    }
    const ymplay::OutputFormat f;
    format->sample_rate = f.SampleRate;
    format->channels = f.Channels;
    format->sample_type = YMPLAY_S16;
    format->time_base = YMPLAY_CYCLE;
    // 0 asks for the song's own value when a song is opened, or the engine's default where the
    // song states none that can be played.
    format->clock = 0;
    format->frame_rate_mhz = 0;
}

int ymplay_set_format(ymplay_player* player, const ymplay_format* format) {
    if (player == nullptr || format == nullptr) {
        return -1;
    }
    // Checked before the casts below, which carry the C constants over to the C++ enums by number.
    if (format->sample_type < YMPLAY_S16 || format->sample_type > YMPLAY_F32 || format->time_base < YMPLAY_CYCLE ||
        format->time_base > YMPLAY_SAMPLE) {
        player->Error = "unknown sample type or time base";
        return -1;
    }
    ymplay::OutputFormat f;
    f.SampleRate = format->sample_rate;
    f.Channels = format->channels;
    f.Type = static_cast<ymplay::SampleType>(format->sample_type);
    f.Base = static_cast<ymplay::TimeBase>(format->time_base);
    f.Clock = format->clock;
    f.FrameRate = format->frame_rate_mhz;
    try {
        player->Error.clear();
        // With a song open, success rewinds to the start; without one, the format is kept for the
        // next open.
        return Status(player->Player.SetOutputFormat(f));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

int ymplay_get_format(const ymplay_player* player, ymplay_format* format) {
    if (player == nullptr || format == nullptr) {
        return -1;
    }
    // This is the format in use, with clock and frame rate resolved once a song is open. Passing
    // it back to ymplay_set_format therefore pins those values for later songs, where 0 would
    // follow each song.
    const ymplay::OutputFormat& f = player->Player.Format();
    format->sample_rate = f.SampleRate;
    format->channels = f.Channels;
    format->sample_type = static_cast<int32_t>(f.Type);
    format->time_base = static_cast<int32_t>(f.Base);
    format->clock = f.Clock;
    format->frame_rate_mhz = f.FrameRate;
    return 0;
}

void ymplay_default_sound(ymplay_sound* sound) {
    if (sound == nullptr) {
        return;
    }
    const ymplay::SoundSettings s;
    sound->curve = YMPLAY_CURVE_CHIP;
    sound->voices = s.Voices;
    for (int v = 0; v < 3; ++v) {
        sound->pan_left[v] = s.PanLeft[v];
        sound->pan_right[v] = s.PanRight[v];
    }
    sound->dc_free = 0;
    sound->band_limit = 0;
}

int ymplay_set_sound(ymplay_player* player, const ymplay_sound* sound) {
    if (player == nullptr || sound == nullptr) {
        return -1;
    }
    // Voices must be tested before the narrowing to 8 bits below, or 256 would pass as 0.
    if (sound->curve < YMPLAY_CURVE_CHIP || sound->curve > YMPLAY_CURVE_MEASURED || sound->voices > 7) {
        player->Error = "unknown level curve or voices";
        return -1;
    }
    ymplay::SoundSettings s;
    s.Curve = static_cast<ymplay::LevelCurve>(sound->curve);
    s.Voices = static_cast<std::uint8_t>(sound->voices);
    for (int v = 0; v < 3; ++v) {
        s.PanLeft[v] = sound->pan_left[v];
        s.PanRight[v] = sound->pan_right[v];
    }
    s.DcFree = sound->dc_free != 0;
    s.BandLimit = sound->band_limit != 0;
    try {
        player->Error.clear();
        // A changed curve loads the song again, since its digidrums are converted at load time.
        // Success rewinds an open song.
        return Status(player->Player.SetSound(s));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

int ymplay_set_stop(ymplay_player* player, int64_t frame) {
    if (player == nullptr) {
        return -1;
    }
    try {
        player->Error.clear();
        // A negative frame removes the stop. Otherwise playback ends at the stop or the song's own
        // end, whichever comes first; an open song restarts.
        return Status(player->Player.SetStop(frame < 0 ? std::nullopt : std::optional<std::uint64_t>(frame)));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

uint64_t ymplay_clipped_values(const ymplay_player* player) {
    return player == nullptr ? 0 : player->Player.ClippedValues();
}

// Takes -1 for ever, 0 for once, or a count of repeats from the loop frame: 3000 frames looping to
// 1000 with 2 repeats play 7000. An open song restarts.
int ymplay_set_loops(ymplay_player* player, int32_t loops) {
    if (player == nullptr) {
        return -1;
    }
    try {
        player->Error.clear();
        return Status(player->Player.SetLoops(loops));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

int ymplay_set_fade(ymplay_player* player, double seconds) {
    if (player == nullptr) {
        return -1;
    }
    try {
        player->Error.clear();
        // The fade finishes at the end of playback, so an endless loop without a stop has none.
        // NaN, negative times and more than 86400 seconds are refused.
        return Status(player->Player.SetFade(seconds));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

// Counts sample frames, not bytes: 1024 stereo 16-bit frames need a 4096-byte buffer. A short
// count marks the end.
size_t ymplay_render(ymplay_player* player, void* buffer, size_t frames) {
    if (player == nullptr || buffer == nullptr) {
        return 0;
    }
    try {
        return player->Player.Render(buffer, frames);
    } catch (...) {
        player->Error = "out of memory";
        return 0;
    }
}

int ymplay_length(const ymplay_player* player, uint64_t* frames) {
    if (player == nullptr || frames == nullptr) {
        return -1;
    }
    try {
        // The first call may run a whole counting pass; the song's length is then cached until a
        // setting that affects it changes.
        const std::optional<std::uint64_t> length = player->Player.Length();
        *frames = length.value_or(0);
        // 0 means no length is known, as for an endless loop without a stop.
        return length ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

int ymplay_seek(ymplay_player* player, uint64_t frame) {
    if (player == nullptr) {
        return -1;
    }
    try {
        player->Error.clear();
        // Renders and discards up to the target. A target past the end stops at the end and still
        // succeeds.
        return Status(player->Player.Seek(frame));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

int ymplay_seek_seconds(ymplay_player* player, double seconds) {
    if (player == nullptr) {
        return -1;
    }
    try {
        player->Error.clear();
        // Rounded to the nearest output frame: 1.5 s at 44100 Hz is frame 66150.
        return Status(player->Player.SeekSeconds(seconds));
    } catch (...) {
        player->Error = "out of memory";
        return -1;
    }
}

uint64_t ymplay_position(const ymplay_player* player) {
    return player == nullptr ? 0 : player->Player.Position();
}

const char* ymplay_last_error(const ymplay_player* player) {
    if (player == nullptr) {
        return kNullArgument;
    }
    // The handle's text goes first because the player knows nothing of those failures. The
    // player's text can outlast a later successful setting, so the status code decides whether a
    // call failed.
    if (!player->Error.empty()) {
        return player->Error.c_str();
    }
    return player->Player.LastError().c_str();
}

}  // extern "C"
