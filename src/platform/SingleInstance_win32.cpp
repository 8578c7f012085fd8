// One instance per logon session: a named mutex in the Local namespace, and
// the activation of the running instance's window.
#include "SingleInstance.h"

#include <windows.h>

#include <tlhelp32.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Win32Text.h"

namespace Platform {
namespace {

constexpr wchar_t MutexName[] = L"Local\\Quorvalinth_UI_SingleInstance_Mutex";
constexpr wchar_t ProcessName[] = L"Quorvalinth.UI";

// The process name is the executable's file name without ".exe".
bool hasProcessName(const wchar_t* exeFile)
{
    std::wstring_view name(exeFile);
    constexpr std::wstring_view extension = L".exe";
    if (name.size() > extension.size()
        && CompareStringOrdinal(name.data() + name.size() - extension.size(),
               static_cast<int>(extension.size()), extension.data(), static_cast<int>(extension.size()), TRUE)
            == CSTR_EQUAL) {
        name.remove_suffix(extension.size());
    }
    return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), ProcessName, -1, TRUE)
        == CSTR_EQUAL;
}

// The ids of the processes named "Quorvalinth.UI", in the system's order; nothing
// when the list cannot be had.
std::optional<std::vector<DWORD>> listNamedProcesses()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<DWORD> ids;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    bool more = Process32FirstW(snapshot, &entry) != 0;
    bool complete = more || GetLastError() == ERROR_NO_MORE_FILES;
    while (more) {
        if (hasProcessName(entry.szExeFile)) {
            ids.push_back(entry.th32ProcessID);
        }
        more = Process32NextW(snapshot, &entry) != 0;
    }
    CloseHandle(snapshot);
    if (!complete) {
        return std::nullopt;
    }
    return ids;
}

enum class Liveness { Running, Exited, Unqueryable };

Liveness queryLiveness(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) {
        return Liveness::Unqueryable;
    }
    DWORD wait = WaitForSingleObject(process, 0);
    CloseHandle(process);
    if (wait == WAIT_OBJECT_0) {
        return Liveness::Exited;
    }
    return wait == WAIT_TIMEOUT ? Liveness::Running : Liveness::Unqueryable;
}

struct MainWindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<MainWindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The first visible, unowned top-level window of the process, in EnumWindows order.
HWND mainWindowOf(DWORD processId)
{
    MainWindowSearch search { processId, nullptr };
    EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void bringToFront(HWND window)
{
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void activate()
{
    DWORD self = GetCurrentProcessId();
    auto processes = listNamedProcesses();
    if (!processes) {
        return;
    }
    for (DWORD id : *processes) {
        if (id == self) {
            continue;
        }
        Liveness liveness = queryLiveness(id);
        // A listed process that cannot be queried ends the whole activation.
        if (liveness == Liveness::Unqueryable) {
            return;
        }
        if (liveness == Liveness::Exited) {
            continue;
        }
        HWND window = mainWindowOf(id);
        if (window == nullptr) {
            window = FindWindowW(nullptr, Win32::windowTitle().c_str());
        }
        if (window != nullptr) {
            bringToFront(window);
            return;
        }
    }
    if (HWND window = FindWindowW(nullptr, Win32::windowTitle().c_str())) {
        bringToFront(window);
    }
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard()
{
    SetLastError(ERROR_SUCCESS);
    HANDLE mutex
        = CreateMutexExW(nullptr, MutexName, CREATE_MUTEX_INITIAL_OWNER, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    // Only "it existed already" makes this a later instance.
    role_ = GetLastError() == ERROR_ALREADY_EXISTS ? InstanceRole::Later : InstanceRole::First;
    native_ = mutex;
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (native_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(native_));
    }
}

void activateExistingInstance()
{
    // The activation is best effort: whatever fails ends it, and the caller goes on.
    try {
        activate();
    } catch (...) { }
}

} // namespace Platform
