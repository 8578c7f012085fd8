#include "GroupRadioButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QList>
#include <QPointer>

namespace {

// Qt names a button a radio button to assistive technology only when it is
// auto-exclusive, which ours is not: without this, screen readers hear a check box.
class GroupRadioButtonAccessible : public QAccessibleWidget {
public:
    explicit GroupRadioButtonAccessible(GroupRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !button()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        // The label as shown: "&&" is one "&", a single "&" only marks the mnemonic.
        const QString label = button()->text();
        QString name;
        for (qsizetype i = 0; i < label.size(); ++i) {
            if (label[i] == QLatin1Char('&') && ++i >= label.size())
                break;
            name += label[i];
        }
        return name;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        // Both act as a click, so the checked button stays checked and the group
        // changes in its own order.
        if (action == pressAction() || action == toggleAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    GroupRadioButton* button() const { return static_cast<GroupRadioButton*>(widget()); }
};

QAccessibleInterface* groupRadioButtonAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String("GroupRadioButton"))
        return nullptr;
    auto* button = qobject_cast<GroupRadioButton*>(object);
    return button ? new GroupRadioButtonAccessible(button) : nullptr;
}

} // namespace

GroupRadioButton::GroupRadioButton(QWidget* parent)
    : QRadioButton(parent)
{
    static const bool accessibleAsRadioButton
        = (QAccessible::installFactory(&groupRadioButtonAccessible), true);
    (void)accessibleAsRadioButton;
    // The group rule is ours (see onToggled); Qt's would clear the old button first.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, &GroupRadioButton::onToggled);
}

void GroupRadioButton::nextCheckState()
{
    if (!isChecked())
        setChecked(true);
}

void GroupRadioButton::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    int step = 0;
    if (modifiers == Qt::NoModifier) {
        const bool reverse = layoutDirection() == Qt::RightToLeft;
        switch (event->key()) {
        case Qt::Key_Down:
            step = 1;
            break;
        case Qt::Key_Up:
            step = -1;
            break;
        case Qt::Key_Right:
            step = reverse ? -1 : 1;
            break;
        case Qt::Key_Left:
            step = reverse ? 1 : -1;
            break;
        default:
            break;
        }
    }
    if (step == 0) {
        QRadioButton::keyPressEvent(event);
        return;
    }
    // The group in the window's order, round from the last button to the first,
    // as the arrow keys go round a radio group on Windows.
    QList<GroupRadioButton*> group;
    for (GroupRadioButton* button : window()->findChildren<GroupRadioButton*>()) {
        if (button == this
            || (sharesGroupWith(*button) && button->isEnabled() && button->isVisibleTo(window())))
            group.append(button);
    }
    if (group.size() < 2) {
        event->ignore();
        return;
    }
    const qsizetype at = group.indexOf(this);
    const QPointer<GroupRadioButton> next = group[(at + step + group.size()) % group.size()];
    next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A click, so that the change goes through the same rules as one.
    if (next)
        next->click();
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
