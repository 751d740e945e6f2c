// Error box on SDL2: shown only while the program's video is up on a real display.
//
// The box waits for the user; two things keep that wait from going wrong on a bare X server (no window
// manager, as in kiosks and test machines): nobody gives the box the keyboard focus, so Return would go
// to the program's own window, and SDL's handlers turn SIGTERM and Ctrl-C into a quit event that no one
// reads while the box waits. So a helper gives the focus to the box once it is mapped, and the two
// signals end the process with the error's exit code while the box is up. The message is on stderr by
// then.
#include "platform/sdl/SdlErrorReport.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ErrorReport.h"
#include "platform/sdl/SdlX11.h"

namespace platform {
namespace {

// SDL shows the box on X from a forked child that holds an X connection of its own; ending only this
// process would leave the box and the black window on the screen. The children are listed in /proc
// and read with open/read alone, which a signal handler may use.
void EndChildren() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    const int list = open(path, O_RDONLY | O_CLOEXEC);
    if (list < 0) {
        return;
    }
    char text[512];
    const ssize_t got = read(list, text, sizeof text - 1);
    close(list);
    long pid = 0;
    for (ssize_t i = 0; i < got; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            pid = pid * 10 + (text[i] - '0');
        } else {
            if (pid > 0) {
                kill(static_cast<pid_t>(pid), SIGKILL);
            }
            pid = 0;
        }
    }
    if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

extern "C" void EndWithErrorCode(int /*signal*/) {
    EndChildren();
    _exit(1);
}

// SIGTERM and SIGINT end the process with exit code 1 for the life of this object.
class SignalsEndTheProgram {
public:
    SignalsEndTheProgram() {
        struct sigaction action {};
        action.sa_handler = EndWithErrorCode;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &PreviousTerm);
        sigaction(SIGINT, &action, &PreviousInt);
    }
    ~SignalsEndTheProgram() {
        sigaction(SIGTERM, &PreviousTerm, nullptr);
        sigaction(SIGINT, &PreviousInt, nullptr);
    }
    SignalsEndTheProgram(const SignalsEndTheProgram&) = delete;
    SignalsEndTheProgram& operator=(const SignalsEndTheProgram&) = delete;

private:
    struct sigaction PreviousTerm {};
    struct sigaction PreviousInt {};
};

// Looks for the box (a window of the caption's title that was not there before) for up to 30 seconds
// (a loaded machine can take that long to map it) and gives it the focus once, then ends; ended early
// when the box has been answered.
class FocusTheBox {
public:
    explicit FocusTheBox(const std::string& caption)
        : Caption(caption), Before(X11WindowsTitled(caption)), Worker([this] { Run(); }) {}
    ~FocusTheBox() {
        {
            const std::lock_guard<std::mutex> lock(Guard);
            Answered = true;
        }
        Wake.notify_all();
        Worker.join();
    }
    FocusTheBox(const FocusTheBox&) = delete;
    FocusTheBox& operator=(const FocusTheBox&) = delete;

private:
    void Run() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock<std::mutex> lock(Guard);
        while (!Answered && std::chrono::steady_clock::now() < giveUp) {
            lock.unlock();
            const bool focused = FocusX11WindowTitled(Caption, Before);
            lock.lock();
            if (focused) {
                return;
            }
            Wake.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    std::string Caption;
    std::vector<std::uint32_t> Before;
    std::mutex Guard;
    std::condition_variable Wake;
    bool Answered = false;
    std::thread Worker;  // last: starts once everything above is set
};

class SdlErrorBox final : public ErrorBox {
public:
    bool Show(const std::string& caption, const std::string& message) override {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            return false;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
            return false;
        }
        // A full-screen window would cover the box.
        SDL_Window* window = SDL_GetKeyboardFocus();
        if (window != nullptr) {
            SDL_SetWindowFullscreen(window, 0);
            SDL_MinimizeWindow(window);
        }
        const SignalsEndTheProgram signals;
        // A window manager gives the focus itself (and hides the box's window inside its frame).
        if (std::strcmp(driver, "x11") == 0 && X11HasWindowManager() == false) {
            const FocusTheBox focus(caption);
            return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), nullptr) == 0;
        }
        return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), nullptr) == 0;
    }
};

}  // namespace

void InstallSdlErrorReport() {
    static SdlErrorBox box;
    SetErrorBox(&box);
}

}  // namespace platform
