// What the window tests share: one QApplication per test process, waiting
// with a bounded "try until" loop, and the stores as seen from outside.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "App.h"
#include "AppConfig.h"
#include "SettingsText.h"

#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include "ConfigStore.h"
#endif

// Created on first use, after the test's own folders are in the environment.
inline QApplication& testApplication()
{
    static int argc = 1;
    static char name[] = "quorvalinth_window_tests";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        registerInterFont();
        return created;
    }();
    return *app;
}

// Runs the event loop until the condition holds or the time is up; the result
// is the condition's last value.
template <typename Condition>
bool tryUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count())
            return condition();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Lets the event loop run for a while, for checks that something does not happen.
inline void runEventsFor(std::chrono::milliseconds span)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

#ifndef _WIN32
inline std::filesystem::path settingsFilePath(const std::filesystem::path& configHome)
{
    return configHome / "Quorvalinth" / "config.json";
}
#else
// Windows keeps the settings in the user's roaming folder and the autostart in
// the Run key, one of each for the whole Wine prefix: every test starts and
// ends without a settings file and without the Run value (the tests that use
// them never run at the same time).
inline std::filesystem::path settingsFilePath(const std::filesystem::path& = {})
{
    return ConfigStore::getConfigPath().value_or(std::filesystem::path());
}

class SettingsFileRemover : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { remove(); }
    void OnTestEnd(const ::testing::TestInfo&) override { remove(); }
    static void remove()
    {
        std::error_code ignored;
        std::filesystem::remove(settingsFilePath(), ignored);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                KEY_SET_VALUE, &key)
            == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"Quorvalinth");
            RegCloseKey(key);
        }
    }
};

inline const bool settingsFileRemoverInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsFileRemover);
    return true;
}();
#endif

inline std::filesystem::path autostartEntryPath(const std::filesystem::path& configHome)
{
    return configHome / "autostart" / "Quorvalinth.desktop";
}

// Whether the system would start the program with the session: the autostart
// entry (Linux) or the Run value (Windows).
#ifndef _WIN32
inline bool autostartStored(const std::filesystem::path& configHome)
{
    return std::filesystem::exists(autostartEntryPath(configHome));
}
#else
inline bool autostartStored(const std::filesystem::path& = {})
{
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
               L"Quorvalinth", RRF_RT_ANY, nullptr, nullptr, nullptr)
        == ERROR_SUCCESS;
}
#endif

inline std::optional<std::string> readWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The typing options as the settings file holds them (a default record when
// there is no file).
inline AppConfig settingsFileRecord(const std::filesystem::path& configHome)
{
    AppConfig record = AppConfig::Default();
    if (const auto bytes = readWholeFile(settingsFilePath(configHome)))
        SettingsText::apply(record, SettingsText::decode(*bytes), false);
    return record;
}

inline QString displayedText(const QAbstractButton& button)
{
    // "&&" is how a button shows one "&".
    return button.text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}
