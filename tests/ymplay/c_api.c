/* The C ABI used from C: every entry point with a real song, with null handles and null pointers,
 * and with a song it refuses. ymplay_c_api_check returns the number of failed checks and writes the
 * first one's description into `failure`; CApiTest.cpp runs it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ymplay/ymplay.h"

/* `song` has to be a YM6! song with a 2 MHz clock that lasts more than 30001 sample frames at
   22050 Hz, about 1.36 s; `playing` checks all of this. The caller owns `failure`, which must have
   room for `failure_size` bytes. */
int ymplay_c_api_check(const void* song, size_t size, char* failure, size_t failure_size);

/* Shared by all checks and reset at the start of each run, so two runs must not overlap in
   different threads. */
static int failed;
static char* first_failure;
static size_t first_failure_size;

/* A failed check only counts and does not stop its caller, so code that depends on a condition has
   to test it again itself. */
static void check(int ok, const char* what, int line) {
    if (ok) {
        return;
    }
    /* Has to be tested before the count goes up, or no description would ever be written. A long
       one is cut to fit, and still terminated, by snprintf. */
    if (failed == 0 && first_failure_size > 0) {
        snprintf(first_failure, first_failure_size, "c_api.c:%d: %s", line, what);
    }
    ++failed;
}

/* A macro because only there do the condition's text and the line of the calling check exist. */
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

/* Calls that return a status must answer -1 for a null handle; render and position return unsigned
   counts and answer 0 instead. */
static void null_handles(void) {
    ymplay_info info;
    ymplay_format format;
    uint64_t frames = 77;
    int16_t buffer[64];
    const char* error = ymplay_last_error(NULL);
    /* Returns nothing to check; the test is that the program survives it. */
    ymplay_destroy(NULL);
    CHECK(ymplay_open_memory(NULL, buffer, sizeof buffer) == -1);
    CHECK(ymplay_open_file(NULL, "x.ym") == -1);
    CHECK(ymplay_get_info(NULL, &info) == -1);
    CHECK(ymplay_set_format(NULL, NULL) == -1);
    CHECK(ymplay_get_format(NULL, &format) == -1);
    CHECK(ymplay_set_loops(NULL, 1) == -1);
    CHECK(ymplay_set_fade(NULL, 1.0) == -1);
    CHECK(ymplay_render(NULL, buffer, 16) == 0);
    CHECK(ymplay_length(NULL, &frames) == -1);
    CHECK(ymplay_seek(NULL, 10) == -1);
    CHECK(ymplay_seek_seconds(NULL, 1.0) == -1);
    CHECK(ymplay_position(NULL) == 0);
    CHECK(error != NULL);
    ymplay_default_format(NULL);
}

static void refusals(const void* song, size_t size) {
    ymplay_player* player = ymplay_create();
    ymplay_info info;
    uint64_t frames = 0;
    int16_t buffer[64];
    static const unsigned char garbage[] = "this is no song at all, just some words";
    CHECK(player != NULL);
    if (player == NULL) {
        return;
    }
    CHECK(strcmp(ymplay_last_error(player), "") == 0);
    /* Nothing open yet. */
    CHECK(ymplay_render(player, buffer, 16) == 0);
    CHECK(ymplay_get_info(player, &info) == -1);
    CHECK(ymplay_seek(player, 0) == -1);
    /* Null pointers beside a live handle. */
    CHECK(ymplay_open_memory(player, NULL, 10) == -1);
    CHECK(ymplay_open_file(player, NULL) == -1);
    CHECK(ymplay_get_info(player, NULL) == -1);
    CHECK(ymplay_set_format(player, NULL) == -1);
    CHECK(ymplay_get_format(player, NULL) == -1);
    CHECK(ymplay_length(player, NULL) == -1);
    /* Refused songs, each with its reason. */
    CHECK(ymplay_open_memory(player, garbage, sizeof garbage) == -1);
    CHECK(strlen(ymplay_last_error(player)) > 0);
    CHECK(ymplay_open_memory(player, garbage, 0) == -1);
    CHECK(strlen(ymplay_last_error(player)) > 0);
    /* Half of a real song: it begins correctly and ends too soon, unlike the garbage above, which
       is wrong from its first byte. */
    CHECK(ymplay_open_memory(player, song, size / 2) == -1);
    CHECK(strlen(ymplay_last_error(player)) > 0);
    CHECK(ymplay_open_file(player, "/nonexistent/song.ym") == -1);
    /* The message must name the file that could not be opened. */
    CHECK(strstr(ymplay_last_error(player), "/nonexistent/song.ym") != NULL);
    /* After all these refusals the player must still have nothing to play. */
    CHECK(ymplay_render(player, buffer, 16) == 0);
    /* With no song open, 0 and 1 are both accepted; only an error is ruled out. */
    CHECK(ymplay_length(player, &frames) >= 0);
    ymplay_destroy(player);
}

