// The real program on a real X server with a window manager: what it shows,
// and what clicking it stores. Each test has an X server of its own, so that
// no window of a parallel test can cover the program's or take its clicks.
#include <gtest/gtest.h>

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "FakeInputMethodClient.h"
#include "MainWindow.h"
#include "ObjectNames.h"
#include "OwnedProcess.h"
#include "TestFolder.h"
#include "WindowTestSupport.h"

namespace {

const std::string Title = QString::fromUtf16(Platform::WindowTitle).toStdString();

std::string shellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A command that does not end within a minute is ended: a test never hangs on one.
std::string bounded(const std::string& command)
{
    return "timeout -k 5 60 " + command;
}

// Runs a shell command; its standard output.
std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen((bounded(command) + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 4096> chunk {};
        while (const auto got = std::fread(chunk.data(), 1, chunk.size(), pipe))
            text.append(chunk.data(), got);
        ::pclose(pipe);
    }
    return text;
}

bool succeeds(const std::string& command)
{
    return std::system((bounded(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the last spawn failed, for the failure messages.
std::string lastSpawnError;

// This process's environment with the given variables set, or removed where
// the value is empty.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        if (!changes.count(variable.substr(0, variable.find('='))))
            result.push_back(variable);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty())
            result.push_back(name + "=" + value);
    return result;
}

// Starts a process, with this process's environment or the one given; it
// ends with its owner. Descriptors not marked close-on-exec, such as a pipe's
// write end for the address it writes, are passed on.
OwnedProcess spawn(const std::vector<std::string>& words, const std::string& log = {},
    const std::vector<std::string>& environment = {})
{
    OwnedProcess process(words, { -1, -1, log }, environment);
    if (process.pid() <= 0)
        lastSpawnError = process.startError();
    return process;
}

// The first line written to the descriptor within the bound; empty when none came.
std::string lineFrom(int fd, std::chrono::seconds bound = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string line;
    char c = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready { fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0
            || ::read(fd, &c, 1) != 1 || c == '\n')
            return c == '\n' ? line : std::string();
        line += c;
    }
}

bool colourAt(const QImage& image, QPoint at, QColor expected)
{
    return image.valid(at) && QColor(image.pixel(at)) == expected;
}

int countColour(const QImage& image, QRect area, QColor expected)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += colourAt(image, QPoint(x, y), expected) ? 1 : 0;
    return count;
}

// Pixels of a clear colour: neither grey, nor black, nor white, by how far
// apart their red, green and blue are. The sheet's slate greys and its text
// colour are at most 39 apart.
int countChromatic(const QImage& image, QRect area, int spread = 64)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.valid(x, y))
                continue;
            const QColor c(image.pixel(x, y));
            count += std::max({ c.red(), c.green(), c.blue() }) - std::min({ c.red(), c.green(), c.blue() })
                    >= spread
                ? 1
                : 0;
        }
    }
    return count;
}

// A session bus of the test's own with the accessibility bus behind it, as a
// desktop with a screen reader has them. A program started with
// programEnvironment() finds the accessibility bus through the session bus.
class AccessibilityBus {
public:
    ~AccessibilityBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("quorvalinth-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("quorvalinth-session"));
        launcher_.end();
        sessionBus_.end();
    }

