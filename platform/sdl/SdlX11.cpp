// X server queries over a libxcb connection of our own. XCB hands back errors as values, so a window
// that goes away between two requests cannot reach a process-wide error handler.
#include "platform/sdl/SdlX11.h"

#if __has_include(<xcb/xcb.h>)
#include <SDL.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform {
namespace {

// Asks the X server short questions through functions looked up at run time, and separately makes
// Xlib errors end the process. Each query opens a Connection of its own for the length of the
// call. The Connection takes its functions from the table that Library fills once, and holds a
// null handle when the library or the server cannot be reached, which the queries turn into an
// empty or false answer. The two title functions share one walk over the top-level windows.
// X11EndOnErrors uses no Connection: it replaces Xlib's process-wide handler, so SDL's x11 driver
// must be running first. Without the XCB header, the same functions compile to fixed answers.
struct Xcb {
    decltype(&xcb_connect) Connect = nullptr;
    decltype(&xcb_connection_has_error) HasError = nullptr;
    decltype(&xcb_disconnect) Disconnect = nullptr;
    decltype(&xcb_get_setup) GetSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) Roots = nullptr;
    decltype(&xcb_query_extension) QueryExtension = nullptr;
    decltype(&xcb_query_extension_reply) QueryExtensionReply = nullptr;
    decltype(&xcb_query_tree) QueryTree = nullptr;
    decltype(&xcb_query_tree_reply) QueryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) TreeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) TreeChildrenLength = nullptr;
    decltype(&xcb_get_window_attributes) GetAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) GetAttributesReply = nullptr;
    decltype(&xcb_get_property) GetProperty = nullptr;
    decltype(&xcb_get_property_reply) GetPropertyReply = nullptr;
    decltype(&xcb_get_property_value) PropertyValue = nullptr;
    decltype(&xcb_get_property_value_length) PropertyValueLength = nullptr;
    decltype(&xcb_set_input_focus_checked) SetInputFocus = nullptr;
    decltype(&xcb_request_check) RequestCheck = nullptr;
    decltype(&xcb_intern_atom) InternAtom = nullptr;
    decltype(&xcb_intern_atom_reply) InternAtomReply = nullptr;
    // True once every pointer above is set. Connection tests just this flag, so code holding a
    // non-null handle may call through the table without further checks.
    bool Loaded = false;
};

// Stores the looked-up address even when it is null and reports whether it was found, so calls can
// be chained with &&. The pointer type comes from the field, which takes it from the XCB header.
template <typename Function>
bool Find(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(SDL_LoadFunction(library, name));
    return into != nullptr;
}

// The static is filled on the first call, under the language's guarantee for local statics. A
// failed lookup is kept as well: later calls get the same table with Loaded false and do not try
// again.
const Xcb& Library() {
    static const Xcb xcb = [] {
        Xcb found;
        // Kept loaded for the rest of the run; SDL's X11 driver holds it anyway.
        void* library = SDL_LoadObject("libxcb.so.1");
        if (library == nullptr) {
            return found;
        }
        // The chain stops at the first missing name, leaving the later pointers null and Loaded
        // false. A function added to the table needs its lookup here too, or Loaded would vouch
        // for a null pointer.
        found.Loaded =
            Find(library, "xcb_connect", found.Connect) && Find(library, "xcb_connection_has_error", found.HasError) &&
            Find(library, "xcb_disconnect", found.Disconnect) && Find(library, "xcb_get_setup", found.GetSetup) &&
            Find(library, "xcb_setup_roots_iterator", found.Roots) &&
            Find(library, "xcb_query_extension", found.QueryExtension) &&
            Find(library, "xcb_query_extension_reply", found.QueryExtensionReply) &&
            Find(library, "xcb_query_tree", found.QueryTree) &&
            Find(library, "xcb_query_tree_reply", found.QueryTreeReply) &&
            Find(library, "xcb_query_tree_children", found.TreeChildren) &&
            Find(library, "xcb_query_tree_children_length", found.TreeChildrenLength) &&
            Find(library, "xcb_get_window_attributes", found.GetAttributes) &&
            Find(library, "xcb_get_window_attributes_reply", found.GetAttributesReply) &&
            Find(library, "xcb_get_property", found.GetProperty) &&
            Find(library, "xcb_get_property_reply", found.GetPropertyReply) &&
            Find(library, "xcb_get_property_value", found.PropertyValue) &&
            Find(library, "xcb_get_property_value_length", found.PropertyValueLength) &&
            Find(library, "xcb_set_input_focus_checked", found.SetInputFocus) &&
            Find(library, "xcb_request_check", found.RequestCheck) &&
            Find(library, "xcb_intern_atom", found.InternAtom) &&
            Find(library, "xcb_intern_atom_reply", found.InternAtomReply);
        return found;
    }();
    return xcb;
}

