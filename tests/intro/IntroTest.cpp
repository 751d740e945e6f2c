// The intro run headless: the in-memory presenter records every frame, the test wave device stands in
// for the sound card, and keys and close requests are posted from inside chosen flips.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "intro/DDBitmap.h"
#include "intro/IntroDriver.h"
#include "intro/IntroMusic.h"
#include "intro/Scroller.h"
#include "platform/ErrorReport.h"
#include "platform/MemoryDisplay.h"
#include "platform/Resources.h"
#include "platform/TestWaveOut.h"
#include "platform/Window.h"
#include "player/CYmPlayer.h"

namespace {

using fixtures::BackgroundIndex;
using fixtures::FontIndex;
using fixtures::Rgb565;
using fixtures::TestPalette;
using platform::Rect;

// Expected colour of a picture pixel, computed from the fixture formulas rather than read from a
// loaded surface, so an error in loading cannot hide itself. Rows from 168 down give 0.
std::uint16_t BackgroundPixel(std::int32_t x, std::int32_t y) {
    return Rgb565(TestPalette(BackgroundIndex(x, y)));
}
// Takes coordinates within the whole font picture, not within a cell; callers add the cell's
// corner themselves.
std::uint16_t FontPixel(std::int32_t x, std::int32_t y) {
    return Rgb565(TestPalette(FontIndex(x, y)));
}

// What the band should show, kept step by step from the text alone.
class BandModel {
public:
    // Band row 0 is screen row 168, so start is asked for picture coordinates and the model begins
    // with the rows the picture has there.
    explicit BandModel(const std::function<std::uint16_t(std::int32_t, std::int32_t)>& start) {
        for (std::int32_t y = 0; y < 32; ++y) {
            for (std::int32_t x = 0; x < 320; ++x) {
                Pixels[y][x] = start(x, 168 + y);
            }
        }
    }
    // Moves the band 8 pixels left and fills columns 312 to 319 with one quarter of a character.
    // Going up in x is what makes the move work in place, as row[x + 8] has not been overwritten
    // when it is read.
    void Step(char character, int slice, bool fontPresent) {
        for (auto& row : Pixels) {
            for (int x = 0; x < 312; ++x) {
                row[x] = row[x + 8];
            }
        }
        // The cast keeps characters from 128 up positive, so they fall above 91 and not below 32;
        // both ends of the range give black.
        const int code = static_cast<unsigned char>(character);
        const bool known = code >= 32 && code <= 91 && fontPresent;
        const int cell = code - 32;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 8; ++x) {
                // For 'A' the cell is 65 - 32 = 33, in column 3 and row 3, so slice 3 is read from
                // x = 96 + 24 = 120 and y = 96.
                Pixels[y][312 + x] =
                    known ? FontPixel((cell % 10) * 32 + slice * 8 + x, (cell / 10) * 32 + y) : std::uint16_t{0};
            }
        }
    }
    std::uint16_t Pixels[32][320] = {};
};

// Every flip checked against the model: rows 0 to 167 the background, the band the model's.
struct FrameChecker {
    std::string Text;
    bool BackgroundPresent = true;
    bool FontPresent = true;
    std::optional<BandModel> Band;
    std::size_t Steps = 0;
    std::string FirstProblem;

    // Called once for each flip, in order, since the model moves on by one step each time; a
    // skipped flip would put all later frames out of line.
    void Check(const platform::Surface& frame) {
        // Built at the first flip and not in SetUp, so a test can still change BackgroundPresent
        // before it calls IntroMain.
        if (!Band) {
            Band.emplace([this](std::int32_t x, std::int32_t y) {
                return BackgroundPresent ? BackgroundPixel(x, y) : std::uint16_t{0};
            });
        }
        // Four steps per character, starting over at the end of the text: with "   HI!" and Steps
        // at 13, this is character 3, 'H', and slice 1. Text must not be empty, because its size
        // is the divisor.
        const char character = Text[(Steps / 4) % Text.size()];
        Band->Step(character, static_cast<int>(Steps % 4), FontPresent);
        ++Steps;
        // Only the first difference is kept, as one wrong step usually spoils the frames after it
        // too.
        if (!FirstProblem.empty()) {
            return;
        }
        for (std::int32_t y = 0; y < 200; ++y) {
            for (std::int32_t x = 0; x < 320; ++x) {
                const std::uint16_t expected =
                    y < 168 ? (BackgroundPresent ? BackgroundPixel(x, y) : std::uint16_t{0}) : Band->Pixels[y - 168][x];
                if (frame.PixelAt(x, y) != expected) {
                    FirstProblem = "step " + std::to_string(Steps) + ": pixel (" + std::to_string(x) + ", " +
                                   std::to_string(y) + ") is " + std::to_string(frame.PixelAt(x, y)) + ", expected " +
                                   std::to_string(expected);
                    return;
                }
            }
        }
    }
};

