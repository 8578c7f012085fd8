// The window against a second process acting as the input method: what each
// change stores, and when the poll reloads.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "FakeInputMethodClient.h"
#include "GroupRadioButton.h"
#include "MainWindow.h"
#include "Platform.h"
#include "TestFolder.h"
#include "WindowTestSupport.h"

namespace {

// Where the section keeps each typing option.
enum Offset : int {
    // Byte positions passed to getbyte and setbyte. They must match where the window writes each
    // option. Positions 0, 12, 16 and 22 are used unnamed below.
    ToneStyleByte = 1,
    RepeatUndoByte = 3,
    LeadingWByte = 4,
    InputMethodByte = 5,
    CharsetByte = 6,
    FreeToneByte = 20,
    PreeditByte = 21,
    BacktrackingByte = 23,
};

// Tests talk through text commands such as counter, getbyte and setbyte. Each command's reply is
// checked or parsed by the helpers below.
class SyncedWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        // An ASSERT in SetUp ends the test before its body runs. startError supplies the reason.
        ASSERT_TRUE(im.running()) << im.startError();
        // Later tests rely on the section being held from the start. Their comments say it starts
        // with zero bytes.
        ASSERT_EQ(im.ask("hold"), "ok");
    }

    void open(QStringList args = {}) { window = std::make_unique<MainWindow>(args); }

    template <typename T> T* find(const char* name) { return window->findChild<T*>(QString::fromUtf8(name)); }

    // std::stoul throws on a non-numeric reply, failing the test with an exception. The result is
    // narrowed to 32 bits, the width the tests compare against.
    std::uint32_t counter() { return static_cast<std::uint32_t>(std::stoul(im.ask("counter"))); }
    int byte(int offset) { return std::stoi(im.ask("getbyte " + std::to_string(offset))); }
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failed setbyte.
    void setByte(int offset, int value)
    {
        ASSERT_EQ(im.ask("setbyte " + std::to_string(offset) + " " + std::to_string(value)), "ok");
    }
    void setCounter(std::uint32_t value) { ASSERT_EQ(im.ask("setcounter " + std::to_string(value)), "ok"); }

    // Constructed before im and window, and destroyed after both.
    TestFolder folder; // first: the other process inherits its folders
    FakeInputMethodClient im;
    // Declared last, so the window is destroyed before the other members.
    std::unique_ptr<MainWindow> window;
};

TEST_F(SyncedWindow, OpeningStoresNothing)
{
    {
        // The first block opens with no file and a zero section. Neither the counter nor the file
        // may change.
        const auto before = counter();
        open();
        EXPECT_EQ(counter(), before);
        EXPECT_FALSE(std::filesystem::exists(settingsFilePath(folder.configHome())));
    }
    // Settings other than the defaults, in the file and in the section: putting
    // them into the controls must not save them back.
    AppConfig stored = AppConfig::Default();
    stored.InputMethod = 2;
    stored.Charset = 1;
    stored.ToneStyle = 1;
    stored.EnablePreedit = true;
    stored.AllowFreeTonePlacement = false;
    ConfigStore::saveConfig(stored);
    setByte(CharsetByte, 2); // the section's options take precedence over the file's
    // The whole file is kept so the comparison below is byte for byte.
    const auto fileBefore = readWholeFile(settingsFilePath(folder.configHome()));
    ASSERT_TRUE(fileBefore);
    const auto before = counter();
    open();
    ASSERT_TRUE(find<GroupRadioButton>("RbSimpleTelex")->isChecked());
    ASSERT_EQ(find<QComboBox>("CbCharset")->currentIndex(), 2);
    ASSERT_TRUE(find<GroupRadioButton>("RbToneClassic")->isChecked());
    ASSERT_TRUE(find<QCheckBox>("ChkPreedit")->isChecked());
    // An unchanged counter shows that filling the controls from loaded values triggered no store.
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(byte(CharsetByte), 2);
    EXPECT_EQ(readWholeFile(settingsFilePath(folder.configHome())), fileBefore);
}

