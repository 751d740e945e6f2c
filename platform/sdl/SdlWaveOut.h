// The SDL2 audio device as the wave-out backend: the default output device, opened paused in the
// stream's format (SDL converts if the hardware wants another) and started by the first write.
#pragma once

#include "platform/WaveOut.h"

namespace platform {

class SdlWaveOut final : public WaveOutBackend {
public:
    WaveResult OpenDevice(const WaveFormat& format, std::shared_ptr<WaveOutSource> source,
                          std::unique_ptr<WaveOutDevice>& device, std::string& reason) override;
};

// The process-wide SDL backend, installed for the rest of the program (programs call this at start).
void InstallSdlWaveOut();

}  // namespace platform
