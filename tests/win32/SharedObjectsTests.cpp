// The shared section and the change event with the real kernel objects of the
// Wine session; a second process plays the input method holding the section.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ConfigStore.h"
#include "DelegatingSystem.h"
#include "Encodings.h"
#include "InputMethodSide.h"
#include "Platform.h"
#include "TestFolder.h"
#include "Win32TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Platform::SectionAccess;

// The input method: another process holding the section at a given counter,
// with its own bytes at 2 and 24-63.
class InputMethodProcess {
public:
    // ready_ and quit_ are declared before child_, so they already exist when their names are
    // passed to the helper.
    explicit InputMethodProcess(std::uint32_t counter)
        : ready_(L"SectionReady")
        , quit_(L"SectionQuit")
        , child_(Win32Test::helper(L"quorvalinth_im_helper.exe"),
              { L"hold-section", std::to_wstring(counter), ready_.name(), quit_.name() })
    { }
    // Ends the helper and waits for it, so its section handle is closed before the next test
    // starts.
    ~InputMethodProcess()
    {
        quit_.set();
        child_.waitForExit();
    }
    // True once the child started and signalled ready, that is, after it has written the counter
    // into the section.
    bool holding() { return child_.started() && ready_.wait(); }

private:
    Win32Test::Signal ready_;
    Win32Test::Signal quit_;
    Win32Test::ChildProcess child_;
};

// A copy of the section as it is now, read through the backend; empty when absent.
std::vector<std::uint8_t> sectionNow()
{
    auto& system = Platform::system();
    auto section = system.openSection(SectionAccess::Read);
    // NoHandle means no process holds the section. If the mapping fails, the copy also stays empty
    // even though the section exists.
    if (section == Platform::NoHandle) {
        return {};
    }
    std::vector<std::uint8_t> copy;
    if (auto* view = system.mapSection(section, SectionAccess::Read)) {
        copy.assign(view, view + Platform::SectionSize);
        system.unmapSection(view);
    }
    system.closeSection(section);
    return copy;
}

// Reads a little-endian 32-bit word. Example: bytes c0 00 00 00 give 192.
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8
        | static_cast<std::uint32_t>(bytes[offset + 2]) << 16
        | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Records the pulse's calls and what the counter was while the save still held the section.
class Recording : public DelegatingSystem {
public:
    void sleepMilliseconds(unsigned milliseconds) override
    {
        sleeps.push_back(milliseconds);
        inner_.sleepMilliseconds(milliseconds);
    }
    void setEvent(Platform::Handle event) override
    {
        ++sets;
        inner_.setEvent(event);
    }
    // The counter is read through inner_ while the save's handle is still open; without another
    // holder the section vanishes once this handle closes.
    void closeSection(Platform::Handle section) override
    {
        counterBeforeClose = ConfigStore::getStateSequence(inner_);
        inner_.closeSection(section);
    }
    std::vector<unsigned> sleeps;
    int sets = 0;
    std::optional<std::uint32_t> counterBeforeClose;
};

// Every mapping fails, so a save has no view to write through.
class NoMapping : public Recording {
public:
    std::uint8_t* mapSection(Platform::Handle, SectionAccess) override { return nullptr; }
};

// Values that differ from the defaults, so the section shows which fields a save stores. The
// hotkey fields come back as 192, 1 and 0, not as 65, 6 and 3.
AppConfig unusualRecord()
{
    auto cfg = AppConfig::Default();
    cfg.ToneStyle = 9;
    cfg.InputMethod = 2;
    cfg.Charset = 7;
    cfg.AllowLeadingWAsU = true;
    cfg.EnablePreedit = true;
    cfg.HotkeyVKey = 65;
    cfg.HotkeyModifiers = 6;
    cfg.ToggleHotkey = 3;
    return cfg;
}

