// One instance per user: an flock on a file in the per-user runtime folder,
// and the activation of the running instance's window through X11.
#include "SingleInstance.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ObjectNames.h"
#include "linux/NamedObjects.h"

#ifdef QUORVALINTH_HAVE_XCB
#include <array>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace Platform {
namespace {

constexpr std::string_view ProcessName = "Quorvalinth.UI";

struct ActivationFailed { };

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::optional<std::string> readSmallFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text(256, '\0');
    const auto got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// The process name: the kernel's short name, or the executable's file name.
bool hasProcessName(const std::string& processFolder)
{
    if (auto comm = readSmallFile(processFolder + "/comm")) {
        if (!comm->empty() && comm->back() == '\n')
            comm->pop_back();
        if (equalsIgnoringCase(*comm, ProcessName))
            return true;
    }
    std::string target(4096, '\0');
    const auto length = ::readlink((processFolder + "/exe").c_str(), target.data(), target.size());
    if (length <= 0)
        return false; // gone meanwhile, or another user's: it cannot be ours
    target.resize(static_cast<std::size_t>(length));
    return equalsIgnoringCase(std::string_view(target).substr(target.rfind('/') + 1), ProcessName);
}

// The processes of this user but this one, in the system's order; on a shared
// display, as within one Windows session, another user's are never looked at.
struct OwnProcesses {
    std::vector<std::uint32_t> named; // named "Quorvalinth.UI"
    std::set<std::uint32_t> all;
};

[[maybe_unused]] OwnProcesses listOwnProcesses()
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        throw ActivationFailed {};
    const auto self = static_cast<std::uint32_t>(::getpid());
    const uid_t user = ::geteuid();
    OwnProcesses processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const auto id = static_cast<std::uint32_t>(std::stoul(std::string(name)));
        // The folder of a process belongs to the user it runs as.
        struct stat status { };
        if (id == self || ::fstatat(::dirfd(proc.get()), entry->d_name, &status, 0) != 0
            || status.st_uid != user)
            continue;
        processes.all.insert(id);
        if (hasProcessName("/proc/" + std::string(name)))
            processes.named.push_back(id);
    }
    return processes;
}

#ifdef QUORVALINTH_HAVE_XCB

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

constexpr std::uint32_t IconicState = 3;
constexpr std::uint32_t SourcePager = 2; // a request on the user's behalf
constexpr std::uint32_t StateRemove = 0;

// The X display of the session; every request is checked, and the first
// error ends the activation.
class Display {
public:
    Display()
        : connection_(xcb_connect(nullptr, &screenNumber_))
    { }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool connect()
    {
        if (xcb_connection_has_error(connection_) != 0)
            return false;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber_ && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return false;
        root_ = screens.data->root;
        return true;
    }

    xcb_atom_t atom(std::string_view name)
    {
        const auto cookie
            = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
        if (!reply)
            throw ActivationFailed {};
        return reply->atom;
    }

    // The property's bytes; nothing when the window has none or is gone.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        const auto cookie = xcb_get_property(connection_, 0, window, name, type, 0, 65536);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
        if (!reply)
            return windowGone(error);
        if (reply->type == XCB_NONE || reply->type != type)
            return std::nullopt;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        std::vector<std::uint32_t> values;
        if (const auto bytes = property(window, name, type)) {
            values.resize(bytes->size() / 4);
            if (!values.empty())
                std::memcpy(values.data(), bytes->data(), values.size() * 4);
        }
        return values;
    }

    bool isViewable(xcb_window_t window)
    {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), &error));
        if (!reply)
            return windowGone(error).has_value();
        return reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void check(xcb_void_cookie_t cookie)
    {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            throw ActivationFailed {};
        }
    }

    // A request to the window manager, as the EWMH has clients send them.
    void sendToWindowManager(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        for (std::size_t i = 0; i < data.size(); ++i)
            event.data.data32[i] = data[i];
        check(xcb_send_event_checked(connection_, 0, root_,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&event)));
    }

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

private:
    // A window closed between listing and asking is no failure: it is skipped.
    static std::optional<std::string> windowGone(xcb_generic_error_t* error)
    {
        const bool gone = error != nullptr && error->error_code == XCB_WINDOW;
        std::free(error);
        if (!gone)
            throw ActivationFailed {};
        return std::nullopt;
    }

    int screenNumber_ = 0;
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
};

