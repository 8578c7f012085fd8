// Bringing the running instance forward, under a real X server and window
// manager. Each test gets an X server of its own, so that no other window
// (of a parallel test, or of the program itself) can answer in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "OwnedProcess.h"
#include "SingleInstance.h"

#ifdef QUORVALINTH_TEST_WINDOW
#include <xcb/xcb.h>
#endif

namespace {

TEST(Activation, WithoutAnXServerNothingHappensAndNothingHangs)
{
    const char* given = std::getenv("DISPLAY");
    const std::optional<std::string> display = given ? std::optional<std::string>(given) : std::nullopt;
    ::unsetenv("DISPLAY");
    Platform::activateExistingInstance();
    ::setenv("DISPLAY", ":65000", 1); // no server there
    Platform::activateExistingInstance();
    if (display)
        ::setenv("DISPLAY", display->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    SUCCEED();
}

#ifdef QUORVALINTH_TEST_WINDOW

// Why the last spawn failed, for the failure messages.
std::string lastSpawnError;

// Started with this process's environment; it ends with its owner.
OwnedProcess spawn(const std::vector<std::string>& words)
{
    OwnedProcess process(words);
    if (process.pid() <= 0)
        lastSpawnError = process.startError();
    return process;
}

class Connection {
public:
    Connection()
        : connection_(xcb_connect(nullptr, nullptr))
    { }
    ~Connection() { xcb_disconnect(connection_); }
    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const auto value = reply != nullptr ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    std::optional<std::uint32_t> word(xcb_window_t window, const char* name, xcb_atom_t type)
    {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom(name), type, 0, 1), nullptr);
        std::optional<std::uint32_t> value;
        if (reply != nullptr && reply->type == type && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return value;
    }

    bool viewable(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool result = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }

    std::optional<std::uint32_t> activeWindow()
    {
        return word(root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    }

    bool isClient(xcb_window_t window)
    {
        auto* reply = xcb_get_property_reply(connection_,
            xcb_get_property(connection_, 0, root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024),
            nullptr);
        bool found = false;
        if (reply != nullptr && reply->type == XCB_ATOM_WINDOW) {
            const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                found = found || windows[i] == window;
        }
        std::free(reply);
        return found;
    }

    bool iconic(xcb_window_t window) { return word(window, "WM_STATE", atom("WM_STATE")) == 3u; }

    bool windowManagerRuns() { return word(root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).has_value(); }

    // True once the window manager manages a window mapped by this call or an
    // earlier one: it may announce itself before it takes map requests, and one
    // missed would never be managed, so another is mapped every second or so
    // and the earlier ones still count, however late they are managed.
    bool managesNewWindows()
    {
        const auto now = std::chrono::steady_clock::now();
        if (probes_.empty() || now - lastProbe_ > std::chrono::seconds(1)) {
            const auto window = xcb_generate_id(connection_);
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root(), 0, 0, 10, 10, 0,
                XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(connection_, window);
            xcb_flush(connection_);
            probes_.push_back(window);
            lastProbe_ = now;
        }
        return std::any_of(
            probes_.begin(), probes_.end(), [&](xcb_window_t window) { return isClient(window); });
    }

private:
    xcb_connection_t* connection_;
    std::vector<xcb_window_t> probes_; // destroyed with the connection
    std::chrono::steady_clock::time_point lastProbe_;
};

class PrivateDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display in this run";
        ASSERT_TRUE(startServer()) << "no X server of its own could be started " << lastSpawnError;
        openbox_ = spawn({ "openbox" });
        ASSERT_GT(openbox_.pid(), 0) << "could not start " << lastSpawnError;
        // Ours, and running: a display number taken by a server out of sight would show another.
        Connection x;
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(tryUntil(
            [&] {
                return x.word(x.root(), "_OPENBOX_PID", XCB_ATOM_CARDINAL)
                    == static_cast<std::uint32_t>(openbox_.pid())
                    && x.managesNewWindows();
            },
            std::chrono::seconds(60)));
    }

    void TearDown() override
    {
        windows_.clear();
        openbox_.end();
        xvfb_.end();
    }

    // A helper window; its id once it is managed (and minimised, when asked).
    xcb_window_t showWindow(const char* program, std::vector<std::string> arguments)
    {
        windows_.push_back(std::make_unique<LineProcess>(program, std::move(arguments)));
        EXPECT_TRUE(windows_.back()->running()) << windows_.back()->startError();
        const auto line = windows_.back()->readLine().value_or("error");
        return line == "error" ? XCB_NONE : static_cast<xcb_window_t>(std::stoul(line));
    }

