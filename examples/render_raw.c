/* render_raw: renders a YM song (plain or LHA-packed) to raw 16-bit stereo PCM at 44100 Hz.
 *
 *     cc -std=c11 render_raw.c $(pkg-config --cflags --libs ymplay) -o render_raw
 *     ./render_raw song.ym song.raw
 *     sox -t raw -r 44100 -e signed -b 16 -c 2 song.raw song.wav
 */
#include <stdio.h>
#include <ymplay/ymplay.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: render_raw SONG OUT.raw\n");
        return 2;
    }
    ymplay_player* player = ymplay_create();
    if (player == NULL) {
        fprintf(stderr, "render_raw: out of memory\n");
        return 1;
    }
    if (ymplay_open_file(player, argv[1]) != 0) {
        fprintf(stderr, "render_raw: %s: %s\n", argv[1], ymplay_last_error(player));
        ymplay_destroy(player);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) {
        perror(argv[2]);
        ymplay_destroy(player);
        return 1;
    }
    static int16_t buffer[2 * 4096];
    size_t frames;
    int status = 0;
    while ((frames = ymplay_render(player, buffer, 4096)) > 0) {
        if (fwrite(buffer, 2 * sizeof buffer[0], frames, out) != frames) {
            perror(argv[2]);
            status = 1;
            break;
        }
    }
    if (fclose(out) != 0) {
        perror(argv[2]);
        status = 1;
    }
    ymplay_destroy(player);
    return status;
}
