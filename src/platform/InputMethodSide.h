// What the input method does with the named objects: create and hold the
// shared section, create the change event and wait on it. The settings program
// itself never uses this; tests use it from a second process, and an input
// method on this platform can speak the same objects through it.
#pragma once

#include <cstdint>
#include <memory>

namespace Platform {

// Creates the section (or opens the existing one) and holds it, mapped for
// reading and writing, until destroyed.
class HeldSection {
public:
    static std::unique_ptr<HeldSection> createOrOpen();
    ~HeldSection();
    HeldSection(const HeldSection&) = delete;
    HeldSection& operator=(const HeldSection&) = delete;

    std::uint8_t* bytes() const { return view_; } // SectionSize bytes
    std::uint32_t counter() const; // atomic load at OffsetStateSequence
    void incrementCounter(); // atomic increment at OffsetStateSequence

private:
    HeldSection() = default;
    std::intptr_t handle_ = 0;
    std::intptr_t extra_ = 0;
    std::uint8_t* view_ = nullptr;
};

enum class EventReset { Manual, Automatic };

// Creates the change event and holds it until destroyed.
class OwnedEvent {
public:
    static std::unique_ptr<OwnedEvent> create(EventReset reset);
    ~OwnedEvent();
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;

    // True when the event was (or became) signalled within the timeout;
    // an automatic-reset event is reset by a successful wait.
    bool wait(unsigned timeoutMilliseconds);
    // True when the event is signalled right now (does not reset it).
    bool isSignalled();

private:
    OwnedEvent() = default;
    std::intptr_t handle_ = 0;
    std::intptr_t extra_ = 0;
    void* state_ = nullptr;
};

} // namespace Platform