// Runs IntroMain against recorded graphics and sound. IntroMain returns only when the intro has
// ended, so tests act from inside it: AtFlip maps a flip number, counted from 1, to an action that
// OnPresent runs during that flip. Results are read from Screen, Sound and Checker afterwards.
class IntroRun : public testing::Test {
protected:
    void SetUp() override {
        platform::ResetWindowSystem();
        platform::SetWindowBackend(nullptr);
        // Table-driven cases run SetUp again for each row.
        Screen = platform::MemoryPresenter{};
        Checker = FrameChecker{};
        AtFlip.clear();
        Held.clear();
        MusicStartedFirst = false;
        // Sound lives as long as the test object, so failures and records from an earlier table
        // row have to be cleared by hand.
        Sound.ClearFailures();
        Sound.ClearRecords();
        platform::SetPresenter(&Screen);
        UseSound.emplace(&Sound);
        // Has to follow the new MemoryPresenter above, which would otherwise replace this setting
        // with its default.
        Screen.FramesKept = 4;
        platform::RegisterResource("BITMAP", "MAIN", fixtures::MakeDib(320, 200, BackgroundIndex, TestPalette));
        platform::RegisterResource("BITMAP", "FONT", fixtures::MakeDib(320, 200, FontIndex, TestPalette));
        SetText("   HI!");
        platform::RegisterResource("YM", "MUSIC", fixtures::MakePackedSong(100));
        Screen.OnPresent = [this](std::size_t flip, const platform::Surface& frame) {
            if (flip == 1) {
                // Copied at the first flip because the intro sets these globals to null when it
                // shuts down. The order is that of a normal release, so the list can be compared
                // directly with Released.
                Held = {FontSurface, PictureSurface, BackSurface, PrimarySurface, DisplayDevice};
                // Two writes must already have reached the wave device at this point, so the music
                // starts ahead of the first picture.
                MusicStartedFirst = Sound.Started() && Sound.CountCalls(platform::WaveOutCall::Write) == 2;
            }
            // The frame is checked before the action runs, so an action that destroys the window
            // cannot affect the check of its own flip.
            Checker.Check(frame);
            if (auto action = AtFlip.find(flip); action != AtFlip.end()) {
                action->second();
            }
            if (flip >= FlipLimit) {
                platform::PostQuitMessage(0);  // a test that went wrong still ends
            }
        };
    }
    // The release calls clean up after tests that stopped halfway; after a normal run there is
    // nothing left for them. Music goes first, while the test wave device is still connected, and
    // the display goes before its presenter is removed.
    void TearDown() override {
        ReleaseMusicAtExit();
        ReleaseDisplayAtExit();
        UseSound.reset();
        platform::SetPresenter(nullptr);
        platform::ResetWindowSystem();
        for (const char* name : {"MAIN", "FONT"}) {
            platform::UnregisterResource("BITMAP", name);
        }
        platform::UnregisterResource("TEXT", "SCROLL");
        platform::UnregisterResource("YM", "MUSIC");
    }
    // Sets the text for the intro and for the checker together; if only one changed, the model
    // would expect the wrong letters.
    void SetText(const std::string& text) {
        Checker.Text = text;
        platform::RegisterResource("TEXT", "SCROLL", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // MainWindow is read when the call is made, so this belongs inside an AtFlip action, when the
    // intro has created its window.
    static void PostKey(std::uint32_t message, std::uintptr_t key) {
        platform::PostMessage(MainWindow, message, key, 1);
    }

    platform::MemoryPresenter Screen;
    platform::TestWaveOut Sound;
    std::optional<platform::ScopedWaveOutBackend> UseSound;
    FrameChecker Checker;
    std::map<std::size_t, std::function<void()>> AtFlip;
    std::size_t FlipLimit = 2000;
    std::vector<const platform::DisplayObject*> Held;
    bool MusicStartedFirst = false;
};

// Reduces the release records to their objects, in order, so they can be compared with a list of
// held pointers.
std::vector<const platform::DisplayObject*> Released(const platform::MemoryPresenter& screen) {
    std::vector<const platform::DisplayObject*> objects;
    for (const auto& record : screen.Releases) {
        objects.push_back(record.Object);
    }
    return objects;
}

TEST(GlyphCell, SlicesOfTheFontCells) {
    struct Case {
        char Character;
        int Slice;
        Rect Expected;
    };
    // The cell is the code minus 32, with ten to a row. '[' is 91 - 32 = 59, column 9 and row 5,
    // so slice 2 starts at x = 288 + 16 = 304 and y = 160. Codes outside 32 to 91 give an empty
    // rectangle, which a copy turns into black.
    const Case cases[] = {
        {' ', 0, {0, 0, 8, 32}},
        {' ', 3, {24, 0, 32, 32}},
        {'A', 3, {120, 96, 128, 128}},
        {'[', 2, {304, 160, 312, 192}},
        {'0', 0, {192, 32, 200, 64}},
        {')', 1, {296, 0, 304, 32}},
        {'a', 0, {0, 0, 0, 0}},
        {'\n', 1, {0, 0, 0, 0}},
        {'\\', 0, {0, 0, 0, 0}},
        {static_cast<char>(31), 0, {0, 0, 0, 0}},
        {static_cast<char>(200), 2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlyphCell(c.Character, c.Slice), c.Expected)
            << "character " << int(c.Character) << " slice " << c.Slice;
    }
}

TEST_F(IntroRun, EveryFrameShowsTheBackgroundAboveAndTheBandMovedEightPixelsWithTheNewSlice) {
    // Unknown characters ('a', a line break) scroll in as blank cells.
    SetText("   AZ[!a\nQ");
    // The text has 10 characters, so one pass takes 40 flips. Flip 122 is the second step of the
    // 31st character, and the intro finishes that character at flip 124.
    AtFlip[4 * 10 * 3 + 2] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
    EXPECT_EQ(IntroMain(), 0);
    EXPECT_EQ(Checker.FirstProblem, "");
    ASSERT_GE(Screen.Presents, 1u);
    EXPECT_EQ(Screen.Presents, 4u * 31);  // three passes of the text and the character under way
}

// Although the first flip comes after one scroll step, it equals the plain picture: the band of
// the test picture is black, and the text opens with a blank, which is black too. Space during
// flip 1 ends the run after four flips, so the first frame is still among the four kept.
TEST_F(IntroRun, FirstFrameShownIsTheBackgroundPicture) {
    AtFlip[1] = [] { PostKey(platform::MessageKeyDown, platform::KeySpace); };
    EXPECT_EQ(IntroMain(), 0);
    ASSERT_FALSE(Screen.Frames.empty());
    const auto& first = Screen.Frames.front();
    bool same = true;
    for (std::int32_t y = 0; y < 200 && same; ++y) {
        for (std::int32_t x = 0; x < 320 && same; ++x) {
            same = first.At(x, y) == BackgroundPixel(x, y);
        }
    }
    EXPECT_TRUE(same);
}

// The usual picture has a black band, which would hide whether the band starts from the picture or
// is cleared. This one uses indices 1 to 250 everywhere, so each of its band pixels is lit.
TEST_F(IntroRun, BandStartsWithThePicturesOwnRows) {
    platform::RegisterResource(
        "BITMAP", "MAIN",
        fixtures::MakeDib(
            320, 200, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(1 + (x + y * 7) % 250); },
            TestPalette));
    // Compare by hand: after one step, columns 0..311 hold the picture's columns 8..319.
    std::vector<std::uint16_t> band;
    // Replaces the hook from SetUp, so neither the model nor FlipLimit is at work in this test;
    // the key at flip 4 is what ends it.
    Screen.OnPresent = [&band](std::size_t flip, const platform::Surface& frame) {
        if (flip == 1) {
            for (std::int32_t y = 168; y < 200; ++y) {
                for (std::int32_t x = 0; x < 312; ++x) {
                    band.push_back(frame.PixelAt(x, y));
                }
            }
        }
        if (flip == 4) {
            platform::PostMessage(MainWindow, platform::MessageKeyDown, platform::KeyEscape, 1);
        }
    };
    EXPECT_EQ(IntroMain(), 0);
    ASSERT_EQ(band.size(), 32u * 312);
    bool moved = true;
    for (std::int32_t y = 0; y < 32 && moved; ++y) {
        for (std::int32_t x = 0; x < 312 && moved; ++x) {
            // Column x now shows what was at x + 8, and band row y is picture row 168 + y.
            moved = band[static_cast<std::size_t>(y) * 312 + static_cast<std::size_t>(x)] ==
                    Rgb565(TestPalette(1 + (x + 8 + (168 + y) * 7) % 250));
        }
    }
    EXPECT_TRUE(moved);
}

// Keys take effect only between characters, so the number of flips is rounded up to a multiple of
// 4: a key at flip 4 ends at 4, and one at flip 5 ends at 8.
TEST_F(IntroRun, EscapeOrSpaceActsOnlyAfterTheFourStepsOfTheCharacter) {
    struct Case {
        std::uintptr_t Key;
        std::size_t AtFlip;
        std::size_t Shown;
    };
    const Case cases[] = {{platform::KeyEscape, 1, 4}, {platform::KeyEscape, 3, 4},   {platform::KeySpace, 4, 4},
                          {platform::KeySpace, 5, 8},  {platform::KeyEscape, 10, 12}, {platform::KeySpace, 16, 16}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        AtFlip[c.AtFlip] = [key = c.Key] { PostKey(platform::MessageKeyDown, key); };
        EXPECT_EQ(IntroMain(), 0);
        EXPECT_EQ(Screen.Presents, c.Shown) << "key " << c.Key << " at flip " << c.AtFlip;
        EXPECT_EQ(Checker.FirstProblem, "");
    }
}

// Only a plain key-down of Escape or Space ends the intro. Key-up and system key messages for the
// same keys do not, nor do repeats.
TEST_F(IntroRun, OtherKeysHeldOrRepeatedNeverEndIt) {
    struct Case {
        std::uint32_t Message;
        std::uintptr_t Key;
    };
    const Case cases[] = {{platform::MessageKeyDown, 'A'},
                          {platform::MessageKeyDown, platform::KeyReturn},
                          {platform::MessageKeyDown, platform::KeyOther},
                          {platform::MessageKeyUp, platform::KeyEscape},
                          {platform::MessageSysKeyDown, platform::KeyEscape},
                          {platform::MessageSysKeyDown, platform::KeySpace}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        AtFlip[2] = [c] {
            for (int repeat = 0; repeat < 5; ++repeat) {
                PostKey(c.Message, c.Key);
            }
        };
        AtFlip[7] = [c] { PostKey(c.Message, c.Key); };
        AtFlip[21] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
        EXPECT_EQ(IntroMain(), 0);
        // The real Escape comes at flip 21, so the end is at 24. Had an earlier message counted,
        // the run would have stopped at 4 or 8.
        EXPECT_EQ(Screen.Presents, 24u) << "message " << c.Message << " key " << c.Key;
        EXPECT_EQ(Checker.FirstProblem, "");
    }
}

// Closing by message, by Alt+F4 or by destroying the window leads to the same end as a key: the
// character in progress is finished, so flip 6 leads to 8, and the display objects are released in
// the same order. QuitFlag stays false on this path.
TEST_F(IntroRun, ADestroyedWindowEndsThroughTheQuitMessageWithTheSameShutDown) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"system close request", [] { platform::PostMessage(MainWindow, platform::MessageClose, 0, 0); }},
        {"Alt+F4", [] { PostKey(platform::MessageSysKeyDown, platform::KeyF4); }},
        {"window destroyed", [] { platform::DestroyWindow(MainWindow); }},
    };
    for (const auto& [name, action] : ways) {
        TearDown();
        SetUp();
        AtFlip[6] = action;
        EXPECT_EQ(IntroMain(), 0) << name;
        EXPECT_EQ(Screen.Presents, 8u) << name;
        EXPECT_FALSE(QuitFlag) << name;
        EXPECT_FALSE(Sound.IsOpen()) << name;
        EXPECT_EQ(Engine, nullptr) << name;
        EXPECT_EQ(Released(Screen), Held) << name;
    }
}

