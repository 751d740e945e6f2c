// Keeps the messages that libraries print on their own (ALSA's "ALSA lib ..." lines while probing
// sound devices, "XDG_RUNTIME_DIR is invalid" while looking for a display server) off the user's
// terminal: while a LibraryChatterMuffle lives, file descriptor 2 points to /dev/null. Our own errors
// are printed after it ends. ShowLibraryChatter(true) (a --verbose option) or the environment variable
// BW_VERBOSE=1 lets the messages through.
#pragma once

namespace platform {

void ShowLibraryChatter(bool shown);

class LibraryChatterMuffle {
public:
    LibraryChatterMuffle();
    ~LibraryChatterMuffle();
    LibraryChatterMuffle(const LibraryChatterMuffle&) = delete;
    LibraryChatterMuffle& operator=(const LibraryChatterMuffle&) = delete;

private:
    bool Active = false;  // this muffle counts in the nesting (chatter was not shown)
};

}  // namespace platform
