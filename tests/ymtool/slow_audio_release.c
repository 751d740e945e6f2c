/* Preloaded into ymtool play: SDL_QuitSubSystem waits 300 ms before it runs, so that SDL's
   device-watching thread is sure to be running when the audio subsystem is released (on a busy
   machine it sometimes is, on an idle one almost never). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <time.h>

void SDL_QuitSubSystem(uint32_t flags) {
    const struct timespec pause = {0, 300L * 1000L * 1000L};
    nanosleep(&pause, NULL);
    void (*next)(uint32_t) = (void (*)(uint32_t))dlsym(RTLD_NEXT, "SDL_QuitSubSystem");
    if (next != NULL) {
        next(flags);
    }
}