TEST(Win32Section, WithoutAHolderASaveCreatesTheSectionOnlyForItsOwnWrite)
{
    ASSERT_TRUE(sectionNow().empty()) << "another program holds the section";
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    auto untouched = AppConfig::Default();
    auto loaded = untouched;
    // Without a section the read fails and leaves the record unchanged.
    EXPECT_FALSE(ConfigStore::readSharedConfig(Platform::system(), loaded));
    EXPECT_EQ(loaded, untouched);

    Recording system;
    ConfigStore::publishSharedConfig(system, unusualRecord());
    // A new section starts zeroed, and the single publish steps its counter to 1.
    EXPECT_EQ(system.counterBeforeClose, 1u) << "created zeroed, then one write";
    // A Windows section dies with its last handle: ours was the only one.
    EXPECT_TRUE(sectionNow().empty());
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
}

TEST(Win32Section, AHeldSectionCountsEachSaveAndKeepsTheHoldersBytes)
{
    InputMethodProcess inputMethod(41);
    ASSERT_TRUE(inputMethod.holding());
    EXPECT_EQ(ConfigStore::getStateSequence(), 41u);

    const auto cfg = unusualRecord();
    const auto copy = cfg;
    ConfigStore::publishSharedConfig(Platform::system(), cfg);
    // Each publish adds one to the holder's counter: 41, then 42, then 43.
    EXPECT_EQ(ConfigStore::getStateSequence(), 42u);
    ConfigStore::publishSharedConfig(Platform::system(), cfg);
    EXPECT_EQ(ConfigStore::getStateSequence(), 43u);
    // Publishing does not change the record passed to it.
    EXPECT_EQ(cfg, copy);

    auto bytes = sectionNow();
    ASSERT_EQ(bytes.size(), Platform::SectionSize);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 9);
    EXPECT_EQ(bytes[2], 0xA5) << "byte 2 belongs to the input method";
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 2);
    EXPECT_EQ(bytes[6], 7);
    EXPECT_EQ(bytes[7], 0);
    // The hotkey words read 192 and 1, not the record's 65 and 6, and readSharedConfig returns the
    // same values.
    EXPECT_EQ(wordAt(bytes, 12), 192u);
    EXPECT_EQ(wordAt(bytes, 16), 1u);
    EXPECT_EQ(bytes[21], 1);
    for (std::size_t i = 24; i < Platform::SectionSize; ++i) {
        // The helper's 0x40+i bytes survive both saves. Example: byte 24 holds 0x58.
        EXPECT_EQ(bytes[i], 0x40 + i) << "byte " << i;
    }

    auto loaded = AppConfig::Default();
    ASSERT_TRUE(ConfigStore::readSharedConfig(Platform::system(), loaded));
    EXPECT_EQ(loaded.ToneStyle, 9);
    EXPECT_EQ(loaded.InputMethod, 2);
    EXPECT_EQ(loaded.Charset, 7);
    EXPECT_EQ(loaded.HotkeyVKey, 192u);
    EXPECT_EQ(loaded.HotkeyModifiers, 1u);
    EXPECT_EQ(loaded.ToggleHotkey, 0);
}

// The input method that changes the section once asked to, and at the end
// tells what it sees of it.
class ChangingInputMethod {
public:
    // All four signals are declared before child_, so their names exist when the helper starts.
    ChangingInputMethod(std::uint32_t counter, fs::path report)
        : ready_(L"SectionReady")
        , change_(L"SectionChange")
        , changed_(L"SectionChanged")
        , quit_(L"SectionQuit")
        , report_(std::move(report))
        , child_(Win32Test::helper(L"quorvalinth_im_helper.exe"),
              { L"change-section", std::to_wstring(counter), ready_.name(), change_.name(), changed_.name(),
                  quit_.name(), report_.wstring() })
    { }
    ~ChangingInputMethod()
    {
        quit_.set();
        child_.waitForExit();
    }
    bool holding() { return child_.started() && ready_.wait(); }
    // Blocks until the helper reports that it has made its change.
    bool change()
    {
        change_.set();
        return changed_.wait();
    }
    // The 64 bytes as the input method sees them; empty when it could not tell.
    std::string finish()
    {
        quit_.set();
        // A nonzero exit means a wait timed out or the report could not be written; the result is
        // then empty.
        if (child_.waitForExit() != 0u) {
            return {};
        }
        return Platform::system().readFile(report_).value_or("");
    }

private:
    Win32Test::Signal ready_;
    Win32Test::Signal change_;
    Win32Test::Signal changed_;
    Win32Test::Signal quit_;
    fs::path report_;
    Win32Test::ChildProcess child_;
};

