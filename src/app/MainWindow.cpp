/*
 * Runs the settings window. A markup build creates the controls, and BindControls finds them by
 * object name and wires each change to a store. LoadSettings then shows the stored record in them.
 * Each change of a typing control reads the stored record, overwrites the fields the window
 * controls and saves it back, noting the shared change counter afterwards. A timer polls that
 * counter and reloads the controls whenever it moves to a value this window did not produce. A
 * guard flag keeps those reloads from storing the controls again while they are being filled.
 */
#include "MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <string_view>
#include <utility>

#include "ConfigStore.h"
#include "GroupRadioButton.h"
#include "Platform.h"
#include "VersionText.h"
#include "ui_MainWindow.h"

namespace {

// The poll period of OnSyncTimerTick; each tick opens and maps the shared section once to read the
// counter.
constexpr int SyncIntervalMilliseconds = 150;

// Exactly "--about", each letter in either case; nothing before or after it.
bool isAboutOption(std::string_view arg)
{
    constexpr std::string_view option = "--about";
    // Length is checked first, so the loop below never indexes past either view; "--about=1" fails
    // here before any letter is compared.
    if (arg.size() != option.size())
        return false;
    for (std::size_t i = 0; i < option.size(); ++i) {
        char c = arg[i];
        // Only ASCII capitals are folded, one byte at a time: "--ABOUT" and "--About" match, while
        // a byte outside A to Z must already equal the option's byte.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != option[i])
            return false;
    }
    return true;
}

// The store value of a check box; the indeterminate state stands for the field's default.
bool storedState(const QCheckBox& box, bool indeterminateValue)
{
    // A partially checked box keeps the field at the default the caller passes in; an
    // indeterminate preedit box, for example, stores the default EnablePreedit, which is false.
    switch (box.checkState()) {
    case Qt::Checked:
        return true;
    case Qt::Unchecked:
        return false;
    default:
        return indeterminateValue;
    }
}

// A null box is skipped, so a markup without that control still loads; the box is always left
// checked or unchecked, never indeterminate.
void showState(QCheckBox* box, bool checked)
{
    if (box)
        box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The state-change signal has a different name before and after Qt 6.7; the handler may take no
// argument, since Qt drops a signal's extra arguments. A null box gets no connection.
template <typename Handler> void onCheckedChanged(QCheckBox* box, QObject* context, Handler handler)
{
    if (!box)
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    QObject::connect(box, &QCheckBox::checkStateChanged, context, handler);
#else
    QObject::connect(box, &QCheckBox::stateChanged, context, handler);
#endif
}

// IsCheckedChanged fires both for the button being checked and for the one being cleared, so a
// switch within a group calls the handler twice; the second call sees the group settled, so the
// last store holds the final choice.
template <typename Handler> void onCheckedChanged(GroupRadioButton* button, QObject* context, Handler handler)
{
    if (button)
        QObject::connect(button, &GroupRadioButton::IsCheckedChanged, context, handler);
}

template <typename Handler> void onClicked(QPushButton* button, QObject* context, Handler handler)
{
    if (button)
        QObject::connect(button, &QPushButton::clicked, context, handler);
}

// The window's sheet, led by its font list for every element.
QString styleSheetText()
{
    // Every family except the generic sans-serif is quoted; a list of one installed family F and
    // sans-serif gives * { font-family: "F", sans-serif; } followed by the resource sheet.
    QStringList families;
    for (const QString& family : MainWindow::fontFamilies())
        families.append(family == QStringLiteral("sans-serif") ? family : u'"' + family + u'"');
    QString text
        = QStringLiteral("* { font-family: ") + families.join(QStringLiteral(", ")) + QStringLiteral("; }\n");
    // If the resource cannot be opened, the sheet holds only the font rule.
    QFile sheet(QStringLiteral(":/MainWindow.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(sheet.readAll());
    return text;
}

// Keeps the store suppressed until the load ends, however it ends.
class UpdatingFromSync {
public:
    // Sets the flag for the guard's lifetime. The destructor sets it to false rather than to its
    // earlier value, so a nested guard would clear it when the inner guard ends.
    explicit UpdatingFromSync(bool& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~UpdatingFromSync() { flag_ = false; }
    // Not copyable: a copy would clear the shared flag again when it is destroyed.
    UpdatingFromSync(const UpdatingFromSync&) = delete;
    UpdatingFromSync& operator=(const UpdatingFromSync&) = delete;

private:
    bool& flag_;
};

// Keeps a tab page that is not shown out of every measurement until it is
// shown: a tab widget sizes itself by all its pages, and measuring a page's
// texts loads fonts and shapes text that the first frame does not show.
class PageContentsOnFirstShow : public QObject {
public:
    // Parented to the page, so a page that is never shown deletes this filter along with itself.
    explicit PageContentsOnFirstShow(QWidget* page)
        : QObject(page)
    {
        // A hidden widget takes no room in its layout, so nothing measures it.
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Only the visible direct children are hidden and remembered, so children the markup
            // already hid stay hidden after the first show; top-level children are not in the
            // layout and are left alone.
            if (!child->isHidden() && !child->isWindow()) {
                child->hide();
                contents_.append(child);
            }
        }
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* page = static_cast<QWidget*>(watched);
            // Removed at once, so later Show events of the page pass straight through.
            page->removeEventFilter(this);
            // A QPointer reads as null once its child has been deleted, so a child destroyed in
            // the meantime is skipped.
            for (const QPointer<QWidget>& child : std::as_const(contents_)) {
                if (child)
                    child->show();
            }
            // Laid out now, before the page's first paint.
            if (page->layout())
                page->layout()->activate();
            // deleteLater rather than delete: the object is still running inside its own
            // eventFilter call.
            deleteLater();
        }
        // The Show event itself still reaches the page unchanged.
        return QObject::eventFilter(watched, event);
    }

private:
    QVector<QPointer<QWidget>> contents_;
};

} // namespace

// Delegates to the two-argument constructor with the program's own markup.
MainWindow::MainWindow(QStringList args)
    : MainWindow(std::move(args), &MainWindow::buildFromMarkup)
{ }

MainWindow::MainWindow(QStringList args, MarkupBuild build)
    : args(std::move(args))
    , build(std::move(build))
{
    // Each step needs the one before it. BindControls looks up what the build made, LoadSettings
    // fills the bound controls, and HandleCommandLineArgs picks the current tab before hidden
    // pages are set aside, so a page it selects is laid out normally.
    InitializeComponent();
    BindControls();
    LoadSettings();
    HandleCommandLineArgs();
    leaveHiddenPagesForLater();
}

MainWindow::~MainWindow() = default;

// The generated Ui holder is discarded on return; the widgets it made belong to the window, which
// is why BindControls finds them again by object name.
void MainWindow::buildFromMarkup(QWidget& window)
{
    Ui::MainWindow ui;
    ui.setupUi(&window);
}

QStringList MainWindow::fontFamilies()
{
    // A family the system lacks is not merely skipped: every new size or
    // weight searches all fonts for it again. The installed families are
    // compared by name; asking for each one would also resolve it as an alias.
    QStringList installed = QFontDatabase::families();
    for (QString& name : installed) {
        // A family offered by several foundries is listed as "Name [Foundry]".
        if (const qsizetype bracket = name.indexOf(QStringLiteral(" [")); bracket > 0 && name.endsWith(u']'))
            name.truncate(bracket);
    }
    QStringList families;
    for (const QString& family : { QStringLiteral("Segoe UI"), QStringLiteral("Inter") }) {
        // Matched without regard to case, against the foundry-stripped names.
        if (installed.contains(family, Qt::CaseInsensitive))
            families.append(family);
    }
    // The generic family always ends the list, so the list is never empty.
    families.append(QStringLiteral("sans-serif"));
    return families;
}

void MainWindow::InitializeComponent()
{
    // The sheet goes on before the controls exist, so it is parsed once and
    // every control is styled when it is first shown.
    setStyleSheet(styleSheetText());
    // With a null build the window stays empty; every later lookup returns null, and each later
    // step skips the controls it lacks.
    if (build)
        build(*this);
}

void MainWindow::leaveHiddenPagesForLater()
{
    if (!mainTabs)
        return;
    for (int i = 0; i < mainTabs->count(); ++i) {
        // Only pages other than the current one are deferred; the current page is measured and
        // shown normally.
        if (QWidget* page = mainTabs->widget(i); page && i != mainTabs->currentIndex())
            new PageContentsOnFirstShow(page);
    }
}

void MainWindow::BindControls()
{
    // findChild searches all descendants by object name. It yields null when the markup lacks the
    // name or the object has another type, and every later use checks for that.
    mainTabs = findChild<QTabWidget*>(QStringLiteral("MainTabs"));
    tabAbout = findChild<QWidget*>(QStringLiteral("TabAbout"));
    rbTelex = findChild<GroupRadioButton*>(QStringLiteral("RbTelex"));
    rbVni = findChild<GroupRadioButton*>(QStringLiteral("RbVni"));
    rbSimpleTelex = findChild<GroupRadioButton*>(QStringLiteral("RbSimpleTelex"));
    cbCharset = findChild<QComboBox*>(QStringLiteral("CbCharset"));
    chkStartup = findChild<QCheckBox*>(QStringLiteral("ChkStartup"));
    rbToneModern = findChild<GroupRadioButton*>(QStringLiteral("RbToneModern"));
    rbToneClassic = findChild<GroupRadioButton*>(QStringLiteral("RbToneClassic"));
    chkRepeatUndo = findChild<QCheckBox*>(QStringLiteral("ChkRepeatUndo"));
    chkLeadingW = findChild<QCheckBox*>(QStringLiteral("ChkLeadingW"));
    chkFreeTone = findChild<QCheckBox*>(QStringLiteral("ChkFreeTone"));
    chkPreedit = findChild<QCheckBox*>(QStringLiteral("ChkPreedit"));
    chkEnableBacktrack = findChild<QCheckBox*>(QStringLiteral("ChkEnableBacktracking"));
    txtSandbox = findChild<QPlainTextEdit*>(QStringLiteral("TxtSandbox"));
    btnClearSandbox = findChild<QPushButton*>(QStringLiteral("BtnClearSandbox"));
    btnGithub = findChild<QPushButton*>(QStringLiteral("BtnGithub"));
    btnCheckUpdate = findChild<QPushButton*>(QStringLiteral("BtnCheckUpdate"));
    btnDefault = findChild<QPushButton*>(QStringLiteral("BtnDefault"));
    btnSave = findChild<QPushButton*>(QStringLiteral("BtnSave"));
    txtStatus = findChild<QLabel*>(QStringLiteral("TxtStatus"));
    auto* txtVersionInfo = findChild<QLabel*>(QStringLiteral("TxtVersionInfo"));

    // Read once; the update-check handler below keeps a copy by value, because this local is gone
    // by the time the button is clicked.
    const QString currentVersionStr = QString::fromStdString(VersionText::currentVersionStr());
    if (txtVersionInfo)
        txtVersionInfo->setText(
            QStringLiteral("Phiên bản ") + currentVersionStr + QStringLiteral(" (Bản phát hành ổn định)"));

    onClicked(btnClearSandbox, this, [this] {
        if (txtSandbox)
            txtSandbox->setPlainText(QString());
    });
    onClicked(btnGithub, this, [] {
        // No browser or no handler: nothing to show, the window carries on.
        QDesktopServices::openUrl(QUrl(QStringLiteral(QUORVALINTH_PROJECT_URL)));
    });
    onClicked(btnCheckUpdate, this, [this, currentVersionStr] {
        if (txtStatus)
            txtStatus->setText(QStringLiteral("Bạn đang sử dụng phiên bản mới nhất (v") + currentVersionStr
                + QStringLiteral(")."));
    });
    onClicked(btnDefault, this, [this] { ApplyDefaults(); });
    onClicked(btnSave, this, [this] { SaveAndClose(); });
    // The start-up box is not connected here; it is stored only by SaveAndClose.
    const auto autoSync = [this] { AutoSyncToShared(); };
    onCheckedChanged(chkFreeTone, this, autoSync);
    onCheckedChanged(chkPreedit, this, autoSync);
    onCheckedChanged(chkEnableBacktrack, this, autoSync);
    onCheckedChanged(chkRepeatUndo, this, autoSync);
    onCheckedChanged(chkLeadingW, this, autoSync);
    onCheckedChanged(rbToneModern, this, autoSync);
    onCheckedChanged(rbToneClassic, this, autoSync);
    onCheckedChanged(rbTelex, this, autoSync);
    onCheckedChanged(rbVni, this, autoSync);
    onCheckedChanged(rbSimpleTelex, this, autoSync);
    // setCurrentIndex in LoadSettings also emits this signal, and the guard flag makes that call
    // return early.
    if (cbCharset)
        connect(cbCharset, &QComboBox::currentIndexChanged, this, autoSync);

    // Parented to the window, started at once, and stopped by closeEvent.
    syncTimer = new QTimer(this);
    syncTimer->setTimerType(Qt::PreciseTimer);
    syncTimer->setInterval(SyncIntervalMilliseconds);
    connect(syncTimer, &QTimer::timeout, this, &MainWindow::OnSyncTimerTick);
    syncTimer->start();
}

void MainWindow::copyTypingControlsInto(AppConfig& cfg) const
{
    // Used only as the value that an indeterminate check box stands for.
    const AppConfig defaults = AppConfig::Default();
    // VNI wins over Simple Telex if both report checked; with neither checked, or with the buttons
    // missing, the method is 0.
    if (rbVni && rbVni->isChecked())
        cfg.InputMethod = 1;
    else if (rbSimpleTelex && rbSimpleTelex->isChecked())
        cfg.InputMethod = 2;
    else
        cfg.InputMethod = 0;
    // An empty combo reports index -1, which is stored as 0.
    if (cbCharset)
        cfg.Charset
            = static_cast<std::uint8_t>(cbCharset->currentIndex() < 0 ? 0 : cbCharset->currentIndex());
    // ToneStyle is 1 only when the classic button exists and is checked; otherwise it is 0.
    cfg.ToneStyle = rbToneClassic && rbToneClassic->isChecked() ? 1 : 0;
    if (chkRepeatUndo)
        cfg.AllowRepeatKeyUndo = storedState(*chkRepeatUndo, defaults.AllowRepeatKeyUndo);
    if (chkLeadingW)
        cfg.AllowLeadingWAsU = storedState(*chkLeadingW, defaults.AllowLeadingWAsU);
    if (chkFreeTone)
        cfg.AllowFreeTonePlacement = storedState(*chkFreeTone, defaults.AllowFreeTonePlacement);
    if (chkPreedit)
        cfg.EnablePreedit = storedState(*chkPreedit, defaults.EnablePreedit);
    if (chkEnableBacktrack)
        cfg.EnableEnglishBacktracking = storedState(*chkEnableBacktrack, defaults.EnableEnglishBacktracking);
    // The hotkey fields are always overwritten with the window's fixed values, whatever the loaded
    // record held.
    cfg.HotkeyVKey = fixedVKey;
    cfg.HotkeyModifiers = fixedModifiers;
    cfg.HotkeyDisplay = fixedDisplay;
    cfg.ToggleHotkey = 0;
}

void MainWindow::AutoSyncToShared()
{
    // True while LoadSettings fills the controls; storing then would write back a half-updated set
    // of controls.
    if (isUpdatingFromSync)
        return;
    // Starting from the stored record keeps the fields this window does not show, such as the
    // mode, the dictionary and the macros. Its StartWithWindows comes from the autostart check, so
    // the save rewrites that same value.
    AppConfig cfg = ConfigStore::loadConfig();
    copyTypingControlsInto(cfg);
    ConfigStore::saveConfig(cfg);
    // Our own write must not look like another process's change.
    lastKnownSeq = ConfigStore::getStateSequence();
}

void MainWindow::LoadSettings()
{
    UpdatingFromSync guard(isUpdatingFromSync);
    const AppConfig cfg = ConfigStore::loadConfig();
    // All three method buttons must exist. Checking one clears the others through their group, and
    // any InputMethod other than 1 or 2 selects Telex.
    if (rbTelex && rbVni && rbSimpleTelex) {
        GroupRadioButton* chosen = cfg.InputMethod == 1 ? rbVni
            : cfg.InputMethod == 2                      ? rbSimpleTelex
                                                        : rbTelex;
        chosen->setChecked(true);
    }
    if (cbCharset)
        cbCharset->setCurrentIndex(cfg.Charset);
    showState(chkStartup, cfg.StartWithWindows);
    // A ToneStyle other than 1 shows the modern tone.
    if (rbToneModern && rbToneClassic)
        (cfg.ToneStyle == 1 ? rbToneClassic : rbToneModern)->setChecked(true);
    showState(chkRepeatUndo, cfg.AllowRepeatKeyUndo);
    showState(chkLeadingW, cfg.AllowLeadingWAsU);
    showState(chkFreeTone, cfg.AllowFreeTonePlacement);
    showState(chkPreedit, cfg.EnablePreedit);
    showState(chkEnableBacktrack, cfg.EnableEnglishBacktracking);
    // Recorded so that the next tick does not reload what was just shown.
    lastKnownSeq = ConfigStore::getStateSequence();
}

void MainWindow::ApplyDefaults()
{
    // Each change below stores through its own handler; there is no save here.
    const AppConfig d = AppConfig::Default();
    // Telex and the modern tone are checked directly; they are the buttons that
    // copyTypingControlsInto reads as InputMethod 0 and ToneStyle 0, the default values.
    if (rbTelex)
        rbTelex->setChecked(true);
    if (cbCharset)
        cbCharset->setCurrentIndex(d.Charset);
    // The start-up box changes only on screen here; it reaches the store only through
    // SaveAndClose.
    showState(chkStartup, d.StartWithWindows);
    if (rbToneModern)
        rbToneModern->setChecked(true);
    showState(chkRepeatUndo, d.AllowRepeatKeyUndo);
    showState(chkLeadingW, d.AllowLeadingWAsU);
    showState(chkFreeTone, d.AllowFreeTonePlacement);
    showState(chkPreedit, d.EnablePreedit);
    showState(chkEnableBacktrack, d.EnableEnglishBacktracking);
    if (txtStatus)
        txtStatus->setText(QStringLiteral("Đã khôi phục thiết lập mặc định."));
}

void MainWindow::HandleCommandLineArgs()
{
    bool found = false;
    for (const QString& arg : std::as_const(args)) {
        // Converted to UTF-8 bytes; any non-ASCII character makes the byte comparison fail.
        if (isAboutOption(arg.toUtf8().toStdString())) {
            found = true;
            break;
        }
    }
    if (!found) {
        // The window's own arguments are checked first, and the process command line only when
        // they lack the option.
        for (const std::string& arg : Platform::system().processCommandLine()) {
            if (isAboutOption(arg)) {
                found = true;
                break;
            }
        }
    }
    // Without the tab widget or the about page, the option has no effect.
    if (found && mainTabs && tabAbout)
        mainTabs->setCurrentWidget(tabAbout);
}

void MainWindow::SaveAndClose()
{
    AppConfig cfg = ConfigStore::loadConfig();
    copyTypingControlsInto(cfg);
    if (chkStartup)
        cfg.StartWithWindows = chkStartup->checkState() == Qt::Checked;
    ConfigStore::saveConfig(cfg);
    // close() triggers closeEvent, which stops the poll once the close is accepted.
    close();
}

void MainWindow::OnSyncTimerTick()
{
    const std::uint32_t seq = ConfigStore::getStateSequence();
    // 0 is what getStateSequence returns for a missing or unreadable section, and it never counts
    // as a change. If the last known value is 5 and the section holds 7, the window stores 7 and
    // reloads.
    if (seq == 0 || seq == lastKnownSeq)
        return;
    lastKnownSeq = seq;
    // LoadSettings reads the counter again, so a write that lands during the reload is not
    // reported a second time.
    LoadSettings();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Only an accepted close stops the poll; a refused close keeps the window syncing.
    if (event->isAccepted())
        stopSyncTimer();
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // If the base class found no widget to move to, nothing is scrolled.
    if (!QWidget::focusNextPrevChild(next))
        return false;
    // A scroll area follows the focus only while it moves inside the area; coming
    // in from outside (Shift+Tab from the buttons below) it would stay hidden.
    QWidget* focused = focusWidget();
    // Climbs from the focused widget's parent to the nearest scroll area, which is the one whose
    // content holds the control.
    for (QWidget* above = focused ? focused->parentWidget() : nullptr; above; above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above)) {
            area->ensureWidgetVisible(focused);
            break;
        }
    }
    return true;
}

void MainWindow::stopSyncTimer()
{
    if (syncTimer)
        syncTimer->stop();
}
