// The shared section as a held file, with the input method in a second process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "DelegatingSystem.h"
#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr char SectionFile[] = "Quorvalinth_SharedConfig_v1";

std::string hexOf(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::uint32_t counterIn(const std::string& bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(8 + static_cast<std::size_t>(i)));
    return value;
}

// Sees what a save leaves in the section just before it lets go of it.
class SectionAtClose : public DelegatingSystem {
public:
    explicit SectionAtClose(fs::path sectionFile)
        : sectionFile_(std::move(sectionFile))
    { }
    Platform::Handle createSection() override
    {
        const auto section = inner_.createSection();
        created += section != Platform::NoHandle;
        return section;
    }
    void closeSection(Platform::Handle section) override
    {
        bytesAtClose = inner_.readFile(sectionFile_);
        inner_.closeSection(section);
    }

    int created = 0;
    std::optional<std::string> bytesAtClose;

private:
    fs::path sectionFile_;
};

AppConfig typingOptions()
{
    auto config = AppConfig::Default();
    config.IsVietnameseMode = false;
    config.ToneStyle = 1;
    config.AllowLeadingWAsU = true;
    config.InputMethod = 2;
    config.Charset = 1;
    config.EnablePreedit = true;
    config.HotkeyVKey = 65;
    config.HotkeyModifiers = 6;
    config.ToggleHotkey = 3;
    return config;
}

class Section : public ::testing::Test {
protected:
    fs::path sectionFile() const { return folder_.runtimeDir() / SectionFile; }

    TestFolder folder_;
};

TEST_F(Section, WithoutAHolderASaveCreatesWritesAndRemovesIt)
{
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    auto untouched = AppConfig::Default();
    EXPECT_FALSE(ConfigStore::readSharedConfig(Platform::system(), untouched));
    EXPECT_EQ(untouched, AppConfig::Default());

    SectionAtClose spy(sectionFile());
    ConfigStore::saveConfig(spy, typingOptions());
    EXPECT_EQ(spy.created, 1);
    ASSERT_TRUE(spy.bytesAtClose);
    ASSERT_EQ(spy.bytesAtClose->size(), 64u);
    EXPECT_EQ(counterIn(*spy.bytesAtClose), 1u);
    // Options at 0..7, the counter, the fixed hotkey 192 / 1, the four flags at 20..23.
    EXPECT_EQ(hexOf(spy.bytesAtClose->substr(0, 24)), "000100010102010001000000c00000000100000001010101");
    EXPECT_EQ(spy.bytesAtClose->substr(24), std::string(40, '\0'));

    // Nobody else held it: gone with the save, as a Windows section with its last handle.
    EXPECT_FALSE(somethingAt(sectionFile()));
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    EXPECT_TRUE(namesIn(folder_.runtimeDir()).empty());
}

TEST_F(Section, HeldByTheInputMethodItKeepsItsBytesAndCounts)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    ASSERT_EQ(im.ask("setcounter 41"), "ok");
    ASSERT_EQ(im.ask("setbyte 2 171"), "ok");
    for (int offset = 24; offset < 64; ++offset)
        ASSERT_EQ(im.ask("setbyte " + std::to_string(offset) + " " + std::to_string(offset + 100)), "ok");
    EXPECT_EQ(ConfigStore::getStateSequence(), 41u);

    ConfigStore::saveConfig(typingOptions());
    EXPECT_EQ(im.ask("counter"), "42");
    EXPECT_EQ(ConfigStore::getStateSequence(), 42u);
    ConfigStore::saveConfig(typingOptions());
    EXPECT_EQ(im.ask("counter"), "43");
    EXPECT_EQ(ConfigStore::getStateSequence(), 43u);

    const auto bytes = im.ask("bytes");
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(0, 48), "0001ab01010201002b000000c00000000100000001010101");
    for (int offset = 24; offset < 64; ++offset)
        EXPECT_EQ(im.ask("getbyte " + std::to_string(offset)), std::to_string(offset + 100));

    // Read back through the store: the section wins, with the fixed hotkey.
    const auto loaded = ConfigStore::loadConfig();
    EXPECT_FALSE(loaded.IsVietnameseMode);
    EXPECT_EQ(loaded.ToneStyle, 1);
    EXPECT_EQ(loaded.InputMethod, 2);
    EXPECT_EQ(loaded.Charset, 1);
    EXPECT_TRUE(loaded.EnablePreedit);
    EXPECT_EQ(loaded.HotkeyVKey, 192u);
    EXPECT_EQ(loaded.HotkeyModifiers, 1u);
    EXPECT_EQ(loaded.ToggleHotkey, 0);
    EXPECT_EQ(loaded.HotkeyDisplay, DefaultHotkeyDisplay);

    // The last holder gone, the section is gone.
    ASSERT_EQ(im.ask("release"), "ok");
    EXPECT_FALSE(somethingAt(sectionFile()));
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
}

TEST_F(Section, CounterWrapsToZero)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    ASSERT_EQ(im.ask("setcounter 4294967295"), "ok");
    EXPECT_EQ(ConfigStore::getStateSequence(), 4294967295u);
    ConfigStore::saveConfig(AppConfig::Default());
    EXPECT_EQ(im.ask("counter"), "0");
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
}

