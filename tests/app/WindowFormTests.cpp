// The window's markup built alone: names, kinds, texts, initial states and
// groups, before any settings are loaded; and the radio group's change order.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <utility>
#include <vector>

#include "GroupRadioButton.h"
#include "MainWindow.h"
#include "ObjectNames.h"
#include "TestFolder.h"
#include "TwoStateCheckBox.h"
#include "WindowTestSupport.h"

namespace {

// Builds only the markup into a plain QWidget through the static buildFromMarkup. No MainWindow
// exists here, so no settings load or binding happens.
class WindowForm : public ::testing::Test {
protected:
    void SetUp() override { MainWindow::buildFromMarkup(form); }

    template <typename T> T* find(const char* name) { return form.findChild<T*>(QString::fromUtf8(name)); }

    TestFolder folder;
    // Members initialise in declaration order, so the application reference is obtained before
    // form is constructed. A QWidget needs the application to exist first.
    QApplication& app = testApplication();
    // Declared last, so it is destroyed first, while the application is still alive.
    QWidget form;
};

struct NamedControl {
    const char* name;
    const char* kind;
};

TEST_F(WindowForm, HasEveryNamedControlWithItsKind)
{
    // Kinds are compared by exact metaObject class name, so a further subclass of any listed type
    // would fail.
    const std::vector<NamedControl> controls = {
        { "MainTabs", "QTabWidget" },
        { "RbTelex", "GroupRadioButton" },
        { "RbVni", "GroupRadioButton" },
        { "RbSimpleTelex", "GroupRadioButton" },
        { "CbCharset", "FocusedWheelComboBox" },
        { "ChkStartup", "TwoStateCheckBox" },
        { "RbToneModern", "GroupRadioButton" },
        { "RbToneClassic", "GroupRadioButton" },
        { "ChkFreeTone", "TwoStateCheckBox" },
        { "ChkRepeatUndo", "TwoStateCheckBox" },
        { "ChkLeadingW", "TwoStateCheckBox" },
        { "ChkPreedit", "TwoStateCheckBox" },
        { "ChkEnableBacktracking", "TwoStateCheckBox" },
        { "TxtSandbox", "QPlainTextEdit" },
        { "BtnClearSandbox", "QPushButton" },
        { "TabAbout", "QWidget" },
        { "TxtVersionInfo", "QLabel" },
        { "BtnGithub", "QPushButton" },
        { "BtnCheckUpdate", "QPushButton" },
        { "TxtStatus", "QLabel" },
        { "BtnDefault", "QPushButton" },
        { "BtnSave", "QPushButton" },
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.name);
        const auto matches = form.findChildren<QWidget*>(QString::fromUtf8(control.name));
        // Exactly one widget per name. A duplicate would make findChild lookups in the window
        // ambiguous.
        ASSERT_EQ(matches.size(), 1);
        EXPECT_STREQ(matches.front()->metaObject()->className(), control.kind);
    }
    // The markup must not contain a widget named Header.
    EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("Header")), nullptr);
}

TEST_F(WindowForm, WindowTitleAndFixedSize)
{
    // The markup's title is the one a second start searches for.
    EXPECT_EQ(form.windowTitle(), QString::fromUtf16(Platform::WindowTitle));
    // Size, minimum and maximum are all equal, so the window cannot be resized.
    EXPECT_EQ(form.size(), QSize(580, 540));
    EXPECT_EQ(form.minimumSize(), QSize(580, 540));
    EXPECT_EQ(form.maximumSize(), QSize(580, 540));
}

TEST_F(WindowForm, TabsInOrderWithTheFirstSelected)
{
    auto* tabs = find<QTabWidget>("MainTabs");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    const QStringList titles = { QStringLiteral("Bàn phím & Phím tắt"), QStringLiteral("Tùy chọn gõ"),
        QStringLiteral("Gõ thử nghiệm"), QStringLiteral("Thông tin") };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tabs->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&")), titles[i]);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The about page is the fourth tab, index 3, which --about selects elsewhere.
    EXPECT_EQ(tabs->widget(3), find<QWidget>("TabAbout"));
}