TEST_F(IntroRun, ShutDownStopsTheMusicThenReleasesTheDisplayInOrder) {
    AtFlip[5] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
    std::optional<bool> stoppedBeforeRelease;
    Screen.OnRelease = [this, &stoppedBeforeRelease](const platform::DisplayObject*, std::uint32_t) {
        // Only the first release is judged, since the music must be gone before any display object
        // is.
        if (!stoppedBeforeRelease) {
            stoppedBeforeRelease = Engine == nullptr && !Sound.IsOpen();
        }
    };
    EXPECT_EQ(IntroMain(), 0);
    EXPECT_TRUE(MusicStartedFirst);
    // The music is stopped and its engine gone before the first display reference is released.
    EXPECT_EQ(stoppedBeforeRelease, std::optional<bool>(true));
    EXPECT_FALSE(Sound.IsOpen());
    ASSERT_EQ(Held.size(), 5u);
    for (const auto* object : Held) {
        EXPECT_NE(object, nullptr);
    }
    // Font, picture, back buffer, primary surface, device; the device goes with its last reference.
    EXPECT_EQ(Released(Screen), Held);
    ASSERT_FALSE(Screen.Releases.empty());
    EXPECT_EQ(Screen.Releases.back().Remaining, 0u);
    EXPECT_FALSE(Screen.IsOpen);
    for (auto* reference : {FontSurface, PictureSurface, BackSurface, PrimarySurface}) {
        EXPECT_EQ(reference, nullptr);
    }
    EXPECT_EQ(DisplayDevice, nullptr);
    // The window was asked to close and the class stays until the window is gone.
    platform::WindowMessage message;
    // The close request is still in the queue when IntroMain returns, so the window has been asked
    // to close but has not handled it yet.
    ASSERT_TRUE(platform::PeekMessage(message));
    EXPECT_EQ(message.Message, platform::MessageClose);
}

