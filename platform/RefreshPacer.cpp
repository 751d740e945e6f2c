// The refresh pacing decision: trust a vsync present, or keep a schedule of one interval per frame.
#include "platform/RefreshPacer.h"

namespace platform {

RefreshPacer::RefreshPacer(Duration interval, bool vsyncPromised)
    : RefreshInterval(interval), Promised(vsyncPromised), Trusting(vsyncPromised) {
}

void RefreshPacer::PresentStarting(TimePoint now) {
    Started = now;
}

std::optional<RefreshPacer::TimePoint> RefreshPacer::PresentReturned(TimePoint now) {
    const bool waited = Started && now - *Started >= RefreshInterval / 2;
    const bool early = LastReturn && now - *LastReturn < RefreshInterval / 2;
    Started.reset();
    if (Trusting) {
        Evidence = early ? Evidence + 1 : 0;
        if (Evidence < kEvidence) {
            Due.reset();
            return std::nullopt;
        }
        Trusting = false;
        Evidence = 0;
    } else if (Promised) {
        Evidence = waited ? Evidence + 1 : 0;
        if (Evidence >= kEvidence) {
            Trusting = true;
            Evidence = 0;
            Due.reset();
            return std::nullopt;
        }
    }
    if (!LastReturn) {
        return std::nullopt;
    }
    Due = *LastReturn + RefreshInterval;
    if (now < *Due) {
        return Due;
    }
    return std::nullopt;
}

void RefreshPacer::FlipReturned(TimePoint now) {
    // Keep to the schedule rather than to the sleep's overshoot, unless the frame has fallen behind.
    if (!Trusting && Due && now >= *Due && now < *Due + RefreshInterval / 4) {
        LastReturn = *Due;
    } else {
        LastReturn = now;
    }
    Due.reset();
}

}  // namespace platform
