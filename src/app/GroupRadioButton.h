// A radio button that belongs to a named group anywhere in its window. Checking
// it first reports its own change and only then clears the group's other
// buttons, so that a switch raises the newly checked button's change before the
// cleared one's (Qt's auto-exclusive buttons clear the old one first). To
// assistive technology it is a radio button with its checked state. The arrow
// keys move to the group's next or previous button and check it.
#pragma once

#include <QRadioButton>
#include <QString>

class GroupRadioButton : public QRadioButton {
    Q_OBJECT
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName)

public:
    explicit GroupRadioButton(QWidget* parent = nullptr);

    QString groupName() const { return groupName_; }
    void setGroupName(const QString& name) { groupName_ = name; }

signals:
    // Raised inside every change of the checked state, by the user or by code.
    void IsCheckedChanged(bool checked);

protected:
    // A click checks; it never unchecks the checked button.
    void nextCheckState() override;
    // Qt moves along its own groups only; ours are not auto-exclusive.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onToggled(bool checked);
    bool sharesGroupWith(const GroupRadioButton& other) const;

    QString groupName_;
};