TEST_F(IntroRun, MusicPlaysFromBeforeTheFirstFrameAndLoops) {
    AtFlip[2] = [this] {
        ASSERT_NE(Engine, nullptr);
        EXPECT_TRUE(Engine->Loop);
        // 100 frames of song are 2 s; 12 blocks of 0.37 s run past its end and around its loop.
        Sound.PlayBuffers(12);
        EXPECT_TRUE(Sound.IsOpen());
        PostKey(platform::MessageKeyDown, platform::KeyEscape);
    };
    EXPECT_EQ(IntroMain(), 0);
    EXPECT_TRUE(MusicStartedFirst);
    const auto written = Sound.WrittenBuffers();
    // Two blocks were written at the start, and each of the 12 played is replaced by a new one,
    // which makes 14.
    ASSERT_GE(written.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(written[i].size(), 65280u) << "block " << i;
    }
    bool sound = false;
    for (std::uint8_t byte : written[0]) {
        sound = sound || byte != 0;
    }
    EXPECT_TRUE(sound);
    EXPECT_FALSE(Sound.IsOpen());
    // Escape in the middle of the song: what the device still holds is not played out.
    EXPECT_EQ(Sound.Drains(), 0u);
    EXPECT_EQ(Sound.Abandons(), 1u);
}