TEST_F(SyncedWindow, OneSmartTypingBoxStoresOnceAndPulsesTheEvent)
{
    ASSERT_EQ(im.ask("event auto"), "ok");
    open();
    const auto before = counter();
    // Sends without waiting for a reply. The signalled line is read later by readLine.
    ASSERT_TRUE(im.send("wait 20000"));
    // The other side may not be waiting yet when the first pulse comes; each
    // further click pulses again.
    int clicks = 0;
    std::optional<std::string> woke;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Clicks until the reply arrives or 60 s pass, waiting 200 ms after each click. For example,
    // three clicks give counter before+3, byte 1, and EnablePreedit true in the file.
    while (!woke && std::chrono::steady_clock::now() < deadline) {
        find<QCheckBox>("ChkPreedit")->click();
        ++clicks;
        woke = im.readLine(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(woke.value_or(""), "signalled");
    EXPECT_EQ(counter(), before + static_cast<std::uint32_t>(clicks));
    // The byte starts at 0, so after an odd number of clicks it is 1.
    EXPECT_EQ(byte(PreeditByte), clicks % 2);
    EXPECT_EQ(settingsFileRecord(folder.configHome()).EnablePreedit, clicks % 2 == 1);
}

TEST_F(SyncedWindow, EachTypingControlStoresOnceWithItsValue)
{
    open();
    struct Change {
        const char* name;
        int offset;
    };
    const std::vector<Change> changes = {
        { "ChkFreeTone", FreeToneByte },
        { "ChkRepeatUndo", RepeatUndoByte },
        { "ChkLeadingW", LeadingWByte },
        { "ChkPreedit", PreeditByte },
        { "ChkEnableBacktracking", BacktrackingByte },
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // Two rounds per box: unchecked to checked stores 1, then back stores 0. Each round is
        // exactly one store.
        for (int round = 0; round < 2; ++round) {
            auto* box = find<QCheckBox>(change.name);
            const bool wasChecked = box->isChecked();
            const auto before = counter();
            box->click();
            EXPECT_EQ(counter(), before + 1);
            EXPECT_EQ(byte(change.offset), wasChecked ? 0 : 1);
        }
    }
    const auto before = counter();
    // A programmatic index change stores just as a user choice does.
    find<QComboBox>("CbCharset")->setCurrentIndex(2);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(byte(CharsetByte), 2);
    EXPECT_EQ(settingsFileRecord(folder.configHome()).Charset, 2);
}

TEST_F(SyncedWindow, RadioSwitchStoresTwiceTheFirstWhileTheOldChoiceStillShows)
{
    open();
    // Puts VNI in place first, so the switch back to Telex has an old choice to replace.
    find<GroupRadioButton>("RbVni")->click();
    ASSERT_EQ(byte(InputMethodByte), 1);

    // Runs after the window's own handler of the same change.
    std::vector<std::pair<std::uint32_t, int>> seenOnTelexChange;
    // Connected after the window's own handler, and Qt calls slots in connection order, so this
    // lambda sees the state right after the window's first store.
    QObject::connect(find<GroupRadioButton>("RbTelex"), &GroupRadioButton::IsCheckedChanged, window.get(),
        [&] { seenOnTelexChange.emplace_back(counter(), byte(InputMethodByte)); });
    const auto before = counter();
    find<GroupRadioButton>("RbTelex")->click();

    // Telex's change comes first, with the window storing once while VNI still shows checked, so
    // byte 1 is stored. VNI's change follows with a second store of 0, for +2 in all.
    ASSERT_EQ(seenOnTelexChange.size(), 1u);
    EXPECT_EQ(seenOnTelexChange.front().first, before + 1);
    EXPECT_EQ(seenOnTelexChange.front().second, 1) << "the first store still carries VNI";
    EXPECT_EQ(counter(), before + 2);
    EXPECT_EQ(byte(InputMethodByte), 0);

    const auto beforeTone = counter();
    find<GroupRadioButton>("RbToneClassic")->click();
    // The tone group switches the same way: two stores.
    EXPECT_EQ(counter(), beforeTone + 2);
    EXPECT_EQ(byte(ToneStyleByte), 1);
}

TEST_F(SyncedWindow, DefaultsStoreOncePerChangedControlAndShowTheirStatus)
{
    open();
    // The held section starts with zero bytes, so three boxes differ from their defaults.
    const auto fromZeroSection = counter();
    find<QPushButton>("BtnDefault")->click();
    EXPECT_EQ(counter(), fromZeroSection + 3);
    const auto atDefaults = counter();
    // The start-up box has no immediate store.
    find<QCheckBox>("ChkStartup")->click();
    EXPECT_EQ(counter(), atDefaults) << "the start-up box stores nothing";
    // A second Defaults with every typing control already at its default stores nothing, yet sets
    // the status and unchecks start-up.
    find<QPushButton>("BtnDefault")->click();
    EXPECT_EQ(counter(), atDefaults) << "every typing control is at its default already";
    EXPECT_EQ(find<QLabel>("TxtStatus")->text(), QStringLiteral("Đã khôi phục thiết lập mặc định."));
    EXPECT_FALSE(find<QCheckBox>("ChkStartup")->isChecked());

    find<GroupRadioButton>("RbSimpleTelex")->click();
    find<QComboBox>("CbCharset")->setCurrentIndex(1);
    find<GroupRadioButton>("RbToneClassic")->click();
    for (const char* name :
        { "ChkFreeTone", "ChkRepeatUndo", "ChkLeadingW", "ChkPreedit", "ChkEnableBacktracking" })
        find<QCheckBox>(name)->click();
    // Cleared so the status check below can only pass if this Defaults click sets the text again.
    find<QLabel>("TxtStatus")->setText(QString());
    const auto allChanged = counter();
    find<QPushButton>("BtnDefault")->click();
    // Worked count: two radio switches back at two stores each, charset once, five boxes once
    // each: 2+2+1+5 = 10.
    EXPECT_EQ(counter(), allChanged + 10);
    EXPECT_EQ(find<QLabel>("TxtStatus")->text(), QStringLiteral("Đã khôi phục thiết lập mặc định."));
    const AppConfig stored = settingsFileRecord(folder.configHome());
    const AppConfig defaults = AppConfig::Default();
    EXPECT_EQ(stored.InputMethod, defaults.InputMethod);
    EXPECT_EQ(stored.Charset, defaults.Charset);
    EXPECT_EQ(stored.ToneStyle, defaults.ToneStyle);
    EXPECT_EQ(stored.AllowFreeTonePlacement, defaults.AllowFreeTonePlacement);
    EXPECT_EQ(stored.AllowRepeatKeyUndo, defaults.AllowRepeatKeyUndo);
    EXPECT_EQ(stored.AllowLeadingWAsU, defaults.AllowLeadingWAsU);
    EXPECT_EQ(stored.EnablePreedit, defaults.EnablePreedit);
    EXPECT_EQ(stored.EnableEnglishBacktracking, defaults.EnableEnglishBacktracking);
}

TEST_F(SyncedWindow, DefaultsLeaveTheFieldsWithoutControls)
{
    setByte(0, 0); // IsVietnameseMode
    setByte(22, 0); // EnableVietnameseDictionary
    // "inc" answers 1, the counter after one increment from a fresh section, so the window loads
    // these bytes on opening.
    ASSERT_EQ(im.ask("inc"), "1");
    open();
    find<QCheckBox>("ChkPreedit")->click();
    find<QPushButton>("BtnDefault")->click();
    // Bytes 0 and 22 have no control, so Defaults leaves them as they were.
    EXPECT_EQ(byte(0), 0);
    EXPECT_EQ(byte(22), 0);
    EXPECT_EQ(byte(PreeditByte), 0);
}

TEST_F(SyncedWindow, StartupIsStoredOnlyByApplyAndClose)
{
    open();
    window->show();
    const auto before = counter();
    // A start-up click alone neither stores nor sets autostart.
    find<QCheckBox>("ChkStartup")->click();
    EXPECT_EQ(counter(), before);
    EXPECT_FALSE(autostartStored(folder.configHome()));

    // Apply and close stores once and writes autostart. It also hides the window and stops the
    // poll timer.
    find<QPushButton>("BtnSave")->click();
    EXPECT_EQ(counter(), before + 1);
    EXPECT_TRUE(autostartStored(folder.configHome()));
    EXPECT_NE(
        readWholeFile(settingsFilePath(folder.configHome())).value_or("").find("\"startWithWindows\": true,"),
        std::string::npos);
    EXPECT_FALSE(window->isVisible());
    const auto timers = window->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_FALSE(timers.front()->isActive());
}

TEST_F(SyncedWindow, ApplyAndCloseStoresEvenWithoutAChange)
{
    open();
    window->show();
    const auto before = counter();
    find<QPushButton>("BtnSave")->click();
    // Stores once even though nothing changed since opening.
    EXPECT_EQ(counter(), before + 1);
    EXPECT_TRUE(std::filesystem::exists(settingsFilePath(folder.configHome())));
    EXPECT_FALSE(window->isVisible());
}

// --- Indeterminate states, no selection, unknown codes --------------------

struct IndeterminateCase {
    const char* name;
    int offset;
    int stored;
};

// Each instance gives a box, its byte and the value the indeterminate state must store.
class IndeterminateBox : public SyncedWindow, public ::testing::WithParamInterface<IndeterminateCase> { };

TEST_P(IndeterminateBox, StoresTheFieldsDefault)
{
    open();
    auto* box = find<QCheckBox>(GetParam().name);
    // From the opposite of the default first, so that the result is not the loaded value.
    box->setCheckState(GetParam().stored ? Qt::Unchecked : Qt::Checked);
    // The box starts from the opposite of its default, so the later store cannot be mistaken for
    // an untouched value.
    ASSERT_EQ(byte(GetParam().offset), GetParam().stored ? 0 : 1);
    const auto before = counter();
    // For example, ChkLeadingW is first checked, storing byte 1. PartiallyChecked then stores 0,
    // one store.
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(byte(GetParam().offset), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Boxes, IndeterminateBox,
    ::testing::Values(IndeterminateCase { "ChkRepeatUndo", RepeatUndoByte, 1 },
        IndeterminateCase { "ChkFreeTone", FreeToneByte, 1 },
        IndeterminateCase { "ChkEnableBacktracking", BacktrackingByte, 1 },
        IndeterminateCase { "ChkLeadingW", LeadingWByte, 0 },
        IndeterminateCase { "ChkPreedit", PreeditByte, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncedWindow, IndeterminateStartupStoresFalseOnApplyAndClose)
{
    // Autostart is set before opening, so the start-up box loads as checked.
    ConfigStore::setStartWithWindows(Platform::system(), true);
    ASSERT_TRUE(autostartStored(folder.configHome()));
    open();
    window->show();
    EXPECT_TRUE(find<QCheckBox>("ChkStartup")->isChecked());
    // Indeterminate start-up must be saved as false by Apply and close.
    find<QCheckBox>("ChkStartup")->setCheckState(Qt::PartiallyChecked);
    find<QPushButton>("BtnSave")->click();
    EXPECT_FALSE(autostartStored(folder.configHome()));
}

TEST_F(SyncedWindow, CharsetWithoutSelectionStoresZero)
{
    open();
    find<QComboBox>("CbCharset")->setCurrentIndex(2);
    ASSERT_EQ(byte(CharsetByte), 2);
    const auto before = counter();
    // Index -1 clears the selection, which stores 0 with one store.
    find<QComboBox>("CbCharset")->setCurrentIndex(-1);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(byte(CharsetByte), 0);
}

TEST_F(SyncedWindow, UnknownCodesShowTheFirstChoiceAndAreWrittenBackAsZero)
{
    // Codes outside each control's range, made visible to the window by the inc below.
    setByte(InputMethodByte, 3);
    setByte(ToneStyleByte, 7);
    setByte(CharsetByte, 9);
    ASSERT_EQ(im.ask("inc"), "1");
    open();
    EXPECT_TRUE(find<GroupRadioButton>("RbTelex")->isChecked());
    EXPECT_TRUE(find<GroupRadioButton>("RbToneModern")->isChecked());
    // The radio groups fall back to their first button, but the combo box shows no selection.
    EXPECT_EQ(find<QComboBox>("CbCharset")->currentIndex(), -1);
    // Exactly 1: only the inc above. Opening added nothing.
    EXPECT_EQ(counter(), 1u) << "loading stores nothing";

    // The first store writes 0 for all three unknown codes.
    find<QCheckBox>("ChkPreedit")->click();
    EXPECT_EQ(byte(InputMethodByte), 0);
    EXPECT_EQ(byte(ToneStyleByte), 0);
    EXPECT_EQ(byte(CharsetByte), 0);
}

TEST_F(SyncedWindow, EveryStoreWritesTheFixedHotkey)
{
    AppConfig odd = AppConfig::Default();
    odd.HotkeyVKey = 65;
    odd.HotkeyModifiers = 6;
    odd.ToggleHotkey = 9;
    // Released while saving, so only the file receives these hotkey values (see the comment), then
    // held again.
    ASSERT_EQ(im.ask("release"), "ok");
    ConfigStore::saveConfig(odd); // no section: the file alone keeps them
    ASSERT_EQ(im.ask("hold"), "ok");
    open();
    find<QCheckBox>("ChkPreedit")->click();
    const auto text = readWholeFile(settingsFilePath(folder.configHome())).value_or("");
    // Hotkey fields are zeroed first, so any non-zero result after apply must come from the file
    // text.
    AppConfig stored = AppConfig::Default();
    stored.HotkeyVKey = 0;
    stored.HotkeyModifiers = 0;
    SettingsText::apply(stored, SettingsText::decode(text), false);
    // The stored values ignore the 65 and 6 saved earlier, both in the file and at bytes 12 and
    // 16.
    EXPECT_EQ(stored.HotkeyVKey, 192u);
    EXPECT_EQ(stored.HotkeyModifiers, 1u);
    EXPECT_EQ(byte(12), 192);
    EXPECT_EQ(byte(16), 1);
}

// --- The poll --------------------------------------------------------------

TEST_F(SyncedWindow, ChangesOfTheOtherProcessShowAfterTheNextTickAndStoreNothing)
{
    open();
    ASSERT_FALSE(find<QCheckBox>("ChkPreedit")->isChecked());
    setByte(PreeditByte, 1);
    setByte(InputMethodByte, 2);
    setByte(CharsetByte, 1);
    // inc returns the new counter, kept as the value the reload must not change.
    const auto written = static_cast<std::uint32_t>(std::stoul(im.ask("inc")));

    // Waits for a poll tick to pick up the change, then checks the radio and combo box too.
    EXPECT_TRUE(tryUntil([&] { return find<QCheckBox>("ChkPreedit")->isChecked(); }));
    EXPECT_TRUE(find<GroupRadioButton>("RbSimpleTelex")->isChecked());
    EXPECT_FALSE(find<GroupRadioButton>("RbTelex")->isChecked());
    EXPECT_EQ(find<QComboBox>("CbCharset")->currentIndex(), 1);
    EXPECT_EQ(counter(), written) << "the reload stores nothing";
    // Still no file, so the reload wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(settingsFilePath(folder.configHome())));
}

// One notch of the mouse wheel, downwards, sent to the control alone; whether it
// was taken. (The window system passes an event not taken on to the parents.)
bool turnWheelOver(QWidget& control)
{
    // The centre of the control, in its own and in global coordinates. An angle delta of -120 is
    // one notch downward.
    const QPointF at = QPointF(control.rect().center());
    QWheelEvent wheel(at, control.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&control, &wheel);
    // After delivery, isAccepted tells whether the combo box took the wheel.
    return wheel.isAccepted();
}

TEST_F(SyncedWindow, WheelChangesTheCharsetOnlyWhileItHasFocus)
{
    open();
    window->show();
    auto* charset = find<QComboBox>("CbCharset");
    ASSERT_TRUE(tryUntil([&] { return charset->isVisible(); }));
    const auto before = counter();

    // Without focus the combo box declines the wheel, keeps index 0 and does not take focus.
    // StrongFocus means the wheel gives no focus.
    EXPECT_FALSE(turnWheelOver(*charset)) << "left to the page";
    EXPECT_EQ(charset->currentIndex(), 0);
    EXPECT_FALSE(charset->hasFocus()) << "the wheel gives no focus";
    EXPECT_EQ(charset->focusPolicy(), Qt::StrongFocus);
    // Runs events for 200 ms so that any late store would show in the counter or the file.
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(counter(), before);
    EXPECT_FALSE(std::filesystem::exists(settingsFilePath(folder.configHome())));

    // Activates the window first, since focus can only be given within the active window.
    window->activateWindow();
    charset->setFocus();
    ASSERT_TRUE(tryUntil([&] { return charset->hasFocus(); }));
    EXPECT_TRUE(turnWheelOver(*charset));
    // Once focused, one notch down moves index 0 to 1, with one store.
    EXPECT_EQ(charset->currentIndex(), 1);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(byte(CharsetByte), 1);
}

// --- The keyboard ------------------------------------------------------------

class KeyboardWindow : public SyncedWindow {
protected:
    // Every keyboard test starts with the window shown and active. Otherwise key events and focus
    // changes would not behave as they do for a user.
    void SetUp() override
    {
        SyncedWindow::SetUp();
        open();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(tryUntil([&] { return window->isActiveWindow(); }));
    }

    void focus(const char* name)
    {
        auto* control = find<QWidget>(name);
        control->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(tryUntil([&] { return control->hasFocus(); })) << name;
    }

    // A key pressed and released where the keyboard is.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The press goes to the focused widget. The release goes to whatever is focused
        // afterwards, because Tab moves focus during the press.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(focused, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : focused, &up);
        // Handles any events the key posted before the caller checks the result.
        QCoreApplication::processEvents();
    }

    // The focused control's name; the tab strip goes by its tab widget's.
    std::string focusedName()
    {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return "(none)";
        // The tab bar is reported under its tab widget's name, so the expected lists can use
        // markup names.
        if (focused == find<QTabWidget>("MainTabs")->tabBar())
            return "MainTabs";
        return focused->objectName().toStdString();
    }
};

TEST_F(KeyboardWindow, TabReachesEveryControlOfThePageInReadingOrder)
{
    // Each page's list starts at the tab strip and ends with the two shared buttons. The round
    // then wraps back to the strip.
    const std::vector<std::vector<std::string>> pages = {
        { "MainTabs", "RbTelex", "RbVni", "RbSimpleTelex", "CbCharset", "ChkStartup", "BtnDefault",
            "BtnSave" },
        { "MainTabs", "RbToneModern", "RbToneClassic", "ChkFreeTone", "ChkRepeatUndo", "ChkLeadingW",
            "ChkPreedit", "ChkEnableBacktracking", "BtnDefault", "BtnSave" },
        { "MainTabs", "TxtSandbox", "BtnClearSandbox", "BtnDefault", "BtnSave" },
        { "MainTabs", "BtnGithub", "BtnCheckUpdate", "BtnDefault", "BtnSave" },
    };
    auto* tabs = find<QTabWidget>("MainTabs");
    const auto before = counter();
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        tabs->setCurrentIndex(index);
        focus("MainTabs");
        const auto& expected = pages[static_cast<std::size_t>(index)];
        std::vector<std::string> forwards;
        std::vector<std::string> backwards;
        std::vector<std::string> outOfSight;
        // Records the focused name and notes any focused widget with an empty visible region,
        // meaning it is scrolled out of view.
        const auto record = [&](std::vector<std::string>& seen) {
            seen.push_back(focusedName());
            QWidget* focused = QApplication::focusWidget();
            if (focused && focused->visibleRegion().isEmpty())
                outOfSight.push_back(seen.back());
        };
        record(forwards);
        // One press per entry from the strip. For example, page 2 gives TxtSandbox,
        // BtnClearSandbox, BtnDefault, BtnSave and then MainTabs again, six records in all.
        for (std::size_t step = 1; step <= expected.size(); ++step) {
            press(Qt::Key_Tab);
            record(forwards);
        }
        // From the page's top, as after a turn of the wheel: Shift+Tab goes in at its end.
        for (auto* area : tabs->currentWidget()->findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(0);
        for (std::size_t step = 1; step <= expected.size(); ++step) {
            press(Qt::Key_Backtab, Qt::ShiftModifier);
            record(backwards);
        }
        std::vector<std::string> round = expected;
        round.push_back(expected.front()); // and round again to the tab strip
        EXPECT_EQ(forwards, round);
        // Reversing round and skipping its final entry gives the Shift+Tab order. For page 2 that
        // is BtnSave, BtnDefault, BtnClearSandbox, TxtSandbox, MainTabs.
        std::vector<std::string> reversed(round.rbegin() + 1, round.rend());
        EXPECT_EQ(backwards, reversed);
        // The message is only built when the expectation fails, so front() is only reached when
        // the vector is not empty.
        EXPECT_TRUE(outOfSight.empty()) << "scrolled out of sight: " << outOfSight.front();
        EXPECT_EQ(tabs->currentIndex(), index) << "Tab stays on the page";
    }
    // Tab inside the sandbox must move on, so nothing may be typed into it.
    EXPECT_TRUE(find<QPlainTextEdit>("TxtSandbox")->toPlainText().isEmpty()) << "Tab moves on, types nothing";
    EXPECT_EQ(counter(), before) << "moving the focus stores nothing";
}

TEST_F(KeyboardWindow, ArrowsCheckTheGroupsNextButtonAndStoreAsAClickDoes)
{
    struct Step {
        Qt::Key key;
        const char* checked;
        int inputMethod;
    };
    // Down and Right go on, Up and Left back, round at either end of the group.
    const std::vector<Step> steps = {
        { Qt::Key_Down, "RbVni", 1 },
        { Qt::Key_Right, "RbSimpleTelex", 2 },
        { Qt::Key_Down, "RbTelex", 0 },
        { Qt::Key_Up, "RbSimpleTelex", 2 },
        { Qt::Key_Left, "RbVni", 1 },
    };
    focus("RbTelex");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.checked);
        const auto before = counter();
        press(step.key);
        EXPECT_EQ(focusedName(), step.checked);
        EXPECT_TRUE(find<GroupRadioButton>(step.checked)->isChecked());
        // Each arrow step stores twice, once for the new choice and once for the old, as a click
        // does.
        EXPECT_EQ(counter(), before + 2) << "the new choice and the old one, as with a click";
        EXPECT_EQ(byte(InputMethodByte), step.inputMethod);
    }
    EXPECT_FALSE(find<GroupRadioButton>("RbTelex")->isChecked());
    EXPECT_FALSE(find<GroupRadioButton>("RbSimpleTelex")->isChecked());

    // The tone page. InputMethodByte must keep 1 from the last arrow step.
    find<QTabWidget>("MainTabs")->setCurrentIndex(1);
    focus("RbToneModern");
    const auto before = counter();
    press(Qt::Key_Down);
    EXPECT_EQ(focusedName(), "RbToneClassic") << "the other group's buttons are not in this one";
    EXPECT_EQ(counter(), before + 2);
    EXPECT_EQ(byte(ToneStyleByte), 1);
    EXPECT_EQ(byte(InputMethodByte), 1);
}

TEST_F(KeyboardWindow, SpaceTogglesTheFocusedBoxAndStoresOnce)
{
    find<QTabWidget>("MainTabs")->setCurrentIndex(1);
    focus("ChkPreedit");
    // Space toggles the box, storing 1 and then 0.
    for (int expected : { 1, 0 }) {
        const auto before = counter();
        press(Qt::Key_Space);
        EXPECT_EQ(find<QCheckBox>("ChkPreedit")->isChecked(), expected == 1);
        EXPECT_EQ(counter(), before + 1);
        EXPECT_EQ(byte(PreeditByte), expected);
    }
    EXPECT_EQ(focusedName(), "ChkPreedit");
}

// How many pixels of the colour the control and its surroundings show.
int countColour(const QImage& image, QColor colour)
{
    // Counts pixels equal to colour by exact comparison, with no tolerance.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += QColor(image.pixel(x, y)) == colour ? 1 : 0;
    }
    return count;
}

TEST_F(KeyboardWindow, TheFocusedControlIsFramedInTheSheetsColours)
{
    struct Mark {
        int page;
        const char* name;
        QColor colour;
    };
    const QColor accent(0x16, 0xA3, 0x4A);
    const std::vector<Mark> marks = {
        { 0, "MainTabs", accent }, { 0, "RbVni", accent }, { 0, "CbCharset", accent },
        { 1, "ChkPreedit", accent }, { 2, "TxtSandbox", accent }, { 2, "BtnClearSandbox", accent },
        { 3, "BtnGithub", accent }, { 0, "BtnDefault", accent },
        { 0, "BtnSave", QColor(0x0F, 0x17, 0x2A) }, // on the green of the primary button
    };
    auto* tabs = find<QTabWidget>("MainTabs");
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.name);
        tabs->setCurrentIndex(mark.page);
        QWidget* control = find<QWidget>(mark.name);
        // MainTabs takes focus through its tab bar, so the mark is looked for on the current tab's
        // rectangle.
        if (control == tabs)
            control = tabs->tabBar();
        // Mapped into window coordinates, because the grab is taken from the window.
        QRect area(control->mapTo(window.get(), QPoint(0, 0)), control->size());
        if (control == tabs->tabBar())
            area = tabs->tabBar()->tabRect(mark.page).translated(area.topLeft());
        // A 3-pixel margin keeps a frame drawn just outside the control inside the grab.
        area.adjust(-3, -3, 3, 3);
        // Focus goes elsewhere first, to BtnDefault when the control is BtnSave itself, so the
        // first grab shows no focus mark.
        focus(control == find<QWidget>("BtnSave") ? "BtnDefault" : "BtnSave");
        const QImage without = window->grab(area).toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(tryUntil([&] { return control->hasFocus(); }));
        const QImage with = window->grab(area).toImage();
        // A frame's worth of the mark's colour: at least half of two of its
        // sides, whatever a style's corners and metrics leave out.
        EXPECT_GE(countColour(with, mark.colour) - countColour(without, mark.colour),
            (area.width() + area.height()) / 2)
            << "without focus " << countColour(without, mark.colour) << ", with "
            << countColour(with, mark.colour);
    }
}