    // Empty when it has come up; else why not.
    std::string start(const std::string& log)
    {
        std::string launcher;
        for (const char* candidate :
            { "/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher" })
            if (::access(candidate, X_OK) == 0)
                launcher = candidate;
        if (launcher.empty())
            return "at-spi-bus-launcher is not installed (Debian: at-spi2-core)";
        int ends[2];
        if (::pipe(ends) != 0)
            return "no pipe";
        sessionBus_ = spawn(
            { "dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(ends[1]) }, log);
        ::close(ends[1]);
        const std::string address = sessionBus_.pid() > 0 ? lineFrom(ends[0]) : std::string();
        ::close(ends[0]);
        if (address.empty())
            return "dbus-daemon did not start a session bus (Debian: dbus-daemon)";
        sessionAddress_ = address;
        // Accessibility on, as a screen reader switches it on. Without a display the
        // bus is found only through the session bus, so that this process, which
        // shares the program's display, stays off it.
        launcher_ = spawn({ launcher, "--launch-immediately", "--a11y=1" }, log,
            environmentWith({ { "DBUS_SESSION_BUS_ADDRESS", address }, { "DISPLAY", "" } }));
        QDBusConnection session = QDBusConnection::connectToBus(
            QString::fromStdString(address), QStringLiteral("quorvalinth-session"));
        QString a11yAddress;
        tryUntil([&] {
            QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                QStringLiteral("GetAddress"));
            // Asked before the launcher has its name, the session bus would start
            // another one of its own, with accessibility off.
            ask.setAutoStartService(false);
            const QDBusMessage reply = session.call(ask);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                a11yAddress = reply.arguments().constFirst().toString();
            return !a11yAddress.isEmpty();
        });
        if (a11yAddress.isEmpty())
            return "the accessibility bus did not come up: " + readWholeFile(log).value_or("");
        bus_ = QDBusConnection::connectToBus(a11yAddress, QStringLiteral("quorvalinth-a11y"));
        if (!bus_.isConnected())
            return "no connection to the accessibility bus: " + bus_.lastError().message().toStdString();
        return {};
    }

    struct Node {
        QString bus;
        QString path;
    };

    struct Seen {
        QString roleName;
        std::uint32_t role = 0;
        bool checked = false;
        Node node;
    };

    // The accessible objects of the process's application, by their names.
    std::map<QString, Seen> objectsOf(pid_t process)
    {
        std::map<QString, Seen> named;
        for (const Node& app : children({ QStringLiteral("org.a11y.atspi.Registry"),
                 QStringLiteral("/org/a11y/atspi/accessible/root") })) {
            const QDBusMessage owner = call({ QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/") },
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                { app.bus });
            if (owner.arguments().isEmpty()
                || owner.arguments().constFirst().toUInt() != std::uint32_t(process))
                continue;
            int budget = 3000; // a bound on the walk, whatever the tree looks like
            walk(app, 0, budget, named);
        }
        return named;
    }

    // What a program started on this desktop is given.
    std::map<std::string, std::string> programEnvironment() const
    {
        return { { "DBUS_SESSION_BUS_ADDRESS", sessionAddress_ } };
    }

    std::size_t applicationCount()
    {
        return children(
            { QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root") })
            .size();
    }

    QDBusMessage call(
        const Node& node, const QString& interface, const QString& method, QVariantList args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.bus, node.path, interface, method);
        message.setArguments(args);
        return bus_.call(message, QDBus::Block, 2000);
    }

private:
    std::vector<Node> children(const Node& node)
    {
        std::vector<Node> list;
        const QDBusMessage reply
            = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return list;
        const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString bus;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> bus >> path;
            argument.endStructure();
            list.push_back({ bus, path.path() });
        }
        argument.endArray();
        return list;
    }

    void walk(const Node& node, int depth, int& budget, std::map<QString, Seen>& named)
    {
        if (depth > 40 || --budget < 0)
            return;
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        const QDBusMessage name = call(node, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { accessible, QStringLiteral("Name") });
        const QDBusMessage roleName = call(node, accessible, QStringLiteral("GetRoleName"));
        const QDBusMessage role = call(node, accessible, QStringLiteral("GetRole"));
        const QDBusMessage state = call(node, accessible, QStringLiteral("GetState"));
        if (!name.arguments().isEmpty() && !roleName.arguments().isEmpty() && !role.arguments().isEmpty()
            && !state.arguments().isEmpty()) {
            Seen seen;
            seen.roleName = roleName.arguments().constFirst().toString();
            seen.role = role.arguments().constFirst().toUInt();
            const auto bits = qdbus_cast<QList<uint>>(state.arguments().constFirst());
            seen.checked = !bits.isEmpty() && (bits.constFirst() & (1u << AtspiStateChecked)) != 0;
            seen.node = node;
            named.emplace(name.arguments().constFirst().value<QDBusVariant>().variant().toString(), seen);
        }
        for (const Node& child : children(node))
            walk(child, depth + 1, budget, named);
    }

    static constexpr unsigned AtspiStateChecked = 4;
    std::string sessionAddress_;
    OwnedProcess sessionBus_;
    OwnedProcess launcher_;
    QDBusConnection bus_ { QString() };
};

class ProgramOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display in this run";
        startPrivateDisplay();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        testApplication();
        ASSERT_TRUE(im.running()) << im.startError();
        ASSERT_EQ(im.ask("hold"), "ok");
    }