TEST_F(Section, IncrementsOfBothProcessesAtOnceAreAllCounted)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    auto& system = Platform::system();
    const auto section = system.openSection(Platform::SectionAccess::ReadWrite);
    ASSERT_NE(section, Platform::NoHandle);
    auto* view = system.mapSection(section, Platform::SectionAccess::ReadWrite);
    ASSERT_NE(view, nullptr);

    constexpr int Each = 200000;
    ASSERT_TRUE(im.send("incloop " + std::to_string(Each)));
    for (int i = 0; i < Each; ++i)
        system.incrementCounter(view);
    EXPECT_EQ(im.readLine(), "ok");
    EXPECT_EQ(im.ask("counter"), std::to_string(2 * Each));
    system.unmapSection(view);
    system.closeSection(section);
}

TEST_F(Section, SomethingElseAtTheNameCannotBeMappedAndStaysAsItIs)
{
    const auto target = folder_.path() / "target";
    writeBytes(target, std::string(64, '\x07'));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
    };
    const Case cases[] = {
        { "a file shorter than 64 bytes", [](const fs::path& p) { writeBytes(p, std::string(10, '\x05')); },
            [](const fs::path& p) { return contentOf(p) == std::string(10, '\x05'); } },
        { "an empty file", [](const fs::path& p) { writeBytes(p, ""); },
            [](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == 0; } },
        { "a link to a good file", [&](const fs::path& p) { fs::create_symlink(target, p); },
            [&](const fs::path& p) {
                return fs::is_symlink(p) && contentOf(target) == std::string(64, '\x07');
            } },
        { "a folder", [](const fs::path& p) { fs::create_directory(p); },
            [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); } },
        { "a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
            [](const fs::path& p) { return fs::is_fifo(p); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sectionFile());
        c.make(sectionFile());
        // In a child: a SIGBUS or a hang would show as its death, not take the test down.
        const int result = runInChild([] {
            auto config = AppConfig::Default();
            if (ConfigStore::getStateSequence() != 0)
                return 1;
            if (ConfigStore::readSharedConfig(Platform::system(), config))
                return 2;
            ConfigStore::saveConfig(typingOptions());
            if (ConfigStore::getStateSequence() != 0)
                return 3;
            FakeInputMethodClient im;
            return im.ask("hold") == "error" ? 0 : 4; // the input method cannot have it either
        });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(c.unchanged(sectionFile()));
    }
}

TEST_F(Section, FileOfADeadHolderCountsAsAbsent)
{
    {
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("hold"), "ok");
        ASSERT_EQ(im.ask("setcounter 7"), "ok");
        ASSERT_EQ(im.ask("setbyte 0 1"), "ok");
        im.kill(); // no chance to remove it
    }
    ASSERT_TRUE(somethingAt(sectionFile()));

    auto config = AppConfig::Default();
    config.IsVietnameseMode = false;
    EXPECT_FALSE(ConfigStore::readSharedConfig(Platform::system(), config));
    EXPECT_FALSE(config.IsVietnameseMode);
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    EXPECT_FALSE(somethingAt(sectionFile())); // the leftover is cleared away

    // The next save starts a fresh section, as after a reboot.
    SectionAtClose spy(sectionFile());
    {
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("hold"), "ok");
        im.kill();
    }
    ConfigStore::saveConfig(spy, AppConfig::Default());
    ASSERT_TRUE(spy.bytesAtClose);
    EXPECT_EQ(counterIn(*spy.bytesAtClose), 1u);
    EXPECT_EQ(spy.created, 1);
    EXPECT_FALSE(somethingAt(sectionFile()));
}

TEST_F(Section, InputMethodArrivingLaterOpensTheSameSection)
{
    // The program's own short hold and the input method's long one meet on one file.
    auto& system = Platform::system();
    const auto section = system.createSection();
    ASSERT_NE(section, Platform::NoHandle);
    auto* view = system.mapSection(section, Platform::SectionAccess::ReadWrite);
    ASSERT_NE(view, nullptr);
    system.incrementCounter(view);
    system.unmapSection(view);

    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    EXPECT_EQ(im.ask("counter"), "1");
    system.closeSection(section); // the input method still holds it: it stays
    EXPECT_TRUE(somethingAt(sectionFile()));
    EXPECT_EQ(ConfigStore::getStateSequence(), 1u);
    EXPECT_EQ(im.ask("inc"), "2");
    EXPECT_EQ(ConfigStore::getStateSequence(), 2u);
}

TEST_F(Section, ReadAccessDoesNotMapForWriting)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    auto& system = Platform::system();
    const auto section = system.openSection(Platform::SectionAccess::Read);
    ASSERT_NE(section, Platform::NoHandle);
    EXPECT_EQ(system.mapSection(section, Platform::SectionAccess::ReadWrite), nullptr);
    auto* view = system.mapSection(section, Platform::SectionAccess::Read);
    EXPECT_NE(view, nullptr);
    system.unmapSection(view);
    system.closeSection(section);
    EXPECT_TRUE(somethingAt(sectionFile())); // an opened handle never removes another's section
}

} // namespace
