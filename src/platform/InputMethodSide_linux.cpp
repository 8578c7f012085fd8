// The input method's side of the named objects: it holds them for as long as
// it runs, where the settings program holds them only during one operation.
#include "InputMethodSide.h"

#include <array>
#include <sys/mman.h>
#include <unistd.h>

#include "Platform.h"
#include "linux/EventObject.h"
#include "linux/NamedObjects.h"

namespace Platform {
namespace {

std::uint32_t* counterOf(std::uint8_t* view)
{
    return reinterpret_cast<std::uint32_t*>(view + OffsetStateSequence);
}

// handle_ keeps the runtime folder, extra_ the held file.
Linux::HeldObject heldObject(std::intptr_t folder, std::intptr_t file)
{
    return { static_cast<int>(folder), static_cast<int>(file), false };
}

// The last holder removes the object, as the last handle ends a Windows one.
void release(std::intptr_t folder, std::intptr_t file, const char* name)
{
    auto held = heldObject(folder, file);
    Linux::releaseHeld(held, name, true);
    if (folder >= 0)
        ::close(static_cast<int>(folder));
}

} // namespace

std::unique_ptr<HeldSection> HeldSection::createOrOpen()
{
    const int folder = Linux::openRuntimeFolder();
    if (folder < 0)
        return nullptr;
    const std::array<std::uint8_t, SectionSize> zeros {};
    Linux::HeldObject held;
    if (Linux::createOrOpenHeld(folder, Linux::SectionFileName, zeros, held) != Linux::Presence::Held) {
        ::close(folder);
        return nullptr;
    }
    void* view = ::mmap(nullptr, SectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, held.file, 0);
    if (view == MAP_FAILED) {
        release(folder, held.file, Linux::SectionFileName);
        return nullptr;
    }
    std::unique_ptr<HeldSection> section(new HeldSection);
    section->handle_ = folder;
    section->extra_ = held.file;
    section->view_ = static_cast<std::uint8_t*>(view);
    return section;
}

HeldSection::~HeldSection()
{
    if (view_ != nullptr)
        ::munmap(view_, SectionSize);
    release(handle_, extra_, Linux::SectionFileName);
}

std::uint32_t HeldSection::counter() const
{
    return __atomic_load_n(counterOf(view_), __ATOMIC_SEQ_CST);
}

void HeldSection::incrementCounter()
{
    __atomic_add_fetch(counterOf(view_), 1, __ATOMIC_SEQ_CST);
}

std::unique_ptr<OwnedEvent> OwnedEvent::create(EventReset reset)
{
    const int folder = Linux::openRuntimeFolder();
    if (folder < 0)
        return nullptr;
    Linux::EventWords initial {};
    initial.resetKind = reset == EventReset::Automatic ? Linux::AutomaticReset : Linux::ManualReset;
    const auto* first = reinterpret_cast<const std::uint8_t*>(&initial);
    Linux::HeldObject held;
    // An event that exists already is opened with the reset kind its creator chose.
    if (Linux::createOrOpenHeld(folder, Linux::EventFileName, { first, sizeof initial }, held)
        != Linux::Presence::Held) {
        ::close(folder);
        return nullptr;
    }
    void* words = ::mmap(nullptr, Linux::EventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, held.file, 0);
    if (words == MAP_FAILED) {
        release(folder, held.file, Linux::EventFileName);
        return nullptr;
    }
    std::unique_ptr<OwnedEvent> event(new OwnedEvent);
    event->handle_ = folder;
    event->extra_ = held.file;
    event->state_ = words;
    return event;
}

OwnedEvent::~OwnedEvent()
{
    if (state_ != nullptr)
        ::munmap(state_, Linux::EventFileSize);
    release(handle_, extra_, Linux::EventFileName);
}

bool OwnedEvent::wait(unsigned timeoutMilliseconds)
{
    return Linux::waitEventWords(static_cast<Linux::EventWords*>(state_), timeoutMilliseconds);
}

bool OwnedEvent::isSignalled()
{
    return Linux::eventWordsSignalled(static_cast<Linux::EventWords*>(state_));
}

} // namespace Platform
