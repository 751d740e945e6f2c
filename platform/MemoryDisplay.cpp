// The in-memory presenter: records frames and releases, never waits.
#include "platform/MemoryDisplay.h"

namespace platform {

// Stands in for a screen by recording: opening stores the requested size and window or fails with
// the preset reason, and presents and releases are logged before their callbacks run.
bool MemoryPresenter::Open(WindowHandle window, std::int32_t width, std::int32_t height, PixelFormat& format,
                           std::string& why) {
    if (!OpenFailure.empty()) {
        why = OpenFailure;
        return false;
    }
    format = Format;
    IsOpen = true;
    OpenWidth = width;
    OpenHeight = height;
    OpenWindow = window;
    return true;
}

void MemoryPresenter::Present(const Surface& visible) {
    ++Presents;
    if (FramesKept > 0) {
        // With FramesKept at 2, the third present drops the first frame, so Frames[0] holds the
        // second.
        if (Frames.size() >= FramesKept) {
            Frames.erase(Frames.begin());
        }
        Frames.push_back(Frame{visible.Width(), visible.Height(), {visible.Pixels().begin(), visible.Pixels().end()}});
    }
    if (OnPresent) {
        OnPresent(Presents, visible);
    }
}

void MemoryPresenter::Close() {
    IsOpen = false;
}

void MemoryPresenter::ObjectReleased(const DisplayObject* object, std::uint32_t remaining) {
    // Once remaining is 0 the object gets deleted, so use a recorded pointer only for identity.
    Releases.push_back(ReleaseRecord{object, remaining});
    if (OnRelease) {
        OnRelease(object, remaining);
    }
}

}  // namespace platform
