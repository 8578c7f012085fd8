// The program's own start, exactly as its entry runs it, ending at the first
// frame of the settings window.
#include "App.h"
#include "FirstFrame.h"
#include "MainWindow.h"
#include "Program.h"

int main(int argc, char* argv[])
{
    return Program::run([&] {
        const std::unique_ptr<App> app = buildApp(argc, argv);
        app->Initialize();
        app->OnFrameworkInitializationCompleted();
        quitAtFirstFrame(*app->mainWindow());
        app->mainWindow()->show();
        return app->exec();
    });
}
