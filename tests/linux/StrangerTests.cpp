// Run as root with another user's HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR
// (as sudo -E keeps them), the program meets that user's folders and links.
// Whatever that user plants or swaps there, nothing of root's outside them is
// read, written, made or removed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <tuple>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "TestFolder.h"
#include "linux/DesktopEntry.h"

namespace fs = std::filesystem;

namespace {

// Settings in root's private folder. The "root's secret" text lets a check prove that none of it
// reaches a file the program writes.
constexpr char RootsSettings[]
    = "{\n  \"version\": 9,\n  \"macros\": {\n    \"pw\": \"root's secret\"\n  }\n}";

// Each name in the folder with its bytes, mode, owner and inode: any write,
// replacement, making or removal there shows.
using Snapshot = std::map<std::string, std::tuple<std::string, mode_t, uid_t, ino_t>>;

// lstat records a link as the link itself. Replacing a file with a link, or a link with a file,
// therefore changes the recorded mode and inode.
Snapshot snapshotOf(const fs::path& folder)
{
    Snapshot snapshot;
    for (const auto& name : namesIn(folder)) {
        struct stat status { };
        ::lstat((folder / name).c_str(), &status);
        snapshot[name] = { contentOf(folder / name), status.st_mode, status.st_uid, status.st_ino };
    }
    return snapshot;
}

class Stranger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Giving folders to a second uid needs root, so without it the test is skipped rather than
        // failed.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the test makes the folders and links of a second user";
        // Opening the test folder to others lets the stranger's uid reach the home below it.
        fs::permissions(folder_.path(), fs::perms(0755), fs::perm_options::replace);
        // Every level from the home's parent down to both program folders is given to the
        // stranger, as in a real home; create_directories leaves them root's until each chown.
        for (const auto& owned : { home_.parent_path(), home_, config_, settings_, autostart_ }) {
            fs::create_directories(owned);
            ASSERT_EQ(::chown(owned.c_str(), stranger_, stranger_), 0);
        }
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        // Root's own folder, which nothing the stranger does may reach.
        fs::create_directory(private_);
        // Root's folder and file get the modes of private data, so they are reachable only through
        // something the stranger plants.
        ASSERT_EQ(::chmod(private_.c_str(), 0700), 0);
        writeBytes(private_ / "root.json", RootsSettings);
        ASSERT_EQ(::chmod((private_ / "root.json").c_str(), 0600), 0);
    }
    void TearDown() override
    {
        // An empty saved_ means HOME was unset before the test, and it is then left as SetUp set
        // it.
        if (!saved_.empty())
            ::setenv("HOME", saved_.c_str(), 1);
    }

    // A folder of the stranger's at the path, in place of whatever was there.
    void strangersFolder(const fs::path& folder) const
    {
        // Removing whatever stands at the path first lets a case turn an earlier case's link back
        // into a real folder.
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), stranger_, stranger_), 0);
    }

    std::string ownEntry() const
    {
        // The desktop entry the program writes for its own executable; the swap test uses it to
        // recognise a finished autostart save.
        return Platform::Linux::autostartEntry(Platform::system().ownExecutablePath()->string());
    }

    // Member initialisers run before SetUp changes HOME, so this holds the caller's value, or an
    // empty string if it was unset.
    const std::string saved_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    TestFolder folder_;
    Platform::System& system_ = Platform::system();
    const uid_t stranger_ = uniqueTestUid();
    const fs::path home_ = folder_.path() / "home" / "stranger";
    const fs::path config_ = home_ / ".config";
    const fs::path settings_ = config_ / "Quorvalinth";
    const fs::path autostart_ = config_ / "autostart";
    const fs::path private_ = folder_.path() / "root's private";
};

