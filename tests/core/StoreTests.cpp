/*
 * Tests the config store's load and save paths against a recorder that wraps the real platform
 * layer. Only the settings file is redirected under a temporary folder; the shared section, the
 * event and autostart go through the real system. A save is checked for its order of calls and the
 * section's byte layout and counter. Loads are checked for the section winning over the file.
 * Separate tests cover how each failure (mapping, creating, writing, reading, a blocked folder)
 * limits what is loaded or published.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "ConfigStore.h"
#include "DelegatingSystem.h"
#include "InputMethodSide.h"
#include "SettingsText.h"
#include "TestFolder.h"

namespace {

using Platform::Handle;
using Platform::SectionAccess;

// The real system with the roaming folder in a temporary folder, every call
// recorded, and single calls made to fail on demand.
class TestSystem : public DelegatingSystem {
public:
    // The folder name carries a non-ASCII character, so every file call handles a path that is not
    // plain ASCII.
    explicit TestSystem(const TestFolder& folder)
        : roaming_(folder.path() / u"Roaming Vi\u1EC7t")
    { }

    // Each recorded call appends its name in call order; tests clear this just before the step
    // they inspect.
    std::vector<std::string> calls;
    // Each fail flag affects only its own method and is checked on every call until a test resets
    // it.
    bool failMapping = false;
    bool failCreate = false;
    bool failReplace = false;
    bool failRead = false;
    // Checked before failReplace, so when both are set the write throws rather than returning
    // false.
    bool throwInFileStage = false;
    bool noRoamingFolder = false;

    std::filesystem::path roaming() const { return roaming_; }
    std::filesystem::path settingsFile() const { return roaming_ / u"Quorvalinth" / u"config.json"; }

    // Not recorded in calls, so tests can toggle noRoamingFolder without changing the expected
    // call lists.
    std::optional<std::filesystem::path> roamingAppDataFolder() override
    {
        if (noRoamingFolder)
            return std::nullopt;
        return roaming_;
    }
    bool ensureDirectory(const std::filesystem::path& folder) override
    {
        calls.push_back("ensureDirectory");
        return inner_.ensureDirectory(folder);
    }
    // The name is recorded even when the read is made to fail.
    std::optional<std::string> readFile(const std::filesystem::path& file) override
    {
        calls.push_back("readFile");
        if (failRead)
            return std::nullopt;
        return inner_.readFile(file);
    }
    // Recording happens before the throw, so a throwing write still shows up in calls.
    bool replaceFile(const std::filesystem::path& file, std::string_view bytes) override
    {
        calls.push_back("replaceFile");
        if (throwInFileStage)
            throw std::runtime_error("disk gone");
        if (failReplace)
            return false;
        return inner_.replaceFile(file, bytes);
    }
    Handle openSection(SectionAccess access) override
    {
        calls.push_back(access == SectionAccess::Read ? "openSection(read)" : "openSection(write)");
        return inner_.openSection(access);
    }
    Handle createSection() override
    {
        calls.push_back("createSection");
        // Returning NoHandle skips the inner call, so no section comes into existence.
        return failCreate ? Platform::NoHandle : inner_.createSection();
    }
    std::uint8_t* mapSection(Handle section, SectionAccess access) override
    {
        calls.push_back("mapSection");
        // On a failed mapping the section handle stays open, so the caller must still close it;
        // MappingFailsOnLoad counts those closes.
        return failMapping ? nullptr : inner_.mapSection(section, access);
    }
    void unmapSection(std::uint8_t* view) override
    {
        calls.push_back("unmapSection");
        inner_.unmapSection(view);
    }
    void closeSection(Handle section) override
    {
        calls.push_back("closeSection");
        inner_.closeSection(section);
    }
    void incrementCounter(std::uint8_t* view) override
    {
        calls.push_back("incrementCounter");
        inner_.incrementCounter(view);
    }
    Handle openEvent() override
    {
        calls.push_back("openEvent");
        return inner_.openEvent();
    }
    void setEvent(Handle event) override
    {
        calls.push_back("setEvent");
        inner_.setEvent(event);
    }
    void resetEvent(Handle event) override
    {
        calls.push_back("resetEvent");
        inner_.resetEvent(event);
    }
    void closeEvent(Handle event) override
    {
        calls.push_back("closeEvent");
        inner_.closeEvent(event);
    }
    void sleepMilliseconds(unsigned milliseconds) override
    {
        calls.push_back("sleep(" + std::to_string(milliseconds) + ")");
        inner_.sleepMilliseconds(milliseconds);
    }
    bool autostartPresent() override
    {
        calls.push_back("autostartPresent");
        return inner_.autostartPresent();
    }
    void setAutostart(bool enable) override
    {
        calls.push_back(enable ? "setAutostart(on)" : "setAutostart(off)");
        inner_.setAutostart(enable);
    }

    bool called(const std::string& name) const
    {
        return std::find(calls.begin(), calls.end(), name) != calls.end();
    }

private:
    std::filesystem::path roaming_;
};

// folder is declared before system because members are built in declaration order and system's
// constructor reads folder's path.
class Store : public testing::Test {
protected:
    TestFolder folder;
    TestSystem system { folder };

    void TearDown() override
    {
        // Leave the session's autostart value as a fresh account has it.
        ConfigStore::setStartWithWindows(Platform::system(), false);
    }

    // A failed ASSERT here only returns from this helper, not from the test, and both calls are
    // recorded in calls.
    void writeSettingsFile(const AppConfig& cfg)
    {
        ASSERT_TRUE(system.ensureDirectory(system.settingsFile().parent_path()));
        ASSERT_TRUE(system.replaceFile(system.settingsFile(), SettingsText::write(cfg)));
    }

    // Fields set here are read back in later tests; from the file, VKey 65 with modifiers 6 comes
    // back as "Ctrl + Shift + A" with ToggleHotkey 0.
    static AppConfig changedOptions()
    {
        auto cfg = AppConfig::Default();
        cfg.IsVietnameseMode = false;
        cfg.ToneStyle = 1;
        cfg.AllowRepeatKeyUndo = false;
        cfg.AllowLeadingWAsU = true;
        cfg.AllowFreeTonePlacement = false;
        cfg.EnableVietnameseDictionary = false;
        cfg.EnableEnglishBacktracking = false;
        cfg.InputMethod = 1;
        cfg.Charset = 2;
        cfg.EnablePreedit = true;
        cfg.HotkeyVKey = 65;
        cfg.HotkeyModifiers = 6;
        cfg.ToggleHotkey = 3;
        cfg.Version = 5;
        cfg.MacroEnabled = true;
        cfg.Macros = MacroTable { { u"dc", u"\u0111\u01B0\u1EE3c" } };
        return cfg;
    }
};

// memcpy reads four bytes at any offset without an alignment requirement, in the machine's byte
// order.
std::uint32_t word(const std::uint8_t* bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

} // namespace

// With neither a file nor a section, the load only creates the settings folder and returns the
// defaults.
TEST_F(Store, NoStoresAtAllGiveTheDefaultsAndOnlyTheFolder)
{
    const auto r = ConfigStore::loadConfig(system);
    EXPECT_EQ(r, AppConfig::Default());
    EXPECT_TRUE(std::filesystem::is_directory(system.settingsFile().parent_path()));
    EXPECT_FALSE(std::filesystem::exists(system.settingsFile()));
    EXPECT_EQ(ConfigStore::getStateSequence(system), 0u);
}

TEST_F(Store, SaveOrderAndTheSectionGoneAfterwards)
{
    const auto cfg = changedOptions();
    // Keeps a copy to prove saveConfig leaves its argument unchanged.
    const auto before = cfg;
    system.calls.clear();
    ConfigStore::saveConfig(system, cfg);
    EXPECT_EQ(cfg, before);

    // No one holds the section, so openSection(write) finds none and createSection follows. No
    // event exists, so openEvent is not followed by setEvent.
    const std::vector<std::string> expected {
        "setAutostart(off)",
        "ensureDirectory",
        "replaceFile",
        "openSection(write)",
        "createSection",
        "mapSection",
        "incrementCounter",
        "unmapSection",
        "openEvent",
        "closeSection",
    };
    EXPECT_EQ(system.calls, expected);

    // Nobody held the section: it is gone with the save's own handle.
    EXPECT_EQ(ConfigStore::getStateSequence(system), 0u);
    auto probe = AppConfig::Default();
    EXPECT_FALSE(ConfigStore::readSharedConfig(system, probe));
    EXPECT_EQ(probe, AppConfig::Default());

    // So the file supplies everything on the next load.
    auto expectedLoad = cfg;
    expectedLoad.ToggleHotkey = 0;
    expectedLoad.HotkeyDisplay = u"Ctrl + Shift + A";
    EXPECT_EQ(ConfigStore::loadConfig(system), expectedLoad);
}

// HeldSection keeps the section alive between saves. Byte 2 and bytes 24 onward are not written by
// the store and must survive both saves.
TEST_F(Store, HeldSectionTakesTheLayoutAndKeepsForeignBytes)
{
    auto held = Platform::HeldSection::createOrOpen();
    ASSERT_NE(held, nullptr);
    auto* bytes = held->bytes();
    bytes[2] = 0xAB;
    for (std::size_t i = 24; i < Platform::SectionSize; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    // Starting at 41 shows that each save adds one to the stored counter rather than starting
    // over: 41 becomes 42, then 43.
    std::uint32_t fortyOne = 41;
    std::memcpy(bytes + Platform::OffsetStateSequence, &fortyOne, 4);

    auto cfg = changedOptions();
    // Nine appears only at byte 1 of expectedBytes, which makes the tone style easy to find.
    cfg.ToneStyle = 9;
    ConfigStore::saveConfig(system, cfg);
    EXPECT_EQ(ConfigStore::getStateSequence(system), 42u);
    ConfigStore::saveConfig(system, cfg);
    EXPECT_EQ(ConfigStore::getStateSequence(system), 43u);

    // Byte 5 is the input method (1) and bytes 8 to 11 the counter (43). Offsets 12 and 16 hold
    // 192 and 1, not cfg's 65 and 6.
    const std::uint8_t expectedBytes[24]
        = { 0, 9, 0xAB, 0, 1, 1, 2, 0, 43, 0, 0, 0, 192, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0 };
    EXPECT_EQ(std::memcmp(bytes, expectedBytes, 24), 0);
    for (std::size_t i = 24; i < Platform::SectionSize; ++i)
        EXPECT_EQ(bytes[i], i) << "byte " << i;

    // The load takes the options from the section and fixes the hotkey.
    const auto r = ConfigStore::loadConfig(system);
    EXPECT_EQ(r.ToneStyle, 9);
    EXPECT_EQ(r.InputMethod, 1);
    EXPECT_EQ(r.Charset, 2);
    EXPECT_TRUE(r.EnablePreedit);
    EXPECT_EQ(r.HotkeyVKey, 192u);
    EXPECT_EQ(r.HotkeyModifiers, 1u);
    EXPECT_EQ(r.ToggleHotkey, 0);
    EXPECT_EQ(r.HotkeyDisplay, DefaultHotkeyDisplay);
    // Version and the macros are not in the first 24 bytes; they come from the file the same saves
    // wrote.
    EXPECT_EQ(r.Version, 5);
    EXPECT_TRUE(r.MacroEnabled);
    EXPECT_EQ(r.Macros, cfg.Macros);
}

// The file holds changedOptions, but a freshly held section of zeros overrides every typing option
// it covers.
TEST_F(Store, SectionWinsOverTheFileAndItsFlagsReadAsNonZero)
{
    writeSettingsFile(changedOptions());
    auto held = Platform::HeldSection::createOrOpen();
    ASSERT_NE(held, nullptr);

    // A section of zeros: every option false or 0, the file's options ignored.
    auto zeros = ConfigStore::loadConfig(system);
    EXPECT_FALSE(zeros.IsVietnameseMode);
    EXPECT_FALSE(zeros.AllowRepeatKeyUndo);
    EXPECT_FALSE(zeros.AllowLeadingWAsU);
    EXPECT_FALSE(zeros.AllowFreeTonePlacement);
    EXPECT_FALSE(zeros.EnablePreedit);
    EXPECT_FALSE(zeros.EnableVietnameseDictionary);
    EXPECT_FALSE(zeros.EnableEnglishBacktracking);
    EXPECT_EQ(zeros.ToneStyle, 0);
    EXPECT_EQ(zeros.InputMethod, 0);
    EXPECT_EQ(zeros.Charset, 0);
    EXPECT_EQ(zeros.HotkeyDisplay, DefaultHotkeyDisplay);
    // Version has no place in the section, so it still comes from the file.
    EXPECT_EQ(zeros.Version, 5);

    // Any non-zero byte reads as true: 2 loads as IsVietnameseMode true.
    held->bytes()[0] = 2;
    held->bytes()[12] = 65; // the section's hotkey is never read
    auto r = ConfigStore::loadConfig(system);
    EXPECT_TRUE(r.IsVietnameseMode);
    // Neither the file's 65 nor the section's 65 reaches the result.
    EXPECT_EQ(r.HotkeyVKey, 192u);
    // Saving writes the flag back as exactly 1 and overwrites byte 12 with r's 192.
    ConfigStore::saveConfig(system, r);
    EXPECT_EQ(held->bytes()[0], 1);
    EXPECT_EQ(held->bytes()[12], 192);
}

// At the largest 32-bit value, one more save wraps the counter to 0 by unsigned arithmetic.
TEST_F(Store, CounterWrapsToZero)
{
    auto held = Platform::HeldSection::createOrOpen();
    ASSERT_NE(held, nullptr);
    const std::uint32_t last = 4294967295u;
    std::memcpy(held->bytes() + Platform::OffsetStateSequence, &last, 4);
    ConfigStore::saveConfig(system, AppConfig::Default());
    EXPECT_EQ(word(held->bytes(), Platform::OffsetStateSequence), 0u);
    EXPECT_EQ(ConfigStore::getStateSequence(system), 0u);
}

// The test owns a manual-reset event, so the save finds it and pulses it: set, sleep 20 ms, reset.
TEST_F(Store, EventPulseSetsWaitsAndResets)
{
    auto held = Platform::HeldSection::createOrOpen();
    auto event = Platform::OwnedEvent::create(Platform::EventReset::Manual);
    ASSERT_NE(event, nullptr);
    system.calls.clear();
    ConfigStore::saveConfig(system, AppConfig::Default());
    const std::vector<std::string> tail { "incrementCounter", "unmapSection", "openEvent", "setEvent",
        "sleep(20)", "resetEvent", "closeEvent", "closeSection" };
    ASSERT_GE(system.calls.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(
                  system.calls.end() - static_cast<std::ptrdiff_t>(tail.size()), system.calls.end()),
        tail);
    // A manual-reset event stays signalled until reset, so this confirms that resetEvent ran.
    EXPECT_FALSE(event->isSignalled());
}

// The mapping fails for both the load and getStateSequence, so neither reads the section, yet each
// closes its handle: two closeSection calls.
TEST_F(Store, MappingFailsOnLoad)
{
    writeSettingsFile(changedOptions());
    auto held = Platform::HeldSection::createOrOpen();
    system.failMapping = true;
    const auto r = ConfigStore::loadConfig(system);
    // The section counts as not read: the file supplies the typing options.
    EXPECT_EQ(r.InputMethod, 1);
    EXPECT_EQ(r.HotkeyDisplay, u"Ctrl + Shift + A");
    EXPECT_EQ(ConfigStore::getStateSequence(system), 0u);
    EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "closeSection"), 2);
}

// With no mapping, neither the counter nor byte 5 changes. The event is never opened, and the save
// still closes the section last.
TEST_F(Store, MappingFailsOnSave)
{
    auto held = Platform::HeldSection::createOrOpen();
    auto event = Platform::OwnedEvent::create(Platform::EventReset::Manual);
    system.failMapping = true;
    system.calls.clear();
    ConfigStore::saveConfig(system, changedOptions());
    EXPECT_EQ(word(held->bytes(), Platform::OffsetStateSequence), 0u);
    EXPECT_EQ(held->bytes()[5], 0);
    EXPECT_FALSE(system.called("openEvent"));
    EXPECT_EQ(system.calls.back(), "closeSection");
}

// With no section created, there is no handle to close. The file write before it still stands.
TEST_F(Store, CreatingFailsSoTheSaveEndsAfterTheFile)
{
    auto event = Platform::OwnedEvent::create(Platform::EventReset::Manual);
    system.failCreate = true;
    system.calls.clear();
    ConfigStore::saveConfig(system, changedOptions());
    EXPECT_TRUE(system.called("replaceFile"));
    EXPECT_FALSE(system.called("mapSection"));
    EXPECT_FALSE(system.called("openEvent"));
    EXPECT_FALSE(system.called("closeSection"));
    EXPECT_TRUE(std::filesystem::exists(system.settingsFile()));
}

// A write refused by returning false and a write that throws both leave the section update intact:
// each round raises the counter by one and sets byte 5.
TEST_F(Store, FileStageFailureStillPublishes)
{
    writeSettingsFile(AppConfig::Default());
    auto held = Platform::HeldSection::createOrOpen();
    for (bool throwing : { false, true }) {
        SCOPED_TRACE(throwing ? "throws" : "refused");
        system.failReplace = !throwing;
        system.throwInFileStage = throwing;
        const auto before = word(held->bytes(), Platform::OffsetStateSequence);
        ConfigStore::saveConfig(system, changedOptions());
        EXPECT_EQ(word(held->bytes(), Platform::OffsetStateSequence), before + 1);
        EXPECT_EQ(held->bytes()[5], 1);
        // The file keeps its old text; the section carries the change.
        system.failReplace = system.throwInFileStage = false;
        EXPECT_EQ(system.readFile(system.settingsFile()), SettingsText::write(AppConfig::Default()));
        // The file still holds the defaults, so InputMethod 1 can only come from the section.
        EXPECT_EQ(ConfigStore::loadConfig(system).InputMethod, 1);
    }
}

// A regular file sits where the settings folder should be, so no config path can be made.
TEST_F(Store, SettingsFolderBlockedByAFile)
{
    std::filesystem::create_directories(system.roaming());
    {
        std::ofstream blocker(system.roaming() / u"Quorvalinth");
        blocker << "not a folder";
    }
    EXPECT_FALSE(ConfigStore::getConfigPath(system));

    auto held = Platform::HeldSection::createOrOpen();
    held->bytes()[5] = 2;
    const auto r = ConfigStore::loadConfig(system);
    EXPECT_EQ(r.InputMethod, 2); // defaults, autostart and section still load
    EXPECT_EQ(r.Version, 2);

    system.calls.clear();
    ConfigStore::saveConfig(system, changedOptions());
    EXPECT_FALSE(system.called("replaceFile"));
    EXPECT_TRUE(system.called("setAutostart(off)"));
    // The section started at 0, so this single save leaves the counter at 1 even without a file
    // write.
    EXPECT_EQ(word(held->bytes(), Platform::OffsetStateSequence), 1u);

    // Without a roaming folder there is no file at all, so the section alone supplies InputMethod
    // 1.
    system.noRoamingFolder = true;
    EXPECT_EQ(ConfigStore::loadConfig(system).InputMethod, 1); // the save's section write
}

// Nothing is held in a section here, and the failed read means none of the file's options apply.
TEST_F(Store, UnreadableFileAppliesNothing)
{
    writeSettingsFile(changedOptions());
    system.failRead = true;
    EXPECT_EQ(ConfigStore::loadConfig(system), AppConfig::Default());
}

// Autostart is the source of StartWithWindows; the value saved in the file plays no part in the
// load.
TEST_F(Store, AutostartDecidesStartWithWindows)
{
    auto cfg = AppConfig::Default();
    cfg.StartWithWindows = true;
    ConfigStore::saveConfig(system, cfg);
    EXPECT_TRUE(ConfigStore::checkStartWithWindows(system));
    EXPECT_TRUE(ConfigStore::loadConfig(system).StartWithWindows);

    // The file's copy is never read back.
    cfg.StartWithWindows = false;
    ConfigStore::saveConfig(system, cfg);
    auto edited = SettingsText::write(cfg);
    // 25 is the length of the "false" entry; it is swapped for the "true" one so the file
    // disagrees with autostart.
    edited.replace(edited.find("\"startWithWindows\": false"), 25, "\"startWithWindows\": true");
    ASSERT_TRUE(system.replaceFile(system.settingsFile(), edited));
    EXPECT_FALSE(ConfigStore::loadConfig(system).StartWithWindows);
}
