// The single-instance mutex and the activation of a running instance, with
// real processes and, under Wine's X11 driver, real windows.
#include <gtest/gtest.h>

#include <windows.h>

#include "SingleInstance.h"
#include "TestFolder.h"
#include "Win32TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Platform::InstanceRole;
using Platform::SingleInstanceGuard;

constexpr wchar_t OtherTitle[] = L"Quorvalinth (another title)";

bool haveDisplay()
{
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

#define REQUIRE_DISPLAY()                                                                                    \
    if (!haveDisplay())                                                                                      \
    GTEST_SKIP() << "no X display for Wine's windows"

// A stand-in for the running settings program, started from the given file.
class RunningInstance {
public:
    RunningInstance(const fs::path& program, const wchar_t* mode)
        : ready_(L"InstanceReady")
        , quit_(L"InstanceQuit")
        , child_(program, { ready_.name(), quit_.name(), mode })
    { }
    ~RunningInstance()
    {
        quit_.set();
        child_.waitForExit();
    }
    bool up() { return child_.started() && ready_.wait(); }
    DWORD id() const { return child_.id(); }

private:
    Win32Test::Signal ready_;
    Win32Test::Signal quit_;
    Win32Test::ChildProcess child_;
};

HWND windowOf(DWORD processId, const wchar_t* title)
{
    for (HWND window = FindWindowW(nullptr, title); window != nullptr;
         window = FindWindowExW(nullptr, window, nullptr, title)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId) {
            return window;
        }
    }
    return nullptr;
}

bool restored(HWND window)
{
    return !IsIconic(window);
}

fs::path fakeInstance()
{
    return Win32Test::helper(L"Quorvalinth.UI.exe");
}

// The fake instance under another file name, so its process is not listed by name.
fs::path copiedAs(const TestFolder& temp, const wchar_t* name)
{
    auto copy = temp.path() / name;
    CopyFileW(fakeInstance().c_str(), copy.c_str(), FALSE);
    return copy;
}

TEST(Win32SingleInstance, TheFirstGuardOwnsTheSessionAndALaterOneFindsIt)
{
    {
        SingleInstanceGuard first;
        EXPECT_EQ(first.role(), InstanceRole::First);
        SingleInstanceGuard later;
        EXPECT_EQ(later.role(), InstanceRole::Later);
    }
    // Both handles are closed: the mutex is gone and the next start is first again.
    SingleInstanceGuard again;
    EXPECT_EQ(again.role(), InstanceRole::First);
}

TEST(Win32SingleInstance, ASecondStartExitsWithZeroWithoutRunningTheToolkit)
{
    const auto probe = Win32Test::helper(L"quorvalinth_probe.exe");
    Win32Test::Signal firstRan(L"FirstRan");
    Win32Test::Signal firstQuit(L"FirstQuit");
    Win32Test::ChildProcess first(probe, { firstRan.name(), firstQuit.name() });
    ASSERT_TRUE(first.started()) << first.startError();
    ASSERT_TRUE(firstRan.wait()) << "the first start runs the toolkit";
    {
        SingleInstanceGuard here;
        EXPECT_EQ(here.role(), InstanceRole::Later);
    }

    Win32Test::Signal secondRan(L"SecondRan");
    Win32Test::Signal secondQuit(L"SecondQuit");
    secondQuit.set(); // a second toolkit, if it ran at all, would end at once
    Win32Test::ChildProcess second(probe, { secondRan.name(), secondQuit.name() });
    ASSERT_TRUE(second.started()) << second.startError();
    EXPECT_EQ(second.waitForExit(), 0u);
    EXPECT_FALSE(secondRan.isSet()) << "a later start shows nothing";

    if (haveDisplay()) {
        // The probe's file name is not "Quorvalinth.UI": its window was found by title.
        HWND window = windowOf(first.id(), Win32Test::settingsWindowTitle());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(Win32Test::tryUntil([&] { return restored(window); }));
    }

    firstQuit.set();
    EXPECT_EQ(first.waitForExit(), 7u) << "the first start returns the toolkit's exit code";
    // Its mutex handle went with it.
    SingleInstanceGuard afterwards;
    EXPECT_EQ(afterwards.role(), InstanceRole::First);
}

TEST(Win32Activation, TheNamedProcesssMainWindowIsRestoredAndBroughtToTheFront)
{
    REQUIRE_DISPLAY();
    // Another title: only the process list can lead to this window.
    RunningInstance instance(fakeInstance(), L"other-title");
    ASSERT_TRUE(instance.up());
    HWND window = windowOf(instance.id(), OtherTitle);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsIconic(window));

    Platform::activateExistingInstance();
    EXPECT_TRUE(Win32Test::tryUntil([&] { return restored(window); }));
    EXPECT_TRUE(Win32Test::tryUntil([&] { return GetForegroundWindow() == window; }));
}

TEST(Win32Activation, AWindowOfAnotherProgramIsFoundByItsTitle)
{
    REQUIRE_DISPLAY();
    TestFolder temp;
    RunningInstance instance(copiedAs(temp, L"Another Name.exe"), L"window");
    ASSERT_TRUE(instance.up());
    HWND window = windowOf(instance.id(), Win32Test::settingsWindowTitle());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsIconic(window));

    Platform::activateExistingInstance();
    EXPECT_TRUE(Win32Test::tryUntil([&] { return restored(window); }));
    EXPECT_TRUE(Win32Test::tryUntil([&] { return GetForegroundWindow() == window; }));
}

TEST(Win32Activation, ANamedProcessWithoutWindowsFallsBackToTheTitle)
{
    REQUIRE_DISPLAY();
    TestFolder temp;
    RunningInstance windowless(fakeInstance(), L"no-window");
    ASSERT_TRUE(windowless.up());
    RunningInstance titled(copiedAs(temp, L"Another Name.exe"), L"window");
    ASSERT_TRUE(titled.up());
    HWND window = windowOf(titled.id(), Win32Test::settingsWindowTitle());
    ASSERT_NE(window, nullptr);

    Platform::activateExistingInstance();
    EXPECT_TRUE(Win32Test::tryUntil([&] { return restored(window); }));
}

TEST(Win32Activation, NothingToFindIsNoFailure)
{
    // No window of that title and no process of that name: nothing happens, nothing fails.
    ASSERT_EQ(FindWindowW(nullptr, Win32Test::settingsWindowTitle()), nullptr);
    Platform::activateExistingInstance();
    SUCCEED();
}

} // namespace
