// The floor of the start-up figures: a plain Qt Widgets program that shows one
// empty 580 x 540 window and quits at its first frame.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "FirstFrame.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(580, 540);
    quitAtFirstFrame(window);
    window.show();
    return app.exec();
}
