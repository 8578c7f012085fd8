// Any bytes in the shared section: the section read takes them, and the
// write of what it took touches only the bytes this program owns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConfigStore.h"
#include "DelegatingSystem.h"

namespace {

using Platform::Handle;
using Platform::OffsetStateSequence;
using Platform::SectionAccess;
using Section = std::array<std::uint8_t, Platform::SectionSize>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "section: %s\n", what);
    std::abort();
}

// A section that lives in this process: its view is a buffer the test fills.
class BufferSystem : public DelegatingSystem {
public:
    std::uint8_t* view = nullptr;
    int openHandles = 0;
    int openViews = 0;

    Handle openSection(SectionAccess) override
    {
        ++openHandles;
        return 1;
    }
    Handle createSection() override { fail("created a section that was there"); }
    std::uint8_t* mapSection(Handle section, SectionAccess) override
    {
        if (section != 1)
            fail("mapped an unknown handle");
        ++openViews;
        return view;
    }
    void unmapSection(std::uint8_t* mapped) override
    {
        if (mapped != view)
            fail("unmapped an unknown view");
        --openViews;
    }
    void closeSection(Handle) override { --openHandles; }
    // The buffer is no view of a backend's: its counter is counted here, as
    // the section's contract has it (the word at OffsetStateSequence).
    void incrementCounter(std::uint8_t* mapped) override
    {
        if (mapped != view)
            fail("counted in an unknown view");
        __atomic_add_fetch(
            reinterpret_cast<std::uint32_t*>(mapped + OffsetStateSequence), 1, __ATOMIC_SEQ_CST);
    }
    Handle openEvent() override { return Platform::NoHandle; } // nobody listens: no wait
    void sleepMilliseconds(unsigned) override { fail("waited without an event"); }
};

std::uint32_t word(const std::uint8_t* bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

// The bytes a write of a record read from `in` must leave.
Section expectedAfterWrite(const Section& in)
{
    Section out = in;
    for (std::size_t flag : { 0, 3, 4, 20, 21, 22, 23 })
        out[flag] = in[flag] != 0 ? 1 : 0;
    out[7] = 0;
    const std::uint32_t counter = word(in.data(), OffsetStateSequence) + 1, vKey = 192, modifiers = 1;
    std::memcpy(out.data() + OffsetStateSequence, &counter, 4);
    std::memcpy(out.data() + 12, &vKey, 4);
    std::memcpy(out.data() + 16, &modifiers, 4);
    return out;
}

void checkRecord(const AppConfig& r, const Section& in)
{
    const bool flagsTaken = r.IsVietnameseMode == (in[0] != 0) && r.AllowRepeatKeyUndo == (in[3] != 0)
        && r.AllowLeadingWAsU == (in[4] != 0) && r.AllowFreeTonePlacement == (in[20] != 0)
        && r.EnablePreedit == (in[21] != 0) && r.EnableVietnameseDictionary == (in[22] != 0)
        && r.EnableEnglishBacktracking == (in[23] != 0);
    if (!flagsTaken || r.ToneStyle != in[1] || r.InputMethod != in[5] || r.Charset != in[6])
        fail("the options were not taken as they stand");
    if (r.ToggleHotkey != 0 || r.HotkeyVKey != 192 || r.HotkeyModifiers != 1
        || r.HotkeyDisplay != DefaultHotkeyDisplay)
        fail("the hotkey is not the fixed one");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < Platform::SectionSize)
        return 0;
    alignas(8) Section in;
    std::memcpy(in.data(), data, in.size());
    // Later bytes, if any, make the record's other fields differ from the defaults.
    auto r = AppConfig::Default();
    if (size > Platform::SectionSize + 8) {
        const std::uint8_t* later = data + Platform::SectionSize;
        std::memcpy(&r.HotkeyVKey, later, 4);
        std::memcpy(&r.HotkeyModifiers, later + 4, 1);
        r.ToggleHotkey = later[5];
        r.Version = later[6];
        r.MacroEnabled = later[7] & 1;
    }
    const auto untouched = r;

    BufferSystem system;
    alignas(8) Section section = in;
    system.view = section.data();
    if (!ConfigStore::readSharedConfig(system, r))
        fail("a mapped section was not read");
    if (section != in)
        fail("the read changed the section");
    checkRecord(r, in);
    if (r.Version != untouched.Version || r.MacroEnabled != untouched.MacroEnabled
        || r.Macros != untouched.Macros)
        fail("the read changed fields the section does not carry");

    const auto expected = expectedAfterWrite(in);
    const auto before = r;
    alignas(8) Section copy = in;
    system.view = copy.data();
    ++system.openViews; // as mapped by the section stage; the write unmaps it
    ConfigStore::writeSharedConfig(system, r, copy.data());
    if (copy != expected)
        fail("the write left other bytes than expected");
    if (r != before)
        fail("the write changed the record");

    // The same through the section stage of a save, and the result reads back alike.
    alignas(8) Section published = in;
    system.view = published.data();
    ConfigStore::publishSharedConfig(system, r);
    if (published != expected)
        fail("the published bytes differ from the written ones");
    auto again = AppConfig::Default();
    if (!ConfigStore::readSharedConfig(system, again))
        fail("the published section was not read");
    checkRecord(again, expected);
    if (system.openHandles != 0 || system.openViews != 0)
        fail("a handle or a view was left open");
    return 0;
}
