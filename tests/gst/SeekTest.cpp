// ymdec in a real GStreamer pipeline through the API: flushing accurate seeks to a table of times
// (pull and push mode, S16 and F32), a seek after a seek, a segment seek with a stop, the duration
// and position queries, and the buffers' timestamps and offsets; what follows a seek must equal the
// player's render from the start, from the first sample frame at or after the seek's time.
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ymplay/Player.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Plays a song through ymdec into a fakesink, collects what arrives and compares it with the same
// song rendered directly by ymplay::Player. The sink's handoff callback appends to this record on
// a streaming thread while the test thread clears and reads it, hence the lock; the four vectors
// after the data hold one entry per buffer, at equal indexes. A test pauses the pipeline, seeks,
// clears the record, plays, waits for the end message and only then compares. The fixture prepares
// GStreamer's environment before initialising it and keeps one reference render per output format.
struct Received {
    std::mutex Lock;
    Bytes Data;
    std::vector<GstClockTime> Pts;
    std::vector<GstClockTime> Durations;
    std::vector<guint64> Offsets;
    std::vector<guint64> OffsetEnds;
};

void OnHandoff(GstElement* /*sink*/, GstBuffer* buffer, GstPad* /*pad*/, gpointer data) {
    auto* received = static_cast<Received*>(data);
    GstMapInfo map;
    // A buffer that cannot be mapped leaves no trace here; its bytes are then missing when
    // ExpectTail compares the sizes.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(received->Lock);
    received->Data.insert(received->Data.end(), map.data, map.data + map.size);
    received->Pts.push_back(GST_BUFFER_PTS(buffer));
    received->Durations.push_back(GST_BUFFER_DURATION(buffer));
    received->Offsets.push_back(GST_BUFFER_OFFSET(buffer));
    received->OffsetEnds.push_back(GST_BUFFER_OFFSET_END(buffer));
    gst_buffer_unmap(buffer, &map);
}

// Caps steers the pipeline and Format the player, so both must describe the same audio or the
// comparison means nothing. FrameBytes counts one sample frame over all channels: 2 x 2 bytes for
// S16 stereo, 1 x 4 for F32 mono.
struct Output {
    const char* Caps;
    ymplay::OutputFormat Format;
    std::size_t FrameBytes;
};

Output S16Stereo() {
    // The empty braces leave the player's format at its defaults, which therefore have to agree
    // with these caps.
    return {"audio/x-raw,format=S16LE,rate=44100,channels=2", {}, 4};
}

Output F32Mono48() {
    ymplay::OutputFormat format;
    format.SampleRate = 48000;
    format.Channels = 1;
    format.Type = ymplay::SampleType::F32;
    return {"audio/x-raw,format=F32LE,rate=48000,channels=1", format, 4};
}

// The whole song as the player renders it from the start.
Bytes Render(const std::string& path, const Output& output, std::int32_t loops = 0) {
    ymplay::Player player;
    EXPECT_TRUE(player.OpenFile(path)) << player.LastError();
    EXPECT_TRUE(player.SetOutputFormat(output.Format)) << player.LastError();
    player.SetLoops(loops);
    Bytes out;
    std::vector<std::uint8_t> block(4096 * output.FrameBytes);
    for (;;) {
        const std::size_t got = player.Render(block.data(), 4096);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * output.FrameBytes));
        // A short block marks the end of the song. If the length is a multiple of 4096 frames, one
        // more call returning 0 ends the loop.
        if (got < 4096) {
            return out;
        }
    }
}

// Rounds up, so a time between two frames selects the later one: 3 s + 7 ns at 44100 Hz lies just
// past frame 132300 and gives 132301, while exactly 10 s gives 441000.
std::uint64_t FrameAtOrAfter(GstClockTime time, int rate) {
    return gst_util_uint64_scale_int_ceil(time, rate, GST_SECOND);
}

