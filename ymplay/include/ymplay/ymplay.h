/* ymplay.h: the YM music player as a C library - open a YM song (plain or LHA-packed) from memory,
 * read its description, choose the output format, and pull rendered samples into your buffer.
 *
 * Threads: distinct players may be used at the same time from different threads; one player must
 * be used from one thread at a time. Nothing process-wide is touched: each player owns its chip,
 * unpacker and buffers, and renders the same bytes for the same song every time. No call starts a
 * thread or blocks on anything but its own work. Every call returns a status (0 success, -1 failure)
 * or a count; after a failure ymplay_last_error(player) says why. Strings handed out belong to the
 * player and stay valid until its next open or its destruction. Nothing here raises or aborts.
 */
#ifndef YMPLAY_YMPLAY_H
#define YMPLAY_YMPLAY_H

#include <stddef.h>
#include <stdint.h>

#if defined(YMPLAY_BUILDING)
#define YMPLAY_C_API __attribute__((visibility("default")))
#else
#define YMPLAY_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ymplay_player ymplay_player;

/* Sample types: 16-bit signed native-endian, 8-bit unsigned (128 = silence), 32-bit float. */
enum { YMPLAY_S16 = 0, YMPLAY_U8 = 1, YMPLAY_F32 = 2 };
/* Time bases: samples average the chip's 8-cycle ticks (CYCLE), or one generator step per sample. */
enum { YMPLAY_CYCLE = 0, YMPLAY_SAMPLE = 1 };

typedef struct ymplay_format {
    uint32_t sample_rate;    /* 8000..192000 Hz; CYCLE needs clock / 8 >= sample_rate */
    uint32_t channels;       /* 1 or 2, interleaved L, R */
    int32_t sample_type;     /* YMPLAY_S16, YMPLAY_U8 or YMPLAY_F32 */
    int32_t time_base;       /* YMPLAY_CYCLE or YMPLAY_SAMPLE */
    uint32_t clock;          /* chip master clock in Hz, 1000000..3000000; 0: the song's */
    uint32_t frame_rate_mhz; /* song frames per second in millihertz, 10000..1000000; 0: the song's */
} ymplay_format;

typedef struct ymplay_info {
    const char*
        format;       /* "YM2!", "YM3!", "YM3b", "YM5!", "YM6!", or "VTX", "PSG", "EPSG", "VGM", "VGZ", "RSF", "FYM" */
    const char* name; /* the texts as the file holds them (Latin-1 on the Atari ST) */
    const char* author;
    const char* comment;
    uint32_t frames;
    int32_t loop_frame;
    uint64_t duration_ms;
    int32_t clock_stated;      /* 1 when the header states a clock, else 0 */
    int32_t stated_clock;      /* Hz as stated, maybe outside what can play */
    int32_t frame_rate_stated; /* 1 when the header states a frame rate, else 0 */
    int32_t stated_frame_rate_mhz;
    uint32_t clock; /* what it plays at */
    uint32_t frame_rate_mhz;
    uint32_t digidrums;
    uint32_t effect_frames;
} ymplay_info;

/* Level curves: the chip's own, or one measured on a real YM2149 or AY-3-8910; MEASURED: the
   measured curve of the chip the song names, the YM2149's when it names none. */
enum { YMPLAY_CURVE_CHIP = 0, YMPLAY_CURVE_YM2149 = 1, YMPLAY_CURVE_AY8910 = 2, YMPLAY_CURVE_MEASURED = 3 };

typedef struct ymplay_sound {
    int32_t curve;       /* YMPLAY_CURVE_...; digidrums follow it */
    uint32_t voices;     /* bit 0 A, bit 1 B, bit 2 C: the voices that sound */
    uint8_t pan_left[3]; /* each voice's weight 0..255 on the left output, A, B, C */
    uint8_t pan_right[3];
    int32_t dc_free;    /* 1: a 3 Hz high-pass and 5 ms ramps where the sound starts, seeks and ends */
    int32_t band_limit; /* 1: the chip's steps band-limited (the chip runs in the cycle time base) */
} ymplay_sound;

