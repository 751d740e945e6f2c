// A presenter that keeps what each flip shows in memory instead of putting it on a screen. Tests of
// the intro install it to run the real program headless and then look at every frame it showed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Display.h"

namespace platform {

class MemoryPresenter final : public Presenter {
public:
    struct Frame {
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::vector<std::uint16_t> Pixels;  // row-major
        std::uint16_t At(std::int32_t x, std::int32_t y) const {
            return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
        }
    };
    struct ReleaseRecord {
        const DisplayObject* Object = nullptr;
        std::uint32_t Remaining = 0;
    };

    // The pixel layout that devices opened on this presenter use.
    PixelFormat Format = kRgb565;
    // When set, opening fails with this reason (a machine without a display).
    std::string OpenFailure;
    // The latest frames are kept in Frames, older ones dropped (0: keep none; a frame is 128 KB at
    // 320×200). OnPresent sees every frame.
    std::size_t FramesKept = 600;
    // Called after each flip with the number of flips so far (1 for the first) and the frame shown.
    std::function<void(std::size_t, const Surface&)> OnPresent;
    // Called at each Release of a display object, after it has been recorded in Releases.
    std::function<void(const DisplayObject*, std::uint32_t)> OnRelease;

    std::vector<Frame> Frames;
    std::size_t Presents = 0;
    std::vector<ReleaseRecord> Releases;
    bool IsOpen = false;
    std::int32_t OpenWidth = 0;
    std::int32_t OpenHeight = 0;
    WindowHandle OpenWindow = nullptr;

    bool Open(WindowHandle window, std::int32_t width, std::int32_t height, PixelFormat& format,
              std::string& why) override;
    void Present(const Surface& visible) override;
    void Close() override;
    void ObjectReleased(const DisplayObject* object, std::uint32_t remaining) override;
};

}  // namespace platform
