#include "FocusedWheelComboBox.h"

#include <QWheelEvent>

FocusedWheelComboBox::FocusedWheelComboBox(QWidget* parent)
    : QComboBox(parent)
{
    // Qt's combo box takes focus from the wheel, which would let the wheel change it.
    setFocusPolicy(Qt::StrongFocus);
}

void FocusedWheelComboBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore(); // passed on to the scroll area
        return;
    }
    QComboBox::wheelEvent(event);
}