YMPLAY_C_API const char* ymplay_version(void); /* "1.0.0" */

YMPLAY_C_API ymplay_player* ymplay_create(void); /* NULL when out of memory */
YMPLAY_C_API void ymplay_destroy(ymplay_player* player);

YMPLAY_C_API int ymplay_open_memory(ymplay_player* player, const void* data, size_t size);
YMPLAY_C_API int ymplay_open_file(ymplay_player* player, const char* path);
YMPLAY_C_API int ymplay_get_info(const ymplay_player* player, ymplay_info* info);
/* The song's texts in the file's order (-1 when no song is open). Text `index`: its key ("title",
   "author", "comment", "source", "tracker", "game", "system", "date", "maker", "notes"), its value,
   and *utf8 = 1 when the value is UTF-8, 0 when it is the file's bytes in an unstated encoding.
   -1 for an index out of range. The pointers live until the next open. */
YMPLAY_C_API int ymplay_text_count(const ymplay_player* player);
YMPLAY_C_API int ymplay_get_text(const ymplay_player* player, int index, const char** key, const char** value,
                                 int* utf8);
/* What the file states about the machine ("" when it does not, NULL when no song is open): the chip,
   "AY-3-8910" or "YM2149", and the stereo layout, "mono" or the voices left, centre, right ("ABC"...). */
YMPLAY_C_API const char* ymplay_stated_chip(const ymplay_player* player);
YMPLAY_C_API const char* ymplay_stated_stereo(const ymplay_player* player);

YMPLAY_C_API void ymplay_default_format(ymplay_format* format); /* 44100 Hz, stereo, S16, CYCLE */
YMPLAY_C_API int ymplay_set_format(ymplay_player* player, const ymplay_format* format);
YMPLAY_C_API int ymplay_get_format(const ymplay_player* player, ymplay_format* format);

YMPLAY_C_API void ymplay_default_sound(ymplay_sound* sound); /* the chip exactly as it is */
/* Rewinds; refused (-1, nothing changed) when band limiting cannot reach the sample rate. */
YMPLAY_C_API int ymplay_set_sound(ymplay_player* player, const ymplay_sound* sound);
/* The render ends at sample frame `frame` before the song's end; -1: at the song's end. Rewinds. */
YMPLAY_C_API int ymplay_set_stop(ymplay_player* player, int64_t frame);
/* Sample values the DC removal or band limiting held at full scale since the start. */
YMPLAY_C_API uint64_t ymplay_clipped_values(const ymplay_player* player);

/* 0: once; n: to the end and n more times from the loop frame; -1: for ever. Rewinds. */
YMPLAY_C_API int ymplay_set_loops(ymplay_player* player, int32_t loops);
/* The last `seconds` of a finite render fade out. Rewinds. */
YMPLAY_C_API int ymplay_set_fade(ymplay_player* player, double seconds);

/* Renders up to `frames` sample frames; returns how many it wrote (fewer only at the end). */
YMPLAY_C_API size_t ymplay_render(ymplay_player* player, void* buffer, size_t frames);

/* The whole render's sample frames into *frames: 1 when finite, 0 when it plays for ever, -1 on error. */
YMPLAY_C_API int ymplay_length(const ymplay_player* player, uint64_t* frames);
/* Exact seeks: what follows equals a render from the start. Past the end goes to the end. */
YMPLAY_C_API int ymplay_seek(ymplay_player* player, uint64_t frame);
YMPLAY_C_API int ymplay_seek_seconds(ymplay_player* player, double seconds);
YMPLAY_C_API uint64_t ymplay_position(const ymplay_player* player);

YMPLAY_C_API const char* ymplay_last_error(const ymplay_player* player); /* "" when none */

#ifdef __cplusplus
}
#endif

#endif
