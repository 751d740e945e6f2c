// The GStreamer plugin "ymdec": a typefinder for YM songs (audio/x-ym, plain or in an LHA archive)
// and the decoder element ymdec, which reads the whole file, plays it with ymplay::Player and pushes
// raw audio (S16LE or F32LE, 8000-192000 Hz, mono or stereo) with time seeking, queries and tags.
//
// Threads: the one task does all the work with the player (pulling or opening the file, negotiating,
// rendering, applying seeks) under its pad's stream lock; seek events take that lock too. In pull
// mode the task is the sink pad's, as a demuxer's: a decodebin holds that pad's stream lock while it
// brings this element to PAUSED and drops the errors the element posts meanwhile, so the task's
// first pull (and the error a damaged file gives) waits until it is done. In push mode the task is
// the source pad's, started by the end of the upstream data. Queries from other threads read only
// the figures kept under the object lock.
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "YmSniff.h"
#include "ymplay/Player.hpp"

#if G_BYTE_ORDER != G_LITTLE_ENDIAN
#error "ymdec announces little-endian samples, which the player writes in the host's order"
#endif

GST_DEBUG_CATEGORY_STATIC(ym_dec_debug);
#define GST_CAT_DEFAULT ym_dec_debug

namespace {

constexpr guint64 kMaxFileBytes = guint64{256} << 20;  // as ymplay::Player::OpenFile allows
constexpr guint kPullChunk = 64 * 1024;
constexpr std::size_t kBufferFrames = 4096;  // about 93 ms at 44100 Hz

// What one song's playback keeps; made at READY->PAUSED, dropped at PAUSED->READY.
struct Stream {
    ymplay::Player Player;
    std::vector<std::uint8_t> Data;
    bool PullMode = false;
    bool Eos = false;         // push mode: upstream has sent everything
    bool Loaded = false;      // the song is open
    bool Failed = false;      // an error was posted: the task does nothing more
    bool Negotiated = false;  // caps pushed and the player's format set
    bool StreamStarted = false;
    bool TagsSent = false;
    bool NeedSegment = true;
    bool SeekPending = false;  // the segment's start is to be applied to the player
    GstAudioInfo Info{};
    GstSegment Segment{};
    guint32 Seqnum = 0;
    std::uint64_t NextFrame = 0;
    std::uint64_t StopFrame = UINT64_MAX;
};

}  // namespace

struct GstYmDec {
    GstElement Parent;
    GstPad* SinkPad;
    GstPad* SrcPad;
    // Properties, under the object lock; read when a song opens.
    guint Clock;
    gdouble FrameRate;
    gint Loops;
    // Under the object lock: what queries answer.
    gint Rate;              // 0 until negotiated
    GstClockTime Duration;  // GST_CLOCK_TIME_NONE when infinite or not known yet
    GstClockTime Position;
    Stream* State;  // under the task pad's stream lock (TaskPad)
    // The source pad is added once the song is open, as a demuxer adds its pads: a decodebin is
    // ready for data only when it sees the pad appear (the task may start before it has finished
    // setting this element up). Touched by the task and, with the task stopped, by state changes.
    bool SrcAdded;
};

struct GstYmDecClass {
    GstElementClass ParentClass;
};

G_DEFINE_TYPE(GstYmDec, gst_ym_dec, GST_TYPE_ELEMENT)

namespace {

enum { PROP_0, PROP_CLOCK, PROP_FRAME_RATE, PROP_LOOPS };

// audio/x-vgm is what GStreamer's own typefinder calls a VGM log: the AY-3-8910/YM2149 ones are ours
// (a VGM of other chips is refused with the reason).
GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-ym; audio/x-vgm"));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, "
                    "rate = (int) [ 8000, 192000 ], channels = (int) [ 1, 2 ]"));

GstYmDec* YmDec(gpointer object) {
    return reinterpret_cast<GstYmDec*>(object);
}

GstClockTime FramesToTime(std::uint64_t frames, gint rate) {
    return gst_util_uint64_scale_int(frames, GST_SECOND, rate);
}

