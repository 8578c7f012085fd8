// Where the named objects live: the rules for the per-user runtime folder.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "FakeInputMethodClient.h"
#include "InputMethodSide.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "SingleInstance.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// The file name the shared section takes inside whichever folder is chosen; the tests look for it
// there to learn which folder the code picked.
constexpr char SectionFile[] = "Quorvalinth_SharedConfig_v1";

// Creates the folder with its parents, then sets its mode and gives both owner and group to owner;
// a failed chown ends only this helper, since a gtest fatal assertion in a void function returns
// from that function and the calling test goes on.
void makeFolder(const fs::path& folder, fs::perms mode, uid_t owner)
{
    fs::create_directories(folder);
    // Replace sets the mode exactly, so neither the umask nor bits from before are left in it.
    fs::permissions(folder, mode, fs::perm_options::replace);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
}

// Runs each check in a child under a separate uid, so the fallback folder it makes belongs to that
// uid and not to the test's root.
class RuntimeFolderAsAnotherUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Acting as another uid and chowning to it need root; for other users these tests are
        // skipped.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as a user of its own";
        // A fallback left by an earlier run would hide whether this run made it, and with which
        // mode.
        fs::remove_all(fallback_);
        // 0711 lets the other user pass through the test folder to the paths under it without
        // listing it.
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
            fs::perm_options::replace);
    }
    // The error_code overload keeps a failed removal from throwing during teardown.
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(fallback_, error);
    }

    // The child's result, as a user whose fallback folder no other test touches.
    int asUser(const std::optional<std::string>& runtimeDir, const std::function<int()>& work)
    {
        return runInChild(
            [&] {
                // The variable is changed inside the child's work, so the parent's environment
                // stays as it was for later cases.
                if (runtimeDir)
                    ::setenv("XDG_RUNTIME_DIR", runtimeDir->c_str(), 1);
                else
                    ::unsetenv("XDG_RUNTIME_DIR");
                return work();
            },
            uid_);
    }

    TestFolder folder_;
    const uid_t uid_ = uniqueTestUid();
    // Members initialize in declaration order, so uid_ is set before this line uses it; swapping
    // the two would read an unset uid.
    const fs::path fallback_ = fallbackFolderOf(uid_);
};

TEST(RuntimeFolder, SafeXdgRuntimeDirHoldsTheObjectsAndIsReadOnEveryCall)
{
    TestFolder folder;
    auto section = Platform::HeldSection::createOrOpen();
    ASSERT_NE(section, nullptr);
    // The section appears under the runtime folder the test folder provides, not in a fallback.
    EXPECT_TRUE(somethingAt(folder.runtimeDir() / SectionFile));
    section->incrementCounter();
    EXPECT_EQ(ConfigStore::getStateSequence(), 1u);

    const auto other = folder.path() / "other-runtime";
    fs::create_directory(other);
    // 0700 lets the second folder pass the check; with wider bits the lookup would go elsewhere.
    fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u); // another folder: another set of objects
    ::setenv("XDG_RUNTIME_DIR", folder.runtimeDir().c_str(), 1);
    // Back in the first folder, the held section counts 1 again, so the variable is read anew each
    // call rather than kept from the first.
    EXPECT_EQ(ConfigStore::getStateSequence(), 1u);
}

// The input method holds the section while the folder at the path is changed beneath it; each
// getStateSequence call judges the folder again.
TEST(RuntimeFolder, TheFolderKeptOpenIsCheckedAgainOnEveryCall)
{
    TestFolder folder;
    const auto runtime = folder.runtimeDir();
    const auto moved = folder.path() / "moved-away";
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    ASSERT_EQ(im.ask("inc"), "1");
    EXPECT_EQ(ConfigStore::getStateSequence(), 1u);

    // Opened to others: no longer safe, whatever was opened before.
    fs::permissions(runtime, fs::perms(0755), fs::perm_options::replace);
    // 0755 lets group and others read the folder, so it fails the check although the section
    // inside is the same.
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(ConfigStore::getStateSequence(), 1u);

    // Replaced by another folder, then by a link to the first one: the path decides.
    fs::rename(runtime, moved);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // An empty private folder at the same path holds no section, so 0, while the input method
    // still holds the moved one.
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    ConfigStore::saveConfig(AppConfig::Default());
    EXPECT_EQ(im.ask("counter"), "1"); // published to the folder the path names now
    fs::remove_all(runtime);
    fs::create_directory_symlink(moved, runtime);
    // A link to the very folder with the section still reads 0: the link is refused, not followed.
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    fs::remove(runtime);
    fs::rename(moved, runtime);
    EXPECT_EQ(ConfigStore::getStateSequence(), 1u);
    ConfigStore::saveConfig(AppConfig::Default());
    // With the folder back in place, the save reaches the input method's section and its counter
    // goes from 1 to 2.
    EXPECT_EQ(im.ask("counter"), "2");
}

TEST(RuntimeFolder, ASectionMadeAnewIsReadAfreshAndALeftMappingHoldsNothing)
{
    TestFolder folder;
    {
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("hold"), "ok");
        ASSERT_EQ(im.ask("setcounter 7"), "ok");
        EXPECT_EQ(ConfigStore::getStateSequence(), 7u);
    } // released by its last holder, although it was read a moment ago
    // With its one holder gone, the file is removed, so no name is left to reopen.
    EXPECT_FALSE(somethingAt(folder.runtimeDir() / SectionFile));
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("hold"), "ok");
    ASSERT_EQ(im.ask("setcounter 9"), "ok");
    // 9 rather than 7: the read maps the new section instead of keeping a view of the old one.
    EXPECT_EQ(ConfigStore::getStateSequence(), 9u);
}

