// The input method's side of the named objects, with the real Windows calls.
#include "InputMethodSide.h"

#include <windows.h>

#include "Platform.h"
#include "win32/Win32Text.h"

namespace Platform {

using Win32::fromNative;
using Win32::toNative;

std::unique_ptr<HeldSection> HeldSection::createOrOpen()
{
    HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
        static_cast<DWORD>(SectionSize), Win32::mapName().c_str());
    if (handle == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SectionSize);
    if (view == nullptr) {
        CloseHandle(handle);
        return nullptr;
    }
    std::unique_ptr<HeldSection> section(new HeldSection);
    section->handle_ = fromNative(handle);
    section->view_ = static_cast<std::uint8_t*>(view);
    return section;
}

HeldSection::~HeldSection()
{
    if (view_ != nullptr) {
        UnmapViewOfFile(view_);
    }
    if (handle_ != 0) {
        CloseHandle(toNative(handle_));
    }
}

std::uint32_t HeldSection::counter() const
{
    // A compare-exchange that never changes the value is an interlocked load.
    auto* counter = reinterpret_cast<volatile LONG*>(view_ + OffsetStateSequence);
    return static_cast<std::uint32_t>(InterlockedCompareExchange(counter, 0, 0));
}

void HeldSection::incrementCounter()
{
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(view_ + OffsetStateSequence));
}

std::unique_ptr<OwnedEvent> OwnedEvent::create(EventReset reset)
{
    // When the event exists already, its creator decided the reset kind; ours is ignored.
    HANDLE handle = CreateEventW(
        nullptr, reset == EventReset::Manual ? TRUE : FALSE, FALSE, Win32::eventName().c_str());
    if (handle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<OwnedEvent> event(new OwnedEvent);
    event->handle_ = fromNative(handle);
    event->extra_ = reset == EventReset::Manual ? 1 : 0; // remembered for isSignalled
    return event;
}

OwnedEvent::~OwnedEvent()
{
    if (handle_ != 0) {
        CloseHandle(toNative(handle_));
    }
}

bool OwnedEvent::wait(unsigned timeoutMilliseconds)
{
    return WaitForSingleObject(toNative(handle_), timeoutMilliseconds) == WAIT_OBJECT_0;
}

bool OwnedEvent::isSignalled()
{
    bool signalled = WaitForSingleObject(toNative(handle_), 0) == WAIT_OBJECT_0;
    // Windows has no peek: the zero wait consumed an automatic-reset event, so
    // signal it again. A waiter released in between sees it once more.
    if (signalled && extra_ == 0) {
        SetEvent(toNative(handle_));
    }
    return signalled;
}

} // namespace Platform