TEST_F(Stranger, NoLinkOfTheStrangersLeadsIntoRootsFiles)
{
    // The cases run in order on one fixture, so each plant starts from whatever the previous case
    // left.
    const auto config = settings_ / "config.json";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::function<void()> act;
        std::function<void()> check; // besides: root's folder as it was
    };
    const Case cases[] = {
        { "the settings folder is the stranger's link",
            [&] {
                fs::remove_all(settings_);
                // A file of root's under the name the program saves to, so a save that followed
                // the link would change the snapshot.
                writeBytes(private_ / "config.json", "another program's file of that name");
                ASSERT_TRUE(plantLinkOf(stranger_, private_, settings_));
            },
            [&] {
                auto cfg = ConfigStore::loadConfig();
                // The settings folder is a link and is refused, so the load gives the defaults.
                EXPECT_EQ(cfg.Version, AppConfig::Default().Version);
                cfg.ToneStyle = 1;
                ConfigStore::saveConfig(cfg);
            },
            [&] {
                EXPECT_TRUE(fs::is_symlink(settings_)) << "a refused folder: nothing is written anywhere";
            } },
        { "the autostart folder is the stranger's link",
            [&] {
                fs::remove_all(autostart_);
                // A desktop entry of root's under the program's file name. Reading through the
                // link would make checkStartWithWindows report true, and writing through it would
                // replace the entry.
                writeBytes(private_ / "Quorvalinth.desktop", "[Desktop Entry]\nExec=/usr/bin/roots-own\n");
                ASSERT_TRUE(plantLinkOf(stranger_, private_, autostart_));
            },
            [&] {
                EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
                ConfigStore::setStartWithWindows(system_, true);
                // Still false after asking to turn autostart on: the entry was not written through
                // the link.
                EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
                ConfigStore::setStartWithWindows(system_, false);
            },
            [&] { EXPECT_TRUE(fs::is_symlink(autostart_)); } },
        { "the settings file is the stranger's link to root's settings",
            [&] {
                // The first case left settings_ as a link. A real folder of the stranger's puts
                // only the file itself behind a link.
                strangersFolder(settings_);
                ASSERT_TRUE(plantLinkOf(stranger_, private_ / "root.json", config));
            },
            [&] {
                auto cfg = ConfigStore::loadConfig();
                // Both the version and the macros are the defaults, so nothing of root.json was
                // read through the link.
                EXPECT_EQ(cfg.Version, AppConfig::Default().Version);
                EXPECT_EQ(cfg.Macros, AppConfig::Default().Macros);
                cfg.ToneStyle = 1;
                ConfigStore::saveConfig(cfg);
            },
            [&] {
                // The link gives way to root's own file, holding nothing of root.json.
                EXPECT_FALSE(fs::is_symlink(config));
                EXPECT_EQ(contentOf(config).find("root's secret"), std::string::npos);
                // The file starts with the default settings' version and not root.json's 9, so it
                // was written from the defaults that were loaded.
                EXPECT_TRUE(contentOf(config).starts_with("{\n  \"version\": 2,\n"));
            } },
        { "the runtime folder leads through the stranger's link",
            [&] {
                // A 64-byte file of root's under the shared section's name, placed where the
                // linked runtime folder leads.
                writeBytes(private_ / "Quorvalinth_SharedConfig_v1", std::string(64, '\0'));
                // With the trailing dot, the link is a middle component of the runtime path rather
                // than its last one.
                ASSERT_TRUE(plantLinkOf(stranger_, private_, home_ / "rl"));
                ::setenv("XDG_RUNTIME_DIR", (home_ / "rl" / ".").c_str(), 1);
            },
            [&] {
                // Each would take root's file for a dead holder's leftover and remove it.
                EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
                // NoHandle: the event is not opened in, or made in, the folder the link leads to.
                EXPECT_EQ(system_.openEvent(), Platform::NoHandle);
                auto cfg = AppConfig::Default();
                EXPECT_FALSE(ConfigStore::readSharedConfig(system_, cfg));
            },
            [] {} },
    };
    // Root's folder is snapshotted around each act, so any write, replacement, creation or removal
    // there fails the case, whatever its own check finds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const auto before = snapshotOf(private_);
        c.act();
        EXPECT_EQ(snapshotOf(private_), before);
        c.check();
    }
}

