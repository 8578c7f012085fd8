// Places, files and the program's own facts on Linux.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "TestFolder.h"
#include "Trace.h"

namespace fs = std::filesystem;

namespace {

// A folder name with Vietnamese letters, so every path built from it holds multi-byte UTF-8
// components and the calls under test must pass them through unchanged.
const fs::path VietnameseName = fs::path("Thi\u1EBFt l\u1EADp ti\u1EBFng Vi\u1EC7t");

// Each test gets the process-wide platform object and its own temporary folder; all files a test
// makes go under that folder.
class Files : public ::testing::Test {
protected:
    Platform::System& system_ = Platform::system();
    TestFolder folder_;
};

TEST_F(Files, RoamingFolderFollowsXdgConfigHomeThenHome)
{
    struct Case {
        const char* name;
        const char* configHome; // nullptr: unset
        const char* home;
        std::optional<fs::path> expected; // nothing: the password database's home
    };
    // A relative or empty XDG_CONFIG_HOME counts as if it were unset, so HOME/.config is used.
    // With neither variable set, the home comes from elsewhere, so only the last component is
    // checked.
    const Case cases[] = {
        { "absolute XDG_CONFIG_HOME", "/srv/config", "/home/x", fs::path("/srv/config") },
        { "relative XDG_CONFIG_HOME", "config", "/home/x", fs::path("/home/x/.config") },
        { "empty XDG_CONFIG_HOME", "", "/home/x", fs::path("/home/x/.config") },
        { "no XDG_CONFIG_HOME", nullptr, "/home/x", fs::path("/home/x/.config") },
        { "neither", nullptr, nullptr, std::nullopt },
    };
    // Keeps the caller's HOME so it can be put back after the loop; an unset HOME comes back as an
    // empty string.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument of setenv is 1, so a value left by the previous case is overwritten
        // rather than kept.
        c.configHome ? ::setenv("XDG_CONFIG_HOME", c.configHome, 1) : ::unsetenv("XDG_CONFIG_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        const auto folder = system_.roamingAppDataFolder();
        // Every case, even the one with neither variable set, must still give some folder.
        ASSERT_TRUE(folder);
        if (c.expected)
            EXPECT_EQ(*folder, *c.expected);
        else
            EXPECT_EQ(folder->filename(), ".config");
    }
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(Files, EnsureDirectoryMakesParentsAndRefusesAFileInTheWay)
{
    const auto nested = folder_.path() / VietnameseName / "a" / "b";
    // Makes the missing parents as well; e.g. "a" and "b" are both new here.
    EXPECT_TRUE(system_.ensureDirectory(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(system_.ensureDirectory(nested)); // already there

    writeBytes(folder_.path() / "file", "x");
    // A regular file at the path is not a folder, so the call fails instead of treating the path
    // as already there.
    EXPECT_FALSE(system_.ensureDirectory(folder_.path() / "file"));
    // No folder can be made below a file either.
    EXPECT_FALSE(system_.ensureDirectory(folder_.path() / "file" / "below"));
    // Neither failed call may have replaced or truncated the file.
    EXPECT_EQ(contentOf(folder_.path() / "file"), "x");
}

TEST_F(Files, FileStateIsPresentOnlyForARegularFile)
{
    const auto base = folder_.path();
    writeBytes(base / "file", "x");
    fs::create_directory(base / "folder");
    fs::create_symlink(base / "file", base / "link");
    fs::create_symlink(base / "loop-a", base / "loop-b");
    fs::create_symlink(base / "loop-b", base / "loop-a");
    ::mkfifo((base / "fifo").c_str(), 0600);
    EXPECT_EQ(system_.fileState(base / "file"), Platform::FileState::Present);
    // A link to a regular file counts as present, so the state follows links.
    EXPECT_EQ(system_.fileState(base / "link"), Platform::FileState::Present);
    // Only a regular file is present; a folder and a FIFO are both reported absent.
    EXPECT_EQ(system_.fileState(base / "folder"), Platform::FileState::Absent);
    EXPECT_EQ(system_.fileState(base / "fifo"), Platform::FileState::Absent);
    EXPECT_EQ(system_.fileState(base / "missing"), Platform::FileState::Absent);
    // A path that runs through a file is absent, not unknown.
    EXPECT_EQ(system_.fileState(base / "file" / "below"), Platform::FileState::Absent);
    // loop-a and loop-b point at each other, so resolving them never ends. That gives Unknown,
    // which the caller can tell apart from Absent.
    EXPECT_EQ(system_.fileState(base / "loop-a"), Platform::FileState::Unknown);
}

TEST_F(Files, ReadFileGivesTheWholeFileOrNothing)
{
    const auto base = folder_.path();
    // 50 MiB makes sure the whole content comes back, not just a first part of it.
    std::string large(50 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7919 % 251);
    writeBytes(base / "large", large);
    EXPECT_EQ(system_.readFile(base / "large"), large);

    writeBytes(base / "empty", "");
    // An empty file gives an empty string, which differs from the nothing that a failure gives.
    EXPECT_EQ(system_.readFile(base / "empty"), "");
    fs::create_directory(base / "folder");
    ::mkfifo((base / "fifo").c_str(), 0600);
    // A missing path, a folder and a FIFO each give nothing.
    EXPECT_FALSE(system_.readFile(base / "missing"));
    EXPECT_FALSE(system_.readFile(base / "folder"));
    EXPECT_FALSE(system_.readFile(base / "fifo")); // and does not wait for a writer
}

class ReplaceFile : public Files {
protected:
    // The target lies in the Vietnamese-named folder and has a non-ASCII name itself.
    fs::path folder() const { return folder_.path() / VietnameseName; }
    fs::path target() const { return folder() / "c\u1EA5u h\u00ECnh.json"; }
    void SetUp() override
    {
        fs::create_directories(folder());
        // The old text is longer than any replacement, so a write in place without truncation
        // would leave its tail behind.
        writeBytes(target(), "the old text, rather longer than the new one");
    }
};

TEST_F(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingBeside)
{
    // Fixes the umask so the mode of a newly made file is known in advance.
    const auto oldMask = ::umask(022);
    // With the target gone, the first call must create it rather than replace it.
    fs::remove(target());
    EXPECT_TRUE(system_.replaceFile(target(), "created"));
    EXPECT_EQ(contentOf(target()), "created");
    EXPECT_TRUE(system_.replaceFile(target(), "new"));
    EXPECT_EQ(contentOf(target()), "new");
    // Only the target is left in its folder: no temporary sibling survives the two replacements.
    EXPECT_EQ(namesIn(folder()), std::set<std::string> { target().filename().string() });
    // 0644 is what umask 022 leaves of read and write for everyone.
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms(0644));
    ::umask(oldMask);
}

TEST_F(ReplaceFile, AFailedReplaceLeavesTheTargetAndNoSibling)
{
    // The rename fails: a folder stands at the target.
    const auto blocked = folder() / "blocked";
    fs::create_directory(blocked);
    writeBytes(blocked / "inside", "kept");
    // Writing the new file still works, but renaming it over a folder fails.
    EXPECT_FALSE(system_.replaceFile(blocked, "text"));
    // The folder and what it holds stay as they were.
    EXPECT_EQ(contentOf(blocked / "inside"), "kept");

    // The folder is missing.
    EXPECT_FALSE(system_.replaceFile(folder() / "missing" / "file", "text"));
    // Neither failure leaves a temporary file beside the target.
    EXPECT_EQ(namesIn(folder()), (std::set<std::string> { "blocked", target().filename().string() }));

    // The write fails part-way: the file size limit is a real limit, root's too.
    const auto path = target();
    // The file size limit and the ignored signal would also bind this test process, so they are
    // set in a child only.
    const int result = runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 8 bytes is far below the 4096 to be written, so the write stops part-way.
        const rlimit limit { 8, 8 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child exits with 1 on success and 0 on failure, so the 0 expected below means the
        // replace reported failure.
        return Platform::system().replaceFile(path, std::string(4096, 'x')) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    // The old content is intact, so the partial write never reached the target.
    EXPECT_EQ(contentOf(target()), "the old text, rather longer than the new one");
    EXPECT_EQ(namesIn(folder()), (std::set<std::string> { "blocked", target().filename().string() }));
}

// lstat reports the link itself, not its target, which the tests need when they check inode and
// mode. If lstat fails, the result is all zeros.
struct stat statusOf(const fs::path& file)
{
    struct stat status { };
    ::lstat(file.c_str(), &status);
    return status;
}

TEST_F(ReplaceFile, AReplacementKeepsTheModeOfTheFileItReplaces)
{
    const auto oldMask = ::umask(022);
    // Includes 0400, 0604 and the group-writable 0664 and 0660. Umask 022 alone would turn 0664
    // into 0644, so the mode must be copied from the old file.
    for (const mode_t mode : { 0600, 0640, 0604, 0400, 0664, 0660 }) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(target().c_str(), mode), 0);
        const auto before = statusOf(target());
        EXPECT_TRUE(system_.replaceFile(target(), "new"));
        const auto after = statusOf(target());
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_NE(after.st_ino, before.st_ino); // replaced in one step, not rewritten in place
        EXPECT_EQ(contentOf(target()), "new");
    }
    // A new file gets what the umask leaves.
    fs::remove(target());
    ::umask(077);
    EXPECT_TRUE(system_.replaceFile(target(), "created"));
    // 0600 is what umask 077 leaves of read and write for everyone.
    EXPECT_EQ(statusOf(target()).st_mode & 07777, 0600u);
    ::umask(oldMask);
    EXPECT_EQ(namesIn(folder()), std::set<std::string> { target().filename().string() });
}

TEST_F(ReplaceFile, AReplacementKeepsOwnerAndGroupWhereThisProcessMay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users";
    // The two user ids only have to differ from each other and from ids used by other test
    // processes; no account has to exist for them.
    const uid_t user = uniqueTestUid();
    const uid_t stranger = user + 1;
    // Root may give the file to anyone.
    ASSERT_EQ(::chown(target().c_str(), stranger, stranger + 1), 0);
    ASSERT_EQ(::chmod(target().c_str(), 0640), 0);
    // Replacing as root keeps owner, group and mode of another user's file.
    EXPECT_TRUE(system_.replaceFile(target(), "as root"));
    auto status = statusOf(target());
    EXPECT_EQ(status.st_uid, stranger);
    EXPECT_EQ(status.st_gid, stranger + 1);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A user keeps the mode, and gives away nothing it may not.
    ASSERT_EQ(::chown(folder().c_str(), user, user), 0);
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Case cases[] = {
        { "the user's own file in a group the user is not in", user, stranger, 0640 },
        { "a file that another user left there", stranger, stranger, 0644 },
    };
    const auto path = target();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(target().c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target().c_str(), c.mode), 0);
        const int result
            = runInChild([&] { return Platform::system().replaceFile(path, "as the user") ? 0 : 1; }, user);
        EXPECT_EQ(result, 0);
        status = statusOf(target());
        EXPECT_EQ(contentOf(target()), "as the user");
        EXPECT_EQ(status.st_uid, user);
        EXPECT_EQ(status.st_gid, user);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
    }
}

