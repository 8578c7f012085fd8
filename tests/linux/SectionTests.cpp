// The shared section as a held file, with the input method in a second process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "DelegatingSystem.h"
#include "Encodings.h"
#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "TestFolder.h"
#include "linux/BusGuard.h"

namespace fs = std::filesystem;

namespace {

constexpr char SectionFile[] = "Quorvalinth_SharedConfig_v1";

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
    ASSERT_EQ(spy.bytesAtClose->size(), Platform::SectionSize);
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
    for (std::size_t offset = 24; offset < Platform::SectionSize; ++offset)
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
    for (std::size_t offset = 24; offset < Platform::SectionSize; ++offset)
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

// The input method changes the section while a save holds it mapped: between
// the program's map and its unmap, as it may at any moment.
class ChangedWhileMapped : public DelegatingSystem {
public:
    explicit ChangedWhileMapped(LineProcess& im)
        : im_(im)
    { }
    std::uint8_t* mapSection(Platform::Handle section, Platform::SectionAccess access) override
    {
        auto* view = inner_.mapSection(section, access);
        if (view == nullptr || access != Platform::SectionAccess::ReadWrite)
            return view;
        // Byte 2 and 24-63 are the input method's; the save also stores 1 and the counter.
        bool done = im_.ask("setbyte 2 90") == "ok" && im_.ask("setbyte 1 200") == "ok";
        for (int offset = 24; offset < int(Platform::SectionSize); ++offset)
            done = done
                && im_.ask("setbyte " + std::to_string(offset) + " " + std::to_string(offset + 150)) == "ok";
        changed = done && im_.ask("inc") == "42";
        return view;
    }

    bool changed = false;

private:
    LineProcess& im_;
};

TEST_F(Section, BytesTheInputMethodChangesDuringASaveAreKept)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    ASSERT_EQ(im.ask("setcounter 41"), "ok");
    ChangedWhileMapped system(im);
    ConfigStore::saveConfig(system, typingOptions());
    ASSERT_TRUE(system.changed);

    // As the input method sees it: its bytes kept, the save's options, both increments.
    const auto bytes = im.ask("bytes");
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(0, 48), "00015a01010201002b000000c00000000100000001010101");
    std::string foreign;
    for (int offset = 24; offset < int(Platform::SectionSize); ++offset)
        foreign += hexOf(std::string(1, static_cast<char>(offset + 150)));
    EXPECT_EQ(bytes.substr(48), foreign);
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

// What a save, a load and the poll do with the section, in a child: a SIGBUS
// or a hang shows as the child's death, not the test's. 0 when the section
// counted as one that cannot be mapped at every step.
int unusableEverywhere()
{
    return runInChild([] {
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
}

void makeHoled(const fs::path& file, off_t size)
{
    writeBytes(file, "");
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
}

TEST_F(Section, SomethingElseAtTheNameCannotBeMappedAndStaysAsItIs)
{
    const auto target = folder_.path() / "target";
    writeBytes(target, std::string(Platform::SectionSize, '\x07'));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
        bool held; // by another process, as a holder holds an object
    };
    const Case cases[] = {
        { "a file shorter than 64 bytes", [](const fs::path& p) { writeBytes(p, std::string(10, '\x05')); },
            [](const fs::path& p) { return contentOf(p) == std::string(10, '\x05'); }, true },
        { "an empty file", [](const fs::path& p) { writeBytes(p, ""); },
            [](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == 0; }, true },
        { "a 64-byte file that is all hole", [](const fs::path& p) { makeHoled(p, Platform::SectionSize); },
            [](const fs::path& p) { return contentOf(p) == std::string(Platform::SectionSize, '\0'); },
            true },
        { "a link to a good file", [&](const fs::path& p) { fs::create_symlink(target, p); },
            [&](const fs::path& p) {
                return fs::is_symlink(p) && contentOf(target) == std::string(Platform::SectionSize, '\x07');
            },
            false },
        { "a folder", [](const fs::path& p) { fs::create_directory(p); },
            [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }, false },
        { "a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
            [](const fs::path& p) { return fs::is_fifo(p); }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sectionFile());
        c.make(sectionFile());
        std::optional<FileHolder> holder;
        if (c.held) {
            holder.emplace(sectionFile());
            ASSERT_TRUE(holder->held());
        }
        EXPECT_EQ(unusableEverywhere(), 0);
        EXPECT_TRUE(c.unchanged(sectionFile()));
    }
}

TEST_F(Section, AShortOrHoledFileThatNobodyHoldsIsALeftoverAndPublishingResumes)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        { "10 bytes", [](const fs::path& p) { writeBytes(p, "0123456789"); } },
        { "empty", [](const fs::path& p) { writeBytes(p, ""); } },
        { "64 bytes of hole", [](const fs::path& p) { makeHoled(p, Platform::SectionSize); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(sectionFile());
        SectionAtClose spy(sectionFile());
        ConfigStore::saveConfig(spy, typingOptions());
        EXPECT_EQ(spy.created, 1);
        ASSERT_TRUE(spy.bytesAtClose);
        ASSERT_EQ(spy.bytesAtClose->size(), Platform::SectionSize);
        EXPECT_EQ(counterIn(*spy.bytesAtClose), 1u);
        EXPECT_FALSE(somethingAt(sectionFile()));

        // Found by a read first, it is cleared away just the same.
        c.make(sectionFile());
        EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
        EXPECT_FALSE(somethingAt(sectionFile()));
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("hold"), "ok");
        ConfigStore::saveConfig(typingOptions());
        EXPECT_EQ(im.ask("counter"), "1");
    }
}

