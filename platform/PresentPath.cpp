// The names of the presenter's paths, as options and the environment give them.
#include "platform/PresentPath.h"

namespace platform {

std::optional<PresentPath> ParsePresentPath(std::string_view name) {
    if (name == "auto") {
        return PresentPath::Automatic;
    }
    if (name == "texture") {
        return PresentPath::Texture;
    }
    if (name == "window-buffer") {
        return PresentPath::WindowBuffer;
    }
    return std::nullopt;
}

const char* PresentPathName(PresentPath path) {
    switch (path) {
        case PresentPath::Texture: return "texture";
        case PresentPath::WindowBuffer: return "window-buffer";
        case PresentPath::Automatic: break;
    }
    return "auto";
}

}  // namespace platform