// The data is rejected before the wave device is touched, so there are no Open calls, and an
// unusable song does not stop the intro.
TEST_F(IntroRun, WithoutAUsableSongItRunsSilentAndEndsNormally) {
    platform::RegisterResource("YM", "MUSIC", {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'});
    AtFlip[6] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
    EXPECT_EQ(IntroMain(), 0);
    EXPECT_EQ(Screen.Presents, 8u);
    EXPECT_EQ(Sound.CountCalls(platform::WaveOutCall::Open), 0u);
    EXPECT_EQ(Checker.FirstProblem, "");
}

TEST_F(IntroRun, MutedItOpensNoWaveDeviceAndScrollsAsUsual) {
    MusicMuted = true;
    AtFlip[6] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
    const int code = IntroMain();
    // A global that SetUp does not reset, so it is restored here, before the checks, and later
    // tests have sound again.
    MusicMuted = false;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Screen.Presents, 8u);
    EXPECT_TRUE(Sound.Calls().empty());
    EXPECT_EQ(Engine, nullptr);
    EXPECT_EQ(Checker.FirstProblem, "");
}

// Notes what is still held when the error is shown.
class RecordingErrorBox final : public platform::ErrorBox {
public:
    bool Show(const std::string& /*caption*/, const std::string& message) override {
        Messages.push_back(message);
        Held = {PictureSurface, FontSurface, BackSurface, PrimarySurface, DisplayDevice};
        EngineHeld = Engine != nullptr;
        return true;
    }
    std::vector<std::string> Messages;
    std::vector<const platform::DisplayObject*> Held;  // in the order of release at process end
    bool EngineHeld = false;
};

TEST_F(IntroRun, WithoutAWaveDeviceItReportsWaveOutOpenAndExitsWithOneBeforeScrolling) {
    Sound.FailAlways(platform::WaveOutCall::Open, platform::kWaveErrorBadDevice);
    RecordingErrorBox box;
    platform::SetErrorBox(&box);
    testing::internal::CaptureStderr();
    const int code = IntroMain();
    const std::string said = testing::internal::GetCapturedStderr();
    // The box is a local object, so it is unregistered before the test ends and its pointer
    // becomes invalid.
    platform::SetErrorBox(nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.find("[WaveOutOpen]\n"), std::string::npos) << said;
    ASSERT_EQ(box.Messages.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the tag.
    EXPECT_EQ(box.Messages[0].rfind("[WaveOutOpen]\n", 0), 0u) << box.Messages[0];
    // The error is shown while everything is still held; the engine and the display go after it.
    EXPECT_TRUE(box.EngineHeld);
    ASSERT_EQ(box.Held.size(), 5u);
    for (const auto* object : box.Held) {
        EXPECT_NE(object, nullptr);
    }
    // No frame was shown, so the sound device is opened before scrolling begins.
    EXPECT_EQ(Screen.Presents, 0u);
    EXPECT_EQ(Engine, nullptr);
    // Released as the process ends: picture, font, back buffer, primary surface, device.
    EXPECT_EQ(Released(Screen), box.Held);
    ASSERT_FALSE(Screen.Releases.empty());
    EXPECT_EQ(Screen.Releases.back().Remaining, 0u);
}

// The reason given by the presenter must appear at the end of the message, and nothing else may be
// printed. The wave device is not opened when the display fails.
TEST_F(IntroRun, WithoutADisplayItSaysSoInOneLineAndExitsWithOne) {
    Screen.OpenFailure = "no screen on this machine";
    testing::internal::CaptureStderr();
    const int code = IntroMain();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said,
              "brightwater: cannot start: the 320x200 16-bit display cannot be set up: no screen on this machine\n");
    EXPECT_EQ(Screen.Presents, 0u);
    EXPECT_EQ(Sound.CountCalls(platform::WaveOutCall::Open), 0u);
    EXPECT_EQ(DisplayDevice, nullptr);
}

// A backend that refuses to create a window and gives a reason; its other calls do nothing.
class WindowlessBackend final : public platform::WindowBackend {
public:
    bool CreateNativeWindow(platform::WindowHandle, const std::string&, std::string& why) override {
        why = "no display available (no display server could be reached)";
        return false;
    }
    void DestroyNativeWindow(platform::WindowHandle) override {}
    void ShowNativeWindow(platform::WindowHandle) override {}
    void PumpEvents() override {}
    void WaitEvents(int) override {}
    void SetCursorVisible(bool) override {}
    platform::ScreenSize Screen() override { return {}; }
};

TEST_F(IntroRun, WithoutAWindowItSaysSoInOneLineAndExitsWithOne) {
    WindowlessBackend windowless;
    platform::SetWindowBackend(&windowless);
    testing::internal::CaptureStderr();
    const int code = IntroMain();
    const std::string said = testing::internal::GetCapturedStderr();
    platform::SetWindowBackend(nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said, "brightwater: cannot start: no display available (no display server could be reached)\n");
    EXPECT_EQ(Screen.Presents, 0u);
    EXPECT_EQ(Sound.CountCalls(platform::WaveOutCall::Open), 0u);
}

TEST_F(IntroRun, PicturesThatCannotBeLoadedLeaveTheirAreasBlack) {
    // Replaces the pictures from SetUp with three bytes and with none, neither of which can be
    // decoded. The two checker flags must change as well, before the first flip builds the model.
    platform::RegisterResource("BITMAP", "MAIN", {1, 2, 3});
    platform::RegisterResource("BITMAP", "FONT", {});
    Checker.BackgroundPresent = false;
    Checker.FontPresent = false;
    AtFlip[10] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
    EXPECT_EQ(IntroMain(), 0);
    EXPECT_EQ(Screen.Presents, 12u);
    EXPECT_EQ(Checker.FirstProblem, "");
}

// Calls the setup steps directly, so the display is held without the intro running.
// ReleaseDisplayAtExit lets go of the picture before the font.
TEST_F(IntroRun, ReferencesLeftAfterAFailedStartAreReleasedPictureFirst) {
    CreateMainWindow();
    ASSERT_TRUE(SetupDisplay());
    const std::vector<const platform::DisplayObject*> order = {PictureSurface, FontSurface, BackSurface, PrimarySurface,
                                                               DisplayDevice};
    ReleaseDisplayAtExit();
    EXPECT_EQ(Released(Screen), order);
    EXPECT_EQ(Screen.Releases.back().Remaining, 0u);
    EXPECT_EQ(DisplayDevice, nullptr);
    // The first call cleared the references, so a second one adds no release records.
    ReleaseDisplayAtExit();  // nothing is held any more
    EXPECT_EQ(Screen.Releases.size(), order.size());
}

TEST_F(IntroRun, AnEmptyTextScrollsBlanks) {
    SetText("");
    // SetText has just given the checker an empty text, which it would divide by; a single blank
    // stands for the same black band.
    Checker.Text = " ";
    AtFlip[9] = [] { PostKey(platform::MessageKeyDown, platform::KeyEscape); };
    EXPECT_EQ(IntroMain(), 0);
    EXPECT_EQ(Screen.Presents, 12u);
    EXPECT_EQ(Checker.FirstProblem, "");
}

TEST_F(IntroRun, ScrollPosWrapsToTheFirstCharacterAfterTheLast) {
    CreateMainWindow();
    ASSERT_TRUE(SetupDisplay());
    ScrollText = "AB";
    // ScrollPos counts from 1, so 3 is one past the end of "AB". The call wraps to 1, draws 'A'
    // and leaves 2 for 'B'.
    ScrollPos = 3;
    ScrollCharacter();
    EXPECT_EQ(ScrollPos, 2);
    ASSERT_FALSE(Screen.Frames.empty());
    // The last slice drawn is the rightmost slice of "A" (cell 33: column 3, row 3).
    const auto& shown = Screen.Frames.back();
    for (std::int32_t y = 0; y < 32; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            ASSERT_EQ(shown.At(312 + x, 168 + y), FontPixel(96 + 24 + x, 96 + y)) << x << "," << y;
        }
    }
    // These two calls draw 'B', which leaves 3, and then wrap to 'A' again, so the position is
    // back at 2.
    ScrollCharacter();
    ScrollCharacter();
    EXPECT_EQ(ScrollPos, 2);
    ReleaseDisplay();
}

}  // namespace
