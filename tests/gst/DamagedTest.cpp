// Damaged songs through decodebin, over and over, in pull and push mode: each run must end with
// ymdec's error. A decodebin drops the errors of an element it is still bringing to PAUSED; holding up
// its thread as ymdec arrives in PAUSED widens the time in which a task that fails at once would have
// its error dropped and leave the pipeline prerolling for ever.
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

constexpr int kRuns = 15;
constexpr GstClockTime kHung = 30 * GST_SECOND;  // no damaged song takes a moment of this

// On the pipeline's bus, in the thread that posted: ymdec's arrival in PAUSED is posted by decodebin's
// thread from within its set-up of ymdec, which the hold-up makes last a little longer.
GstBusSyncReply HoldUp(GstBus* /*bus*/, GstMessage* message, gpointer /*data*/) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED &&
        g_str_has_prefix(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "ymdec")) {
        GstState from = GST_STATE_VOID_PENDING;
        GstState to = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, &from, &to, nullptr);
        if (from == GST_STATE_READY && to == GST_STATE_PAUSED) {
            g_usleep(20000);
        }
    }
    return GST_BUS_PASS;
}

// Runs the file through decodebin; what ended it ("error from <element>: ..."), or why it did not.
std::string RunOnce(const std::string& path, bool push) {
    const std::string description =
        "filesrc location=\"" + path + "\"" + (push ? " ! queue" : "") + " ! decodebin ! fakesink";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        std::string what = error->message;
        g_error_free(error);
        return "no pipeline: " + what;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, HoldUp, nullptr, nullptr);
    std::string result;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        result = "the state change failed at once";
    }
    GstMessage* message = nullptr;
    if (result.empty()) {
        message =
            gst_bus_timed_pop_filtered(bus, kHung, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    }
    if (message == nullptr && result.empty()) {
        result = "hung: neither an error nor the end after 30 s";
    } else if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        result = "ended without an error";
    } else if (message != nullptr) {
        gst_message_parse_error(message, &error, nullptr);
        result = std::string("error from ") + GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) + ": " + error->message;
        g_error_free(error);
    }
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return result;
}

class YmdecDamaged : public ::testing::Test {
protected:
    // A registry and the damaged files in a temporary folder of the test's own.
    static void SetUpTestSuite() {
        GError* error = nullptr;
        Dir = g_dir_make_tmp("ymdec-damaged-XXXXXX", &error);
        ASSERT_NE(Dir, nullptr) << error->message;
        g_setenv("GST_REGISTRY", (std::string(Dir) + "/registry.bin").c_str(), TRUE);
        if (std::strlen(BW_GST_PRELOAD) > 0) {  // a sanitizer build: for the plugin scanner
            g_setenv("LD_PRELOAD", BW_GST_PRELOAD, TRUE);
            const char* options = g_getenv("ASAN_OPTIONS");
            const std::string asan = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
            g_setenv("ASAN_OPTIONS", asan.c_str(), TRUE);
        }
        gst_init(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        if (Dir != nullptr) {
            for (const char* name : {"registry.bin", "damaged"}) {
                g_remove((std::string(Dir) + "/" + name).c_str());
            }
            g_rmdir(Dir);
            g_free(Dir);
            Dir = nullptr;
        }
    }
    void SetUp() override {
        GstElementFactory* factory = gst_element_factory_find("ymdec");
        if (factory == nullptr) {
            FAIL() << "no ymdec: GST_PLUGIN_PATH must name the build's plugin folder";
        }
        gst_object_unref(factory);
    }
    static std::string Write(const Bytes& bytes) {
        const std::string path = std::string(Dir) + "/damaged";
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static inline gchar* Dir = nullptr;
};

struct DamagedCase {
    const char* Name;
    Bytes Data;
};

std::vector<DamagedCase> Cases() {
    // A YM6! header for 100 frames whose register data is not there.
    const char header[] =
        "YM6!LeOnArD!\0\0\0\x64\0\0\0\x01\0\0\0\x1e\x84\x80\0\x32\0\0\0\0\0\0name\0author\0c\0\x01\x02";
    std::ifstream music(BW_MUSIC_LZH, std::ios::binary);
    Bytes archive((std::istreambuf_iterator<char>(music)), std::istreambuf_iterator<char>());
    archive.resize(std::min<std::size_t>(archive.size(), 3000));
    Bytes garbage(header, header + 12);
    for (int i = 0; i < 2000; ++i) {
        garbage.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    }
    return {{"a YM6! song cut in its register data", Bytes(header, header + sizeof header - 1)},
            {"an archive cut short", archive},
            {"a YM6! magic and garbage", garbage}};
}

TEST_F(YmdecDamaged, EveryRunEndsWithYmdecsError) {
    for (const DamagedCase& damaged : Cases()) {
        const std::string path = Write(damaged.Data);
        for (const bool push : {false, true}) {
            for (int run = 1; run <= kRuns; ++run) {
                const std::string result = RunOnce(path, push);
                ASSERT_EQ(result.rfind("error from ymdec", 0), 0U)
                    << damaged.Name << (push ? ", push mode" : ", pull mode") << ", run " << run << ": " << result;
            }
        }
    }
}

}  // namespace
