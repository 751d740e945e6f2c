// The portable half of the window layer: class registry, window records, the posted-message queue
// and the dispatch to window procedures.
#include "platform/Window.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// The record behind a WindowHandle. ClassName, Procedure and HideCursor are copies of the class
// entry's values, so later changes to the class list don't reach an existing window.
struct Window {
    std::string ClassName;
    std::string Title;
    WindowProcedure Procedure = nullptr;
    bool HideCursor = true;
    // Set once the backend has made the native window. Backend calls for one window test it, so a
    // window created headless isn't passed to a backend installed later.
    bool Native = false;
    // Set for good when DestroyWindow starts, so a destroy call from inside the destroy
    // notification returns false instead of recursing.
    bool Destroying = false;
};

namespace {

bool SameName(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal reads as many characters of b as a has. The
    // unsigned char parameters keep negative char values away from std::tolower, where they are
    // undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct WindowSystem {
    std::mutex QueueLock;  // posting may come from any thread; everything else is the window's thread
    std::deque<WindowMessage> Queue;
    std::vector<WindowClass> Classes;
    // Handles are the raw addresses of these records; holding them through unique_ptr keeps the
    // addresses fixed when the vector grows or closes a gap.
    std::vector<std::unique_ptr<Window>> Windows;
    WindowBackend* Backend = nullptr;
    std::string LastError;
};

// Built on first use, so it is ready even for calls made during static initialisation.
WindowSystem& System() {
    static WindowSystem system;
    return system;
}

// The result points into Classes and is good only until a class is registered or removed.
const WindowClass* FindClass(std::string_view name) {
    for (const WindowClass& entry : System().Classes) {
        if (SameName(entry.Name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Call without holding QueueLock: the backend delivers its events through PostMessage, which takes
// that non-recursive lock.
void PumpBackend() {
    if (System().Backend != nullptr) {
        System().Backend->PumpEvents();
    }
}

bool QueueEmpty() {
    std::lock_guard guard(System().QueueLock);
    return System().Queue.empty();
}

}  // namespace

void SetWindowBackend(WindowBackend* backend) {
    System().Backend = backend;
}

WindowBackend* CurrentWindowBackend() {
    return System().Backend;
}

bool RegisterWindowClass(const WindowClass& windowClass) {
    if (windowClass.Name.empty() || windowClass.Procedure == nullptr || FindClass(windowClass.Name) != nullptr) {
        return false;
    }
    System().Classes.push_back(windowClass);
    return true;
}

bool UnregisterWindowClass(std::string_view name) {
    auto& classes = System().Classes;
    auto found = std::find_if(classes.begin(), classes.end(),
                              [name](const WindowClass& entry) { return SameName(entry.Name, name); });
    if (found == classes.end()) {
        return false;
    }
    // A class that still has windows stays, as it would on Windows.
    for (const auto& window : System().Windows) {
        if (SameName(window->ClassName, name)) {
            return false;
        }
    }
    // Windows find their class by name, not by pointer, so moving the later entries down harms
    // none of them.
    classes.erase(found);
    return true;
}

WindowHandle CreateFullScreenWindow(std::string_view className, std::string_view title) {
    WindowSystem& system = System();
    const WindowClass* windowClass = FindClass(className);
    if (windowClass == nullptr) {
        system.LastError = "no window class named \"" + std::string(className) + "\"";
        return nullptr;
    }
    auto window = std::make_unique<Window>();
    window->ClassName = windowClass->Name;
    window->Title = std::string(title);
    window->Procedure = windowClass->Procedure;
    window->HideCursor = windowClass->HideCursor;
    if (system.Backend != nullptr) {
        std::string why;
        // The record isn't in Windows yet, so during this call IsWindow denies the handle and
        // PostMessage refuses messages for it. On failure the record is freed on return, and the
        // backend must not keep the pointer.
        if (!system.Backend->CreateNativeWindow(window.get(), window->Title, why)) {
            system.LastError = why.empty() ? "no display available" : why;
            return nullptr;
        }
        window->Native = true;
        if (window->HideCursor) {
            system.Backend->SetCursorVisible(false);
        }
    }
    system.LastError.clear();
    system.Windows.push_back(std::move(window));
    return system.Windows.back().get();
}

const std::string& LastWindowError() {
    return System().LastError;
}

// Compares addresses without dereferencing the handle, so asking about a destroyed window is
// allowed.
bool IsWindow(WindowHandle window) {
    if (window == nullptr) {
        return false;
    }
    const auto& windows = System().Windows;
    return std::any_of(windows.begin(), windows.end(), [window](const auto& entry) { return entry.get() == window; });
}

std::string WindowTitle(WindowHandle window) {
    return IsWindow(window) ? window->Title : std::string();
}

void ShowWindow(WindowHandle window) {
    if (IsWindow(window) && window->Native && System().Backend != nullptr) {
        System().Backend->ShowNativeWindow(window);
    }
}

void UpdateWindow(WindowHandle /*window*/) {
}

bool DestroyWindow(WindowHandle window) {
    if (!IsWindow(window) || window->Destroying) {
        return false;
    }
    window->Destroying = true;
    // The window is still registered here, so its procedure can use the handle as usual.
    window->Procedure(window, MessageDestroy, 0, 0);
    WindowSystem& system = System();
    if (window->Native && system.Backend != nullptr) {
        system.Backend->DestroyNativeWindow(window);
    }
    {
        std::lock_guard guard(system.QueueLock);
        // Runs after the procedure so that messages it posted to its own window go too. A quit
        // message posted there has a null Window and survives to end the message loop.
        std::erase_if(system.Queue, [window](const WindowMessage& message) { return message.Window == window; });
    }
    std::erase_if(system.Windows, [window](const auto& entry) { return entry.get() == window; });
    return true;
}

bool PeekMessage(WindowMessage& message) {
    // Pump before locking, because the pumped events are posted under the same lock.
    PumpBackend();
    std::lock_guard guard(System().QueueLock);
    if (System().Queue.empty()) {
        return false;
    }
    message = System().Queue.front();
    return true;
}

int GetMessage(WindowMessage& message) {
    WindowSystem& system = System();
    PumpBackend();
    while (QueueEmpty()) {
        if (system.Backend == nullptr || system.Windows.empty()) {
            message = WindowMessage{};
            return -1;
        }
        // The wait is limited to about 100 ms because a post from another thread only fills the
        // queue and doesn't wake the backend; the loop then notices it on the next round.
        system.Backend->WaitEvents(100);
    }
    {
        std::lock_guard guard(system.QueueLock);
        // The lock was free since the emptiness test, so this relies on other threads only adding
        // messages, never removing them.
        message = system.Queue.front();
        system.Queue.pop_front();
    }
    return message.Message == MessageQuit ? 0 : 1;
}

void TranslateMessage(const WindowMessage& /*message*/) {
}

std::intptr_t DispatchMessage(const WindowMessage& message) {
    if (!IsWindow(message.Window)) {
        return 0;
    }
    // The procedure may destroy the window, so nothing may touch the record after this call.
    return message.Window->Procedure(message.Window, message.Message, message.WParam, message.LParam);
}

bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (window != nullptr && !IsWindow(window)) {
        return false;
    }
    std::lock_guard guard(System().QueueLock);
    System().Queue.push_back(WindowMessage{window, message, wParam, lParam});
    return true;
}

// Queued behind earlier messages, which are therefore handled first. The exit code travels in
// WParam: -1 becomes the largest unsigned value and converts back to -1.
void PostQuitMessage(int exitCode) {
    std::lock_guard guard(System().QueueLock);
    System().Queue.push_back(WindowMessage{nullptr, MessageQuit, static_cast<std::uintptr_t>(exitCode), 0});
}

std::intptr_t SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!IsWindow(window)) {
        return 0;
    }
    return window->Procedure(window, message, wParam, lParam);
}

std::intptr_t DefWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case MessageClose: DestroyWindow(window); return 0;
        case MessageSysKeyDown:
            if (wParam == KeyF4) {
                // Posted rather than destroyed at once, so the window's own procedure sees the
                // close request first and can answer it differently.
                PostMessage(window, MessageClose, 0, 0);
            } else if (wParam == KeyReturn && (lParam & KeyRepeatBit) == 0 && IsWindow(window) && window->Native &&
                       System().Backend != nullptr) {
                // Reached only on the first press: a held key sets bit 30 of lParam (0x40000000),
                // and without that test auto-repeat would keep switching back and forth.
                System().Backend->ToggleFullScreen(window);
            }
            return 0;
        case MessageSetCursor:
            if (IsWindow(window) && window->HideCursor) {
                SetCursor(nullptr);
            }
            return 0;
        default: return 0;
    }
}

void SetCursor(std::nullptr_t) {
    if (System().Backend != nullptr) {
        System().Backend->SetCursorVisible(false);
    }
}

ScreenSize GetScreenSize() {
    if (System().Backend != nullptr) {
        return System().Backend->Screen();
    }
    return ScreenSize{320, 200};
}

// Unlike DestroyWindow this sends no destroy notification, so no window procedure runs during the
// clean-up. The installed backend stays, and native windows are destroyed newest first.
void ResetWindowSystem() {
    WindowSystem& system = System();
    while (!system.Windows.empty()) {
        WindowHandle window = system.Windows.back().get();
        if (window->Native && system.Backend != nullptr) {
            system.Backend->DestroyNativeWindow(window);
        }
        system.Windows.pop_back();
    }
    system.Classes.clear();
    system.LastError.clear();
    std::lock_guard guard(system.QueueLock);
    system.Queue.clear();
}

}  // namespace platform
