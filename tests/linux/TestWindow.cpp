// A top-level X window of its own process, as the running settings program has
// one. Prints the window's id once the window manager manages it (and, with
// --iconic, has minimised it), then keeps it until standard input ends.
//   --title <text>     the _NET_WM_NAME (default: the settings window's title)
//   --iconic           minimise the window before reporting it
//   --transient-first  first show a dialog that belongs to the window
//   --as-user <uid>    run as that user (and group), as another user's program would
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

#include "Encodings.h"
#include "ObjectNames.h"

namespace {

// By default the settings window's title converted to UTF-8, so a search by title takes this
// window for the settings program's.
const std::string SettingsTitle = utf8(Platform::WindowTitle);
// ICCCM's IconicState, used both in the WM_CHANGE_STATE request and when reading WM_STATE back.
constexpr std::uint32_t IconicState = 3;

// Both are set once in main before any helper runs; every helper uses this connection and this
// screen.
xcb_connection_t* connection = nullptr;
xcb_screen_t* screen = nullptr;

// Interns the atom, creating it if needed, and waits for the reply at once. A failed request gives
// XCB_NONE.
xcb_atom_t atom(const char* name)
{
    auto* reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

// Reads up to 4096 32-bit items of a property. A missing property, or one of another type or
// format, gives an empty list. The value length is in bytes, so dividing by 4 gives the word
// count.
std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    std::vector<std::uint32_t> values;
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr);
    if (reply != nullptr && reply->type == type && reply->format == 32) {
        values.resize(static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4);
        if (!values.empty())
            std::memcpy(values.data(), xcb_get_property_value(reply), values.size() * 4);
    }
    std::free(reply);
    return values;
}

// Checks every 10 ms for up to 20 seconds. False means the window manager never reached the state.
template <typename Condition> bool tryUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A window counts as managed once it appears in the root window's _NET_CLIENT_LIST; the atom is
// interned again on each poll.
bool isManaged(xcb_window_t window)
{
    for (const auto client : words(screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        if (client == window)
            return true;
    }
    return false;
}

void setProperty(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint8_t format,
    std::uint32_t length, const void* data)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, type, format, length, data);
}

// A 320x200 white window. _NET_WM_PID ties it to this process, and the title is set both as UTF-8
// _NET_WM_NAME and as WM_NAME, so either lookup finds it.
xcb_window_t createWindow(const std::string& title, xcb_window_t transientFor)
{
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = { screen->white_pixel };
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 320, 200, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    setProperty(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    setProperty(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
        static_cast<std::uint32_t>(title.size()), title.data());
    setProperty(
        window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
    // Only a dialog gets WM_TRANSIENT_FOR, naming the main window as its owner.
    if (transientFor != XCB_NONE)
        setProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &transientFor);
    return window;
}

bool show(xcb_window_t window)
{
    xcb_map_window(connection, window);
    // The flush sends the map request to the server before polling for its result.
    xcb_flush(connection);
    return tryUntil([&] { return isManaged(window); });
}

// ICCCM: a client asks its window manager to minimise it with WM_CHANGE_STATE.
bool minimise(xcb_window_t window)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_CHANGE_STATE");
    event.data.data32[0] = IconicState;
    // The request goes to the root window with the substructure masks, which is where the window
    // manager takes such client messages.
    xcb_send_event(connection, 0, screen->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    const auto wmState = atom("WM_STATE");
    return tryUntil([&] {
        const auto state = words(window, wmState, wmState);
        // Minimised once the window manager sets the first word of WM_STATE to IconicState.
        return !state.empty() && state.front() == IconicState;
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::string title = SettingsTitle;
    bool iconic = false;
    bool transientFirst = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (argument == "--iconic")
            iconic = true;
        else if (argument == "--transient-first")
            transientFirst = true;
        else if (argument == "--as-user" && i + 1 < argc) {
            // The uid doubles as the gid. Supplementary groups are dropped and the group is set
            // before the uid, because after setuid the process could no longer change them. This
            // happens before the X connection opens.
            const auto user = static_cast<uid_t>(std::stoul(argv[++i]));
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
                // Every failure prints "error" on the line where the caller expects the window id.
                std::cout << "error" << std::endl;
                return 1;
            }
        }
    }
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::cout << "error" << std::endl;
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t main = createWindow(title, XCB_NONE);
    // The dialog is managed first, so it comes first in the client list.
    const bool ready
        = (!transientFirst || show(createWindow(title, main))) && show(main) && (!iconic || minimise(main));
    if (!ready) {
        std::cout << "error" << std::endl;
        return 1;
    }
    // The id is printed in decimal, and only after every requested step succeeded.
    std::cout << main << std::endl;
    // Reading until end of input keeps the window alive; the caller ends it by closing this
    // process's standard input.
    for (std::string line; std::getline(std::cin, line);) { }
    xcb_disconnect(connection);
    return 0;
}