// Replies are malloc'ed by XCB.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Owns one XCB connection for its scope. A null get() means nothing can be asked; a non-null one
// also proves that the library table is complete.
class Connection {
public:
    Connection() {
        const Xcb& xcb = Library();
        if (xcb.Loaded) {
            // A null display name makes XCB read DISPLAY; the second null says the preferred
            // screen number is not wanted.
            Handle = xcb.Connect(nullptr, nullptr);
            // XCB reports a failed connect through a connection object in an error state, and that
            // object must still be disconnected to release it.
            if (Handle != nullptr && xcb.HasError(Handle) != 0) {
                xcb.Disconnect(Handle);
                Handle = nullptr;
            }
        }
    }
    ~Connection() {
        if (Handle != nullptr) {
            Library().Disconnect(Handle);
        }
    }
    // A copy would disconnect the same handle twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    xcb_connection_t* get() const { return Handle; }

private:
    xcb_connection_t* Handle = nullptr;
};

}  // namespace

std::optional<bool> X11OffersDirectRendering() {
    const Connection connection;
    if (connection.get() == nullptr) {
        return std::nullopt;
    }
    const Xcb& xcb = Library();
    // All three asked at once: one round trip.
    const std::string_view names[] = {"DRI3", "DRI2", "NV-GLX"};
    xcb_query_extension_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        cookies[i] = xcb.QueryExtension(connection.get(), static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    // Starts as "none offered". One present extension makes it true, but one missing reply makes
    // the whole answer unknown and keeps it so: with DRI3 present, DRI2 unanswered and NV-GLX
    // present it goes true, empty, and stays empty because of the has_value test.
    std::optional<bool> offered = false;
    for (const xcb_query_extension_cookie_t& cookie : cookies) {
        // With no place given for the error, XCB discards it, and a null reply is the only sign of
        // failure. The other reply calls here work the same way.
        const ReplyPtr<xcb_query_extension_reply_t> reply(xcb.QueryExtensionReply(connection.get(), cookie, nullptr));
        if (!reply) {
            offered = std::nullopt;
        } else if (reply->present != 0 && offered.has_value()) {
            offered = true;
        }
    }
    return offered;
}

namespace {

// Calls `seen` with each viewable top-level window titled `title`, newest (topmost) first, until it
// gives true.
template <typename Seen>
void ForEachWindowTitled(const Connection& connection, const std::string& title, Seen seen) {
    const Xcb& xcb = Library();
    const xcb_screen_iterator_t screens = xcb.Roots(xcb.GetSetup(connection.get()));
    if (screens.rem == 0) {
        return;
    }
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb.QueryTreeReply(connection.get(), xcb.QueryTree(connection.get(), screens.data->root), nullptr));
    if (!tree) {
        return;
    }
    // Points into the reply, so it is valid only while tree lives.
    const xcb_window_t* children = xcb.TreeChildren(tree.get());
    const int count = xcb.TreeChildrenLength(tree.get());
    // The server lists children from bottom to top, so the walk runs backwards: three children are
    // visited as 2, 1, 0. An empty list starts at -1 and does nothing.
    for (int i = count - 1; i >= 0; --i) {
        const xcb_window_t window = children[i];
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb.GetAttributesReply(connection.get(), xcb.GetAttributes(connection.get(), window), nullptr));
        // The list is a snapshot. A window destroyed since then gives no reply and is skipped, as
        // is one that is not mapped on screen.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        // The length counts four-byte units, so up to 1024 bytes of the name are read. Any
        // property type is accepted, and the bytes are compared as they are.
        const ReplyPtr<xcb_get_property_reply_t> name(xcb.GetPropertyReply(
            connection.get(),
            xcb.GetProperty(connection.get(), 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (!name) {
            continue;
        }
        const int length = xcb.PropertyValueLength(name.get());
        if (length < 0) {
            continue;
        }
        const auto* text = static_cast<const char*>(xcb.PropertyValue(name.get()));
        // The value has no terminating zero, hence the explicit length. A window without a name
        // yields length 0 and matches only an empty title.
        if (std::string_view(text, static_cast<std::size_t>(length)) == title && seen(window)) {
            return;
        }
    }
}

}  // namespace

// Empty and false differ for the caller: CreateNativeWindow places the window by hand only on a
// definite false, and leaves full screen to SDL when the answer is unknown.
std::optional<bool> X11HasWindowManager() {
    const Connection connection;
    if (connection.get() == nullptr) {
        return std::nullopt;
    }
    const Xcb& xcb = Library();
    const xcb_screen_iterator_t screens = xcb.Roots(xcb.GetSetup(connection.get()));
    if (screens.rem == 0) {
        return std::nullopt;
    }
    constexpr std::string_view name = "_NET_SUPPORTING_WM_CHECK";
    // The 1 asks for the atom only if it already exists, so the question does not create the name
    // on the server.
    const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb.InternAtomReply(
        connection.get(), xcb.InternAtom(connection.get(), 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    if (!atom) {
        return std::nullopt;
    }
    if (atom->atom == XCB_ATOM_NONE) {
        return false;  // no window manager has ever announced itself on this server
    }
    // The root names the manager's check window, which names itself while the manager runs; a manager
    // that has gone leaves the root's property behind, naming a window that no longer exists.
    const auto checkWindow = [&](xcb_window_t window) -> std::optional<xcb_window_t> {
        const ReplyPtr<xcb_get_property_reply_t> reply(xcb.GetPropertyReply(
            connection.get(), xcb.GetProperty(connection.get(), 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        // One unit of four bytes was requested. A missing property or one of another type gives
        // length 0, and a vanished window gives no reply; both count as naming nothing.
        if (!reply || xcb.PropertyValueLength(reply.get()) != static_cast<int>(sizeof(xcb_window_t))) {
            return std::nullopt;
        }
        xcb_window_t named = 0;
        std::memcpy(&named, xcb.PropertyValue(reply.get()), sizeof named);
        return named;
    };
    const std::optional<xcb_window_t> named = checkWindow(screens.data->root);
    // If the root names 0x400001 and that window names 0x400001 too, a manager runs. If the window
    // is gone, the second lookup is empty, differs from the first, and the answer is false.
    return named && checkWindow(*named) == named;
}

std::vector<std::uint32_t> X11WindowsTitled(const std::string& title) {
    std::vector<std::uint32_t> windows;
    const Connection connection;
    if (connection.get() != nullptr) {
        // The callback returns false each time, so the walk does not stop early and the ids come
        // out topmost first.
        ForEachWindowTitled(connection, title, [&](xcb_window_t window) {
            windows.push_back(window);
            return false;
        });
    }
    return windows;
}

// A list taken earlier with X11WindowsTitled fits as `except`, leaving only windows that have
// appeared since.
bool FocusX11WindowTitled(const std::string& title, const std::vector<std::uint32_t>& except) {
    const Connection connection;
    if (connection.get() == nullptr) {
        return false;
    }
    const Xcb& xcb = Library();
    bool focused = false;
    ForEachWindowTitled(connection, title, [&](xcb_window_t window) {
        if (std::find(except.begin(), except.end(), window) != except.end()) {
            return false;
        }
        // The checked request is waited for, so the server has handled it before the connection
        // closes. A null error means success; otherwise, for instance when the window has just
        // been unmapped, the walk goes on to the next match.
        xcb_generic_error_t* error = xcb.RequestCheck(
            connection.get(),
            xcb.SetInputFocus(connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
        focused = error == nullptr;
        std::free(error);
        return focused;
    });
    return focused;
}

namespace {

// Xlib's types, declared here as far as the handler needs them: libX11 is found at run time too.
struct XErrorRecord {
    // Xlib passes its own XErrorEvent, so the order and types of these fields must match it for
    // ErrorCode to be read from the right place.
    int Type;
    void* Display;
    unsigned long ResourceId;
    unsigned long Serial;
    unsigned char ErrorCode;
    unsigned char RequestCode;
    unsigned char MinorCode;
};
using XErrorProc = int (*)(void*, XErrorRecord*);
using XSetErrorHandlerProc = XErrorProc (*)(XErrorProc);
using XGetErrorTextProc = int (*)(void*, int, char*, int);
// Global because Xlib hands the handler no user data. It stays null when the lookup fails, and the
// message then keeps its default text.
XGetErrorTextProc GetErrorText = nullptr;

// Called by Xlib and never returns to it.
int EndOnError(void* display, XErrorRecord* error) {
    char text[160] = "an X error";
    if (GetErrorText != nullptr) {
        GetErrorText(display, error->ErrorCode, text, sizeof text);
    }
    char line[320];
    const int size =
        std::snprintf(line, sizeof line, "%s: the window is gone (X error %s); another program may have closed it\n",
                      program_invocation_short_name, text);
    if (size > 0) {
        // snprintf gives the length the full text would have had, so it is capped: a result of 400
        // still writes 319 bytes, without the terminating zero.
        [[maybe_unused]] const ssize_t ignored =
            write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(size), sizeof line - 1));
    }
    // Skips exit handlers and static destructors, which could call into X again from inside its
    // error handler.
    _exit(1);
}

}  // namespace

void X11EndOnErrors() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) {
        return;
    }
    void* library = SDL_LoadObject("libX11.so.6");  // SDL's X11 driver holds it loaded
    if (library == nullptr) {
        return;
    }
    auto setHandler = reinterpret_cast<XSetErrorHandlerProc>(SDL_LoadFunction(library, "XSetErrorHandler"));
    // Set before the handler is installed, so that the first error can already be put into words.
    GetErrorText = reinterpret_cast<XGetErrorTextProc>(SDL_LoadFunction(library, "XGetErrorText"));
    if (setHandler != nullptr) {
        setHandler(&EndOnError);
    }
}

}  // namespace platform

#else
// Built without the X headers: nothing can be asked.
namespace platform {

std::optional<bool> X11OffersDirectRendering() {
    return std::nullopt;
}

// Unknown rather than false, so the window code keeps to SDL's own full screen.
std::optional<bool> X11HasWindowManager() {
    return std::nullopt;
}

std::vector<std::uint32_t> X11WindowsTitled(const std::string& /*title*/) {
    return {};
}

bool FocusX11WindowTitled(const std::string& /*title*/, const std::vector<std::uint32_t>& /*except*/) {
    return false;
}

// Whatever X error handler is in place stays.
void X11EndOnErrors() {
}

}  // namespace platform
#endif