    bool restoredAndActive(xcb_window_t window)
    {
        return tryUntil([&] {
            Connection x;
            return x.ok() && x.viewable(window) && !x.iconic(window) && x.activeWindow() == window;
        });
    }

    // A fresh server on a display number no one uses; fresh means no window manager yet.
    bool startServer()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int number = 400 + (static_cast<int>(::getpid()) * 7 + attempt * 131) % 4000;
            const auto name = std::to_string(number);
            if (somethingAt("/tmp/.X" + name + "-lock") || somethingAt("/tmp/.X11-unix/X" + name))
                continue;
            // -noreset: the server would restart whenever its last client leaves, refusing the next one
            // meanwhile.
            xvfb_ = spawn(
                { "Xvfb", ":" + name, "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24" });
            ::setenv("DISPLAY", (":" + name).c_str(), 1);
            const bool up = tryUntil([this] {
                if (!xvfb_.running())
                    return true; // ended: give up on this number
                return Connection().ok();
            });
            if (up && xvfb_.running() && !Connection().windowManagerRuns())
                return true;
            xvfb_.end();
        }
        return false;
    }

    OwnedProcess xvfb_;
    OwnedProcess openbox_;
    std::vector<std::unique_ptr<LineProcess>> windows_;
};

TEST_F(PrivateDisplay, MinimisedMainWindowOfTheNamedProcessIsRestoredAndActivated)
{
    const auto window
        = showWindow(QUORVALINTH_TEST_WINDOW, { "--iconic", "--title", "not the settings title" });
    ASSERT_NE(window, XCB_NONE);
    {
        Connection x;
        ASSERT_TRUE(x.iconic(window));
    }
    Platform::activateExistingInstance();
    EXPECT_TRUE(restoredAndActive(window));
}

TEST_F(PrivateDisplay, TheMainWindowIsNotADialogOfIt)
{
    const auto window = showWindow(
        QUORVALINTH_TEST_WINDOW, { "--transient-first", "--iconic", "--title", "not the settings title" });
    ASSERT_NE(window, XCB_NONE);
    Platform::activateExistingInstance();
    EXPECT_TRUE(restoredAndActive(window));
}

TEST_F(PrivateDisplay, AProcessOfAnotherNameIsFoundByTheWindowTitle)
{
    const auto window = showWindow(QUORVALINTH_OTHER_WINDOW, { "--iconic" });
    ASSERT_NE(window, XCB_NONE);
    Platform::activateExistingInstance();
    EXPECT_TRUE(restoredAndActive(window));
}

TEST_F(PrivateDisplay, ALaterStartBringsTheFirstForward)
{
    const auto window = showWindow(QUORVALINTH_TEST_WINDOW, { "--iconic" });
    ASSERT_NE(window, XCB_NONE);
    LineProcess later(QUORVALINTH_PLATFORM_PROBE, { "activate" });
    EXPECT_EQ(later.readLine(), "done");
    EXPECT_TRUE(restoredAndActive(window));
}

TEST_F(PrivateDisplay, NoWindowToFindChangesNothing)
{
    const auto window = showWindow(QUORVALINTH_OTHER_WINDOW, { "--iconic", "--title", "some other program" });
    ASSERT_NE(window, XCB_NONE);
    Platform::activateExistingInstance();
    Connection x;
    EXPECT_TRUE(x.iconic(window));
}

TEST_F(PrivateDisplay, AnotherUsersInstanceOnTheSameDisplayIsNeverBroughtForward)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a window as another user";
    const auto user = std::to_string(uniqueTestUid());
    // Another user's settings program, and another user's window with the settings title.
    const auto named = showWindow(QUORVALINTH_TEST_WINDOW, { "--as-user", user, "--iconic" });
    const auto titled = showWindow(QUORVALINTH_OTHER_WINDOW, { "--as-user", user, "--iconic" });
    ASSERT_NE(named, XCB_NONE);
    ASSERT_NE(titled, XCB_NONE);
    Platform::activateExistingInstance(); // none of ours runs: nothing to bring forward

    for (const char* program : { QUORVALINTH_TEST_WINDOW, QUORVALINTH_OTHER_WINDOW }) {
        SCOPED_TRACE(program);
        const auto ours = showWindow(program, { "--iconic" });
        ASSERT_NE(ours, XCB_NONE);
        Platform::activateExistingInstance();
        EXPECT_TRUE(restoredAndActive(ours));
        windows_.pop_back();
    }
    // Every request of the activations has reached the window manager by now.
    Connection x;
    EXPECT_TRUE(x.iconic(named));
    EXPECT_TRUE(x.iconic(titled));
}

#endif

} // namespace
