#include "App.h"

#include <QFont>
#include <QFontDatabase>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <cstring>

#include "MainWindow.h"
#include "Trace.h"

namespace {

void traceToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    QString line = message;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (context.category && std::strcmp(context.category, "default") != 0)
        line = QString::fromUtf8(context.category) + QStringLiteral(": ") + line;
    Platform::traceLine(line.toUtf8().toStdString());
}

// The toolkit is given the program's name alone, so that none of its own
// options (-style, -qwindowtitle, -reverse...) is taken out of the window's
// list; its environment settings still apply. It keeps a reference to the count.
int& toolkitArgumentCount(int argc)
{
    static int count = 0;
    count = argc > 0 ? 1 : 0;
    return count;
}

QStringList argumentsAfterTheProgram(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc && argv[i]; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

void centreOnScreen(QWidget& window)
{
    if (QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

} // namespace

App::App(int& argc, char** argv)
    : QApplication(toolkitArgumentCount(argc), argv)
    , args_(argumentsAfterTheProgram(argc, argv))
{ }

App::~App() = default;

void App::Initialize()
{
    // Qt's default style and the system's colour scheme: neither light nor dark
    // is fixed. The program ends when its only window has closed.
    setQuitOnLastWindowClosed(true);
}

void App::OnFrameworkInitializationCompleted()
{
    mainWindow_ = std::make_unique<MainWindow>(args_);
    centreOnScreen(*mainWindow_);
}

void installToolkitLogSink()
{
    qInstallMessageHandler(traceToolkitMessage);
}

int registerInterFont()
{
    int added = 0;
    for (const char* face :
        { ":/fonts/Inter-Regular.otf", ":/fonts/Inter-SemiBold.otf", ":/fonts/Inter-Bold.otf" })
        added += QFontDatabase::addApplicationFont(QString::fromLatin1(face)) >= 0 ? 1 : 0;
    return added;
}

void useWindowFontFamilies()
{
    QStringList families = MainWindow::fontFamilies();
    // Registering fonts costs a scan of each face: only where the system has
    // neither family and the list holds nothing but sans-serif.
    if (families.size() == 1) {
        registerInterFont();
        families = MainWindow::fontFamilies();
    }
    // The same list as the window's: the tab pages are built without a
    // parent and measured before they inherit the window's font, so with this
    // default those first measurements load the fonts the window keeps
    // instead of throwaway ones.
    QFont font = QApplication::font();
    font.setFamilies(families);
    QApplication::setFont(font);
}

std::unique_ptr<App> buildApp(int& argc, char** argv)
{
    installToolkitLogSink();
    auto app = std::make_unique<App>(argc, argv);
    useWindowFontFamilies();
    return app;
}

int runApp(int& argc, char** argv)
{
    const std::unique_ptr<App> app = buildApp(argc, argv);
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    app->mainWindow()->show();
    return app->exec();
}
