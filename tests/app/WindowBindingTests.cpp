// The bound window without another process: version texts, the small
// handlers, "--about", the poll timer, and markups that lack controls.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "GroupRadioButton.h"
#include "MainWindow.h"
#include "TestFolder.h"
#include "WindowTestSupport.h"
#include "ui_WindowWithoutSomeControls.h"
#include "ui_WindowWithoutStatusAndAbout.h"

namespace {

// The version comes from a build-time macro joined by string-literal concatenation, so this
// expectation follows the configured version with no edit here.
const QString VersionLabel
    = QStringLiteral("Phiên bản " QUORVALINTH_PROJECT_VERSION " (Bản phát hành ổn định)");
const QString VersionMessage
    = QStringLiteral("Bạn đang sử dụng phiên bản mới nhất (v" QUORVALINTH_PROJECT_VERSION ").");
// The status text a freshly bound window shows. Tests compare against it after a handler runs to
// show that the handler left the status alone.
const QString Ready = QStringLiteral("Sẵn sàng.");

// Each test builds a real MainWindow in this process. SetUp calls testApplication before any
// widget exists, because Qt widgets cannot be created without an application object.
class BoundWindow : public ::testing::Test {
protected:
    void SetUp() override { testApplication(); }

    // The new window is constructed before the assignment destroys the old one, so two windows
    // exist for a moment. The page-layout test calls window.reset() first to avoid that.
    void open(QStringList args = {}) { window = std::make_unique<MainWindow>(args); }

    // findChild searches all descendants by object name. It returns nullptr when the name is
    // absent or the widget is of another type, so a direct dereference assumes the markup has the
    // control.
    template <typename T> T* find(const char* name) { return window->findChild<T*>(QString::fromUtf8(name)); }

    // Dereferences without a check, so it only suits markups that contain TxtStatus. The test
    // without a status label never calls it.
    QString status() { return find<QLabel>("TxtStatus")->text(); }

    // Declared before window, so it is constructed before the window opens and destroyed after the
    // window is gone. folder.configHome() is where the tests look for the settings file.
    TestFolder folder;
    std::unique_ptr<MainWindow> window;
};

TEST_F(BoundWindow, ShowsTheVersionAndStartsThePoll)
{
    open();
    EXPECT_EQ(find<QLabel>("TxtVersionInfo")->text(), VersionLabel);
    EXPECT_EQ(status(), Ready);
    // Only direct children are searched, so timers owned by nested widgets are not counted.
    // Exactly one is expected: the poll timer.
    const auto timers = window->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_TRUE(timers.front()->isActive());
    EXPECT_EQ(timers.front()->interval(), 150);
}

// A second click must give the identical text, so the handler neither toggles nor appends.
TEST_F(BoundWindow, CheckUpdateShowsTheSameVersionMessageEachTime)
{
    open();
    find<QPushButton>("BtnCheckUpdate")->click();
    EXPECT_EQ(status(), VersionMessage);
    find<QPushButton>("BtnCheckUpdate")->click();
    EXPECT_EQ(status(), VersionMessage);
}

TEST_F(BoundWindow, ClearEmptiesTheSandboxAndNothingElse)
{
    open();
    auto* sandbox = find<QPlainTextEdit>("TxtSandbox");
    // Non-empty text across two lines, so an empty result after the click can only come from the
    // clear handler.
    sandbox->setPlainText(QStringLiteral("Tiếng Việt\ncó dấu"));
    find<QPushButton>("BtnClearSandbox")->click();
    EXPECT_TRUE(sandbox->toPlainText().isEmpty());
    // Clearing an already empty sandbox must also leave the status untouched.
    find<QPushButton>("BtnClearSandbox")->click();
    EXPECT_TRUE(sandbox->toPlainText().isEmpty());
    EXPECT_EQ(status(), Ready);
    // No settings file may appear, which shows that clearing caused no save.
    EXPECT_FALSE(std::filesystem::exists(settingsFilePath(folder.configHome()))) << "clearing stores nothing";
}

// Receives the URLs that QDesktopServices routes to it instead of launching a browser. open is
// declared as a slot so it can be named by string in setUrlHandler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(BoundWindow, GithubOpensTheProjectPageThroughTheDesktop)
{
    open();
    UrlCatcher catcher;
    // While the handler is set, any https URL passed to QDesktopServices::openUrl calls
    // catcher.open.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    find<QPushButton>("BtnGithub")->click();
    // Unset before the assertions, so a failing ASSERT cannot leave the handler pointing at
    // catcher after it leaves scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.front(), QUrl(QStringLiteral(QUORVALINTH_PROJECT_URL)));
    EXPECT_EQ(status(), Ready);
}

TEST_F(BoundWindow, StyleSheetReachesTheControls)
{
    open();
    // Showing the window polishes the widgets, so the style sheet's fonts and palettes are in
    // place before they are read.
    window->show();
    auto* status = find<QLabel>("TxtStatus");
    EXPECT_EQ(status->font().pixelSize(), 12);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0x64, 0x74, 0x8B));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0xF8, 0xFA, 0xFC));
    EXPECT_EQ(find<QWidget>("RbTelex")->palette().color(QPalette::WindowText), QColor(0x1E, 0x29, 0x3B));
    EXPECT_EQ(find<QWidget>("ChkPreedit")->palette().color(QPalette::WindowText), QColor(0x1E, 0x29, 0x3B));
    // "Segoe UI" is not on this system: the list starts at the next family, Inter.
    EXPECT_EQ(
        status->font().families(), (QStringList { QStringLiteral("Inter"), QStringLiteral("sans-serif") }));
    // QFontInfo reports the family actually resolved. font().families() above is only the
    // requested list.
    EXPECT_EQ(QFontInfo(status->font()).family(), QStringLiteral("Inter"));
    EXPECT_EQ(QFontInfo(find<QWidget>("RbTelex")->font()).family(), QStringLiteral("Inter"));
}