TEST_F(ReplaceFile, ALinkIsWrittenThroughToItsTargetAndStaysALink)
{
    const auto dotfiles = folder_.path() / "dotfiles";
    const auto real = dotfiles / "config.json";
    struct Case {
        const char* name;
        std::function<void()> link;
    };
    const Case cases[] = {
        { "a relative link", [&] { fs::create_symlink("../dotfiles/config.json", target()); } },
        { "an absolute link", [&] { fs::create_symlink(real, target()); } },
        { "a link to a link",
            [&] {
                // "step" is relative to dotfiles, so the target reaches real through two links.
                fs::create_symlink("config.json", dotfiles / "step");
                fs::create_symlink(dotfiles / "step", target());
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh dotfiles folder with the old file at 0600 and no link at
        // the target.
        fs::remove_all(dotfiles);
        fs::remove(target());
        fs::create_directories(dotfiles);
        writeBytes(real, "old");
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        c.link();
        const auto linkText = fs::read_symlink(target());
        const auto before = statusOf(real);

        EXPECT_TRUE(system_.replaceFile(target(), "new"));
        // The link text is unchanged: the link itself was not replaced.
        EXPECT_EQ(fs::read_symlink(target()), linkText);
        EXPECT_EQ(contentOf(real), "new");
        const auto after = statusOf(real);
        EXPECT_NE(after.st_ino, before.st_ino); // atomically, in the target's own folder
        // The mode of the real file survives the replacement through the link.
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        // Neither the link's folder nor dotfiles is left with a temporary sibling.
        EXPECT_EQ(namesIn(folder()), std::set<std::string> { target().filename().string() });
        auto names = namesIn(dotfiles);
        // The third case leaves its "step" link in dotfiles; only that name is set aside.
        names.erase("step");
        EXPECT_EQ(names, std::set<std::string> { "config.json" });
    }

    // A dangling link is written through too, while its target's folder is there.
    fs::remove(target());
    // The link points at a file that does not exist yet, in a folder that does.
    fs::create_symlink(dotfiles / "new.json", target());
    EXPECT_TRUE(system_.replaceFile(target(), "made"));
    EXPECT_TRUE(fs::is_symlink(target()));
    // The new file is created at the link's target, and the link stays.
    EXPECT_EQ(contentOf(dotfiles / "new.json"), "made");
    // Into no folder at all, the text would be lost; onto a device or a folder it
    // must never go: the link gives way to the file.
    const auto fifo = dotfiles / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A link into a missing folder, to a character device, to a FIFO or to a folder is replaced by
    // a regular file that holds the text.
    for (const fs::path& elsewhere :
        { folder_.path() / "gone" / "config.json", fs::path("/dev/null"), fifo, dotfiles }) {
        SCOPED_TRACE(elsewhere.string());
        fs::remove(target());
        fs::create_symlink(elsewhere, target());
        EXPECT_TRUE(system_.replaceFile(target(), "kept"));
        EXPECT_FALSE(fs::is_symlink(target()));
        EXPECT_EQ(contentOf(target()), "kept");
    }
    // The things the links pointed at keep their kind.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Run as root with another user's XDG_CONFIG_HOME (kept by sudo -E or su), a
// save meets that user's links. Like the kernel's protected-symlinks rule, it
// follows only links of its own user or root's, to a file of its own user's;
// any other link gives way to the new file.
TEST_F(Files, ASaveNeverWritesThroughAStrangersLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the test makes the links and files of a second user";
    const uid_t stranger = uniqueTestUid();
    // The settings file sits in the config folder that the save is expected to write to.
    const auto settingsFolder = folder_.configHome() / "Quorvalinth";
    const auto settings = settingsFolder / "config.json";
    fs::create_directories(settingsFolder);
    // The config folders belong to the stranger, as a home's folders would.
    for (const auto& owned : { folder_.configHome(), settingsFolder })
        ASSERT_EQ(::chown(owned.c_str(), stranger, stranger), 0);
    // A folder only root may enter, with a 0600 file in it. A save that followed a link there
    // would change the file, or add a new name to the folder.
    const auto rootOnly = folder_.path() / "root only";
    const auto secret = rootOnly / "secret";
    fs::create_directory(rootOnly);
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
    writeBytes(secret, "root's own");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // A folder and file of the stranger's; a link there must not make root write into them either.
    const auto strangers = folder_.path() / "stranger's";
    const auto strangersFile = strangers / "file";
    fs::create_directory(strangers);
    writeBytes(strangersFile, "the stranger's own");
    for (const auto& owned : { strangers, strangersFile })
        ASSERT_EQ(::chown(owned.c_str(), stranger, stranger), 0);

    struct Case {
        const char* name;
        std::function<bool()> plant;
    };
    const Case cases[] = {
        { "a stranger's link to root's file", [&] { return plantLinkOf(stranger, secret, settings); } },
        { "a stranger's link to a file root would make",
            [&] { return plantLinkOf(stranger, rootOnly / "made", settings); } },
        { "a stranger's link to the stranger's file",
            [&] { return plantLinkOf(stranger, strangersFile, settings); } },
        { "root's link to a stranger's file", [&] { return plantLinkOf(0, strangersFile, settings); } },
        { "root's link through a stranger's link",
            [&] {
                return plantLinkOf(stranger, secret, strangers / "hop")
                    && plantLinkOf(0, strangers / "hop", settings);
            } },
    };
    auto config = AppConfig::Default();
    // A version of 7 makes the saved text recognisable.
    config.Version = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings);
        // The "hop" link from the last case is removed, so each case plants its links anew.
        fs::remove(strangers / "hop");
        ASSERT_TRUE(c.plant());
        ConfigStore::saveConfig(config);
        EXPECT_FALSE(fs::is_symlink(settings)) << "the link gives way to the file";
        EXPECT_TRUE(contentOf(settings).starts_with("{\n  \"version\": 7,\n"));
        // The new file is root's, and it stands where the link stood.
        EXPECT_EQ(statusOf(settings).st_uid, 0u);
        EXPECT_EQ(contentOf(secret), "root's own");
        EXPECT_EQ(statusOf(secret).st_mode & 07777, 0600u);
        // No file was made in the root-only folder, e.g. "made" from the second case.
        EXPECT_EQ(namesIn(rootOnly), std::set<std::string> { "secret" });
        EXPECT_EQ(contentOf(strangersFile), "the stranger's own");
        EXPECT_EQ(statusOf(strangersFile).st_uid, stranger);
    }

    // The stranger's own link to the stranger's own file is the stranger's
    // dotfile: the stranger's save writes through it.
    fs::remove(settings);
    ASSERT_TRUE(plantLinkOf(stranger, strangersFile, settings));
    // The child runs as the stranger, and exits with 0 when the replace succeeds.
    const int result = runInChild(
        [&] { return Platform::system().replaceFile(settings, "the stranger's new") ? 0 : 1; }, stranger);
    EXPECT_EQ(result, 0);
    // The link stays, and the stranger's file gets the new text while keeping its owner.
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(contentOf(strangersFile), "the stranger's new");
    EXPECT_EQ(statusOf(strangersFile).st_uid, stranger);
}

TEST_F(Files, OwnPathAndCommandLineComeFromTheProcessItself)
{
    // The copy's path has spaces and non-ASCII letters, to check that the path comes back whole.
    const auto copy = folder_.path() / VietnameseName / "probe with spaces";
    fs::create_directories(copy.parent_path());
    fs::copy_file(QUORVALINTH_PLATFORM_PROBE, copy);
    // Only the owner may read, write and run the copy.
    fs::permissions(copy, fs::perms::owner_all);
    {
        LineProcess probe(copy.string(), { "exe" });
        // The probe must report the copy's path, not the path of the program it was copied from.
        EXPECT_EQ(probe.readLine(), copy.string());
    }
    // The empty argument and the one with a space must each stay one argument.
    LineProcess probe(copy.string(), { "cmdline", "two words", "", "ti\u1EBFng Vi\u1EC7t" });
    std::vector<std::string> lines;
    // Reading stops at "end", or when the probe's output runs out before it.
    for (auto line = probe.readLine(); line && *line != "end"; line = probe.readLine())
        lines.push_back(*line);
    EXPECT_EQ(lines,
        (std::vector<std::string> { copy.string(), "cmdline", "two words", "", "ti\u1EBFng Vi\u1EC7t" }));
}

TEST_F(Files, NoVersionResourceOnLinux)
{
    // Dereferences the own path, so that lookup must succeed here.
    const auto info = system_.readVersionInfo(*system_.ownExecutablePath());
    EXPECT_EQ(info.state, Platform::VersionResource::Missing);
    EXPECT_FALSE(info.strings.productVersion);
    EXPECT_FALSE(info.strings.fileVersion);
}

TEST_F(Files, TraceLinesGoToStandardError)
{
    const auto captured = folder_.path() / "stderr";
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // A duplicate of standard error, so the real one can be put back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    Platform::traceLine("c\u1EA3nh b\u00E1o: one");
    Platform::traceLine("two");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    // Each trace line ends with a newline, and the UTF-8 text comes through unchanged.
    EXPECT_EQ(contentOf(captured), "c\u1EA3nh b\u00E1o: one\ntwo\n");
}

} // namespace