    void TearDown() override
    {
        program.end();
        accessibilityBus.reset();
        layout.reset();
        openbox.end();
        xvfb.end();
    }

    void startPrivateDisplay()
    {
        // Xvfb servers started at the same moment may pick the same display number;
        // the loser reports it and then fails, so a start that does not come up is retried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (tryStartDisplay())
                return;
            openbox.end();
            xvfb.end();
        }
        FAIL() << "no private X server with a window manager came up"
               << (lastSpawnError.empty() ? "" : " (could not start ") << lastSpawnError
               << (lastSpawnError.empty() ? "" : ")");
    }

    bool tryStartDisplay()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return false;
        xvfb = spawn({ "Xvfb", "-displayfd", std::to_string(ends[1]), "-nolisten", "tcp", "-screen", "0",
            "1280x1024x24" });
        ::close(ends[1]);
        const std::string number = xvfb.pid() > 0 ? lineFrom(ends[0]) : std::string();
        ::close(ends[0]);
        if (number.empty())
            return false;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        openbox = spawn({ "openbox" });
        const bool managed = openbox.pid() > 0 && tryUntil([] {
            return output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        });
        // Both still running: the display and its window manager are ours, not a parallel test's.
        return managed && xvfb.running() && openbox.running();
    }

    void startProgram(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), QUORVALINTH_PROGRAM);
        const auto log = (folder.path() / "program.log").string();
        program = spawn(args, log,
            programEnvironment.empty() ? std::vector<std::string>() : environmentWith(programEnvironment));
        ASSERT_GT(program.pid(), 0) << "could not start " << program.startError();
        ASSERT_TRUE(tryUntil([&] {
            window = output("xdotool search --all --onlyvisible --pid " + std::to_string(program.pid())
                + " --name Quorvalinth");
            window = window.substr(0, window.find('\n'));
            return !window.empty();
        })) << "the program's window did not appear on "
            << std::getenv("DISPLAY") << "; its output:\n"
            << readWholeFile(log).value_or("") << "windows: " << output("xdotool search --name Quorvalinth");
        // The same window built in this process, not shown on the screen: where each control is.
        layout = std::make_unique<MainWindow>(QStringList());
        layout->setAttribute(Qt::WA_DontShowOnScreen);
        layout->show();
        QCoreApplication::processEvents();
    }

    // The exit status once the program has ended by itself.
    std::optional<int> exitStatus()
    {
        std::optional<int> raw;
        tryUntil([&] {
            raw = program.waitForExit(std::chrono::milliseconds(0));
            return raw.has_value();
        });
        if (!raw)
            return std::nullopt;
        return WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1;
    }

    void showTab(int index)
    {
        auto* tabs = layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"));
        const QRect header = tabs->tabBar()->tabRect(index);
        click(tabs->tabBar()->mapTo(layout.get(), header.center()));
        tabs->setCurrentIndex(index);
        QCoreApplication::processEvents();
    }

    QPoint centreOf(const char* name)
    {
        auto* control = layout->findChild<QWidget*>(QString::fromUtf8(name));
        return control->mapTo(layout.get(), control->rect().center());
    }

    QRect rectOf(const char* name)
    {
        auto* control = layout->findChild<QWidget*>(QString::fromUtf8(name));
        return QRect(control->mapTo(layout.get(), QPoint(0, 0)), control->size());
    }

    void click(QPoint at)
    {
        ASSERT_TRUE(succeeds("xdotool windowactivate --sync " + window + " mousemove --window " + window + " "
            + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"));
    }

    void pointAt(QPoint at)
    {
        ASSERT_TRUE(succeeds("xdotool mousemove --window " + window + " " + std::to_string(at.x()) + " "
            + std::to_string(at.y())));
    }

    // A picture of the program's window, taken once the condition holds for
    // it (painting is asynchronous), or the last one taken.
    template <typename Condition> QImage grabUntil(const std::string& file, Condition condition)
    {
        const auto folder = std::filesystem::path(QUORVALINTH_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        const auto path = (folder / file).string();
        QImage image;
        tryUntil([&] {
            succeeds("xdotool windowraise " + window);
            if (!succeeds("import -window " + window + " " + shellQuote(path)))
                return false;
            image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
            return !image.isNull() && condition(image);
        });
        return image;
    }

    std::uint32_t counter() { return static_cast<std::uint32_t>(std::stoul(im.ask("counter"))); }
    int byte(int offset) { return std::stoi(im.ask("getbyte " + std::to_string(offset))); }

    TestFolder folder; // first: the other processes inherit its folders
    FakeInputMethodClient im;
    OwnedProcess xvfb;
    OwnedProcess openbox;
    OwnedProcess program;
    std::string window;
    std::unique_ptr<MainWindow> layout;
    std::unique_ptr<AccessibilityBus> accessibilityBus;
    std::map<std::string, std::string> programEnvironment;
};

TEST_F(ProgramOnScreen, WindowHasItsTitleSizeAndColours)
{
    startProgram();
    EXPECT_NE(output("xprop -id " + window + " _NET_WM_NAME").find("\"" + Title + "\""), std::string::npos);
    const auto info = output("xwininfo -id " + window);
    EXPECT_NE(info.find("Width: 580\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 540\n"), std::string::npos) << info;
    const auto hints = output("xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 580 by 540"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 580 by 540"), std::string::npos) << "not resizable: " << hints;

    const QRect save = rectOf("BtnSave");
    const QRect reset = rectOf("BtnDefault");
    const QImage image = grabUntil("window.png", [&](const QImage& shot) {
        return countColour(shot, save, QColor(0x16, 0xA3, 0x4A)) > save.width() * save.height() / 2;
    });
    ASSERT_EQ(image.size(), QSize(580, 540));
    EXPECT_TRUE(colourAt(image, QPoint(4, 4), QColor(0xF8, 0xFA, 0xFC)));
    EXPECT_TRUE(colourAt(image, QPoint(575, 535), QColor(0xF8, 0xFA, 0xFC)));
    EXPECT_GT(countColour(image, save, QColor(0x16, 0xA3, 0x4A)), save.width() * save.height() / 2);
    EXPECT_GT(countColour(image, save, QColor(0xFF, 0xFF, 0xFF)), 20) << "white text on the primary button";
    EXPECT_GT(countColour(image, reset, QColor(0xF1, 0xF5, 0xF9)), reset.width() * reset.height() / 2);
    EXPECT_GT(countColour(image, reset, QColor(0xCB, 0xD5, 0xE1)), reset.width()) << "the secondary border";
    EXPECT_GT(countColour(image, QRect(0, 0, 300, 60), QColor(0x16, 0xA3, 0x4A)), 50) << "the green title";

    // Pointer over the primary button.
    pointAt(save.center());
    const QImage hovered = grabUntil("window-hover.png", [&](const QImage& shot) {
        return countColour(shot, save, QColor(0x15, 0x80, 0x3D)) > save.width() * save.height() / 2;
    });
    EXPECT_GT(countColour(hovered, save, QColor(0x15, 0x80, 0x3D)), save.width() * save.height() / 2);
}

TEST_F(ProgramOnScreen, OpensCentredOnTheScreen)
{
    startProgram();
    const auto info = output("xwininfo -id " + window);
    const auto value = [&](const std::string& key) {
        const auto at = info.find(key);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + key.size()));
    };
    const int x = value("Absolute upper-left X:");
    const int y = value("Absolute upper-left Y:");
    // The title bar of the frame sits above the client area.
    EXPECT_NEAR(x + 290, 640, 10);
    EXPECT_NEAR(y + 270, 512, 40);
}

TEST_F(ProgramOnScreen, AboutOptionOpensTheAboutPage)
{
    startProgram({ "--About" });
    layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"))->setCurrentIndex(3);
    QCoreApplication::processEvents();
    const QRect github = rectOf("BtnGithub");
    const QImage image = grabUntil("about.png", [&](const QImage& shot) {
        return countColour(shot, github, QColor(0xF1, 0xF5, 0xF9)) > github.width() * github.height() / 2;
    });
    EXPECT_GT(countColour(image, github, QColor(0xF1, 0xF5, 0xF9)), github.width() * github.height() / 2);
}

TEST_F(ProgramOnScreen, EmojiAreDrawnInColour)
{
    startProgram();
    // In a monochrome font, or as the box of a missing glyph, the logo would be
    // drawn in the text colour.
    const QRect logo = rectOf("brandIcon");
    ASSERT_GT(logo.width() * logo.height(), 400);
    const QImage header = grabUntil("logo.png",
        [&](const QImage& shot) { return countChromatic(shot, logo) > logo.width() * logo.height() / 8; });
    EXPECT_GT(countChromatic(header, logo), logo.width() * logo.height() / 8)
        << "of " << logo.width() << "x" << logo.height();

    showTab(3);
    const QRect bigLogo = rectOf("aboutIcon");
    const QRect github = rectOf("BtnGithub");
    const QRect update = rectOf("BtnCheckUpdate");
    const QImage about = grabUntil("about-emoji.png", [&](const QImage& shot) {
        return countChromatic(shot, bigLogo) > bigLogo.width() * bigLogo.height() / 8;
    });
    EXPECT_GT(countChromatic(about, bigLogo), bigLogo.width() * bigLogo.height() / 8);
    // The button emoji are smaller and paler; the buttons' own colours are at most 27 apart.
    EXPECT_GT(countChromatic(about, github, 45), 30) << "the globe on the button";
    EXPECT_GT(countChromatic(about, update, 45), 30) << "the arrows on the button";
}

TEST_F(ProgramOnScreen, RadioButtonsReachTheAccessibilityBusAsRadioButtonsWithTheirState)
{
    accessibilityBus = std::make_unique<AccessibilityBus>();
    const std::string why = accessibilityBus->start((folder.path() / "accessibility.log").string());
    if (!why.empty()) {
        if (std::getenv("QUORVALINTH_REQUIRE_ACCESSIBILITY_BUS"))
            FAIL() << why;
        GTEST_SKIP() << "no accessibility bus: " << why;
    }
    programEnvironment = accessibilityBus->programEnvironment();
    startProgram();
    const std::vector<std::pair<QString, bool>> radios = {
        { QStringLiteral("Telex"), true },
        { QStringLiteral("VNI"), false },
        { QStringLiteral("Simple Telex"), false },
        { QStringLiteral("Kiểu mới: òa, xòe, thủy (Chuẩn ngôn ngữ học hiện đại)"), true },
        { QStringLiteral("Kiểu cũ: oà, xoè, thuỷ (Chuẩn truyền thống)"), false },
    };
    const QString preedit = QStringLiteral("Bật tính năng hiển thị gạch chân khi soạn thảo (Preedit)");
    std::map<QString, AccessibilityBus::Seen> seen;
    const bool allThere = tryUntil(
        [&] {
            seen = accessibilityBus->objectsOf(program.pid());
            for (const auto& [name, checked] : radios)
                if (!seen.count(name))
                    return false;
            return seen.count(preedit) != 0;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(allThere) << "named objects of the program on the bus: " << seen.size()
                          << "; applications: " << accessibilityBus->applicationCount() << "\n"
                          << readWholeFile(folder.path() / "accessibility.log").value_or("")
                          << readWholeFile(folder.path() / "program.log").value_or("");
    constexpr std::uint32_t AtspiRoleCheckBox = 7;
    constexpr std::uint32_t AtspiRoleRadioButton = 44;
    for (const auto& [name, checked] : radios) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(seen[name].role, AtspiRoleRadioButton);
        EXPECT_EQ(seen[name].roleName.toStdString(), "radio button");
        EXPECT_EQ(seen[name].checked, checked);
    }
    EXPECT_EQ(seen[preedit].role, AtspiRoleCheckBox) << "the check boxes stay check boxes";

    // The screen reader's own action checks "VNI" and stores it as a click does.
    const auto start = counter();
    const QDBusMessage done = accessibilityBus->call(seen[QStringLiteral("VNI")].node,
        QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), { 0 });
    ASSERT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 2 && byte(5) == 1; }));
    EXPECT_TRUE(tryUntil([&] {
        seen = accessibilityBus->objectsOf(program.pid());
        return seen[QStringLiteral("VNI")].checked && !seen[QStringLiteral("Telex")].checked;
    })) << "the bus shows the new state";
}

