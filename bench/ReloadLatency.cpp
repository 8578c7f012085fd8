// From another process's counter increment to the window's controls showing
// the new value: the median and the worst over many changes.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "ConfigStore.h"
#include "FakeInputMethodClient.h"
#include "MainWindow.h"
#include "TestFolder.h"

int main(int argc, char** argv)
{
    // The number of changes comes from the first argument and is at least 1, so "0" or a
    // non-number gives 1. Without an argument it is 100.
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    // This has to be set before QApplication is built, because the platform plugin is chosen when
    // it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestFolder folder; // before Qt and the other process, so both see it
    QApplication app(argc, argv);
    FakeInputMethodClient inputMethod;
    // The other process must answer "ok" before anything is measured. Any other reply ends the run
    // with exit code 1.
    if (inputMethod.ask("hold") != "ok")
        return 1;
    // Saving the defaults first means the window loads from a known file.
    ConfigStore::saveConfig(AppConfig::Default());

    MainWindow window(QStringList {});
    window.show();
    auto* preedit = window.findChild<QCheckBox*>(QStringLiteral("ChkPreedit"));
    if (preedit == nullptr)
        return 1;

    std::mt19937 random(7);
    std::vector<double> latencies;
    bool value = preedit->isChecked();
    for (int i = 0; i < changes; ++i) {
        // Land at a random moment of the 150 ms poll.
        QElapsedTimer pause;
        pause.start();
        // The pause is 0 to 149 ms, so each change lands at a different point of the poll.
        const int wait = static_cast<int>(random() % 150);
        while (pause.elapsed() < wait) {
            app.processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        value = !value;
        // The section fuzzer reads byte 21 as EnablePreedit. The clock starts only after this
        // write, so just the counter increment and the reload are timed.
        inputMethod.ask("setbyte 21 " + std::string(value ? "1" : "0"));
        QElapsedTimer clock;
        clock.start();
        inputMethod.ask("inc");
        // A change that never shows stops waiting at 2000 ms and is recorded as about that long,
        // so one missed change cannot hang the run.
        while (preedit->isChecked() != value && clock.elapsed() < 2000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 1);
        latencies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    // The median takes index size/2. For 100 changes that is index 50, the upper of the two middle
    // values.
    const double median = latencies[latencies.size() / 2];
    std::printf(
        "reload latency over %d changes: median %.1f ms, worst %.1f ms\n", changes, median, latencies.back());

    QElapsedTimer loadClock;
    loadClock.start();
    // The figure printed is the total time divided by 100, the mean of one call.
    for (int i = 0; i < 100; ++i)
        window.LoadSettings();
    std::printf("one LoadSettings: %.3f ms\n", static_cast<double>(loadClock.nsecsElapsed()) / 1e6 / 100);
    return 0;
}
