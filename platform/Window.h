// The window and its message queue: one full-screen window per program, a queue of posted messages
// that can be peeked without blocking, window procedures that receive key-down, close and destroy
// notifications, and a quit message.
//
// The queue and the dispatch are portable; a backend chosen at program start (SetWindowBackend)
// supplies the real window and turns its events into posted messages. Without a backend, windows are
// headless: creation succeeds, nothing is shown and only posted messages arrive, which is what tests use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct Window;
using WindowHandle = Window*;

// Message numbers. Key-down messages carry the key code in WParam; a key pressed with Alt held arrives
// as a system key-down, which the default procedure answers (Alt+F4 asks the window to close).
enum : std::uint32_t {
    MessageNone = 0x0000,
    MessageDestroy = 0x0002,
    MessageClose = 0x0010,
    MessageQuit = 0x0012,
    MessageSetCursor = 0x0020,
    MessageKeyDown = 0x0100,
    MessageKeyUp = 0x0101,
    MessageSysKeyDown = 0x0104,
    MessageSysKeyUp = 0x0105,
};

// Key codes of key messages: letters and digits are their upper-case character codes.
enum : std::uintptr_t {
    KeyBackspace = 0x08,
    KeyTab = 0x09,
    KeyReturn = 0x0D,
    KeyEscape = 0x1B,
    KeySpace = 0x20,
    KeyLeft = 0x25,
    KeyUp = 0x26,
    KeyRight = 0x27,
    KeyDown = 0x28,
    KeyF4 = 0x73,
    KeyOther = 0xFF,  // any key without a code of its own
};

// In a key message's LParam: the key was down already (auto-repeat), as key messages traditionally mark it.
inline constexpr std::intptr_t KeyRepeatBit = std::intptr_t{1} << 30;

using WindowProcedure = std::intptr_t (*)(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam);

struct WindowMessage {
    WindowHandle Window = nullptr;  // empty for messages of the thread (the quit message)
    std::uint32_t Message = MessageNone;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
};

struct WindowClass {
    std::string Name;
    WindowProcedure Procedure = nullptr;
    bool BlackBackground = true;
    bool HideCursor = true;
};

struct ScreenSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// What a real window system provides. All calls come from the thread that created the window.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // Makes the native full-screen window; false with the reason when there is no display to use.
    virtual bool CreateNativeWindow(WindowHandle window, const std::string& title, std::string& why) = 0;
    virtual void DestroyNativeWindow(WindowHandle window) = 0;
    virtual void ShowNativeWindow(WindowHandle window) = 0;
    // Turns the events that have arrived into posted messages (PostMessage); never blocks.
    virtual void PumpEvents() = 0;
    // Waits until an event arrives (then pumps it) or about `milliseconds` have passed.
    virtual void WaitEvents(int milliseconds) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    virtual ScreenSize Screen() = 0;
    // Switches the window between full screen and a window (Alt+Enter).
    virtual void ToggleFullScreen(WindowHandle /*window*/) {}
};

// Installs the backend for windows created from now on (nullptr: headless). The backend must outlive them.
void SetWindowBackend(WindowBackend* backend);
WindowBackend* CurrentWindowBackend();

bool RegisterWindowClass(const WindowClass& windowClass);
bool UnregisterWindowClass(std::string_view name);

// Creates a window of a registered class covering the whole screen; empty when the class is unknown or
// the backend has no display (LastWindowError() then tells why).
WindowHandle CreateFullScreenWindow(std::string_view className, std::string_view title);
const std::string& LastWindowError();
bool IsWindow(WindowHandle window);
std::string WindowTitle(WindowHandle window);
void ShowWindow(WindowHandle window);
// Nothing is painted outside the display layer, so there is nothing to repaint.
void UpdateWindow(WindowHandle window);
// Sends the destroy notification to the window's procedure, then removes the window and its messages.
bool DestroyWindow(WindowHandle window);

// True when a message is waiting; copies it without removing it. Pumps the backend's events first.
bool PeekMessage(WindowMessage& message);
// Takes the next message, waiting for one. 0 for the quit message, -1 when no message can ever arrive
// (headless, empty queue), otherwise 1.
int GetMessage(WindowMessage& message);
// Key messages need no translation into characters here; kept so the loop reads as a message loop.
void TranslateMessage(const WindowMessage& message);
std::intptr_t DispatchMessage(const WindowMessage& message);
bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
void PostQuitMessage(int exitCode);
// Sends a message straight to the window's procedure, bypassing the queue.
std::intptr_t SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// The default answers: a close request destroys the window, Alt+F4 requests a close, Alt+Enter switches
// between full screen and a window.
std::intptr_t DefWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Hides the mouse cursor over the program's windows (there is no cursor image to choose).
void SetCursor(std::nullptr_t);
ScreenSize GetScreenSize();

// Drops every window, class and message (tests start each case from a clean state).
void ResetWindowSystem();

}  // namespace platform
