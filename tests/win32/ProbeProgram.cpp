// The real program entry with a stand-in for the toolkit: the first instance
// shows a minimised window with the settings window's title, sets RAN and
// serves the window until QUIT is set, then returns 7; a later instance must
// return 0 without running it.
//   RAN QUIT
#include <windows.h>

#include "Program.h"
#include "Win32TestSupport.h"

namespace {

constexpr int ToolkitExitCode = 7;

int runToolkitStandIn(HANDLE ran, HANDLE quit)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuorvalinthProbe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, Win32Test::settingsWindowTitle(),
        WS_OVERLAPPEDWINDOW, 120, 120, 400, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
    // Without a display Wine makes no window; the entry logic is tested all the same.
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWMINIMIZED);
    }
    SetEvent(ran);
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(1, &quit, FALSE, 120000, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) {
            break;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    if (window != nullptr) {
        DestroyWindow(window);
    }
    return ToolkitExitCode;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        return 1;
    }
    HANDLE ran = Win32Test::openSignal(argv[1]);
    HANDLE quit = Win32Test::openSignal(argv[2]);
    if (ran == nullptr || quit == nullptr) {
        return 2;
    }
    return Program::run([&] { return runToolkitStandIn(ran, quit); });
}
