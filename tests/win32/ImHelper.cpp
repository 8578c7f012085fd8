// A second program for the tests: acts as the input method holding the shared
// section, and as a program of ours whose own path and Run value the tests check.
//   hold-section COUNTER READY QUIT  holds the section at COUNTER until QUIT is set
//   change-section COUNTER READY CHANGE CHANGED QUIT FILE
//                                    holds the section at COUNTER; once CHANGE is set it changes
//                                    bytes 1, 2 and 24-63 and steps the counter, then sets CHANGED;
//                                    at QUIT it writes the 64 bytes it sees to FILE
//   own-path FILE                    writes its own executable path (UTF-8) to FILE
//   set-autostart                    writes the Run value for itself
//   command-line FILE ARGS...        writes its split command line (UTF-8, one per line) to FILE
//   trace TEXT                       writes TEXT as one line to the diagnostic trace output
//   hold-sibling FILE READY FINISH   a writer of FILE stopped between creating its sibling and
//                                    the rename; once FINISH is set it writes "late" and renames
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "InputMethodSide.h"
#include "Platform.h"
#include "Trace.h"
#include "Win32TestSupport.h"
#include "win32/Siblings.h"

namespace {

// What another process may keep in the bytes the settings program never stores.
void fillForeignBytes(std::uint8_t* bytes)
{
    bytes[2] = 0xA5;
    for (std::size_t i = 24; i < Platform::SectionSize; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    }
}

int holdSection(unsigned long counter, const wchar_t* ready, const wchar_t* quit)
{
    auto section = Platform::HeldSection::createOrOpen();
    HANDLE readyEvent = Win32Test::openSignal(ready);
    HANDLE quitEvent = Win32Test::openSignal(quit);
    if (!section || readyEvent == nullptr || quitEvent == nullptr) {
        return 2;
    }
    fillForeignBytes(section->bytes());
    auto* word = reinterpret_cast<volatile LONG*>(section->bytes() + Platform::OffsetStateSequence);
    InterlockedExchange(word, static_cast<LONG>(counter));
    SetEvent(readyEvent);
    DWORD waited = WaitForSingleObject(quitEvent, 120000);
    CloseHandle(readyEvent);
    CloseHandle(quitEvent);
    return waited == WAIT_OBJECT_0 ? 0 : 3;
}

// What the input method may do at any moment, while the settings program has the section mapped too.
void changeBytes(Platform::HeldSection& section)
{
    auto* bytes = section.bytes();
    bytes[1] = 200; // a byte the settings program stores as well
    bytes[2] = 90;
    for (int i = 24; i < int(Platform::SectionSize); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 150);
    }
    section.incrementCounter();
}

int changeSection(unsigned long counter, const wchar_t* ready, const wchar_t* change, const wchar_t* changed,
    const wchar_t* quit, const wchar_t* file)
{
    auto section = Platform::HeldSection::createOrOpen();
    HANDLE events[] = { Win32Test::openSignal(ready), Win32Test::openSignal(change),
        Win32Test::openSignal(changed), Win32Test::openSignal(quit) };
    bool done = section != nullptr;
    for (HANDLE event : events) {
        done = done && event != nullptr;
    }
    if (done) {
        InterlockedExchange(
            reinterpret_cast<volatile LONG*>(section->bytes() + 8), static_cast<LONG>(counter));
        SetEvent(events[0]);
        done = WaitForSingleObject(events[1], 120000) == WAIT_OBJECT_0;
    }
    if (done) {
        changeBytes(*section);
        SetEvent(events[2]);
        done = WaitForSingleObject(events[3], 120000) == WAIT_OBJECT_0;
    }
    if (done) {
        const std::string seen(reinterpret_cast<const char*>(section->bytes()), Platform::SectionSize);
        done = Platform::system().replaceFile(file, seen);
    }
    for (HANDLE event : events) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    return done ? 0 : 3;
}

int writeOwnPath(const wchar_t* file)
{
    auto path = Platform::system().ownExecutablePath();
    if (!path) {
        return 2;
    }
    auto utf8 = path->u8string();
    std::string bytes(utf8.begin(), utf8.end());
    return Platform::system().replaceFile(file, bytes) ? 0 : 3;
}

int writeCommandLine(const wchar_t* file)
{
    std::string lines;
    for (const auto& argument : Platform::system().processCommandLine()) {
        lines += argument + "\n";
    }
    return Platform::system().replaceFile(file, lines) ? 0 : 3;
}

int writeTrace(const wchar_t* text)
{
    auto utf8 = std::filesystem::path(text).u8string();
    Platform::traceLine(std::string(utf8.begin(), utf8.end()));
    return 0;
}

int holdSibling(const wchar_t* file, const wchar_t* ready, const wchar_t* finish)
{
    auto sibling = Platform::Win32::createSibling(file);
    HANDLE readyEvent = Win32Test::openSignal(ready);
    HANDLE finishEvent = Win32Test::openSignal(finish);
    if (!sibling || readyEvent == nullptr || finishEvent == nullptr) {
        return 2;
    }
    SetEvent(readyEvent);
    DWORD waited = WaitForSingleObject(finishEvent, 120000);
    CloseHandle(readyEvent);
    CloseHandle(finishEvent);
    DWORD written = 0;
    // Renamed while still held, as the backend does.
    bool finished = waited == WAIT_OBJECT_0 && WriteFile(sibling->handle, "late", 4, &written, nullptr)
        && written == 4
        && MoveFileExW(sibling->path.c_str(), file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    CloseHandle(sibling->handle);
    return finished ? 0 : 3;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"hold-section" && argc == 5) {
        return holdSection(std::wcstoul(argv[2], nullptr, 10), argv[3], argv[4]);
    }
    if (mode == L"change-section" && argc == 8) {
        return changeSection(std::wcstoul(argv[2], nullptr, 10), argv[3], argv[4], argv[5], argv[6], argv[7]);
    }
    if (mode == L"own-path" && argc == 3) {
        return writeOwnPath(argv[2]);
    }
    if (mode == L"set-autostart" && argc == 2) {
        Platform::system().setAutostart(true);
        return 0;
    }
    if (mode == L"command-line" && argc >= 3) {
        return writeCommandLine(argv[2]);
    }
    if (mode == L"hold-sibling" && argc == 5) {
        return holdSibling(argv[2], argv[3], argv[4]);
    }
    if (mode == L"trace" && argc == 3) {
        return writeTrace(argv[2]);
    }
    return 1;
}