// The input method changes the section between the save's map and its unmap.
class ChangedWhileMapped : public DelegatingSystem {
public:
    explicit ChangedWhileMapped(ChangingInputMethod& inputMethod)
        : inputMethod_(inputMethod)
    { }
    std::uint8_t* mapSection(Platform::Handle section, SectionAccess access) override
    {
        auto* view = inner_.mapSection(section, access);
        // Only the read-write mapping of the save triggers the change, so the helper changes the
        // bytes after the view is mapped and before the save writes and unmaps.
        if (view != nullptr && access == SectionAccess::ReadWrite) {
            changed = inputMethod_.change();
        }
        return view;
    }
    bool changed = false;

private:
    ChangingInputMethod& inputMethod_;
};

TEST(Win32Section, BytesTheInputMethodChangesDuringASaveAreKept)
{
    TestFolder temp;
    ChangingInputMethod inputMethod(41, temp.path() / L"seen");
    ASSERT_TRUE(inputMethod.holding());
    ChangedWhileMapped system(inputMethod);
    ConfigStore::publishSharedConfig(system, unusualRecord());
    ASSERT_TRUE(system.changed);

    // As the input method sees it: its bytes kept, the save's options (9 over its 200 at 1), both steps.
    const auto bytes = inputMethod.finish();
    ASSERT_EQ(bytes.size(), Platform::SectionSize);
    // Byte 1 is 09, the save's value written over the helper's 200. Byte 2 is 5a (90), kept from
    // the helper. The counter at 8 is 2b (43): 41 plus the helper's step plus the save's step.
    EXPECT_EQ(hexOf(bytes.substr(0, 24)), "01095a01010207002b000000c00000000100000001010101");
    std::string foreign;
    for (int i = 24; i < int(Platform::SectionSize); ++i) {
        // The helper's i+150 truncated to a byte. Example: byte 24 holds 174.
        foreign += static_cast<char>(i + 150);
    }
    EXPECT_EQ(hexOf(bytes.substr(24)), hexOf(foreign));
}

TEST(Win32Section, TheCounterWrapsToZero)
{
    // The largest 32-bit counter; one publish wraps it to 0, and the section remains.
    InputMethodProcess inputMethod(4294967295u);
    ASSERT_TRUE(inputMethod.holding());
    EXPECT_EQ(ConfigStore::getStateSequence(), 4294967295u);
    ConfigStore::publishSharedConfig(Platform::system(), AppConfig::Default());
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    EXPECT_EQ(sectionNow().size(), Platform::SectionSize) << "zero, and still there";
}

TEST(Win32Section, AViewThatCannotBeMappedStoresNothingAndPulsesNothing)
{
    InputMethodProcess inputMethod(41);
    ASSERT_TRUE(inputMethod.holding());
    // The event exists, so only the failed mapping can explain why nothing is pulsed.
    auto event = Platform::OwnedEvent::create(Platform::EventReset::Manual);
    ASSERT_TRUE(event);
    NoMapping system;
    ConfigStore::publishSharedConfig(system, unusualRecord());
    EXPECT_EQ(ConfigStore::getStateSequence(), 41u);
    EXPECT_EQ(system.sets, 0);
    EXPECT_TRUE(system.sleeps.empty());
}

TEST(Win32Event, WithoutTheEventASaveNeitherSignalsNorWaits)
{
    // Precondition: no change event exists in the session.
    EXPECT_EQ(Platform::system().openEvent(), Platform::NoHandle);
    Recording system;
    ConfigStore::publishSharedConfig(system, AppConfig::Default());
    EXPECT_EQ(system.sets, 0);
    EXPECT_TRUE(system.sleeps.empty());
}

