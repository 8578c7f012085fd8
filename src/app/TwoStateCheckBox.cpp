#include "TwoStateCheckBox.h"

void TwoStateCheckBox::nextCheckState()
{
    // Indeterminate goes to unchecked, as a click on a two-state box does.
    setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
}
