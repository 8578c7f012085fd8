// Stands in for a running settings program in the activation tests: built as
// "Quorvalinth.UI.exe" (and copied under other names by the tests).
//   READY QUIT window     shows a minimised window with the settings window's title
//   READY QUIT other-title  the same under another title, found only through its process
//   READY QUIT no-window  has no window at all
// READY is set once the window is up; the program ends when QUIT is set.
#include <windows.h>

#include <string>

#include "Win32TestSupport.h"

namespace {

constexpr wchar_t OtherTitle[] = L"Quorvalinth (another title)";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND showMinimisedWindow(const wchar_t* title)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuorvalinthFakeInstance";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, 100, 100, 400,
        300, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWMINIMIZED);
    }
    return window;
}

// Serves the window's messages until QUIT is set.
void runUntil(HANDLE quit)
{
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &quit, FALSE, 120000, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) {
            return;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        return 1;
    }
    HANDLE ready = Win32Test::openSignal(argv[1]);
    HANDLE quit = Win32Test::openSignal(argv[2]);
    if (ready == nullptr || quit == nullptr) {
        return 2;
    }
    std::wstring mode = argv[3];
    if (mode == L"window" && showMinimisedWindow(Win32Test::settingsWindowTitle()) == nullptr) {
        return 3;
    }
    if (mode == L"other-title" && showMinimisedWindow(OtherTitle) == nullptr) {
        return 3;
    }
    SetEvent(ready);
    runUntil(quit);
    return 0;
}