TEST_F(ProgramOnScreen, ToolkitOptionsOnTheCommandLineChangeNothing)
{
    // Taken by the toolkit, "-qwindowtitle" would make "--about" the title and
    // "-reverse" would move the buttons; a second start finds the window by its title.
    startProgram({ "-qwindowtitle", "--about", "-reverse" });
    EXPECT_NE(output("xprop -id " + window + " _NET_WM_NAME").find("\"" + Title + "\""), std::string::npos);
    layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"))->setCurrentIndex(3);
    QCoreApplication::processEvents();
    const QRect github = rectOf("BtnGithub");
    const QRect save = rectOf("BtnSave");
    const QImage image = grabUntil("options.png", [&](const QImage& shot) {
        return countColour(shot, github, QColor(0xF1, 0xF5, 0xF9)) > github.width() * github.height() / 2;
    });
    EXPECT_GT(countColour(image, github, QColor(0xF1, 0xF5, 0xF9)), github.width() * github.height() / 2)
        << "the about page";
    EXPECT_GT(countColour(image, save, QColor(0x16, 0xA3, 0x4A)), save.width() * save.height() / 2)
        << "\"Áp dụng & Đóng\" stays at the right";
}

TEST_F(ProgramOnScreen, EveryPageShowsTheWindowBackgroundAndTheSheetsFrames)
{
    startProgram();
    const QColor window(0xF8, 0xFA, 0xFC);
    auto* tabs = layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"));
    const QRect tabArea(tabs->mapTo(layout.get(), QPoint(0, 0)), tabs->size());
    const QRect bar(tabs->tabBar()->mapTo(layout.get(), QPoint(0, 0)), tabs->tabBar()->size());
    const QPoint belowHeaders(tabArea.left() + 2, bar.bottom() + 4);
    const QPoint rightOfHeaders(tabArea.right() - 4, bar.center().y());
    const auto inBottomMarginOf
        = [&](const char* card) { return QPoint(rectOf(card).center().x(), rectOf(card).bottom() - 3); };
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        showTab(index);
        std::vector<QPoint> samples = { belowHeaders, rightOfHeaders };
        if (index == 0)
            samples.insert(
                samples.end(), { inBottomMarginOf("inputMethodCard"), inBottomMarginOf("charsetCard") });
        if (index == 1)
            samples.insert(samples.end(), { inBottomMarginOf("toneCard") });
        if (index == 2)
            samples.insert(samples.end(),
                { QPoint(tabArea.left() + 2, tabArea.bottom() - 2),
                    QPoint(tabArea.right() - 2, tabArea.bottom() - 2),
                    rectOf("BtnClearSandbox").topLeft() - QPoint(10, 0) });
        if (index == 3)
            samples.insert(
                samples.end(), { QPoint(rectOf("aboutCard").center().x(), rectOf("aboutCard").top() + 3) });
        const QRect header = tabs->tabBar()->tabRect(index).translated(bar.topLeft());
        const QImage image = grabUntil("page-" + std::to_string(index + 1) + ".png", [&](const QImage& shot) {
            return countColour(shot, header, QColor(0x16, 0xA3, 0x4A)) > 20; // the page is shown
        });
        for (const QPoint& at : samples)
            EXPECT_EQ(QColor(image.pixel(at)).name().toStdString(), window.name().toStdString())
                << "at " << at.x() << "," << at.y();

        // What the sheet draws in place of the style on each page.
        if (index == 0) {
            const QRect charset = rectOf("CbCharset");
            EXPECT_GT(countColour(image, charset, QColor(0xCB, 0xD5, 0xE1)), charset.width() * 3 / 2)
                << "the charset box's border";
        }
        if (index == 2) {
            const QRect frame = rectOf("sandboxFrame");
            EXPECT_GT(countColour(image, frame, QColor(0x16, 0xA3, 0x4A)), frame.width() * 2);
            for (const QPoint& corner : { frame.topLeft() + QPoint(1, 1), frame.topRight() + QPoint(-1, 1),
                     frame.bottomLeft() + QPoint(1, -1), frame.bottomRight() + QPoint(-1, -1) })
                EXPECT_TRUE(colourAt(image, corner, window))
                    << "outside the rounded corner at " << corner.x() << "," << corner.y();
        }
        if (index == 3) {
            const QRect separator = rectOf("aboutSeparator");
            ASSERT_GT(separator.width(), 100);
            EXPECT_EQ(countColour(image,
                          QRect(separator.center().x(), separator.top() - 2, 1, separator.height() + 4),
                          QColor(0xE2, 0xE8, 0xF0)),
                1)
                << "a separator one pixel high";
        }
    }
}