class WindowSearch {
public:
    explicit WindowSearch(Display& display)
        : display_(display)
        , clientList_(display.atom("_NET_CLIENT_LIST"))
        , pid_(display.atom("_NET_WM_PID"))
        , name_(display.atom("_NET_WM_NAME"))
        , utf8_(display.atom("UTF8_STRING"))
        , wmState_(display.atom("WM_STATE"))
    { }

    // The managed top-level windows, in the window manager's order.
    std::vector<std::uint32_t> clients()
    {
        return display_.words(display_.root(), clientList_, XCB_ATOM_WINDOW);
    }

    // The process's main window: its first managed window that belongs to no
    // other window and is shown or minimised.
    xcb_window_t mainWindowOf(std::uint32_t processId)
    {
        for (const auto window : clients()) {
            const auto owner = display_.words(window, pid_, XCB_ATOM_CARDINAL);
            if (owner.empty() || owner.front() != processId)
                continue;
            if (display_.property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW))
                continue;
            if (isShownOrMinimised(window))
                return window;
        }
        return XCB_NONE;
    }

    // The first managed window with the title that one of the processes shows.
    xcb_window_t windowTitled(std::string_view title, const std::set<std::uint32_t>& processes)
    {
        for (const auto window : clients()) {
            if (display_.property(window, name_, utf8_) != title)
                continue;
            const auto owner = display_.words(window, pid_, XCB_ATOM_CARDINAL);
            if (!owner.empty() && processes.contains(owner.front()))
                return window;
        }
        return XCB_NONE;
    }

private:
    bool isShownOrMinimised(xcb_window_t window)
    {
        if (display_.isViewable(window))
            return true;
        const auto state = display_.words(window, wmState_, wmState_);
        return !state.empty() && state.front() == IconicState;
    }

    Display& display_;
    xcb_atom_t clientList_;
    xcb_atom_t pid_;
    xcb_atom_t name_;
    xcb_atom_t utf8_;
    xcb_atom_t wmState_;
};

// Restore (un-minimise), then bring to the front.
void restoreAndActivate(Display& display, xcb_window_t window)
{
    const auto wmState = display.atom("_NET_WM_STATE");
    const auto hidden = display.atom("_NET_WM_STATE_HIDDEN");
    const auto activeWindow = display.atom("_NET_ACTIVE_WINDOW");
    // Mapping a minimised client asks its window manager to restore it (ICCCM).
    display.check(xcb_map_window_checked(display.connection(), window));
    display.sendToWindowManager(window, wmState, { StateRemove, hidden, 0, SourcePager, 0 });
    display.sendToWindowManager(window, activeWindow, { SourcePager, XCB_CURRENT_TIME, 0, 0, 0 });
    // Then to the foreground, and on top of the others.
    display.sendToWindowManager(window, activeWindow, { SourcePager, XCB_CURRENT_TIME, 0, 0, 0 });
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    display.check(
        xcb_configure_window_checked(display.connection(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
}

// The window title as X11 keeps it: UTF-8.
std::string utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void activateOnDisplay()
{
    Display display;
    if (!display.connect())
        return; // no X session: there is no window to bring forward
    WindowSearch search(display);
    const std::string title = utf8(WindowTitle);
    const auto processes = listOwnProcesses();
    for (const auto processId : processes.named) {
        auto window = search.mainWindowOf(processId);
        if (window == XCB_NONE)
            window = search.windowTitled(title, processes.all);
        if (window != XCB_NONE) {
            restoreAndActivate(display, window);
            return;
        }
    }
    if (const auto window = search.windowTitled(title, processes.all); window != XCB_NONE)
        restoreAndActivate(display, window);
}

#else

void activateOnDisplay()
{ } // built without X11: nothing to bring forward

#endif

} // namespace

SingleInstanceGuard::SingleInstanceGuard()
{
    const int folder = Linux::openRuntimeFolder();
    if (folder < 0)
        return; // no safe runtime folder: run as the first instance
    const int lock = ::openat(
        folder, Linux::InstanceLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(folder);
    if (lock < 0)
        return;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        fd_ = lock; // held until this guard ends, or the process with it
        return;
    }
    if (errno == EWOULDBLOCK)
        role_ = InstanceRole::Later;
    ::close(lock);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void activateExistingInstance()
{
    try {
        activateOnDisplay();
    } catch (...) {
        // Silent: the first failure ends the activation; the later start ends with 0 either way.
    }
}

} // namespace Platform