TEST_F(KeyboardWindow, TheFocusMarkMovesNothing)
{
    // The window opens with the tab strip focused; a page laid out with the
    // strip's other height would sit where the pointer does not expect it.
    auto* bar = find<QTabWidget>("MainTabs")->tabBar();
    // Focuses the named control, forces the tabs to lay out again, and returns the first tab's
    // size.
    const auto tabSize = [&](const char* focused) {
        focus(focused);
        bar->setTabText(0, bar->tabText(0)); // lays the tabs out anew
        QCoreApplication::processEvents();
        return bar->tabRect(0).size();
    };
    // The tab size must not depend on whether the strip has focus.
    EXPECT_EQ(tabSize("MainTabs"), tabSize("BtnSave"));
}

TEST_F(SyncedWindow, CounterEqualToTheLastSeenOrZeroNeverReloads)
{
    open();
    find<QCheckBox>("ChkLeadingW")->click(); // the window now knows the counter
    const auto known = counter();
    setByte(PreeditByte, 1);
    // Called directly rather than waiting for the timer. The counter equals the one last seen, so
    // the changed byte must not load.
    window->OnSyncTimerTick();
    EXPECT_FALSE(find<QCheckBox>("ChkPreedit")->isChecked());
    // A zero counter never reloads, however often it is seen.
    setCounter(0);
    window->OnSyncTimerTick();
    window->OnSyncTimerTick();
    EXPECT_FALSE(find<QCheckBox>("ChkPreedit")->isChecked());
    // Back to the known value: still no reload.
    setCounter(known);
    window->OnSyncTimerTick();
    EXPECT_FALSE(find<QCheckBox>("ChkPreedit")->isChecked());
}