struct OptionControl {
    const char* name;
    const char* text;
    const char* group; // radio buttons only
    bool checked;
};

TEST_F(WindowForm, OptionControlsShowTheirTextsGroupsAndInitialStates)
{
    const std::vector<OptionControl> options = {
        { "RbTelex", "Telex", "InputMethod", true },
        { "RbVni", "VNI", "InputMethod", false },
        { "RbSimpleTelex", "Simple Telex", "InputMethod", false },
        { "RbToneModern", "Kiểu mới: òa, xòe, thủy (Chuẩn ngôn ngữ học hiện đại)", "ToneStyle", true },
        { "RbToneClassic", "Kiểu cũ: oà, xoè, thuỷ (Chuẩn truyền thống)", "ToneStyle", false },
        { "ChkStartup", "Khởi động cùng Windows khi đăng nhập", nullptr, false },
        { "ChkFreeTone", "Cho phép bỏ dấu tự do ở bất kỳ vị trí nào trong từ (phari -> phải, hoacs -> hoác)",
            nullptr, false },
        { "ChkRepeatUndo", "Gõ lặp dấu để khôi phục ký tự thô (ss -> s, aa -> a, rr -> r)", nullptr, false },
        { "ChkLeadingW", "Phím 'w' đứng đầu từ biến thành 'ư' (w -> ư, wn -> ưn)", nullptr, false },
        { "ChkPreedit", "Bật tính năng hiển thị gạch chân khi soạn thảo (Preedit)", nullptr, false },
        { "ChkEnableBacktracking", "Tự động nhận diện từ tiếng Anh (20.000 từ)", nullptr, false },
    };
    for (const auto& option : options) {
        SCOPED_TRACE(option.name);
        auto* button = find<QAbstractButton>(option.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(displayedText(*button), QString::fromUtf8(option.text));
        EXPECT_EQ(button->isChecked(), option.checked);
        // qobject_cast returns null for the radio buttons, so only check boxes get the two-state
        // checks.
        if (auto* box = qobject_cast<QCheckBox*>(button)) {
            EXPECT_FALSE(box->isTristate());
            EXPECT_EQ(box->checkState(), Qt::Unchecked);
        }
        if (option.group) {
            auto* radio = qobject_cast<GroupRadioButton*>(button);
            ASSERT_NE(radio, nullptr);
            EXPECT_EQ(radio->groupName(), QString::fromUtf8(option.group));
            // Qt's auto-exclusivity works per parent widget. Here it is off, and the tests below
            // show buttons sharing a groupName excluding one another.
            EXPECT_FALSE(radio->autoExclusive());
        }
    }
}

TEST_F(WindowForm, CharsetOffersThreeFixedItemsWithTheFirstSelected)
{
    auto* charset = find<QComboBox>("CbCharset");
    ASSERT_NE(charset, nullptr);
    ASSERT_EQ(charset->count(), 3);
    EXPECT_EQ(charset->itemText(0), QStringLiteral("Unicode dựng sẵn (Quốc tế / Mặc định)"));
    EXPECT_EQ(charset->itemText(1), QStringLiteral("Unicode tổ hợp (Decomposed)"));
    EXPECT_EQ(charset->itemText(2), QStringLiteral("TCVN3 (ABC)"));
    EXPECT_EQ(charset->currentIndex(), 0);
    // Not editable, so only the three fixed items can be chosen.
    EXPECT_FALSE(charset->isEditable());
}

struct ButtonControl {
    const char* name;
    const char* text;
    const char* styleClass;
};

TEST_F(WindowForm, ButtonsShowTheirTextsAndClasses)
{
    const std::vector<ButtonControl> buttons = {
        { "BtnClearSandbox", "Xóa trắng", "secondary" },
        { "BtnGithub", "🌐 Trang chủ GitHub", "secondary" },
        { "BtnCheckUpdate", "🔄 Kiểm tra Cập nhật", "secondary" },
        { "BtnDefault", "Mặc định", "secondary" },
        { "BtnSave", "Áp dụng & Đóng", "primary" },
    };
    for (const auto& expected : buttons) {
        SCOPED_TRACE(expected.name);
        auto* button = find<QPushButton>(expected.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(displayedText(*button), QString::fromUtf8(expected.text));
        // Reads the dynamic property "class". A missing property gives an empty string and fails
        // the comparison.
        EXPECT_EQ(button->property("class").toString(), QString::fromUtf8(expected.styleClass));
    }
}

TEST_F(WindowForm, TextsBeforeBinding)
{
    auto* status = find<QLabel>("TxtStatus");
    auto* version = find<QLabel>("TxtVersionInfo");
    auto* sandbox = find<QPlainTextEdit>("TxtSandbox");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Sẵn sàng."));
    EXPECT_EQ(
        version->text(), QStringLiteral("Phiên bản " QUORVALINTH_PROJECT_VERSION " (Bản phát hành ổn định)"));
    EXPECT_TRUE(sandbox->toPlainText().isEmpty());
    EXPECT_EQ(sandbox->placeholderText(),
        QStringLiteral("Gõ thử tiếng Việt tại đây để kiểm tra phản hồi tức thì..."));
    EXPECT_EQ(sandbox->height(), 190);
}

TEST_F(WindowForm, EveryCardCarriesTheCardClass)
{
    int cards = 0;
    for (auto* frame : form.findChildren<QFrame*>()) {
        // The property is split on spaces, so a frame with several classes, one of them card,
        // still counts.
        if (frame->property("class").toString().split(QLatin1Char(' ')).contains(QStringLiteral("card")))
            ++cards;
    }
    EXPECT_EQ(cards, 7); // four on page 1, two on page 2, the about card
}

// --- The radio group: the newly checked button reports first ------------

class RadioGroupOrder : public WindowForm {
protected:
    // Connects each radio button to a recorder before any test step runs.
    void SetUp() override
    {
        WindowForm::SetUp();
        for (const char* name : { "RbTelex", "RbVni", "RbSimpleTelex", "RbToneModern", "RbToneClassic" }) {
            auto* radio = find<GroupRadioButton>(name);
            ASSERT_NE(radio, nullptr);
            // form is the connection context, so these lambdas are disconnected when form is
            // destroyed.
            QObject::connect(radio, &GroupRadioButton::IsCheckedChanged, &form, [this, radio](bool checked) {
                events.emplace_back(radio->objectName(), checked);
                // What the change handler sees of the group at that moment.
                vniCheckedDuringEvent.push_back(find<GroupRadioButton>("RbVni")->isChecked());
                telexCheckedDuringEvent.push_back(find<GroupRadioButton>("RbTelex")->isChecked());
            });
        }
    }

    // Each change as (object name, new checked state), in the order the signals arrived.
    std::vector<std::pair<QString, bool>> events;
    std::vector<bool> vniCheckedDuringEvent;
    std::vector<bool> telexCheckedDuringEvent;
};

TEST_F(RadioGroupOrder, ClickRaisesTheNewButtonFirstWhileTheOldStillShowsChecked)
{
    // Clicking VNI while Telex is checked should raise VNI's change, then Telex's.
    find<GroupRadioButton>("RbVni")->click();

    const std::vector<std::pair<QString, bool>> expected
        = { { QStringLiteral("RbVni"), true }, { QStringLiteral("RbTelex"), false } };
    EXPECT_EQ(events, expected);
    // During VNI's own event, Telex still reads checked. A handler reading the group at that
    // moment sees two checked buttons.
    EXPECT_EQ(telexCheckedDuringEvent, (std::vector<bool> { true, false }));
    EXPECT_EQ(vniCheckedDuringEvent, (std::vector<bool> { true, true }));
    EXPECT_TRUE(find<GroupRadioButton>("RbVni")->isChecked());
    EXPECT_FALSE(find<GroupRadioButton>("RbTelex")->isChecked());
    // Tone buttons belong to another group and must not react.
    EXPECT_TRUE(find<GroupRadioButton>("RbToneModern")->isChecked()) << "the other group is untouched";
}

TEST_F(RadioGroupOrder, CodeChangesFollowTheSameOrder)
{
    // Programmatic setChecked follows the click order: new button first, then the old one, within
    // each group.
    find<GroupRadioButton>("RbSimpleTelex")->setChecked(true);
    find<GroupRadioButton>("RbToneClassic")->setChecked(true);

    const std::vector<std::pair<QString, bool>> expected = {
        { QStringLiteral("RbSimpleTelex"), true },
        { QStringLiteral("RbTelex"), false },
        { QStringLiteral("RbToneClassic"), true },
        { QStringLiteral("RbToneModern"), false },
    };
    EXPECT_EQ(events, expected);
}

TEST_F(RadioGroupOrder, ClickOnTheCheckedButtonChangesNothing)
{
    // Neither a click nor setChecked(true) on the checked button unchecks it or raises any event.
    find<GroupRadioButton>("RbTelex")->click();
    find<GroupRadioButton>("RbTelex")->setChecked(true);

    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(find<GroupRadioButton>("RbTelex")->isChecked());
}

// --- What assistive technology is told -----------------------------------

TEST_F(RadioGroupOrder, RadioButtonsReachAssistiveTechnologyAsRadioButtonsWithTheirState)
{
    const std::vector<std::pair<const char*, const char*>> buttons = {
        { "RbTelex", "Telex" },
        { "RbVni", "VNI" },
        { "RbSimpleTelex", "Simple Telex" },
        { "RbToneModern", "Kiểu mới: òa, xòe, thủy (Chuẩn ngôn ngữ học hiện đại)" },
        { "RbToneClassic", "Kiểu cũ: oà, xoè, thuỷ (Chuẩn truyền thống)" },
    };
    for (const auto& [name, label] : buttons) {
        SCOPED_TRACE(name);
        auto* radio = find<GroupRadioButton>(name);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(radio);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(label));
        EXPECT_TRUE(accessible->state().checkable);
        // The state's checked member is a one-bit field. Converting it makes the comparison bool
        // against bool.
        EXPECT_EQ(bool(accessible->state().checked), radio->isChecked());
        EXPECT_TRUE(accessible->state().focusable);
    }
    // By contrast, the plain check box reports the CheckBox role.
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(find<QCheckBox>("ChkPreedit"))->role(), QAccessible::CheckBox);
}

