// The wave-out backend of `ymtool play`: one real audio device for a whole playlist, in front of which
// the engine's streams (one per song, each opened by Play and closed by Stop) come and go. Between the
// device and the stream it pauses (plays silence without taking sound), skips sound (a seek: the
// refills render it and nobody hears it), counts what was played in 64 bits, and lets the next song
// follow the last one without a gap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "output/OutputStage.h"
#include "platform/WaveOut.h"

namespace ymtool {

class PlaylistOutput final : public platform::WaveOutBackend {
public:
    // `device` opens the real device (the SDL backend); it must outlive this object.
    explicit PlaylistOutput(platform::WaveOutBackend& device);
    ~PlaylistOutput() override;
    PlaylistOutput(const PlaylistOutput&) = delete;
    PlaylistOutput& operator=(const PlaylistOutput&) = delete;

    platform::WaveResult OpenDevice(const platform::WaveFormat& format, std::shared_ptr<platform::WaveOutSource> source,
                                    std::unique_ptr<platform::WaveOutDevice>& device, std::string& reason) override;
    platform::WaveResult InjectFailure(platform::WaveOutCall call) override;
    void Observe(platform::WaveOutCall call, const platform::WaveHeader* header, platform::WaveResult result) override;
    bool HandsBackOnReset() override;

    // The output stage for the streams opened from now on (each gets a stage of its own); a stage
    // that passes everything through is none. With band-limiting the device opens at the stage's
    // output rate while the stream comes at the engine's tick rate. Pauses, seeks and stream ends
    // ramp down to silence and back up when the stage is DC-free.
    void SetStage(const output::StageSettings& settings);

    // What is done to each stream opened from now on, in its own bytes (16-bit values): scaled by a
    // gain, ended after a number of bytes (a song looped a number of times), and faded out in a
    // straight line over its last bytes before that end. At the end the stream counts as played out
    // (Ended) and, when `FollowsAtEnd`, the device waits for the next one as NextFollows does.
    struct Shape {
        double GainDb = 0.0;
        std::optional<std::uint64_t> EndAt;  // bytes
        std::uint64_t FadeBytes = 0;         // before EndAt
        bool FollowsAtEnd = false;
    };
    void SetShape(const Shape& shape);
    // True once the current stream has been taken up to its shape's end.
    bool Ended() const;

    void SetPaused(bool paused);
    bool Paused() const;
    // Skips `bytes` more of the stream that plays now (nothing when none does).
    void Skip(std::uint64_t bytes);
    // The next stream to start begins at byte `bytes` of its song (a seek: its source has been moved
    // there), and its position and shape count from there. With no stream attached the position is
    // that byte at once.
    void NextStartsAt(std::uint64_t bytes);
    // Where the current stream is, in bytes from its start: what the device has taken of it, played
    // or skipped, and the skip still under way.
    std::uint64_t Position() const;
    // True while a skip of the current stream is still under way.
    bool Skipping() const;
    // The stream that plays will take no more sound than it has queued (its song has been rendered to
    // the end), and another stream follows: once it runs dry the device waits a little for the next
    // one instead of playing silence, so that one song follows the other without a gap.
    void NextFollows(bool follows);
    // The audio system's words for why the real device did not open, the last time it did not (empty
    // when it opened, or the system gave none).
    const std::string& OpenFailure() const { return OpenFailureReason; }
    // Closes the real device, after it has played out what it holds.
    void Close();

private:
    class Mux;
    class Lane;
    platform::WaveOutBackend& Device;
    std::shared_ptr<Mux> Shared;
    std::string OpenFailureReason;
};

}  // namespace ymtool