// Owns one parsed pipeline, its bus and the record of its output. The sink's callback holds the
// address of Got, so an object must stay where it was built, which is why copying is deleted.
class Pipeline {
public:
    Pipeline(const std::string& song, const Output& output, bool push, const std::string& properties = "") {
        // A queue offers no pull scheduling to the element after it, so placing one behind filesrc
        // makes ymdec take its data by push. Linked directly, ymdec can pull from the file.
        const std::string source = "filesrc location=\"" + song + "\"" + (push ? " ! queue" : "");
        // With sync=false the sink does not wait for the clock, so a song runs as fast as it
        // decodes. fakesink emits the handoff signal only when signal-handoffs is set.
        const std::string description = source + " ! ymdec name=dec " + properties + " ! " + output.Caps +
                                        " ! fakesink name=sink sync=false signal-handoffs=true";
        GError* error = nullptr;
        Element = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(Element), "sink");
        g_signal_connect(sink, "handoff", G_CALLBACK(OnHandoff), &Got);
        // gst_bin_get_by_name returned a new reference; the bin keeps its own, so the sink lives
        // on.
        gst_object_unref(sink);
        Bus = gst_element_get_bus(Element);
    }
    ~Pipeline() {
        // Going to NULL stops the streaming threads, so no callback can touch Got once it is
        // destroyed. GStreamer also requires this state before the last reference goes.
        gst_element_set_state(Element, GST_STATE_NULL);
        gst_object_unref(Bus);
        gst_object_unref(Element);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Sets the state and waits for it (preroll included); false on an error.
    bool SetState(GstState state) {
        if (gst_element_set_state(Element, state) == GST_STATE_CHANGE_FAILURE) {
            return false;
        }
        // The state change may finish asynchronously. This waits up to 20 s, and a timeout counts
        // as a failure because its result is not SUCCESS.
        return gst_element_get_state(Element, nullptr, nullptr, 20 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    }
    // Seeks at normal speed to an absolute time. Without a valid stop, the stop type is NONE,
    // which leaves the segment's stop as it was.
    bool Seek(GstClockTime start,
              GstSeekFlags flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
              GstClockTime stop = GST_CLOCK_TIME_NONE) {
        const bool sent =
            gst_element_seek(Element, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, static_cast<gint64>(start),
                             GST_CLOCK_TIME_IS_VALID(stop) ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                             GST_CLOCK_TIME_IS_VALID(stop) ? static_cast<gint64>(stop) : -1);
        // A flushing seek discards the prerolled buffer, so a paused pipeline has to preroll
        // again. Waiting for that means a position query made afterwards sees the new place.
        return sent && gst_element_get_state(Element, nullptr, nullptr, 20 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    }
    // Drops what was collected before the part under test. The vectors are emptied together,
    // because ExpectTail reads them by a common index.
    void Clear() {
        const std::lock_guard<std::mutex> lock(Got.Lock);
        Got.Data.clear();
        Got.Pts.clear();
        Got.Durations.clear();
        Got.Offsets.clear();
        Got.OffsetEnds.clear();
    }
    // Waits for one of `types`; its type, or GST_MESSAGE_UNKNOWN after 60 s. An error fails the test.
    GstMessageType WaitFor(GstMessageType types) {
        // Errors are always added to the filter, so a broken pipeline ends the wait at once. The
        // caller then gets GST_MESSAGE_ERROR, which also fails its own comparison with the
        // expected type.
        GstMessage* message =
            gst_bus_timed_pop_filtered(Bus, 60 * GST_SECOND, static_cast<GstMessageType>(types | GST_MESSAGE_ERROR));
        if (message == nullptr) {
            return GST_MESSAGE_UNKNOWN;
        }
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            ADD_FAILURE() << "pipeline error: " << (error != nullptr ? error->message : "?");
            g_clear_error(&error);
        }
        gst_message_unref(message);
        return type;
    }
    // Empty when no element answers the query. An answered query can still carry -1, which
    // GStreamer uses for an unknown duration, so callers must allow for both.
    std::optional<gint64> Duration() const {
        gint64 value = -1;
        return gst_element_query_duration(Element, GST_FORMAT_TIME, &value) ? std::optional<gint64>(value)
                                                                            : std::nullopt;
    }
    std::optional<gint64> Position() const {
        gint64 value = -1;
        return gst_element_query_position(Element, GST_FORMAT_TIME, &value) ? std::optional<gint64>(value)
                                                                            : std::nullopt;
    }

    GstElement* Element = nullptr;
    GstBus* Bus = nullptr;
    Received Got;
};

// The received buffers are the reference from `frame` on: bytes, timestamps, durations, offsets.
void ExpectTail(Received& got, const Bytes& reference, std::uint64_t frame, std::uint64_t endFrame, int rate,
                std::size_t frameBytes, const std::string& what) {
    const std::lock_guard<std::mutex> lock(got.Lock);
    // Both ends are clamped to the reference, so a range starting at or beyond the song's end
    // becomes an empty one instead of reading out of bounds.
    const std::size_t from = std::min<std::size_t>(frame * frameBytes, reference.size());
    const std::size_t to = std::min<std::size_t>(endFrame * frameBytes, reference.size());
    const Bytes want(reference.begin() + static_cast<std::ptrdiff_t>(from),
                     reference.begin() + static_cast<std::ptrdiff_t>(to));
    // Equal sizes must be established first: std::mismatch below is given no end for the second
    // range. A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(got.Data.size(), want.size()) << what;
    if (got.Data != want) {
        const auto at = std::mismatch(got.Data.begin(), got.Data.end(), want.begin()).first - got.Data.begin();
        ADD_FAILURE() << what << ": the output differs from the render at byte " << at << " after the seek";
    }
    // The first buffer must start at the sought frame and each later one where its predecessor
    // ended, so gaps, overlaps and empty buffers all fail.
    guint64 next = frame;
    for (std::size_t i = 0; i < got.Pts.size(); ++i) {
        ASSERT_EQ(got.Offsets[i], next) << what << ", buffer " << i;
        ASSERT_GT(got.OffsetEnds[i], got.Offsets[i]) << what << ", buffer " << i;
        // Times are derived from the frame number, rounded down, not summed from durations. Frame
        // 132301 at 44100 Hz belongs at 3000022675 ns.
        EXPECT_EQ(got.Pts[i], gst_util_uint64_scale_int(next, GST_SECOND, rate)) << what << ", buffer " << i;
        // The end is checked as start plus duration, against the end frame's own time. Durations
        // may thus differ by a nanosecond between equal buffers, but the rounding never builds up.
        EXPECT_EQ(got.Pts[i] + got.Durations[i], gst_util_uint64_scale_int(got.OffsetEnds[i], GST_SECOND, rate))
            << what << ", buffer " << i;
        next = got.OffsetEnds[i];
    }
}

// Shares one GStreamer initialisation and the reference renders among its tests, while each test
// builds pipelines of its own.
class YmdecSeek : public ::testing::Test {
protected:
    // A registry of the test's own in a temporary folder: no user's registry is touched.
    static void SetUpTestSuite() {
        GError* error = nullptr;
        RegistryDir = g_dir_make_tmp("ymdec-seek-XXXXXX", &error);
        ASSERT_NE(RegistryDir, nullptr) << error->message;
        const std::string registry = std::string(RegistryDir) + "/registry.bin";
        // Must come before gst_init, which loads the registry and scans for plugins.
        g_setenv("GST_REGISTRY", registry.c_str(), TRUE);
        if (std::strlen(BW_GST_PRELOAD) > 0) {  // a sanitizer build: for the plugin scanner
            // Setting this now does not change the running process; it is inherited by child
            // processes started later.
            g_setenv("LD_PRELOAD", BW_GST_PRELOAD, TRUE);
            const char* options = g_getenv("ASAN_OPTIONS");
            // Options already present are kept, with the new one appended to them.
            const std::string asan = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
            g_setenv("ASAN_OPTIONS", asan.c_str(), TRUE);
        }
        gst_init(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        // The pointer is still null if the folder could not be made. The file goes first, since
        // g_rmdir removes only empty folders.
        if (RegistryDir != nullptr) {
            const std::string registry = std::string(RegistryDir) + "/registry.bin";
            g_remove(registry.c_str());
            g_rmdir(RegistryDir);
            g_free(RegistryDir);
            RegistryDir = nullptr;
        }
    }
    static inline gchar* RegistryDir = nullptr;
    void SetUp() override {
        GstElementFactory* factory = gst_element_factory_find("ymdec");
        if (factory == nullptr) {
            // A fatal failure in SetUp makes GoogleTest skip the test's body, so no pipeline is
            // built without the element.
            FAIL() << "no ymdec: GST_PLUGIN_PATH must name the build's plugin folder";
        }
        gst_object_unref(factory);
    }
    // The first call renders the song in both formats, whichever is asked for; later calls reuse
    // the results. The returned reference stays valid because the renders are static.
    static const Bytes& Reference(const Output& output) {
        static const Bytes s16 = Render(BW_MUSIC_LZH, S16Stereo());
        static const Bytes f32 = Render(BW_MUSIC_LZH, F32Mono48());
        return output.Format.Type == ymplay::SampleType::F32 ? f32 : s16;
    }
};

// One row of the seek table: Push puts a queue before ymdec, and Float picks F32 mono at 48000 Hz
// instead of S16 stereo at 44100 Hz.
struct SeekCase {
    const char* Name;
    GstClockTime Time;
    bool Push;
    bool Float;
};

TEST_F(YmdecSeek, WhatFollowsAFlushingAccurateSeekIsTheRendersTail) {
    // The odd time falls between frames: 30.123456789 s x 44100 is about 1328444.44, so output has
    // to begin with frame 1328445.
    const SeekCase cases[] = {
        {"start", 0, false, false},
        {"one second", GST_SECOND, false, false},
        {"past the first snapshot", 6500 * GST_MSECOND, false, false},
        {"an odd time", 30123456789ULL, false, false},
        {"near the end", 76 * GST_SECOND, false, false},
        {"past the end", 100 * GST_SECOND, false, false},
        {"push mode", 12345 * GST_MSECOND, true, false},
        {"F32 mono 48000 Hz", 20 * GST_SECOND + 1, false, true},
        {"F32, push mode", 45 * GST_SECOND, true, true},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Output output = c.Float ? F32Mono48() : S16Stereo();
        const Bytes& reference = Reference(output);
        const int rate = static_cast<int>(output.Format.SampleRate);
        const std::uint64_t length = reference.size() / output.FrameBytes;
        Pipeline pipeline(BW_MUSIC_LZH, output, c.Push);
        ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
        const std::optional<gint64> duration = pipeline.Duration();
        ASSERT_TRUE(duration.has_value());
        // The expected duration is the rendered frame count turned into nanoseconds, rounded down.
        EXPECT_EQ(static_cast<GstClockTime>(*duration), gst_util_uint64_scale_int(length, GST_SECOND, rate));
        ASSERT_TRUE(pipeline.Seek(c.Time));
        const std::optional<gint64> position = pipeline.Position();
        ASSERT_TRUE(position.has_value());
        // For a time past the end, the position may be the song's end or the time asked for, so
        // the lower bound uses the smaller of the two. The millisecond of slack covers the step to
        // the next frame, about 23 microseconds at 44100 Hz.
        EXPECT_GE(*position,
                  std::min<gint64>(static_cast<gint64>(c.Time), *duration) - static_cast<gint64>(GST_MSECOND));
        EXPECT_LE(*position, static_cast<gint64>(c.Time) + static_cast<gint64>(GST_MSECOND));
        pipeline.Clear();  // nothing is rendered before PLAYING; the preroll buffer comes again
        ASSERT_TRUE(pipeline.SetState(GST_STATE_PLAYING));
        ASSERT_EQ(pipeline.WaitFor(GST_MESSAGE_EOS), GST_MESSAGE_EOS);
        // A seek beyond the song starts at its length, so the expected tail is empty and the
        // pipeline must reach EOS without delivering a byte.
        ExpectTail(pipeline.Got, reference, std::min(FrameAtOrAfter(c.Time, rate), length), length, rate,
                   output.FrameBytes, c.Name);
    }
}

TEST_F(YmdecSeek, ASeekWhilePlayingAndASeekBackGoOnFromTheirTimes) {
    const Output output = S16Stereo();
    const Bytes& reference = Reference(output);
    const std::uint64_t length = reference.size() / 4;
    Pipeline pipeline(BW_MUSIC_LZH, output, false);
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
    ASSERT_TRUE(pipeline.Seek(50 * GST_SECOND));
    // The first seek has already prerolled at 50 s when this one is sent, so the decoder must go
    // backwards. Nothing from the earlier place may show up in the output.
    ASSERT_TRUE(pipeline.Seek(3 * GST_SECOND + 7));
    pipeline.Clear();
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PLAYING));
    ASSERT_EQ(pipeline.WaitFor(GST_MESSAGE_EOS), GST_MESSAGE_EOS);
    ExpectTail(pipeline.Got, reference, FrameAtOrAfter(3 * GST_SECOND + 7, 44100), length, 44100, 4, "seek back");
    // After the end, a seek plays again from its time.
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
    // The flush also clears the end-of-stream state left by the first run; without it the pipeline
    // would not play again.
    ASSERT_TRUE(pipeline.Seek(70 * GST_SECOND));
    pipeline.Clear();
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PLAYING));
    ASSERT_EQ(pipeline.WaitFor(GST_MESSAGE_EOS), GST_MESSAGE_EOS);
    ExpectTail(pipeline.Got, reference, FrameAtOrAfter(70 * GST_SECOND, 44100), length, 44100, 4, "seek after the end");
}