TEST_F(RadioGroupOrder, AssistiveTechnologyActionsCheckLikeAClick)
{
    QAccessibleInterface* vni = QAccessible::queryAccessibleInterface(find<GroupRadioButton>("RbVni"));
    QAccessibleInterface* telex = QAccessible::queryAccessibleInterface(find<GroupRadioButton>("RbTelex"));
    // Asserted first, so actionNames is never called through a null pointer.
    ASSERT_NE(vni->actionInterface(), nullptr);
    EXPECT_TRUE(vni->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    // The toggle action gives the same order and result as a mouse click.
    vni->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    const std::vector<std::pair<QString, bool>> expected
        = { { QStringLiteral("RbVni"), true }, { QStringLiteral("RbTelex"), false } };
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(vni->state().checked);
    EXPECT_FALSE(telex->state().checked);

    // Neither action unchecks the checked button.
    vni->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The press action is also tried on the checked button, and must leave events unchanged.
    vni->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(vni->state().checked);
}

TEST_F(WindowForm, MnemonicMarksAreNotPartOfTheAccessibleName)
{
    auto* radio = find<GroupRadioButton>("RbVni");
    // A leading & marks a mnemonic and && is a literal ampersand. The accessible name must drop
    // the first and unescape the second.
    radio->setText(QStringLiteral("&VNI && more"));
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(radio)->text(QAccessible::Name), QStringLiteral("VNI & more"));
    // An explicit accessible name wins over the derived text.
    radio->setAccessibleName(QStringLiteral("given"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(radio)->text(QAccessible::Name), QStringLiteral("given"));
}

// A check box built alone, without the window. A click from PartiallyChecked goes to Unchecked,
// and clicks then alternate Checked, Unchecked.
TEST(TwoStateCheckBoxClick, OnlySwitchesBetweenCheckedAndUnchecked)
{
    testApplication();
    TwoStateCheckBox box;
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Checked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
    box.setCheckState(Qt::PartiallyChecked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Checked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Unchecked) << "a click never leads into the indeterminate state";
}

} // namespace