// The first sample frame at or after `time`, so that an accurate seek never starts early.
std::uint64_t TimeToFrame(GstClockTime time, gint rate) {
    return gst_util_uint64_scale_int_ceil(time, rate, GST_SECOND);
}

// A decodebin trying this element holds its state locked, brings it to PAUSED and drops the errors it
// posts until it has finished: it lets go of the state only once it has stopped dropping them. In
// pull mode the task starts inside that, and a damaged file fails within microseconds; a dropped
// error would leave the pipeline prerolling for ever. So an error waits for the state to be let go
// of: only while the element is locked and active, polled, and at most two seconds (a parent that
// keeps the state locked for good gets the error that much later).
void AwaitParent(GstYmDec* self) {
    constexpr int kPolls = 2000;
    for (int poll = 0; poll < kPolls && gst_element_is_locked_state(GST_ELEMENT(self)); ++poll) {
        if (poll == 0) {
            GST_DEBUG_OBJECT(self, "an error waits for the parent to let go of the state");
        }
        GST_OBJECT_LOCK(self->SinkPad);
        const bool flushing = GST_PAD_IS_FLUSHING(self->SinkPad);
        GST_OBJECT_UNLOCK(self->SinkPad);
        if (flushing) {
            return;
        }
        g_usleep(1000);
    }
}

void PostDecodeError(GstYmDec* self, const std::string& message) {
    AwaitParent(self);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("%s", message.c_str()), (nullptr));
}

// Pull mode: reads the whole file from upstream (at most kMaxFileBytes).
GstFlowReturn PullAll(GstYmDec* self, Stream& s) {
    gint64 length = -1;
    if (gst_pad_peer_query_duration(self->SinkPad, GST_FORMAT_BYTES, &length) && length > 0) {
        if (static_cast<guint64>(length) > kMaxFileBytes) {
            PostDecodeError(self, "the file is larger than 256 MiB, which no song comes near");
            return GST_FLOW_ERROR;
        }
        s.Data.reserve(static_cast<std::size_t>(length));
    }
    for (;;) {
        GstBuffer* buffer = nullptr;
        const GstFlowReturn ret = gst_pad_pull_range(self->SinkPad, s.Data.size(), kPullChunk, &buffer);
        if (ret == GST_FLOW_EOS) {
            return GST_FLOW_OK;
        }
        if (ret != GST_FLOW_OK) {
            return ret;
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            gst_buffer_unref(buffer);
            return GST_FLOW_ERROR;
        }
        const gsize got = map.size;
        if (s.Data.size() + got > kMaxFileBytes) {
            gst_buffer_unmap(buffer, &map);
            gst_buffer_unref(buffer);
            PostDecodeError(self, "the file is larger than 256 MiB, which no song comes near");
            return GST_FLOW_ERROR;
        }
        s.Data.insert(s.Data.end(), map.data, map.data + got);
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
        if (got == 0) {
            return GST_FLOW_OK;
        }
    }
}

bool OpenSong(GstYmDec* self, Stream& s) {
    std::string name = "song";
    if (!s.Player.Open(s.Data.data(), s.Data.size(), name)) {
        PostDecodeError(self, s.Player.LastError());
        return false;
    }
    s.Data.clear();
    s.Data.shrink_to_fit();
    gint loops = 0;
    GST_OBJECT_LOCK(self);
    loops = self->Loops;
    GST_OBJECT_UNLOCK(self);
    if (!s.Player.SetLoops(loops)) {
        PostDecodeError(self, s.Player.LastError());
        return false;
    }
    s.Loaded = true;
    return true;
}