static void playing(const void* song, size_t size) {
    ymplay_player* player = ymplay_create();
    ymplay_info info;
    ymplay_format format;
    uint64_t length = 0;
    uint64_t rendered = 0;
    size_t got = 0;
    int16_t* whole = NULL;
    int16_t* tail = NULL;
    /* Neither a multiple of the 1000-frame requests below nor of the 441 samples in a 50 Hz frame,
       so the seek lands inside both. */
    const uint64_t seek_to = 30001;
    CHECK(player != NULL);
    if (player == NULL) {
        return;
    }
    /* Has to be changed together with the library's version. */
    CHECK(strcmp(ymplay_version(), "1.0.0") == 0);
    CHECK(ymplay_open_memory(player, song, size) == 0);
    CHECK(ymplay_get_info(player, &info) == 0);
    CHECK(strcmp(info.format, "YM6!") == 0);
    CHECK(info.frames > 0 && info.duration_ms > 0 && info.clock == 2000000);

    ymplay_default_format(&format);
    CHECK(format.sample_rate == 44100 && format.channels == 2 && format.sample_type == YMPLAY_S16);
    format.sample_rate = 7999;
    CHECK(ymplay_set_format(player, &format) == -1);
    CHECK(strlen(ymplay_last_error(player)) > 0);
    format.sample_rate = 22050;
    format.channels = 1;
    /* Rate and channels are valid by now, so the sample type alone must cause the refusal. */
    format.sample_type = 7;
    CHECK(ymplay_set_format(player, &format) == -1);
    format.sample_type = YMPLAY_S16;
    format.time_base = YMPLAY_SAMPLE;
    CHECK(ymplay_set_format(player, &format) == 0);
    /* Reads back into the same struct, so the next checks see what the player holds, not what was
       asked for. */
    CHECK(ymplay_get_format(player, &format) == 0);
    CHECK(format.sample_rate == 22050 && format.channels == 1 && format.time_base == YMPLAY_SAMPLE);
    CHECK(format.clock == 2000000);

    CHECK(ymplay_length(player, &length) == 1);
    CHECK(length > seek_to);
    /* The check above does not stop the function, so this does. The upper bound keeps a wrong
       length from asking for huge buffers. */
    if (length <= seek_to || length > 100000000) {
        ymplay_destroy(player);
        return;
    }
    /* One value per sample frame is enough only because the format is mono. */
    whole = malloc((size_t)length * sizeof *whole);
    tail = malloc((size_t)length * sizeof *tail);
    CHECK(whole != NULL && tail != NULL);
    if (whole != NULL && tail != NULL) {
        while ((got = ymplay_render(player, whole + rendered, 1000)) > 0) {
            rendered += got;
        }
        CHECK(rendered == length);
        CHECK(ymplay_position(player) == length);
        CHECK(ymplay_seek(player, seek_to) == 0);
        CHECK(ymplay_position(player) == seek_to);
        /* Asks for more than is left, so the count must come back short. */
        got = ymplay_render(player, tail, (size_t)length);
        CHECK(got == length - seek_to);
        CHECK(memcmp(tail, whole + seek_to, got * sizeof *tail) == 0);
        CHECK(ymplay_seek_seconds(player, 1.0) == 0);
        CHECK(ymplay_position(player) == 22050);
        CHECK(ymplay_seek_seconds(player, -1.0) == -1);
        CHECK(strlen(ymplay_last_error(player)) > 0);
        CHECK(ymplay_set_loops(player, -1) == 0);
        CHECK(ymplay_length(player, &length) == 0);
        CHECK(ymplay_set_loops(player, -2) == -1);
        CHECK(ymplay_set_fade(player, -0.5) == -1);
        /* Makes the song finite again for the checks that follow. */
        CHECK(ymplay_set_loops(player, 0) == 0);

        /* The sound: a stop cuts the length, a DC-free sound starts from silence and ends there. */
        ymplay_sound sound;
        ymplay_default_sound(&sound);
        CHECK(sound.voices == 7 && sound.curve == YMPLAY_CURVE_CHIP && sound.dc_free == 0);
        sound.curve = 9;
        CHECK(ymplay_set_sound(player, &sound) == -1);
        CHECK(strlen(ymplay_last_error(player)) > 0);
        CHECK(ymplay_set_sound(player, NULL) == -1);
        /* Filled again because the refused struct still has its bad curve. */
        ymplay_default_sound(&sound);
        sound.dc_free = 1;
        CHECK(ymplay_set_sound(player, &sound) == 0);
        CHECK(ymplay_set_stop(player, 4410) == 0);
        CHECK(ymplay_length(player, &length) == 1 && length == 4410);
        /* The last successful seek was to 22050, past the stop, yet all 4410 frames are expected:
           the new settings must send the player back to the start. `tail` has room, as the length
           is above 30001. */
        got = ymplay_render(player, tail, 10000);
        CHECK(got == 4410);
        CHECK(tail[0] == 0);         /* mono, 22050 Hz, from above */
        CHECK(tail[4410 - 1] == 0);
        CHECK(ymplay_set_stop(player, -1) == 0);
        CHECK(ymplay_clipped_values(player) == 0);
        CHECK(ymplay_clipped_values(NULL) == 0);
        CHECK(ymplay_set_stop(NULL, 5) == -1);
    }
    /* Freeing a null pointer does nothing, so this also holds when an allocation failed. */
    free(whole);
    free(tail);
    ymplay_destroy(player);
}

int ymplay_c_api_check(const void* song, size_t size, char* failure, size_t failure_size) {
    failed = 0;
    first_failure = failure;
    first_failure_size = failure_size;
    /* Leaves an empty string when all checks pass, and touches nothing when there is no room. */
    if (failure_size > 0) {
        failure[0] = '\0';
    }
    null_handles();
    refusals(song, size);
    playing(song, size);
    return failed;
}
