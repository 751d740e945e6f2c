// The flip's refresh pacing on a simulated display with a fake clock: with vsync honoured every frame
// takes the next refresh (no refresh is lost to a second wait, at 60 or 144 Hz, with late wake-ups and a
// driver that queues frames); without it the pacer keeps one frame per interval itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/RefreshPacer.h"

namespace {

using platform::RefreshPacer;
using Duration = RefreshPacer::Duration;
using TimePoint = RefreshPacer::TimePoint;
using namespace std::chrono_literals;

Duration Period(double hertz) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / hertz));
}

// A display refreshing every `Refresh` (first refresh at time 0 + Refresh), and a program that draws for
// `Work` after each flip, then presents and flips through the pacer, as the SDL presenter does.
struct SimulatedRun {
    Duration Refresh = Period(60);
    Duration Reported = Period(60);  // the interval the pacer is told
    bool Promised = true;
    // Whether the present waits for the refresh, per frame.
    bool (*Honours)(int frame) = [](int) { return true; };
    // Extra time before the program runs again after a present or a sleep (a busy scheduler), per frame.
    Duration (*Late)(int frame) = [](int) { return Duration{}; };
    Duration Work = 2ms;
    Duration PresentCost = 1ms;  // a present that does not wait still takes this long
    int Queued = 1;              // frames the driver accepts before a present blocks (1: none ahead)
    Duration Oversleep = 100us;

    std::vector<TimePoint> Shown;     // the refresh at which each frame appeared (or the present's end)
    std::vector<TimePoint> Returned;  // when each flip returned
    bool TrustedAtEnd = false;

    void Run(int frames) {
        RefreshPacer pacer(Reported, Promised);
        TimePoint now{};
        for (int frame = 0; frame < frames; ++frame) {
            now += Work;
            pacer.PresentStarting(now);
            if (Honours(frame)) {
                // Shown at the first refresh after the present, one frame per refresh.
                auto ticks = (now.time_since_epoch() / Refresh) + 1;
                TimePoint at{Refresh * ticks};
                if (!Shown.empty() && at <= Shown.back()) {
                    at = Shown.back() + Refresh;
                }
                Shown.push_back(at);
                const int waitFor = frame - (Queued - 1);
                if (waitFor >= 0 && Shown[static_cast<std::size_t>(waitFor)] > now) {
                    now = Shown[static_cast<std::size_t>(waitFor)];
                }
                now += std::max(PresentCost / 10, Duration{1us});
            } else {
                now += PresentCost;
                Shown.push_back(now);
            }
            now += Late(frame);
            if (auto until = pacer.PresentReturned(now)) {
                if (*until > now) {
                    now = *until + Oversleep + Late(frame);
                }
            }
            pacer.FlipReturned(now);
            Returned.push_back(now);
        }
        TrustedAtEnd = pacer.TrustsVsync();
    }

    // Frames in [from, to) that came a refresh later than the frame before them would have allowed.
    int LostRefreshes(std::size_t from, std::size_t to) const {
        int lost = 0;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < Shown.size(); ++i) {
            lost += static_cast<int>((Shown[i] - Shown[i - 1] - Refresh / 2) / Refresh);
        }
        return lost;
    }
    double FramesPerSecond(std::size_t from, std::size_t to) const {
        const std::chrono::duration<double> span = Returned[to - 1] - Returned[from];
        return static_cast<double>(to - 1 - from) / span.count();
    }
};

struct VsyncCase {
    const char* Name;
    double Hertz;
    Duration (*Late)(int frame);
    int Queued;
    Duration Work;
};

TEST(RefreshPacer, WithVsyncHonouredEveryFrameTakesTheNextRefreshAndNoSecondWaitLosesOne) {
    const VsyncCase cases[] = {
        {"60 Hz", 60, [](int) { return Duration{}; }, 1, 2ms},
        {"144 Hz", 144, [](int) { return Duration{}; }, 1, 2ms},
        {"144 Hz, every 7th wake-up 4 ms late", 144, [](int f) { return f % 7 == 3 ? Duration{4ms} : Duration{}; }, 1,
         1ms},
        {"60 Hz, every 5th wake-up 10 ms late", 60, [](int f) { return f % 5 == 1 ? Duration{10ms} : Duration{}; }, 1,
         2ms},
        {"144 Hz, driver queues 3 frames", 144, [](int) { return Duration{}; }, 3, 1ms},
        {"60 Hz, drawing takes most of the interval", 60, [](int) { return Duration{}; }, 1, 14ms},
    };
    for (const VsyncCase& test : cases) {
        SCOPED_TRACE(test.Name);
        SimulatedRun run;
        run.Refresh = Period(test.Hertz);
        run.Reported = run.Refresh;
        run.Late = test.Late;
        run.Queued = test.Queued;
        run.Work = test.Work;
        const int frames = static_cast<int>(test.Hertz * 10);
        run.Run(frames);
        EXPECT_EQ(run.LostRefreshes(0, run.Shown.size()), 0);
        EXPECT_NEAR(run.FramesPerSecond(10, run.Returned.size()), test.Hertz, test.Hertz * 0.005);
        EXPECT_TRUE(run.TrustedAtEnd);
    }
}

TEST(RefreshPacer, WithoutVsyncTheFlipKeepsOneFramePerIntervalOnSchedule) {
    const struct {
        const char* Name;
        bool Promised;
        double ReportedHertz;
    } cases[] = {
        {"window buffer, 60 Hz", false, 60},
        {"window buffer, 144 Hz", false, 144},
        {"vsync promised but not honoured, 60 Hz", true, 60},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        SimulatedRun run;
        run.Reported = Period(test.ReportedHertz);
        run.Promised = test.Promised;
        run.Honours = [](int) { return false; };
        run.Oversleep = 300us;
        const int frames = static_cast<int>(test.ReportedHertz * 10);
        run.Run(frames);
        // After at most the pacer's evidence frames it paces itself, and the sleep's overshoot does not add up.
        const std::size_t from = RefreshPacer::kEvidence + 1;
        EXPECT_NEAR(run.FramesPerSecond(from, run.Returned.size()), test.ReportedHertz, test.ReportedHertz * 0.002);
        EXPECT_FALSE(run.TrustedAtEnd);
    }
}

TEST(RefreshPacer, VsyncThatStopsAndComesBackIsFollowedBothWays) {
    // Frames 100 to 399 are presented without waiting (a hidden window, say); then vsync is back.
    SimulatedRun run;
    run.Honours = [](int frame) { return frame < 100 || frame >= 400; };
    run.Run(1200);
    // While the present does not wait the pacer keeps 60 frames a second itself...
    EXPECT_NEAR(run.FramesPerSecond(100 + RefreshPacer::kEvidence + 1, 400), 60.0, 0.3);
    // ...and once it waits again no refresh is lost to a second wait.
    EXPECT_EQ(run.LostRefreshes(400 + 2 * RefreshPacer::kEvidence, run.Shown.size()), 0);
    EXPECT_TRUE(run.TrustedAtEnd);
}

}  // namespace