// --- Used as a user would --------------------------------------------------

TEST_F(ProgramOnScreen, ClickedOptionsAreStoredAndApplyAndCloseEndsTheProgram)
{
    startProgram();
    const auto start = counter();

    showTab(1);
    click(centreOf("ChkPreedit"));
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 1 && byte(21) == 1; }));

    showTab(0);
    click(centreOf("RbVni"));
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 3 && byte(5) == 1; }));

    // The start-up box sits at the end of the first page: scroll there first.
    auto* scroll = layout->findChild<QScrollArea*>(QStringLiteral("keyboardScroll"));
    QScrollBar* bar = scroll->verticalScrollBar();
    const QPoint trackEnd
        = bar->mapTo(layout.get(), QPoint(bar->width() / 2, bar->height() - bar->width() - 3));
    for (int i = 0; i < 5; ++i)
        click(trackEnd);
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // On its box: the control is wider than its box and text, and clicks beside them do nothing.
    click(rectOf("ChkStartup").topLeft() + QPoint(8, rectOf("ChkStartup").height() / 2));
    click(centreOf("RbTelex"));
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 5 && byte(5) == 0; }))
        << "the start-up box stores nothing";
    EXPECT_FALSE(std::filesystem::exists(autostartEntryPath(folder.configHome())));

    click(centreOf("BtnSave"));
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(counter(), start + 6);
    EXPECT_TRUE(std::filesystem::exists(autostartEntryPath(folder.configHome())));
    const auto text = readWholeFile(settingsFilePath(folder.configHome())).value_or("");
    EXPECT_NE(text.find("\"startWithWindows\": true,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"enablePreedit\": true,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"inputMethod\": 0,"), std::string::npos) << text;
}