// The pages not shown at the start are laid out when first shown: every
// named control of the page is then visible and has room inside its parent.
TEST_F(BoundWindow, EveryPageIsLaidOutWhenFirstShown)
{
    // Runs once with a normal start and once with --about, because the page shown first differs
    // between the two starts.
    for (const QStringList& args : { QStringList {}, QStringList { QStringLiteral("--about") } }) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        open(args);
        window->show();
        auto* tabs = find<QTabWidget>("MainTabs");
        // Index 0 is not visited first, so some page is first shown after a different page was
        // current. With --about, the start page is the about tab.
        for (const int index : { 2, 0, 3, 1 }) {
            tabs->setCurrentIndex(index);
            // Lets any deferred layout run before the geometry is read.
            QCoreApplication::processEvents();
            QWidget* page = tabs->widget(index);
            int checked = 0;
            for (QWidget* control : page->findChildren<QWidget*>()) {
                const QString name = control->objectName();
                // Skips unnamed widgets and Qt's internal ones, which carry a qt_ prefix. Only
                // controls named in the markup are counted.
                if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")))
                    continue;
                SCOPED_TRACE(name.toStdString());
                EXPECT_TRUE(control->isVisible());
                EXPECT_FALSE(control->geometry().isEmpty());
                // A scrolled column may be taller than its viewport.
                if (!control->parentWidget()->objectName().startsWith(QStringLiteral("qt_"))) {
                    EXPECT_TRUE(control->parentWidget()->rect().contains(control->geometry()));
                }
                ++checked;
            }
            // Requiring more than three named controls keeps the loop from passing without
            // checking anything when a page is empty or wrong.
            EXPECT_GT(checked, 3) << "page " << index;
        }
        // Destroys this window before the next iteration opens another one.
        window.reset();
    }
}

// --- "--about" ---------------------------------------------------------

struct AboutCase {
    // Kept as raw UTF-8 bytes so the name generator below can walk them byte by byte.
    std::vector<const char*> args;
    bool selectsAbout;
};

// Combines the window fixture with one AboutCase per instantiated test.
class AboutOption : public BoundWindow, public ::testing::WithParamInterface<AboutCase> { };

TEST_P(AboutOption, SelectsTheAboutTabOnlyForTheExactOption)
{
    QStringList args;
    for (const char* arg : GetParam().args)
        args << QString::fromUtf8(arg);
    open(args);
    auto* tabs = find<QTabWidget>("MainTabs");
    // Compares the current widget with TabAbout rather than an index, and prints the arguments on
    // failure.
    EXPECT_EQ(tabs->currentWidget() == find<QWidget>("TabAbout"), GetParam().selectsAbout)
        << args.join(u' ').toStdString();
}

// Case does not matter, and the option may appear anywhere in the list. Any other spelling is
// rejected: a single dash, a slash, a suffix, spaces, an extra dash, a non-ASCII letter, an em
// dash, or the bare word.
INSTANTIATE_TEST_SUITE_P(Forms, AboutOption,
    ::testing::Values(AboutCase { {}, false }, AboutCase { { "--about" }, true },
        AboutCase { { "--ABOUT" }, true }, AboutCase { { "--AbOuT" }, true },
        AboutCase { { "x", "--about" }, true }, AboutCase { { "-about" }, false },
        AboutCase { { "/about" }, false }, AboutCase { { "--about=1" }, false },
        AboutCase { { " --about" }, false }, AboutCase { { "--about " }, false },
        AboutCase { { "---about" }, false }, AboutCase { { "--abou" }, false },
        AboutCase { { "--aboutx" }, false }, AboutCase { { "--aböut" }, false },
        AboutCase { { "—about" }, false }, AboutCase { { "about" }, false }),
    [](const auto& info) {
        // Generated test names may hold only letters, digits and underscores. The index prefix
        // keeps names unique. For example, case 7, "--about=1", becomes Case7_xxaboutx1.
        std::string name = "Case" + std::to_string(info.index);
        for (const char* arg : info.param.args) {
            name += '_';
            for (const char* c = arg; *c; ++c)
                name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : 'x';
        }
        return name;
    });