TEST(Win32Event, AWaiterSeesThePulseOfEitherKindOfEvent)
{
    using namespace std::chrono_literals;
    for (auto reset : { Platform::EventReset::Manual, Platform::EventReset::Automatic }) {
        SCOPED_TRACE(reset == Platform::EventReset::Manual ? "manual reset" : "automatic reset");
        auto event = Platform::OwnedEvent::create(reset);
        ASSERT_TRUE(event);
        std::atomic<bool> aboutToWait = false;
        std::atomic<bool> woken = false;
        // Written by the waiter and read only after join, which orders the two.
        bool seen = false;
        // It outwaits the pulses below, so that only a pulse it missed can end it unsignalled.
        std::thread waiter([&] {
            aboutToWait = true;
            seen = event->wait(90000);
            woken = true;
        });
        EXPECT_TRUE(Win32Test::tryUntil([&] { return aboutToWait.load(); }, 60s));
        // Between saying so and sleeping in the wait it may miss a pulse: pulse
        // again until it has woken, however late it gets there (or a pulse went wrong).
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        int publishes = 0;
        // Publishes until the waiter has woken, 60 s have passed, or an expectation has failed.
        while (!woken && std::chrono::steady_clock::now() < deadline && !HasFailure()) {
            Recording system;
            ConfigStore::publishSharedConfig(system, AppConfig::Default());
            ++publishes;
            EXPECT_EQ(system.sets, 1);
            // One pulse per publish: a single set followed by a single 20 ms sleep, after which
            // the event is reset again.
            EXPECT_EQ(system.sleeps, std::vector<unsigned> { 20 });
            EXPECT_FALSE(event->isSignalled()) << "the pulse ends reset";
        }
        waiter.join();
        EXPECT_TRUE(seen) << "no pulse of " << publishes << " released the waiter";
    }
}

TEST(Win32Event, IsSignalledDoesNotConsumeAnAutomaticEvent)
{
    auto event = Platform::OwnedEvent::create(Platform::EventReset::Automatic);
    ASSERT_TRUE(event);
    auto& system = Platform::system();
    // A second handle to the same event, opened by the backend through its name.
    auto handle = system.openEvent();
    ASSERT_NE(handle, Platform::NoHandle);
    system.setEvent(handle);
    EXPECT_TRUE(event->isSignalled());
    EXPECT_TRUE(event->isSignalled());
    EXPECT_TRUE(event->wait(0));
    // A zero-timeout wait takes an automatic event, unlike isSignalled.
    EXPECT_FALSE(event->isSignalled()) << "the wait took it";
    system.closeEvent(handle);
}

// The settings file in a roaming folder whose name only survives UTF-16 paths.
class VietnameseRoaming : public DelegatingSystem {
public:
    explicit VietnameseRoaming(fs::path folder)
        : folder_(std::move(folder))
    { }
    // Only the roaming folder is replaced; every other call goes to the real system.
    std::optional<fs::path> roamingAppDataFolder() override { return folder_; }

private:
    fs::path folder_;
};

TEST(Win32Store, SaveAndLoadThroughAVietnameseRoamingFolderWithTheInputMethodHolding)
{
    TestFolder temp;
    const auto roaming = temp.path() / L"Ng\u01B0\u1EDDi d\u00F9ng" / L"AppData" / L"Roaming";
    VietnameseRoaming system(roaming);
    InputMethodProcess inputMethod(41);
    ASSERT_TRUE(inputMethod.holding());

    auto cfg = unusualRecord();
    cfg.Version = 5;
    cfg.MacroEnabled = true;
    cfg.Macros = { { u"vn", u"Vi\u1EC7t Nam" }, { u"hn", u"H\u00E0 N\u1ED9i" } };
    ConfigStore::saveConfig(system, cfg);

    const auto file = roaming / L"Quorvalinth" / L"config.json";
    ASSERT_TRUE(fs::is_regular_file(file));
    // Saving also publishes to the held section, stepping its counter from 41 to 42.
    EXPECT_EQ(ConfigStore::getStateSequence(), 42u);

    auto loaded = ConfigStore::loadConfig(system);
    EXPECT_EQ(loaded.Version, 5);
    EXPECT_TRUE(loaded.MacroEnabled);
    EXPECT_EQ(loaded.Macros, cfg.Macros);
    // The helper holds the section, so ToneStyle is read from it; HotkeyDisplay and
    // StartWithWindows come back as their defaults.
    EXPECT_EQ(loaded.ToneStyle, 9) << "from the section";
    EXPECT_EQ(loaded.HotkeyDisplay, DefaultHotkeyDisplay);
    EXPECT_EQ(loaded.StartWithWindows, false);
}

} // namespace