// Picks the output from what downstream accepts (44100 Hz stereo S16LE where it may), sets the
// player to it and pushes the caps. Called again when downstream asks for a new negotiation (a
// decodebin's output pad is linked only after the first caps): a changed format goes on from the
// same time. False when there is no format to play in at all.
bool Negotiate(GstYmDec* self, Stream& s) {
    GstCaps* caps = gst_pad_get_allowed_caps(self->SrcPad);
    if (caps == nullptr) {
        caps = gst_pad_get_pad_template_caps(self->SrcPad);
    }
    if (gst_caps_is_empty(caps)) {
        gst_caps_unref(caps);
        if (s.Negotiated) {
            return true;  // keep the format: downstream says so when it takes it no more
        }
        AwaitParent(self);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("downstream takes none of ymdec's formats"));
        return false;
    }
    caps = gst_caps_truncate(caps);
    caps = gst_caps_make_writable(caps);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_string(structure, "format", "S16LE");
    gst_structure_fixate_field_nearest_int(structure, "rate", 44100);
    gst_structure_fixate_field_nearest_int(structure, "channels", 2);
    caps = gst_caps_fixate(caps);
    GstAudioInfo info;
    const bool parsed = gst_audio_info_from_caps(&info, caps);
    gst_caps_unref(caps);
    if (!parsed) {
        AwaitParent(self);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("downstream's format is not one ymdec writes"));
        return false;
    }
    // A fresh description, so that the channel layout is the standard one for 1 or 2 channels.
    gst_audio_info_set_format(&info, GST_AUDIO_INFO_FORMAT(&info), GST_AUDIO_INFO_RATE(&info),
                              GST_AUDIO_INFO_CHANNELS(&info), nullptr);
    if (s.Negotiated && gst_audio_info_is_equal(&info, &s.Info)) {
        return true;
    }

    ymplay::OutputFormat format;
    format.SampleRate = static_cast<std::uint32_t>(GST_AUDIO_INFO_RATE(&info));
    format.Channels = static_cast<std::uint32_t>(GST_AUDIO_INFO_CHANNELS(&info));
    format.Type =
        GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE ? ymplay::SampleType::F32 : ymplay::SampleType::S16;
    GST_OBJECT_LOCK(self);
    format.Clock = self->Clock;
    format.FrameRate = static_cast<std::uint32_t>(std::lround(self->FrameRate * 1000.0));
    GST_OBJECT_UNLOCK(self);
    // The chip-cycle time base, as ymtool renders; a clock too slow for the rate plays in the
    // output-sample time base instead, as the player does for such songs itself.
    if (!s.Player.SetOutputFormat(format)) {
        format.Base = ymplay::TimeBase::Sample;
        if (!s.Player.SetOutputFormat(format)) {
            PostDecodeError(self, s.Player.LastError());
            return false;
        }
    }
    GstCaps* out = gst_audio_info_to_caps(&info);
    const bool accepted = gst_pad_push_event(self->SrcPad, gst_event_new_caps(out));
    gst_caps_unref(out);
    if (!accepted) {
        AwaitParent(self);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("downstream refused the caps it offered"));
        return false;
    }
    const gint rate = GST_AUDIO_INFO_RATE(&info);
    if (s.Negotiated) {
        // The player rewound: on from the same time at the new rate.
        const GstClockTime at = FramesToTime(s.NextFrame, GST_AUDIO_INFO_RATE(&s.Info));
        s.Player.Seek(TimeToFrame(at, rate));
        s.NextFrame = s.Player.Position();
        s.StopFrame = GST_CLOCK_TIME_IS_VALID(s.Segment.stop) ? TimeToFrame(s.Segment.stop, rate) : UINT64_MAX;
    } else {
        s.SeekPending = true;  // the segment (maybe from an earlier seek) applies from here
    }
    s.Info = info;
    s.Negotiated = true;
    const std::optional<std::uint64_t> length = s.Player.Length();
    const GstClockTime duration = length ? FramesToTime(*length, rate) : GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(self);
    self->Rate = rate;
    self->Duration = duration;
    GST_OBJECT_UNLOCK(self);
    s.Segment.duration = duration;
    return true;
}

