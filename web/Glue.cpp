// The player's C functions for the web page: a handle over ymplay::Player, numbers and UTF-8 strings
// only, so the page calls them straight through the wasm exports. Frame counts are doubles because
// JavaScript numbers hold every frame count a song can reach exactly.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Resources.h"
#include "ymplay/Player.hpp"

namespace {

struct WebPlayer {
    ymplay::Player Player;
    std::string Json;   // the last info text handed out
    std::string Error;  // failures outside the player (out of memory)
};

// The song's texts are Latin-1 bytes: each byte is the code point of the same number, written as a
// JSON escape where it is not plain printable ASCII, so any byte gives valid JSON.
void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

void AppendField(std::string& out, const char* name, const std::string& text) {
    out += '"';
    out += name;
    out += "\":";
    AppendJsonString(out, text);
    out += ',';
}

void AppendNumber(std::string& out, const char* name, double value) {
    char number[64];
    std::snprintf(number, sizeof number, "\"%s\":%.17g,", name, value);
    out += number;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WebPlayer* ymweb_create() {
    try {
        return new WebPlayer();
    } catch (...) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void ymweb_destroy(WebPlayer* p) {
    delete p;
}

// 0 when the song opened; -1 with the reason in ymweb_error (the song open before stays open).
EMSCRIPTEN_KEEPALIVE int ymweb_open(WebPlayer* p, const std::uint8_t* data, std::size_t size) {
    try {
        p->Error.clear();
        return p->Player.Open(data, size) ? 0 : -1;
    } catch (...) {
        p->Error = "out of memory";
        return -1;
    }
}

// The song built into the module (web/CMakeLists.txt embeds it as the intro embeds its own).
EMSCRIPTEN_KEEPALIVE int ymweb_open_builtin(WebPlayer* p) {
    const auto song = platform::FindResource("YM", "MUSIC");
    if (!song) {
        p->Error = "no built-in song";
        return -1;
    }
    return ymweb_open(p, song->data(), song->size());
}

// The open song's description as a JSON object ("{}" when none is open).
EMSCRIPTEN_KEEPALIVE const char* ymweb_info(WebPlayer* p) {
    try {
        std::string& out = p->Json;
        out = "{";
        if (p->Player.IsOpen()) {
            const ymplay::SongInfo& info = p->Player.Info();
            const ymplay::OutputFormat& format = p->Player.Format();
            AppendField(out, "format", info.Format);
            AppendField(out, "name", info.Name);
            AppendField(out, "author", info.Author);
            AppendField(out, "comment", info.Comment);
            AppendNumber(out, "frames", info.Frames);
            AppendNumber(out, "loopFrame", info.LoopFrame);
            AppendNumber(out, "durationMs", static_cast<double>(info.DurationMs));
            AppendNumber(out, "clock", info.Clock);
            AppendNumber(out, "frameRate", info.FrameRate / 1000.0);
            AppendNumber(out, "digidrums", info.Digidrums);
            AppendNumber(out, "sampleRate", format.SampleRate);
            out += "\"sampleTimeBase\":";
            out += format.Base == ymplay::TimeBase::Sample ? "true" : "false";
        }
        if (out.back() == ',') {
            out.pop_back();
        }
        out += '}';
        return out.c_str();
    } catch (...) {
        return "{}";
    }
}

// type: 0 signed 16-bit, 2 32-bit float (ymplay's numbering); the song's clock and frame rate.
EMSCRIPTEN_KEEPALIVE int ymweb_set_format(WebPlayer* p, std::uint32_t rate, std::uint32_t channels, int type) {
    ymplay::OutputFormat format;
    format.SampleRate = rate;
    format.Channels = channels;
    format.Type = type == 2 ? ymplay::SampleType::F32 : ymplay::SampleType::S16;
    return p->Player.SetOutputFormat(format) ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE int ymweb_set_loops(WebPlayer* p, std::int32_t loops) {
    return p->Player.SetLoops(loops) ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE std::size_t ymweb_render(WebPlayer* p, void* buffer, std::size_t frames) {
    try {
        return p->Player.Render(buffer, frames);
    } catch (...) {
        p->Error = "out of memory";
        return 0;
    }
}

// Sample frames of the whole render; -1 when it plays for ever or no song is open.
EMSCRIPTEN_KEEPALIVE double ymweb_length(WebPlayer* p) {
    const auto length = p->Player.Length();
    return length ? static_cast<double>(*length) : -1.0;
}

EMSCRIPTEN_KEEPALIVE int ymweb_seek(WebPlayer* p, double frame) {
    if (!(frame >= 0)) {
        frame = 0;
    }
    try {
        return p->Player.Seek(static_cast<std::uint64_t>(frame)) ? 0 : -1;
    } catch (...) {
        p->Error = "out of memory";
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE double ymweb_position(WebPlayer* p) {
    return static_cast<double>(p->Player.Position());
}

EMSCRIPTEN_KEEPALIVE const char* ymweb_error(WebPlayer* p) {
    return p->Error.empty() ? p->Player.LastError().c_str() : p->Error.c_str();
}

}  // extern "C"
