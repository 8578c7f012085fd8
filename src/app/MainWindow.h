// The settings window: builds its controls from the markup, binds them, keeps
// them and the stored settings in step, and polls the shared section.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "AppConfig.h"

class GroupRadioButton;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Builds the window's content from a markup onto the window.
    using MarkupBuild = std::function<void(QWidget& window)>;

    // The window of the program, built from its own markup.
    explicit MainWindow(QStringList args);
    // The same window built by another markup build.
    MainWindow(QStringList args, MarkupBuild build);
    ~MainWindow() override;

    void InitializeComponent();
    void BindControls();
    void AutoSyncToShared();
    void LoadSettings();
    void ApplyDefaults();
    void HandleCommandLineArgs();
    void SaveAndClose();
    void OnSyncTimerTick();

    // The build of the program's own markup.
    static void buildFromMarkup(QWidget& window);
    // The window's font list "Segoe UI", "Inter", sans-serif: the first family
    // the system has is used, so the ones it lacks are left out.
    static QStringList fontFamilies();

protected:
    // Closing in any way stops the poll; nothing is saved here.
    void closeEvent(QCloseEvent* event) override;
    // Tab and Shift+Tab bring the control they reach into sight on a scrolled page.
    bool focusNextPrevChild(bool next) override;

private:
    void copyTypingControlsInto(AppConfig& cfg) const;
    // The pages not shown at the start are measured and laid out when first shown.
    void leaveHiddenPagesForLater();
    void stopSyncTimer();

    QStringList args;
    MarkupBuild build;
    QTabWidget* mainTabs = nullptr;
    QWidget* tabAbout = nullptr;
    GroupRadioButton* rbTelex = nullptr;
    GroupRadioButton* rbVni = nullptr;
    GroupRadioButton* rbSimpleTelex = nullptr;
    QComboBox* cbCharset = nullptr;
    QCheckBox* chkStartup = nullptr;
    GroupRadioButton* rbToneModern = nullptr;
    GroupRadioButton* rbToneClassic = nullptr;
    QCheckBox* chkRepeatUndo = nullptr;
    QCheckBox* chkLeadingW = nullptr;
    QCheckBox* chkFreeTone = nullptr;
    QCheckBox* chkPreedit = nullptr;
    QCheckBox* chkEnableBacktrack = nullptr;
    QPlainTextEdit* txtSandbox = nullptr;
    QPushButton* btnClearSandbox = nullptr;
    QPushButton* btnGithub = nullptr;
    QPushButton* btnCheckUpdate = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnSave = nullptr;
    QLabel* txtStatus = nullptr;
    QTimer* syncTimer = nullptr;
    std::uint32_t lastKnownSeq = 0;
    bool isUpdatingFromSync = false;
    const std::uint32_t fixedVKey = 192;
    const std::uint32_t fixedModifiers = 1;
    const Text fixedDisplay = DefaultHotkeyDisplay;
};