void SendTags(GstYmDec* self, Stream& s) {
    const ymplay::SongInfo& info = s.Player.Info();
    GstTagList* tags = gst_tag_list_new_empty();
    // Texts in UTF-8 as they are (a VGM's); the others' bytes read as Latin-1 (the Atari ST's, and a
    // valid string for the ones of an encoding the file does not state).
    const auto add = [tags](const char* tag, const std::string& value, bool utf8) {
        if (!value.empty()) {
            const std::string text = utf8 ? value : ymsniff::Latin1ToUtf8(value);
            gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, text.c_str(), nullptr);
        }
    };
    static constexpr std::pair<const char*, const char*> kTags[] = {
        {"title", GST_TAG_TITLE}, {"author", GST_TAG_ARTIST}, {"comment", GST_TAG_COMMENT}, {"game", GST_TAG_ALBUM}};
    for (const ymplay::SongText& text : info.Texts) {
        for (const auto& [key, tag] : kTags) {
            if (text.Key == key) {
                add(tag, text.Value, text.Utf8 && g_utf8_validate(text.Value.data(), -1, nullptr));
            }
        }
    }
    add(GST_TAG_AUDIO_CODEC, info.Format, false);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_STREAM);
    gst_pad_push_event(self->SrcPad, gst_event_new_tag(tags));
    s.TagsSent = true;
}

void ApplySeek(GstYmDec* self, Stream& s) {
    const gint rate = GST_AUDIO_INFO_RATE(&s.Info);
    const std::uint64_t frame = TimeToFrame(s.Segment.start, rate);
    s.Player.Seek(frame);
    s.NextFrame = s.Player.Position();
    s.StopFrame = GST_CLOCK_TIME_IS_VALID(s.Segment.stop) ? TimeToFrame(s.Segment.stop, rate) : UINT64_MAX;
    s.Segment.position = FramesToTime(s.NextFrame, rate);
    GST_OBJECT_LOCK(self);
    self->Position = s.Segment.position;
    GST_OBJECT_UNLOCK(self);
    s.SeekPending = false;
}

// The pad whose task does the work: the sink pad's in pull mode, the source pad's in push mode.
GstPad* TaskPad(GstYmDec* self, const Stream& s) {
    return s.PullMode ? self->SinkPad : self->SrcPad;
}

void PauseWith(GstYmDec* self, Stream& s, GstFlowReturn ret) {
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
    gst_pad_pause_task(TaskPad(self, s));
    if (ret == GST_FLOW_EOS) {
        return;  // the end was handled by the caller
    }
    if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
        if (!s.Failed && ret != GST_FLOW_ERROR) {
            AwaitParent(self);
            GST_ELEMENT_FLOW_ERROR(self, ret);
        }
        s.Failed = true;
        gst_pad_push_event(self->SrcPad, gst_event_new_eos());
    }
}

// The end of the song or of the segment: EOS, or segment-done for a segment seek.
void FinishSegment(GstYmDec* self, Stream& s) {
    if ((s.Segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
        const GstClockTime at = s.Segment.position;
        GstMessage* message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, static_cast<gint64>(at));
        gst_message_set_seqnum(message, s.Seqnum);
        gst_element_post_message(GST_ELEMENT(self), message);
        GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, static_cast<gint64>(at));
        gst_event_set_seqnum(event, s.Seqnum);
        gst_pad_push_event(self->SrcPad, event);
    } else {
        GstEvent* event = gst_event_new_eos();
        if (s.Seqnum != 0) {
            gst_event_set_seqnum(event, s.Seqnum);
        }
        gst_pad_push_event(self->SrcPad, event);
    }
    PauseWith(self, s, GST_FLOW_EOS);
}

