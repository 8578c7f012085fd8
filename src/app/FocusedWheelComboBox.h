// A combo box that the mouse wheel changes only while it has focus, as
// Windows' own combo boxes do; otherwise the wheel scrolls the page around it.
// Each change of the selection is stored at once, so scrolling past the box
// must not change it.
#pragma once

#include <QComboBox>

class FocusedWheelComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit FocusedWheelComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
