// The window layer's queue and default answers, headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Window.h"

namespace {

// The messages Recorder was called with, in order of arrival. It is global because the window
// procedure is a plain function with no object to keep them in. The fixture clears it before each
// test; the key cases at the end add to it but do not read it.
std::vector<std::uint32_t> Seen;

// Notes the message before passing it on, so whatever the default handling sets off is listed
// after its cause. Every message still reaches DefWindowProc, whose answers are what the tests
// look at. The exit code 3 is there to be found again in the quit message.
std::intptr_t Recorder(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) {
    Seen.push_back(message);
    if (message == platform::MessageDestroy) {
        platform::PostQuitMessage(3);
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Clears the classes and windows of an earlier test; a "Test Class" still registered would
        // make the registration below fail.
        platform::ResetWindowSystem();
        // No backend means headless: the queue then holds only what the test and the window layer
        // post.
        platform::SetWindowBackend(nullptr);
        Seen.clear();
        ASSERT_TRUE(platform::RegisterWindowClass({"Test Class", Recorder, true, true}));
        // The class was registered as "Test Class", so this also shows that class names are
        // matched without regard to case.
        Window = platform::CreateFullScreenWindow("TEST CLASS", "A title");
        ASSERT_NE(Window, nullptr);
    }
    void TearDown() override { platform::ResetWindowSystem(); }
    platform::WindowHandle Window = nullptr;
};

TEST_F(WindowTest, PeekingLeavesTheMessageAndGettingTakesThemInOrder) {
    platform::WindowMessage message;
    // Creating the window has left nothing in the queue, so the first message found below is the
    // test's own.
    EXPECT_FALSE(platform::PeekMessage(message));
    platform::PostMessage(Window, platform::MessageKeyDown, platform::KeySpace, 0);
    platform::PostMessage(Window, platform::MessageKeyDown, 'A', 0);
    ASSERT_TRUE(platform::PeekMessage(message));
    // The second peek must find the same message again: Space is still first, ahead of 'A'.
    ASSERT_TRUE(platform::PeekMessage(message));
    EXPECT_EQ(message.WParam, platform::KeySpace);
    EXPECT_EQ(platform::GetMessage(message), 1);
    EXPECT_EQ(message.WParam, platform::KeySpace);
    EXPECT_EQ(platform::GetMessage(message), 1);
    EXPECT_EQ(message.WParam, 'A');
    EXPECT_FALSE(platform::PeekMessage(message));
    // Nothing can arrive on a headless queue, so waiting would never end.
    EXPECT_EQ(platform::GetMessage(message), -1);
    EXPECT_EQ(platform::WindowTitle(Window), "A title");
}

TEST_F(WindowTest, ACloseRequestDestroysTheWindowAndTheDestroyNotificationCanEndTheLoop) {
    platform::PostMessage(Window, platform::MessageSysKeyDown, platform::KeyF4, 0);
    platform::WindowMessage message;
    ASSERT_EQ(platform::GetMessage(message), 1);
    // Recorder hands the key to DefWindowProc, which posts the close request and does not act on
    // it at once; that is why another GetMessage is needed to fetch it.
    platform::DispatchMessage(message);  // Alt+F4 asks for a close
    ASSERT_EQ(platform::GetMessage(message), 1);
    EXPECT_EQ(message.Message, platform::MessageClose);
    // The default answer to the close destroys the window within this call: Recorder has already
    // seen MessageDestroy before the queue is read again.
    platform::DispatchMessage(message);
    EXPECT_FALSE(platform::IsWindow(Window));
    EXPECT_EQ(Seen, (std::vector<std::uint32_t>{platform::MessageSysKeyDown, platform::MessageClose,
                                                platform::MessageDestroy}));
    // GetMessage returns 0 for the quit message, which ends a message loop, but still fills in the
    // message, so the exit code can be read from WParam.
    EXPECT_EQ(platform::GetMessage(message), 0);
    EXPECT_EQ(message.Message, platform::MessageQuit);
    EXPECT_EQ(message.WParam, 3u);
    // Messages for a window that is gone are refused.
    EXPECT_FALSE(platform::PostMessage(Window, platform::MessageClose, 0, 0));
    EXPECT_FALSE(platform::DestroyWindow(Window));
}

TEST_F(WindowTest, AClassStaysRegisteredWhileItHasAWindow) {
    // The same name in other letter case counts as a duplicate and is refused.
    EXPECT_FALSE(platform::RegisterWindowClass({"test class", Recorder, true, true}));
    EXPECT_FALSE(platform::UnregisterWindowClass("Test Class"));
    // With its only window gone the class can be unregistered, and creating a window of it
    // afterwards gives null and leaves an error text.
    platform::DestroyWindow(Window);
    EXPECT_TRUE(platform::UnregisterWindowClass("Test Class"));
    EXPECT_EQ(platform::CreateFullScreenWindow("Test Class", "x"), nullptr);
    EXPECT_FALSE(platform::LastWindowError().empty());
}

}  // namespace