TEST_F(SyncedWindow, LowerCounterReloadsOnce)
{
    open();
    // Two stores make known at least 2, so known-1 is a non-zero value different from it.
    find<QCheckBox>("ChkLeadingW")->click();
    find<QCheckBox>("ChkLeadingW")->click();
    const auto known = counter();
    ASSERT_GE(known, 2u);
    setByte(PreeditByte, 1);
    // A lower counter counts as a change and reloads.
    setCounter(known - 1);
    window->OnSyncTimerTick();
    EXPECT_TRUE(find<QCheckBox>("ChkPreedit")->isChecked());
    setByte(PreeditByte, 0);
    // The same lowered value is now the last seen, so this tick must not reload.
    window->OnSyncTimerTick();
    EXPECT_TRUE(find<QCheckBox>("ChkPreedit")->isChecked()) << "the same counter again is no change";
    // Reloading wrote nothing, so the counter stays at the lowered value.
    EXPECT_EQ(counter(), known - 1);
}

TEST_F(SyncedWindow, NoTickAfterClose)
{
    open();
    window->show();
    setByte(PreeditByte, 1);
    // The reply is not checked here. The wait below shows whether the reload happened.
    im.ask("inc");
    ASSERT_TRUE(tryUntil([&] { return find<QCheckBox>("ChkPreedit")->isChecked(); }));

    // Closing stops the poll, so the next change must never reach the box.
    window->close();
    setByte(PreeditByte, 0);
    im.ask("inc");
    // 600 ms covers four 150 ms poll intervals.
    runEventsFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(find<QCheckBox>("ChkPreedit")->isChecked());
}

// --- Without another process -------------------------------------------------

class LoneWindow : public ::testing::Test {
protected:
    // No other process is started here, and only the settings folder is prepared.
    void SetUp() override { testApplication(); }
    TestFolder folder;
};

TEST_F(LoneWindow, SavesLeaveNoSectionAndThePollNeverReloads)
{
    MainWindow window({});
    window.findChild<QCheckBox*>(QStringLiteral("ChkPreedit"))->click();
    // A zero sequence and no openable section show that saving created no section.
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    EXPECT_EQ(Platform::system().openSection(Platform::SectionAccess::Read), Platform::NoHandle);
    EXPECT_TRUE(settingsFileRecord(folder.configHome()).EnablePreedit);

    // A change of the file behind the window's back is no change of the section.
    AppConfig other = settingsFileRecord(folder.configHome());
    other.AllowLeadingWAsU = true;
    ConfigStore::saveConfig(other);
    // Ticks directly and runs 400 ms of events. The box must stay unchecked, since only the file
    // changed.
    window.OnSyncTimerTick();
    runEventsFor(std::chrono::milliseconds(400));
    EXPECT_FALSE(window.findChild<QCheckBox*>(QStringLiteral("ChkLeadingW"))->isChecked());
}

} // namespace