TEST_F(YmdecSeek, ASegmentSeekPlaysFromStartToStopAndSaysSegmentDone) {
    const Output output = S16Stereo();
    const Bytes& reference = Reference(output);
    Pipeline pipeline(BW_MUSIC_LZH, output, false);
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
    const GstClockTime start = 10 * GST_SECOND;
    const GstClockTime stop = 12500 * GST_MSECOND;
    // With the SEGMENT flag, reaching the stop posts SEGMENT_DONE instead of EOS, so that is the
    // message to wait for.
    ASSERT_TRUE(pipeline.Seek(
        start, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_SEGMENT), stop));
    pipeline.Clear();
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PLAYING));
    ASSERT_EQ(pipeline.WaitFor(GST_MESSAGE_SEGMENT_DONE), GST_MESSAGE_SEGMENT_DONE);
    // The stop frame is excluded: 10 s to 12.5 s means frames 441000 up to 551250, which is 110250
    // frames or 441000 bytes.
    ExpectTail(pipeline.Got, reference, FrameAtOrAfter(start, 44100), FrameAtOrAfter(stop, 44100), 44100, 4, "segment");
}

// Uses two pipelines in scopes of their own, so the first is shut down before the second, with
// another loops value, is built.
TEST_F(YmdecSeek, TheDurationCountsTheLoopsAndIsUnknownForEver) {
    const Output output = S16Stereo();
    {
        Pipeline pipeline(BW_MUSIC_LZH, output, false, "loops=1");
        ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
        const std::optional<gint64> duration = pipeline.Duration();
        ASSERT_TRUE(duration.has_value());
        ymplay::Player player;
        ASSERT_TRUE(player.OpenFile(BW_MUSIC_LZH));
        player.SetLoops(1);
        ASSERT_TRUE(player.Length().has_value());
        // The player's own length with the same loop count is the yardstick, so no song length is
        // written into the test.
        EXPECT_EQ(static_cast<GstClockTime>(*duration), gst_util_uint64_scale_int(*player.Length(), GST_SECOND, 44100));
        // Guards against both sides ignoring the loop, in which case they would still agree with
        // each other.
        EXPECT_GT(*duration, static_cast<gint64>(100 * GST_SECOND));
    }
    {
        Pipeline pipeline(BW_MUSIC_LZH, output, false, "loops=-1");
        ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
        const std::optional<gint64> duration = pipeline.Duration();
        // Unknown may show as a failed query or as an answer of -1. The message reads the value
        // only when the check fails, and then there is one.
        EXPECT_TRUE(!duration.has_value() || *duration == -1) << *duration;
        // A seek past one play of the song goes on in the second.
        ASSERT_TRUE(pipeline.Seek(100 * GST_SECOND));
        const std::optional<gint64> position = pipeline.Position();
        ASSERT_TRUE(position.has_value());
        EXPECT_NEAR(static_cast<double>(*position), 100.0 * GST_SECOND, 1.0 * GST_MSECOND);
    }
}

}  // namespace
