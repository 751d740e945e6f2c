// The flip's wait for the display's refresh, decided apart from any clock so that tests can drive it.
//
// A present with vsync already returns at the refresh; a second wait on top of it would push the next
// present past a refresh and lose a frame. So where vsync is promised the pacer trusts the present, and
// sleeps only once the present has come back early (in less than half an interval) eight times in a row:
// vsync is then evidently not honoured (a virtual X server, a driver that ignores it, a hidden window).
// Where it paces itself it keeps a schedule of one interval per frame, and goes back to trusting the
// present once the present itself has waited half an interval or more eight times in a row. Timing
// alone cannot tell a present that waits from one that is merely slow (software OpenGL's takes most of
// an interval), so a presenter that draws in software promises no vsync at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

class RefreshPacer {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    // `interval` is one refresh of the display; `vsyncPromised` says whether the present claims to wait.
    RefreshPacer(Duration interval, bool vsyncPromised);

    // Before the present is started.
    void PresentStarting(TimePoint now);
    // After the present has returned: the time to sleep until before the flip returns, or nothing.
    std::optional<TimePoint> PresentReturned(TimePoint now);
    // When the flip returns (after any sleep).
    void FlipReturned(TimePoint now);

    bool TrustsVsync() const { return Trusting; }
    Duration Interval() const { return RefreshInterval; }

    static constexpr int kEvidence = 8;

private:
    Duration RefreshInterval;
    bool Promised;
    bool Trusting;
    std::optional<TimePoint> LastReturn;  // when the previous flip returned (on schedule when self-paced)
    std::optional<TimePoint> Started;     // when the present now under way was started
    std::optional<TimePoint> Due;         // the self-paced schedule's next refresh
    int Evidence = 0;                     // consecutive frames that speak against the present mode
};

}  // namespace platform
