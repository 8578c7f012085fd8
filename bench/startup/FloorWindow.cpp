// The floors of the start-up and idle figures: a plain Qt Widgets program that
// shows one empty 580 x 540 window and quits at its first frame, or, with
// --idle, keeps it open with a 150 ms timer that does nothing.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstring>

#include "FirstFrame.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(580, 540);
    QTimer poll;
    if (argc > 1 && std::strcmp(argv[1], "--idle") == 0) {
        poll.setTimerType(Qt::PreciseTimer);
        poll.setInterval(150);
        QObject::connect(&poll, &QTimer::timeout, [] {});
        poll.start();
    } else {
        quitAtFirstFrame(window);
    }
    window.show();
    return app.exec();
}