void Loop(gpointer data) {
    GstYmDec* self = YmDec(data);
    Stream& s = *self->State;
    if (s.Failed) {
        PauseWith(self, s, GST_FLOW_ERROR);
        return;
    }
    if (!s.Loaded) {
        if (s.PullMode) {
            const GstFlowReturn ret = PullAll(self, s);
            if (ret != GST_FLOW_OK) {
                PauseWith(self, s, ret == GST_FLOW_FLUSHING ? ret : GST_FLOW_ERROR);
                if (ret != GST_FLOW_FLUSHING) {
                    s.Failed = true;
                }
                return;
            }
        }
        if (!OpenSong(self, s)) {
            s.Failed = true;
            PauseWith(self, s, GST_FLOW_ERROR);
            return;
        }
    }
    if (!self->SrcAdded) {
        gst_pad_set_active(self->SrcPad, TRUE);
        gst_element_add_pad(GST_ELEMENT(self), self->SrcPad);
        gst_element_no_more_pads(GST_ELEMENT(self));
        self->SrcAdded = true;
    }
    if (!s.StreamStarted) {
        gchar* id = gst_pad_create_stream_id(self->SrcPad, GST_ELEMENT(self), nullptr);
        gst_pad_push_event(self->SrcPad, gst_event_new_stream_start(id));
        g_free(id);
        s.StreamStarted = true;
    }
    if (!s.Negotiated || gst_pad_check_reconfigure(self->SrcPad)) {
        if (!Negotiate(self, s)) {
            s.Failed = true;
            PauseWith(self, s, GST_FLOW_ERROR);
            return;
        }
    }
    if (s.SeekPending) {
        ApplySeek(self, s);
    }
    if (s.NeedSegment) {
        GstEvent* event = gst_event_new_segment(&s.Segment);
        if (s.Seqnum != 0) {
            gst_event_set_seqnum(event, s.Seqnum);
        }
        gst_pad_push_event(self->SrcPad, event);
        s.NeedSegment = false;
    }
    if (!s.TagsSent) {
        SendTags(self, s);
    }

    const gint rate = GST_AUDIO_INFO_RATE(&s.Info);
    const auto frameBytes = static_cast<std::size_t>(GST_AUDIO_INFO_BPF(&s.Info));
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBufferFrames, s.StopFrame > s.NextFrame ? s.StopFrame - s.NextFrame : 0));
    if (want == 0) {
        FinishSegment(self, s);
        return;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, want * frameBytes, nullptr);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer != nullptr) {
            gst_buffer_unref(buffer);
        }
        PostDecodeError(self, "no memory for a buffer");
        PauseWith(self, s, GST_FLOW_ERROR);
        return;
    }
    const std::size_t got = s.Player.Render(map.data, want);
    gst_buffer_unmap(buffer, &map);
    if (got == 0) {
        gst_buffer_unref(buffer);
        FinishSegment(self, s);
        return;
    }
    gst_buffer_set_size(buffer, static_cast<gssize>(got * frameBytes));
    const std::uint64_t first = s.NextFrame;
    const std::uint64_t end = first + got;
    GST_BUFFER_PTS(buffer) = FramesToTime(first, rate);
    GST_BUFFER_DURATION(buffer) = FramesToTime(end, rate) - FramesToTime(first, rate);
    GST_BUFFER_OFFSET(buffer) = first;
    GST_BUFFER_OFFSET_END(buffer) = end;
    if (first == 0 || (s.Segment.flags & GST_SEGMENT_FLAG_RESET) != 0) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        s.Segment.flags = static_cast<GstSegmentFlags>(s.Segment.flags & ~GST_SEGMENT_FLAG_RESET);
    }
    s.NextFrame = end;
    s.Segment.position = FramesToTime(end, rate);
    GST_OBJECT_LOCK(self);
    self->Position = s.Segment.position;
    GST_OBJECT_UNLOCK(self);
    const GstFlowReturn ret = gst_pad_push(self->SrcPad, buffer);
    if (ret == GST_FLOW_NOT_NEGOTIATED && gst_pad_needs_reconfigure(self->SrcPad)) {
        // Downstream changed its mind as the caps reached it: these frames again, in its format.
        s.Player.Seek(first);
        s.NextFrame = s.Player.Position();
        return;
    }
    if (ret != GST_FLOW_OK) {
        if (ret == GST_FLOW_EOS) {
            gst_pad_push_event(self->SrcPad, gst_event_new_eos());
        }
        PauseWith(self, s, ret);
    }
}

bool StartTask(GstYmDec* self, const Stream& s) {
    return gst_pad_start_task(TaskPad(self, s), Loop, self, nullptr) != FALSE;
}