// Cuts the section to nothing right after a save has mapped it: the input
// method does it, as any process of the same user may at any moment.
class CutAfterMapping : public DelegatingSystem {
public:
    explicit CutAfterMapping(LineProcess& im)
        : im_(im)
    { }
    std::uint8_t* mapSection(Platform::Handle section, Platform::SectionAccess access) override
    {
        auto* view = inner_.mapSection(section, access);
        if (view != nullptr)
            cut = im_.ask("resize section 0");
        return view;
    }

    std::string cut;

private:
    LineProcess& im_;
};

TEST_F(Section, ASectionCutShortAndGrownAgainWhileHeldEndsNoAccess)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    ASSERT_EQ(im.ask("setcounter 5"), "ok");
    const int result = runInChild([&] {
        CutAfterMapping cutter(im);
        ConfigStore::saveConfig(cutter, typingOptions()); // stores into a file of 0 bytes
        if (cutter.cut != "ok")
            return 1;
        auto config = AppConfig::Default();
        if (ConfigStore::getStateSequence() != 0 || ConfigStore::readSharedConfig(Platform::system(), config))
            return 2;
        // Grown again to its size, all hole: the idle poll and the reads go on.
        if (im.ask("resize section " + std::to_string(Platform::SectionSize)) != "ok")
            return 3;
        for (int i = 0; i < 20; ++i) {
            if (ConfigStore::getStateSequence() != 0)
                return 4;
            if (ConfigStore::loadConfig().InputMethod != 2)
                return 5; // the settings file's options
        }
        ConfigStore::saveConfig(typingOptions());
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(
        contentOf(sectionFile()), std::string(Platform::SectionSize, '\0')); // nothing went into the hole
}

TEST_F(Section, ReadsAndSavesOutliveASectionCutAndGrownAgainOverAndOver)
{
    for (const char* churn : { "churn 200000", "churn 200000 hole" }) {
        SCOPED_TRACE(churn);
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("hold"), "ok");
        ASSERT_TRUE(im.send(churn));
        const int result = runInChild([] {
            for (int i = 0; i < 4000; ++i) {
                (void)ConfigStore::getStateSequence();
                auto config = AppConfig::Default();
                (void)ConfigStore::readSharedConfig(Platform::system(), config);
                if (i % 400 == 0)
                    ConfigStore::saveConfig(typingOptions());
            }
            return 0;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(im.readLine(), "ok");
    }
}

// The cuts above all meet a first store at byte 0: a guard of the first
// 16 bytes alone would pass them.
TEST_F(Section, ASaveWhoseOnlyChangeLiesPastTheFirstWordsOutlivesACut)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    const auto before = typingOptions();
    ConfigStore::saveConfig(before);
    auto after = before;
    after.EnableEnglishBacktracking = !before.EnableEnglishBacktracking; // byte 23: the word at 20
    const int result = runInChild([&] {
        CutAfterMapping cutter(im);
        ConfigStore::saveConfig(cutter, after); // its one store faults past the first 16 bytes
        return cutter.cut == "ok" ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(contentOf(sectionFile()), "");
}

TEST(BusGuard, AFaultAtAnyOfTheSixtyFourBytesEndsTheAccess)
{
    const int result = runInChild([] {
        const int file = ::memfd_create("section", MFD_CLOEXEC);
        if (file < 0 || ::ftruncate(file, Platform::SectionSize) != 0)
            return 200;
        void* mapped = ::mmap(nullptr, Platform::SectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (mapped == MAP_FAILED || ::ftruncate(file, 0) != 0)
            return 201;
        auto* bytes = static_cast<volatile std::uint8_t*>(mapped);
        // The first touch the guard did not end: 1 + offset for a read, 65 + offset for a store.
        for (const int offset : { 0, 1, 15, 16, 24, 47, 60, 63 }) {
            volatile bool went = false;
            if (Platform::Linux::underBusGuard(mapped, Platform::SectionSize,
                    [&] {
                        (void)bytes[offset];
                        went = true;
                    })
                || went)
                return 1 + offset;
            if (Platform::Linux::underBusGuard(mapped, Platform::SectionSize,
                    [&] {
                        bytes[offset] = 1;
                        went = true;
                    })
                || went)
                return 65 + offset;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// What became of a probe: its exit code, or minus the signal that ended it.
int fateOf(const std::vector<std::string>& arguments)
{
    LineProcess probe(QUORVALINTH_PLATFORM_PROBE, arguments);
    const auto status = probe.waitForExit();
    if (!status)
        return 1000;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -WTERMSIG(*status);
}

// A guard that took every SIGBUS would let a sent one, or a fault elsewhere,
// pass as a cut section: the process would go on where it should have stopped.
TEST(BusGuard, ABusErrorThatIsNoFaultOfTheGuardedRangeIsPassedOn)
{
    for (const char* source : { "kill", "tgkill", "outside" }) {
        SCOPED_TRACE(source);
        EXPECT_EQ(fateOf({ "bus-error", source, "default" }), -SIGBUS);
        EXPECT_EQ(fateOf({ "bus-error", source, "handler" }), 42);
    }
}

// Writes until the filesystem is full.
void fillUp(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string page(4096, 'x');
    while (fd >= 0 && ::write(fd, page.data(), page.size()) > 0) { }
    ::close(fd);
}

// True when storing into the mapped file ended the process that did it.
bool storingKills(const fs::path& file)
{
    return runInChild([&] {
        ::signal(SIGBUS, SIG_DFL); // a sanitizer's report would end it with an exit code instead
        const int fd = ::open(file.c_str(), O_RDWR);
        void* view = ::mmap(nullptr, Platform::SectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            return 1;
        *static_cast<volatile std::uint8_t*>(view) = 1;
        return 0;
    }) == -1;
}

TEST_F(Section, AHoledSectionOnAFullFilesystemIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs of its own";
    const auto runtime = folder_.runtimeDir();
    const auto section = sectionFile();
    const int result = runInChild([&] {
        // A mount of this child's own: it ends with the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 10;
        if (::mount("tmpfs", runtime.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            return 11;
        FakeInputMethodClient im;
        if (im.ask("hold") != "ok" || im.ask("resize section 0") != "ok"
            || im.ask("resize section " + std::to_string(Platform::SectionSize)) != "ok")
            return 12;
        fillUp(runtime / "filler");
        if (!storingKills(section))
            return 13; // the attack itself did not work
        if (ConfigStore::getStateSequence() != 0)
            return 1;
        auto config = AppConfig::Default();
        if (ConfigStore::readSharedConfig(Platform::system(), config))
            return 2;
        ConfigStore::saveConfig(typingOptions());
        if (ConfigStore::loadConfig().InputMethod != 2)
            return 3; // the settings file's options
        return 0;
    });
    if (result == 10 || result == 11)
        GTEST_SKIP() << "mounting a tmpfs of its own is not permitted here";
    EXPECT_EQ(result, 0);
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
