#include "GroupRadioButton.h"

#include <QList>
#include <QPointer>

GroupRadioButton::GroupRadioButton(QWidget* parent)
    : QRadioButton(parent)
{
    // The group rule is ours (see onToggled); Qt's would clear the old button first.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, &GroupRadioButton::onToggled);
}

void GroupRadioButton::nextCheckState()
{
    if (!isChecked())
        setChecked(true);
}

void GroupRadioButton::onToggled(bool checked)
{
    QPointer<GroupRadioButton> self(this);
    emit IsCheckedChanged(checked);
    if (!checked || !self)
        return;
    // Guarded: a handler run by the change of one button may change the others.
    QList<QPointer<GroupRadioButton>> group;
    for (GroupRadioButton* other : window()->findChildren<GroupRadioButton*>()) {
        if (other != this && sharesGroupWith(*other))
            group.append(other);
    }
    for (const QPointer<GroupRadioButton>& other : group) {
        if (other && other->isChecked())
            other->setChecked(false);
    }
}

bool GroupRadioButton::sharesGroupWith(const GroupRadioButton& other) const
{
    // Buttons without a group name form a group with their siblings.
    if (groupName_.isEmpty() || other.groupName_.isEmpty())
        return groupName_.isEmpty() && other.groupName_.isEmpty() && parentWidget() == other.parentWidget();
    return groupName_ == other.groupName_;
}
