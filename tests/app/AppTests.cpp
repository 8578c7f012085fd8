// The application object and the toolkit set-up of the first instance. Each
// test builds the one application object of its own process.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "App.h"
#include "MainWindow.h"
#include "ObjectNames.h"
#include "TestFolder.h"
#include "WindowTestSupport.h"

namespace {

struct Arguments {
    explicit Arguments(std::vector<std::string> words)
        : words_(std::move(words))
    {
        for (auto& word : words_)
            pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        count = static_cast<int>(words_.size());
    }
    char** argv() { return pointers_.data(); }
    int count = 0;

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

#ifndef _WIN32
// What the process writes to standard error while it is captured (the
// Windows trace goes to the debugger instead; its own tests read it there).
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::snprintf(path_, sizeof path_, "/tmp/quorvalinth-stderr-XXXXXX");
        file_ = ::mkstemp(path_);
        ::dup2(file_, STDERR_FILENO);
    }
    ~CapturedStandardError()
    {
        restore();
        ::close(file_);
        ::unlink(path_);
    }
    std::string text()
    {
        restore();
        return readWholeFile(path_).value_or("");
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    int file_ = -1;
    char path_[64] = {};
};
#endif

TEST(App, MakesTheWindowWithTheArgumentsAndEndsWithZeroWhenItCloses)
{
    TestFolder folder;
    Arguments args({ "Quorvalinth.UI", "--ABOUT" });
    const auto app = buildApp(args.count, args.argv());
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    MainWindow* window = app->mainWindow();
    ASSERT_NE(window, nullptr);
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("MainTabs"));
    EXPECT_EQ(tabs->currentWidget(), window->findChild<QWidget*>(QStringLiteral("TabAbout")));
    EXPECT_TRUE(app->quitOnLastWindowClosed());

    window->show();
    QTimer::singleShot(0, window, [window] { window->close(); });
    EXPECT_EQ(app->exec(), 0);
}

TEST(App, ToolkitOptionsAreLeftToTheWindow)
{
    TestFolder folder;
    // Qt would take "--about" as the title, turn the layout round and load the sheet.
    Arguments args({ "Quorvalinth.UI", "-qwindowtitle", "--about", "-reverse", "-style", "windows",
        "-stylesheet", "/nonexistent.qss" });
    const auto app = buildApp(args.count, args.argv());
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    MainWindow* window = app->mainWindow();
    EXPECT_EQ(args.count, 8) << "the list is left whole";
    EXPECT_STREQ(args.argv()[2], "--about");
    EXPECT_EQ(window->windowTitle(), QString::fromUtf16(Platform::WindowTitle));
    EXPECT_EQ(window->findChild<QTabWidget*>(QStringLiteral("MainTabs"))->currentWidget(),
        window->findChild<QWidget*>(QStringLiteral("TabAbout")));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(app->styleSheet().isEmpty());
    // The platform named in the environment still counts (where the environment names one:
    // a Windows process under Wine does not see the test's Linux environment).
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        EXPECT_EQ(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
    }
}

TEST(App, WithoutArgumentsOpensTheFirstTab)
{
    TestFolder folder;
    Arguments args({ "Quorvalinth.UI" });
    const auto app = buildApp(args.count, args.argv());
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    EXPECT_EQ(app->mainWindow()->findChild<QTabWidget*>(QStringLiteral("MainTabs"))->currentIndex(), 0);
}

TEST(App, RegistersTheThreeInterFaces)
{
    TestFolder folder;
    Arguments args({ "Quorvalinth.UI" });
    App app(args.count, args.argv());
    EXPECT_EQ(registerInterFont(), 3);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter")));
}

#ifndef _WIN32
// Inter is installed on this system (the build takes the embedded faces from
// it): the window's list starts there and no face of our own is registered.
TEST(App, UsesTheInstalledFamilyWithoutRegisteringFaces)
{
    TestFolder folder;
    Arguments args({ "Quorvalinth.UI" });
    const auto app = buildApp(args.count, args.argv());
    EXPECT_EQ(QApplication::font().families(), MainWindow::fontFamilies());
    EXPECT_EQ(MainWindow::fontFamilies().value(0), QStringLiteral("Inter"));
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(0).isEmpty());
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Inter"));
}

TEST(App, LogSinkPassesWarningsAndAboveOneLineEach)
{
    TestFolder folder;
    Arguments args({ "Quorvalinth.UI" });
    const auto app = buildApp(args.count, args.argv());
    CapturedStandardError captured;
    qDebug("a debug message");
    qInfo("an information");
    qWarning("a warning\nover two lines");
    qCritical("an error");
    const std::string text = captured.text();
    EXPECT_EQ(text, "a warning over two lines\nan error\n");
}
#endif

} // namespace