gboolean HandleSeek(GstYmDec* self, GstEvent* event) {
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE;
    GstSeekType stopType = GST_SEEK_TYPE_NONE;
    gint64 start = 0;
    gint64 stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME || rate <= 0.0) {
        GST_DEBUG_OBJECT(self, "refusing a seek that is not forward in time");
        return FALSE;
    }
    const guint32 seqnum = gst_event_get_seqnum(event);
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    // The mode is set at activation, before any seek can come; the stream is replaced only with the
    // pads inactive.
    GstPad* taskPad = TaskPad(self, *self->State);
    if (flush) {
        GstEvent* flushStart = gst_event_new_flush_start();
        gst_event_set_seqnum(flushStart, seqnum);
        gst_pad_push_event(self->SrcPad, flushStart);
    } else {
        gst_pad_pause_task(taskPad);
    }
    GST_PAD_STREAM_LOCK(taskPad);
    Stream& s = *self->State;
    gboolean update = FALSE;
    const gboolean done =
        gst_segment_do_seek(&s.Segment, rate, format, flags, startType, start, stopType, stop, &update);
    if (flush) {
        GstEvent* flushStop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flushStop, seqnum);
        gst_pad_push_event(self->SrcPad, flushStop);
    }
    if (done) {
        s.Seqnum = seqnum;
        s.NeedSegment = true;
        s.SeekPending = s.Negotiated;  // else the negotiation applies it
        if ((flags & GST_SEEK_FLAG_SEGMENT) != 0) {
            GstMessage* message =
                gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, static_cast<gint64>(s.Segment.start));
            gst_message_set_seqnum(message, seqnum);
            gst_element_post_message(GST_ELEMENT(self), message);
        }
    }
    // Push mode before the whole file is in: the end of the upstream data starts the task.
    if (!s.Failed && (s.PullMode || s.Eos)) {
        StartTask(self, s);
    }
    GST_PAD_STREAM_UNLOCK(taskPad);
    return done;
}

gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstYmDec* self = YmDec(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = HandleSeek(self, event);
        gst_event_unref(event);
        return done;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) {
        // Not for upstream, which sends bytes: the pad's reconfigure flag, set as the event came in,
        // makes the task negotiate again.
        gst_event_unref(event);
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstYmDec* self = YmDec(parent);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_duration(query, &format, nullptr);
            GST_OBJECT_LOCK(self);
            const gint rate = self->Rate;
            const GstClockTime duration = self->Duration;
            GST_OBJECT_UNLOCK(self);
            if (rate == 0 || (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT)) {
                return FALSE;
            }
            gint64 value = -1;
            if (GST_CLOCK_TIME_IS_VALID(duration)) {
                value = format == GST_FORMAT_TIME
                            ? static_cast<gint64>(duration)
                            : static_cast<gint64>(gst_util_uint64_scale_int(duration, rate, GST_SECOND));
            }
            gst_query_set_duration(query, format, value);
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_position(query, &format, nullptr);
            GST_OBJECT_LOCK(self);
            const gint rate = self->Rate;
            const GstClockTime position = self->Position;
            GST_OBJECT_UNLOCK(self);
            if (rate == 0 || format != GST_FORMAT_TIME) {
                return FALSE;
            }
            gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(position));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (format != GST_FORMAT_TIME) {
                gst_query_set_seeking(query, format, FALSE, -1, -1);
                return TRUE;
            }
            GST_OBJECT_LOCK(self);
            const GstClockTime duration = self->Duration;
            GST_OBJECT_UNLOCK(self);
            gst_query_set_seeking(query, GST_FORMAT_TIME, TRUE, 0,
                                  GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<gint64>(duration) : -1);
            return TRUE;
        }
        default: return gst_pad_query_default(pad, parent, query);
    }
}