TEST_F(RuntimeFolderAsAnotherUser, UnsafeXdgRuntimeDirFallsBackToAPrivateTmpFolder)
{
    const auto base = folder_.path();
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> prepare; // the XDG_RUNTIME_DIR to give; none: unset
    };
    const Case cases[] = {
        { "unset", [&]() -> std::optional<std::string> { return std::nullopt; } },
        { "relative", [&]() -> std::optional<std::string> { return "relative/runtime"; } },
        { "open to others",
            [&]() -> std::optional<std::string> {
                makeFolder(base / "open",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                        | fs::perms::others_read | fs::perms::others_exec,
                    uid_);
                return (base / "open").string();
            } },
        { "another owner",
            [&]() -> std::optional<std::string> {
                makeFolder(base / "root-owned", fs::perms::owner_all, 0);
                return (base / "root-owned").string();
            } },
        { "a link",
            [&]() -> std::optional<std::string> {
                makeFolder(base / "good", fs::perms::owner_all, uid_);
                fs::create_directory_symlink(base / "good", base / "link");
                return (base / "link").string();
            } },
        { "a link written with a trailing slash",
            [&]() -> std::optional<std::string> {
                // This case reuses the good folder the link case made just before, so the order of
                // the cases matters; the old link is removed to be made again.
                fs::remove(base / "link");
                fs::create_directory_symlink(base / "good", base / "link");
                return (base / "link").string() + "/";
            } },
        { "a file",
            [&]() -> std::optional<std::string> {
                writeBytes(base / "file", "");
                return (base / "file").string();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a fallback, so the child must create it and the checks below
        // see only this case's result.
        fs::remove_all(fallback_);
        const auto runtimeDir = c.prepare();
        const fs::path fallback = fallback_;
        const int result = asUser(runtimeDir, [&] {
            auto section = Platform::HeldSection::createOrOpen();
            if (!section)
                return 1;
            return somethingAt(fallback / SectionFile) ? 0 : 2;
        });
        EXPECT_EQ(result, 0);
        struct stat status { };
        // lstat does not follow a link, so a link at the fallback path would fail the S_ISDIR
        // check.
        ASSERT_EQ(::lstat(fallback_.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, uid_);
        // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be
        // exactly 0700.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        // Nothing may land in the folder the link names: the link was not followed into it.
        EXPECT_FALSE(somethingAt(base / "good" / SectionFile));
    }
}

TEST_F(RuntimeFolderAsAnotherUser, FallbackFolderIsPrivateWhateverTheUmask)
{
    const int result = asUser(std::nullopt, [] {
        ::umask(0277);
        return Platform::HeldSection::createOrOpen() ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    struct stat status { };
    ASSERT_EQ(::lstat(fallback_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(RuntimeFolderAsAnotherUser, UnsafeFallbackMakesEveryNamedObjectUnavailableSilently)
{
    const auto elsewhere = folder_.path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        { "another owner", [&] { makeFolder(fallback_, fs::perms::owner_all, 0); } },
        { "open to others", [&] { makeFolder(fallback_, fs::perms::all, uid_); } },
        { "a link",
            [&] {
                makeFolder(elsewhere, fs::perms::owner_all, uid_);
                fs::create_directory_symlink(elsewhere, fallback_);
            } },
        { "a file",
            [&] {
                writeBytes(fallback_, "");
                // Owned by the child's uid, so only its being a file makes it unsafe.
                ASSERT_EQ(::chown(fallback_.c_str(), uid_, uid_), 0);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all takes away a link itself, not the folder it names.
        fs::remove_all(fallback_);
        c.prepare();
        const int failures = asUser(std::nullopt, [] {
            auto& system = Platform::system();
            int failed = 0;
            // Each bit marks one call that wrongly succeeded; a result of 40 would mean
            // createSection (8) and the config round trip (32).
            if (Platform::HeldSection::createOrOpen())
                failed |= 1;
            if (Platform::OwnedEvent::create(Platform::EventReset::Manual))
                failed |= 2;
            if (system.openSection(Platform::SectionAccess::Read) != Platform::NoHandle)
                failed |= 4;
            if (system.createSection() != Platform::NoHandle)
                failed |= 8;
            if (system.openEvent() != Platform::NoHandle)
                failed |= 16;
            auto config = AppConfig::Default();
            ConfigStore::saveConfig(config);
            if (ConfigStore::getStateSequence() != 0 || ConfigStore::readSharedConfig(system, config))
                failed |= 32;
            // The program still runs, as a first instance.
            Platform::SingleInstanceGuard first;
            // With no shared object to find, a second guard in the same process also counts itself
            // first rather than failing.
            Platform::SingleInstanceGuard second;
            if (first.role() != Platform::InstanceRole::First
                || second.role() != Platform::InstanceRole::First)
                failed |= 64;
            return failed;
        });
        EXPECT_EQ(failures, 0);
        // The link case must leave its target empty: nothing was made through the link.
        EXPECT_TRUE(namesIn(elsewhere).empty());
    }
}

} // namespace
