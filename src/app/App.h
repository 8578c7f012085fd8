// The application object and the toolkit set-up of the first instance.
#pragma once

#include <QApplication>
#include <QStringList>

#include <memory>

class MainWindow;

class App : public QApplication {
    Q_OBJECT

public:
    // The whole command line goes to the window; the toolkit sees only argv[0].
    App(int& argc, char** argv);
    ~App() override;

    void Initialize();
    // Creates the settings window with the command-line arguments as the main window.
    void OnFrameworkInitializationCompleted();

    MainWindow* mainWindow() const { return mainWindow_.get(); }

private:
    QStringList args_; // the command-line arguments after the program's path
    std::unique_ptr<MainWindow> mainWindow_;
};

// The toolkit's warnings and errors, one line each, to the diagnostic trace.
void installToolkitLogSink();
// The three Inter faces the window uses, from the resources; how many were added.
int registerInterFont();
// The window's font families as the application's default font; the Inter
// faces are registered first when the system has neither Segoe UI nor Inter.
void useWindowFontFamilies();

// The application of the first instance: log sink, application object, fonts.
std::unique_ptr<App> buildApp(int& argc, char** argv);
// Runs the first instance until its window has closed; the exit code.
int runApp(int& argc, char** argv);
