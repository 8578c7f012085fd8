// A check box whose click only switches between checked and unchecked, even
// after code has put it into the indeterminate state (QCheckBox becomes
// three-state for good once code sets PartiallyChecked).
#pragma once

#include <QCheckBox>

class TwoStateCheckBox : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override;
};