GstFlowReturn SinkChain(GstPad* /*pad*/, GstObject* parent, GstBuffer* buffer) {
    GstYmDec* self = YmDec(parent);
    Stream& s = *self->State;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    if (s.Loaded || s.Eos) {
        ret = GST_FLOW_EOS;  // the song is complete: no more is wanted
    } else if (s.Data.size() + map.size > kMaxFileBytes) {
        PostDecodeError(self, "the file is larger than 256 MiB, which no song comes near");
        s.Data = {};  // its memory back at once
        ret = GST_FLOW_ERROR;
    } else {
        s.Data.insert(s.Data.end(), map.data, map.data + map.size);
    }
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return ret;
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstYmDec* self = YmDec(parent);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_EOS: {
            // Everything is in: the task opens the song and plays it. The pad's stream lock is held here,
            // the source pad's is the task's.
            GST_PAD_STREAM_LOCK(self->SrcPad);
            Stream& s = *self->State;
            const bool start = !s.Eos && !s.Loaded;
            s.Eos = true;
            if (start) {
                StartTask(self, s);
            }
            GST_PAD_STREAM_UNLOCK(self->SrcPad);
            gst_event_unref(event);
            return TRUE;
        }
        case GST_EVENT_STREAM_START:
        case GST_EVENT_CAPS:
        case GST_EVENT_SEGMENT:
        case GST_EVENT_TAG:
        case GST_EVENT_FLUSH_START:
        case GST_EVENT_FLUSH_STOP:
            // Of the file, not of the audio: the decoder makes its own.
            gst_event_unref(event);
            return TRUE;
        default: return gst_pad_event_default(pad, parent, event);
    }
}

gboolean SinkActivate(GstPad* pad, GstObject* /*parent*/) {
    GstQuery* query = gst_query_new_scheduling();
    bool pull = false;
    if (gst_pad_peer_query(pad, query)) {
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE) != 0;
    }
    gst_query_unref(query);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean SinkActivateMode(GstPad* /*pad*/, GstObject* parent, GstPadMode mode, gboolean active) {
    GstYmDec* self = YmDec(parent);
    if (mode == GST_PAD_MODE_PULL) {
        if (active) {
            self->State->PullMode = true;
            return StartTask(self, *self->State);
        }
        return gst_pad_stop_task(self->SinkPad);
    }
    return TRUE;
}

gboolean SrcActivateMode(GstPad* pad, GstObject* /*parent*/, GstPadMode /*mode*/, gboolean active) {
    if (!active) {
        return gst_pad_stop_task(pad);
    }
    return TRUE;
}