// The option only in the process's own command line: this test runs itself
// again with the option after the test filter and an empty argument list.
TEST_F(BoundWindow, OptionOnlyInTheProcessCommandLineSelectsTheAboutTab)
{
    // In the child run, the window gets an empty argument list, so the about tab can only come
    // from the process command line.
    if (std::getenv("QUORVALINTH_ABOUT_CHILD")) {
        open({});
        EXPECT_EQ(find<QTabWidget>("MainTabs")->currentWidget(), find<QWidget>("TabAbout"));
        return;
    }
#ifdef _WIN32
    GTEST_SKIP() << "Windows reads the option from GetCommandLineW; the program's own tests start it with it";
#endif
    // /proc/self/exe is the running test binary, so the child is this same executable.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // Bounded: a child that hangs is ended rather than holding the test up.
    const std::string command = "QUORVALINTH_ABOUT_CHILD=1 timeout -k 5 120 '" + self.string()
        + "' --gtest_filter=BoundWindow.OptionOnlyInTheProcessCommandLineSelectsTheAboutTab "
          "--ABOUT >/dev/null 2>&1";
    // std::system is non-zero when the child test fails, times out or cannot start.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// --- Markups that lack some controls -------------------------------------

class PartialWindow : public BoundWindow {
protected:
    // The builder lambda replaces the default markup. The uic form object only holds pointers, so
    // it can end with the lambda while the widgets it made stay owned by target.
    template <typename Form> void openFrom(QStringList args = {})
    {
        window = std::make_unique<MainWindow>(args, [](QWidget& target) {
            Form form;
            form.setupUi(&target);
        });
    }
};

TEST_F(PartialWindow, WithoutSomeWiredControlsTheOthersStillWork)
{
    // These three controls must be absent, or the test would not exercise the missing-control
    // paths.
    openFrom<Ui::WindowWithoutSomeControls>();
    ASSERT_EQ(find<QWidget>("BtnGithub"), nullptr);
    ASSERT_EQ(find<QWidget>("TxtVersionInfo"), nullptr);
    ASSERT_EQ(find<QWidget>("TxtSandbox"), nullptr);

    find<QPushButton>("BtnClearSandbox")->click();
    find<QPushButton>("BtnCheckUpdate")->click();
    // Check update still writes the full version message without the label that normally shows it.
    EXPECT_EQ(status(), VersionMessage) << "the version text is computed without its label";

    // A box click stores at once, so the file already holds the new value.
    find<QCheckBox>("ChkLeadingW")->click();
    EXPECT_TRUE(settingsFileRecord(folder.configHome()).AllowLeadingWAsU);

    // Defaults must still reset and store, and set the status, with controls missing.
    find<QPushButton>("BtnDefault")->click();
    EXPECT_EQ(status(), QStringLiteral("Đã khôi phục thiết lập mặc định."));
    EXPECT_FALSE(settingsFileRecord(folder.configHome()).AllowLeadingWAsU);
}

TEST_F(PartialWindow, MissingControlsKeepTheirFieldsAndAMissingRadioSkipsItsGroup)
{
    // Non-default values saved before opening, so the window has something to load.
    AppConfig stored = AppConfig::Default();
    stored.InputMethod = 1;
    stored.ToneStyle = 1;
    stored.Charset = 2;
    stored.EnablePreedit = true;
    ConfigStore::saveConfig(stored);

    openFrom<Ui::WindowWithoutSomeControls>();
    // RbSimpleTelex and RbToneClassic are missing: neither group is loaded.
    EXPECT_TRUE(find<GroupRadioButton>("RbTelex")->isChecked());
    EXPECT_FALSE(find<GroupRadioButton>("RbVni")->isChecked());
    EXPECT_TRUE(find<GroupRadioButton>("RbToneModern")->isChecked());

    // Any box click stores every field. What lands for the fields whose controls or group partners
    // are missing is what this test checks.
    find<QCheckBox>("ChkRepeatUndo")->click();
    const AppConfig after = settingsFileRecord(folder.configHome());
    EXPECT_EQ(after.InputMethod, 0) << "RbVni is found and not checked";
    EXPECT_EQ(after.ToneStyle, 0) << "without RbToneClassic the tone style stores 0";
    EXPECT_EQ(after.Charset, 2) << "without CbCharset the loaded value stays";
    EXPECT_TRUE(after.EnablePreedit) << "without ChkPreedit the loaded value stays";
    EXPECT_FALSE(after.AllowRepeatKeyUndo);
}

TEST_F(PartialWindow, WithoutStatusAndAboutTabNothingBreaks)
{
    // --about is given, but the markup has no about tab, so the tab widget must stay on page 0.
    openFrom<Ui::WindowWithoutStatusAndAbout>({ QStringLiteral("--about") });
    EXPECT_EQ(find<QTabWidget>("MainTabs")->currentIndex(), 0);
    find<QCheckBox>("ChkLeadingW")->click();
    find<QPushButton>("BtnDefault")->click();
    // The reset reaches the box even without a status label to report it.
    EXPECT_FALSE(find<QCheckBox>("ChkLeadingW")->isChecked());
    EXPECT_FALSE(settingsFileRecord(folder.configHome()).AllowLeadingWAsU);
}

} // namespace

#include "WindowBindingTests.moc"