namespace {

// A window system that only counts what it is asked.
class CountingBackend final : public platform::WindowBackend {
public:
    bool CreateNativeWindow(platform::WindowHandle /*window*/, const std::string& /*title*/,
                            std::string& /*why*/) override {
        // Reports success, since the window must exist for the keys to be sent to it.
        return true;
    }
    void DestroyNativeWindow(platform::WindowHandle /*window*/) override {}
    void ShowNativeWindow(platform::WindowHandle /*window*/) override {}
    void PumpEvents() override {}
    void WaitEvents(int /*milliseconds*/) override {}
    void SetCursorVisible(bool /*visible*/) override {}
    platform::ScreenSize Screen() override { return {640, 480}; }
    void ToggleFullScreen(platform::WindowHandle window) override { Toggled.push_back(window); }
    // Holds the handles and not just a number, so a test can check which window was switched as
    // well as how often.
    std::vector<platform::WindowHandle> Toggled;
};

TEST(WindowKeys, AltEnterSwitchesFullScreenOncePerPressAndPlainEnterDoesNot) {
    // Key and Flags are posted as the message's wParam and lParam. Toggles is the number of
    // switches that one message should cause.
    struct Case {
        const char* Name;
        std::uint32_t Message;
        std::uintptr_t Key;
        std::intptr_t Flags;
        std::size_t Toggles;
    };
    // Only the first row may switch. Each of the others changes one thing about it: the repeat bit
    // is set, Alt is not held, the key is another one, or the key goes up instead of down.
    const Case cases[] = {
        {"Alt+Enter", platform::MessageSysKeyDown, platform::KeyReturn, 1, 1},
        {"Alt+Enter held (auto-repeat)", platform::MessageSysKeyDown, platform::KeyReturn, platform::KeyRepeatBit | 1,
         0},
        {"Enter alone", platform::MessageKeyDown, platform::KeyReturn, 1, 0},
        {"Alt+Space", platform::MessageSysKeyDown, platform::KeySpace, 1, 0},
        {"Alt released", platform::MessageSysKeyUp, platform::KeyReturn, 1, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each row starts from an empty window system, so the class "Keys" can be registered again
        // and the posted key is the first message in the queue.
        platform::ResetWindowSystem();
        CountingBackend backend;
        platform::SetWindowBackend(&backend);
        ASSERT_TRUE(platform::RegisterWindowClass({"Keys", Recorder, true, true}));
        const platform::WindowHandle window = platform::CreateFullScreenWindow("Keys", "Keys");
        ASSERT_NE(window, nullptr);
        platform::PostMessage(window, test.Message, test.Key, test.Flags);
        platform::WindowMessage message;
        ASSERT_EQ(platform::GetMessage(message), 1);
        platform::DispatchMessage(message);
        EXPECT_EQ(backend.Toggled.size(), test.Toggles);
        for (const platform::WindowHandle toggled : backend.Toggled) {
            EXPECT_EQ(toggled, window);
        }
        EXPECT_TRUE(platform::IsWindow(window));
        // The backend is local to this loop pass, so the windows are cleared while it still
        // exists, and the pointer to it is dropped before it goes out of scope.
        platform::ResetWindowSystem();
        platform::SetWindowBackend(nullptr);
    }
}

}  // namespace