void ResetState(GstYmDec* self) {
    delete self->State;
    self->State = new Stream;
    gst_segment_init(&self->State->Segment, GST_FORMAT_TIME);
    GST_OBJECT_LOCK(self);
    self->Rate = 0;
    self->Duration = GST_CLOCK_TIME_NONE;
    self->Position = 0;
    GST_OBJECT_UNLOCK(self);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    GstYmDec* self = YmDec(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        ResetState(self);
    }
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_ym_dec_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        // The added pads are inactive now, and their tasks stopped; a task of a pad not yet added
        // (the song failed to open) is stopped here.
        gst_pad_stop_task(self->SrcPad);
        if (self->SrcAdded) {
            gst_element_remove_pad(element, self->SrcPad);
            self->SrcAdded = false;
        }
        ResetState(self);
    }
    return ret;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstYmDec* self = YmDec(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CLOCK: self->Clock = g_value_get_uint(value); break;
        case PROP_FRAME_RATE: self->FrameRate = g_value_get_double(value); break;
        case PROP_LOOPS: self->Loops = g_value_get_int(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstYmDec* self = YmDec(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CLOCK: g_value_set_uint(value, self->Clock); break;
        case PROP_FRAME_RATE: g_value_set_double(value, self->FrameRate); break;
        case PROP_LOOPS: g_value_set_int(value, self->Loops); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
    GstYmDec* self = YmDec(object);
    delete self->State;
    self->State = nullptr;
    gst_object_unref(self->SrcPad);  // the element's own reference went with its pads
    G_OBJECT_CLASS(gst_ym_dec_parent_class)->finalize(object);
}

// audio/x-ym by content; the extensions only say where to look first.
void TypeFind(GstTypeFind* find, gpointer /*data*/) {
    const guint64 length = gst_type_find_get_length(find);
    std::size_t size = ymsniff::kSniffBytes;
    if (length != 0 && length < size) {
        size = static_cast<std::size_t>(length);
    }
    const guint8* data = gst_type_find_peek(find, 0, static_cast<guint>(size));
    if (data == nullptr) {
        // A stream whose length is not known (push mode): as many bytes as it has brought so far, up
        // to the most looked at. A compressed song needs every one of them.
        std::size_t held = 0;
        std::size_t missing = size;  // peeking this many fails
        while (missing - held > 1) {
            const std::size_t middle = held + (missing - held) / 2;
            if (gst_type_find_peek(find, 0, static_cast<guint>(middle)) != nullptr) {
                held = middle;
            } else {
                missing = middle;
            }
        }
        size = held;
        data = size > 0 ? gst_type_find_peek(find, 0, static_cast<guint>(size)) : nullptr;
    }
    if (data == nullptr) {
        return;
    }
    const ymsniff::Match match = ymsniff::Sniff(data, size);
    if (match != ymsniff::Match::None) {
        GstCaps* caps = gst_caps_new_empty_simple("audio/x-ym");
        gst_type_find_suggest(find, match == ymsniff::Match::Certain ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY,
                              caps);
        gst_caps_unref(caps);
    }
}

gboolean PluginInit(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(ym_dec_debug, "ymdec", 0, "YM chip-music decoder");
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-ym");
    const gboolean found = gst_type_find_register(plugin, "audio/x-ym", GST_RANK_PRIMARY, TypeFind,
                                                  "ym,lzh,lha,vtx,psg,epsg,vgm,vgz,rsf,fym", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    return found && gst_element_register(plugin, "ymdec", GST_RANK_PRIMARY, gst_ym_dec_get_type());
}

}  // namespace

static void gst_ym_dec_class_init(GstYmDecClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_CLOCK,
        g_param_spec_uint("clock", "Chip clock",
                          "The chip's master clock in Hz (1000000 to 3000000), 0 for the song's own (else 2 MHz); "
                          "read when a song opens",
                          0, 3000000, 0, flags));
    g_object_class_install_property(
        objectClass, PROP_FRAME_RATE,
        g_param_spec_double(
            "frame-rate", "Frame rate",
            "Song frames per second (10 to 1000), 0 for the song's own (else 50); read when a song opens", 0.0, 1000.0,
            0.0, flags));
    g_object_class_install_property(
        objectClass, PROP_LOOPS,
        g_param_spec_int("loops", "Loops",
                         "How many more times the song plays from its loop frame after its end: 0 once, -1 for ever; "
                         "read when a song opens",
                         -1, G_MAXINT, 0, flags));
    gst_element_class_add_static_pad_template(elementClass, &sink_template);
    gst_element_class_add_static_pad_template(elementClass, &src_template);
    gst_element_class_set_static_metadata(
        elementClass, "YM chip-music decoder", "Codec/Decoder/Audio",
        "Plays YM2!, YM3!, YM3b, YM5! and YM6! songs of the YM2149 sound chip (plain or in an LHA archive) "
        "as raw audio, with exact seeking",
        "Korvel's Brightwater");
    elementClass->change_state = ChangeState;
}

static void gst_ym_dec_init(GstYmDec* self) {
    self->SinkPad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(self->SinkPad, SinkActivate);
    gst_pad_set_activatemode_function(self->SinkPad, SinkActivateMode);
    gst_pad_set_chain_function(self->SinkPad, SinkChain);
    gst_pad_set_event_function(self->SinkPad, SinkEvent);
    gst_element_add_pad(GST_ELEMENT(self), self->SinkPad);
    self->SrcPad = GST_PAD(gst_object_ref_sink(gst_pad_new_from_static_template(&src_template, "src")));
    gst_pad_set_activatemode_function(self->SrcPad, SrcActivateMode);
    gst_pad_set_event_function(self->SrcPad, SrcEvent);
    gst_pad_set_query_function(self->SrcPad, SrcQuery);
    self->SrcAdded = false;
    self->Clock = 0;
    self->FrameRate = 0.0;
    self->Loops = 0;
    self->State = nullptr;
    ResetState(self);
}

#define PACKAGE "brightwater"
#define VERSION YMDEC_VERSION
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ymdec, "YM chip-music songs: type finding and decoding",
                  PluginInit, VERSION, "Proprietary", "brightwater", "Brightwater")
