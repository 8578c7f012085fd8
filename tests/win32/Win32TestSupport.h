// Small helpers for the Windows tests: starting the helper programs that lie
// next to the test, events to hand-shake with them, and a bounded wait.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ObjectNames.h"
#include "OwnedProcess.h"

namespace Win32Test {

// The settings window's title in the form the Windows calls take.
inline const wchar_t* settingsWindowTitle()
{
    static const std::wstring title(std::begin(Platform::WindowTitle), std::end(Platform::WindowTitle) - 1);
    return title.c_str();
}

inline std::filesystem::path ownFolder()
{
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

inline std::filesystem::path helper(const wchar_t* fileName)
{
    return ownFolder() / fileName;
}

// Waits for a condition with a bound, polling; no assertion on the time taken.
inline bool tryUntil(
    const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// A started program; ended (if still running) and closed when destroyed.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments)
    {
        std::wstring commandLine = quoted(program.wstring());
        for (const auto& argument : arguments) {
            commandLine += L" " + quoted(argument);
        }
        process_ = OwnedProcess(program.c_str(), commandLine);
        if (!process_.started()) {
            startError_ = "CreateProcessW " + program.string() + " failed with Windows error "
                + std::to_string(process_.startError());
        }
    }

    bool started() const { return process_.started(); }
    // Why the program did not start, for a test's failure message.
    const std::string& startError() const { return startError_; }
    DWORD id() const { return process_.id(); }
    // Ends the program at once, as a crash or the task manager would; true once it has ended.
    bool terminate() { return process_.terminate(); }
    // The exit code, or nothing when it has not ended within the bound.
    std::optional<DWORD> waitForExit(DWORD milliseconds = 30000)
    {
        return process_.waitForExit(milliseconds);
    }

private:
    OwnedProcess process_;
    std::string startError_;
};

// A manual-reset event under a name unique to this test process, for hand-shakes.
class Signal {
public:
    explicit Signal(const std::wstring& purpose)
        : name_(L"Local\\QuorvalinthTest_" + purpose + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_"
            + std::to_wstring(counter()++))
        , handle_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str()))
    { }
    ~Signal()
    {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    const std::wstring& name() const { return name_; }
    void set() { SetEvent(handle_); }
    bool wait(DWORD milliseconds = 30000)
    {
        return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
    }
    bool isSet() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

private:
    static unsigned& counter()
    {
        static unsigned value = 0;
        return value;
    }
    std::wstring name_;
    HANDLE handle_;
};

// For the helpers: open a hand-shake event by the name the test passed.
inline HANDLE openSignal(const wchar_t* name)
{
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

} // namespace Win32Test