TEST_F(ProgramOnScreen, KeysFromTheKeyboardMoveTheMarkedFocusAndStoreAsClicksDo)
{
    startProgram();
    const auto start = counter();
    const auto keys = [&](const std::string& names) {
        ASSERT_TRUE(succeeds("xdotool windowactivate --sync " + window + " key --delay 50 " + names));
    };
    // The window opens with the tab strip focused: Tab goes to the first choice.
    keys("Tab Down");
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 2 && byte(5) == 1; })) << "VNI chosen";
    const QRect vni = rectOf("RbVni").adjusted(-2, -2, 2, 2);
    // The frame is green, the button itself grey.
    const QImage marked = grabUntil("keyboard-focus.png",
        [&](const QImage& shot) { return countChromatic(shot, vni, 45) > vni.width(); });
    EXPECT_GT(countChromatic(marked, vni, 45), vni.width()) << "the focus frame";

    // Shift+Tab back to the tab strip, Right to the second page, then to its
    // last box, which Space switches on.
    keys("shift+Tab shift+Tab Right Tab Tab Tab Tab Tab Tab Tab space");
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 3; }));
    EXPECT_EQ(byte(23), 1) << "the backtracking box, off in the zero section, is on";
    EXPECT_EQ(byte(5), 1);
}

TEST_F(ProgramOnScreen, WheelOverTheUnfocusedCharsetScrollsThePageAndStoresNothing)
{
    startProgram();
    const auto start = counter();
    auto* scroll = layout->findChild<QScrollArea*>(QStringLiteral("keyboardScroll"));
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "page 1 scrolls";
    const QRect barArea(bar->mapTo(layout.get(), QPoint(0, 0)), bar->size());
    QWidget* viewport = scroll->viewport();
    const QRect pageArea(viewport->mapTo(layout.get(), QPoint(0, 0)), viewport->size());
    const QRect save = rectOf("BtnSave");
    pointAt(barArea.center()); // where the pointer is again when the page is back at the top
    const QImage top = grabUntil("wheel-top.png", [&](const QImage& shot) {
        return countColour(shot, save, QColor(0x16, 0xA3, 0x4A)) > save.width() * save.height() / 2;
    });
    const auto pageIn = [&](const QImage& shot) { return shot.copy(pageArea); };

    const QPoint charset = centreOf("CbCharset");
    const std::string at = std::to_string(charset.x()) + " " + std::to_string(charset.y());
    ASSERT_TRUE(succeeds(
        "xdotool windowactivate --sync " + window + " mousemove --window " + window + " " + at + " click 5"));
    const QImage scrolled
        = grabUntil("wheel-scrolled.png", [&](const QImage& shot) { return pageIn(shot) != pageIn(top); });
    EXPECT_NE(pageIn(scrolled), pageIn(top)) << "the page scrolled";
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(counter(), start) << "the charset stays";
    EXPECT_EQ(byte(6), 0);

    // Back to the top by the wheel over the scroll bar; then, with focus, the
    // wheel chooses the next entry and stores it once.
    const QPoint onBar = barArea.center();
    ASSERT_TRUE(succeeds("xdotool mousemove --window " + window + " " + std::to_string(onBar.x()) + " "
        + std::to_string(onBar.y()) + " click --repeat 5 4"));
    const QImage back
        = grabUntil("wheel-back.png", [&](const QImage& shot) { return pageIn(shot) == pageIn(top); });
    ASSERT_EQ(pageIn(back), pageIn(top));
    click(charset); // opens the list and gives focus
    runEventsFor(std::chrono::milliseconds(300));
    ASSERT_TRUE(succeeds("xdotool key Escape"));
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(counter(), start);
    ASSERT_TRUE(succeeds("xdotool mousemove --window " + window + " " + at + " click 5"));
    EXPECT_TRUE(tryUntil([&] { return counter() == start + 1 && byte(6) == 1; }));
}

TEST_F(ProgramOnScreen, DefaultsStoreWhatChangedAndTheTitleBarCloseStoresNothingMore)
{
    // Simple Telex, TCVN3 and the preedit on; all other bytes zero.
    ASSERT_EQ(im.ask("setbyte 5 2"), "ok");
    ASSERT_EQ(im.ask("setbyte 6 2"), "ok");
    ASSERT_EQ(im.ask("setbyte 21 1"), "ok");
    ASSERT_EQ(im.ask("inc"), "1");
    startProgram();

    click(centreOf("BtnDefault"));
    // Telex (two events), the character set, three boxes on, the preedit off.
    EXPECT_TRUE(tryUntil([&] { return counter() == 1 + 7; })) << counter();
    EXPECT_EQ(byte(5), 0);
    EXPECT_EQ(byte(6), 0);
    EXPECT_EQ(byte(3), 1);
    EXPECT_EQ(byte(20), 1);
    EXPECT_EQ(byte(21), 0);
    EXPECT_EQ(byte(23), 1);

    ASSERT_TRUE(succeeds("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4"));
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(counter(), 1u + 7u);
    EXPECT_FALSE(std::filesystem::exists(autostartEntryPath(folder.configHome())));
}

} // namespace