// The stranger holds the folder's lock, and the moment root's save opens the
// folder, renames it away and puts a link to a folder of root's in its place.
TEST_F(Stranger, AFolderSwappedForALinkDuringASaveTakesTheFileWithIt)
{
    // Stands for root's XDG autostart folder and holds another program's entry; the snapshot shows
    // whether anything lands here.
    const auto rootsAutostart = folder_.path() / "xdg autostart";
    fs::create_directory(rootsAutostart);
    writeBytes(rootsAutostart / "other.desktop", "[Desktop Entry]\n");
    writeBytes(private_ / "config.json", "root's own settings");
    auto cfg = AppConfig::Default();
    cfg.Version = 7;
    struct Case {
        const char* name;
        fs::path folder;
        const char* file;
        fs::path rootsFolder;
        std::function<void()> save;
        std::function<bool(const std::string&)> saved;
    };
    const Case cases[] = {
        { "the autostart folder", autostart_, "Quorvalinth.desktop", rootsAutostart,
            [&] { ConfigStore::setStartWithWindows(system_, true); },
            [&](const std::string& text) { return text == ownEntry(); } },
        { "the settings folder", settings_, "config.json", private_, [&] { ConfigStore::saveConfig(cfg); },
            [](const std::string& text) { return text.starts_with("{\n  \"version\": 7,\n"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stranger's own file, which any of the stranger's programs may rewrite.
        writeBytes(c.folder / c.file, "the stranger's own");
        ASSERT_EQ(::chown((c.folder / c.file).c_str(), stranger_, stranger_), 0);
        // The file is the stranger's, with mode 0666; the checks below expect the save to keep
        // that owner and mode.
        ASSERT_EQ(::chmod((c.folder / c.file).c_str(), 0666), 0);
        const auto before = snapshotOf(c.rootsFolder);
        // An exclusive flock on the folder stands for the stranger holding its lock. The save then
        // waits after opening the folder, and the swap below happens while it waits.
        const int lock = ::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        // IN_OPEN on the folder fires when the save opens it, which tells the test that the save
        // has reached the waiting step.
        ASSERT_GE(::inotify_add_watch(watch, c.folder.c_str(), IN_OPEN), 0);

        std::thread saver(c.save);
        pollfd opened { watch, POLLIN, 0 };
        // Up to a minute for the open. A failure is asserted only after the thread is joined, so
        // the thread never outlives the case.
        const bool sawOpen = ::poll(&opened, 1, 60000) == 1;
        const auto moved = c.folder.string() + " moved";
        // After the rename, the folder the save has open lives under the moved name, and the old
        // path leads through a link to root's folder.
        const bool swapped = ::rename(c.folder.c_str(), moved.c_str()) == 0
            && plantLinkOf(stranger_, c.rootsFolder, c.folder);
        ::flock(lock, LOCK_UN);
        saver.join();
        ::close(lock);
        ::close(watch);
        ASSERT_TRUE(sawOpen) << "the save never opened the folder";
        ASSERT_TRUE(swapped);

        // Root's folder is unchanged and the file is in the moved folder, so the save worked in
        // the folder it opened and not through the path.
        EXPECT_EQ(snapshotOf(c.rootsFolder), before);
        const auto landed = fs::path(moved) / c.file;
        EXPECT_TRUE(c.saved(contentOf(landed))) << contentOf(landed);
        struct stat status { };
        ASSERT_EQ(::lstat(landed.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, stranger_); // a replaced file keeps its owner and mode
        EXPECT_EQ(status.st_mode & 07777, 0666u);
        // Only the saved file is in the moved folder, so no other file was left there.
        EXPECT_EQ(namesIn(moved), std::set<std::string> { c.file });
    }
}

} // namespace
