// The autostart value on Linux: the XDG autostart entry of the program.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "TestFolder.h"
#include "linux/DesktopEntry.h"

namespace fs = std::filesystem;

namespace {

// The whole entry file the program is expected to write, given an Exec value that is already
// escaped. Tests compare files byte for byte against it.
std::string entryFor(const std::string& exec)
{
    return "[Desktop Entry]\nType=Application\nName=Quorvalinth\nExec=" + exec
        + "\nX-GNOME-Autostart-enabled=true\n";
}

// How a desktop reads an Exec value back: string escapes, then the quoting,
// then the field codes. Nothing when the value is not one plain argument.
std::optional<std::string> readExecArgument(const std::string& value)
{
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's':
            unescaped += ' ';
            break;
        case 'n':
            unescaped += '\n';
            break;
        case 't':
            unescaped += '\t';
            break;
        case 'r':
            unescaped += '\r';
            break;
        case '\\':
            unescaped += '\\';
            break;
        default:
            unescaped += '\\';
            unescaped += value[i];
        }
    }
    // The value must be one double-quoted word; anything outside the quotes would be a second
    // argument.
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"')
        return std::nullopt;
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == '"' || c == '`' || c == '$')
            return std::nullopt; // would end the quote or be taken by a shell
        // Inside the quotes a backslash may only escape ", `, $ or \, and may not be the last
        // character before the closing quote. So "/opt/a\"b/q" reads as /opt/a"b/q.
        if (c == '\\') {
            c = unescaped[++i];
            if (i + 1 >= unescaped.size() || (c != '"' && c != '`' && c != '$' && c != '\\'))
                return std::nullopt;
        }
        unquoted += c;
    }
    // Third pass, field codes: %% stands for one literal percent, so "100%%" gives "100%", and any
    // other % fails.
    std::string argument;
    for (std::size_t i = 0; i < unquoted.size(); ++i) {
        if (unquoted[i] == '%') {
            if (i + 1 == unquoted.size() || unquoted[i + 1] != '%')
                return std::nullopt; // a field code the desktop would expand
            ++i;
        }
        argument += unquoted[i];
    }
    return argument;
}

TEST(DesktopExec, EveryAwkwardPathIsQuotedAndEscapedIntoOneArgument)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    // The expected values show both layers. A quote, $, ` or backslash gets a quoting backslash,
    // which the string escape then doubles, and % is doubled. Newline and tab become \n and \t.
    // Apostrophes, ;, &, |, > and non-ASCII letters stay as they are.
    const Case cases[] = {
        { "/usr/bin/quorvalinth", R"("/usr/bin/quorvalinth")" },
        { "/opt/My Apps/Quorvalinth.UI", R"("/opt/My Apps/Quorvalinth.UI")" },
        { R"(/opt/a"b/q)", R"("/opt/a\\"b/q")" },
        { "/opt/$HOME/q", R"("/opt/\\$HOME/q")" },
        { "/opt/`id`/q", R"("/opt/\\`id\\`/q")" },
        { R"(/opt/a\b/q)", R"("/opt/a\\\\b/q")" },
        { "/opt/100%/q%f", R"("/opt/100%%/q%%f")" },
        { "/opt/a'b;c&d|e>f/q", R"("/opt/a'b;c&d|e>f/q")" },
        { "/opt/line\nbreak\ttab/q", R"("/opt/line\nbreak\ttab/q")" },
        { "/opt/Ti\u1EBFng Vi\u1EC7t/q", "\"/opt/Ti\u1EBFng Vi\u1EC7t/q\"" },
        { R"(/opt/"; rm -rf ~; ")", R"("/opt/\\"; rm -rf ~; \\"")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto exec = Platform::Linux::desktopExecValue(c.path);
        EXPECT_EQ(exec, c.exec);
        // The round trip proves a desktop would run exactly this path as one argument.
        EXPECT_EQ(readExecArgument(exec), c.path);
        // A raw line break would end the Exec line inside the entry file.
        EXPECT_EQ(exec.find('\n'), std::string::npos);
    }
}

// Each test works in a fresh TestFolder whose configHome holds the autostart folder. ownEntry is
// the entry expected for the path of the running test executable.
class Autostart : public ::testing::Test {
protected:
    fs::path entry() const { return folder_.configHome() / "autostart" / "Quorvalinth.desktop"; }
    std::string ownEntry() const
    {
        return entryFor(Platform::Linux::desktopExecValue(Platform::system().ownExecutablePath()->string()));
    }

    Platform::System& system_ = Platform::system();
    TestFolder folder_;
};

// The entry's presence is the on/off state. Turning it on writes ownEntry, creates the autostart
// folder and leaves only that one file there.
TEST_F(Autostart, OnWritesTheEntryCreatingItsFolderAndOffRemovesIt)
{
    EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
    ConfigStore::setStartWithWindows(system_, true);
    EXPECT_TRUE(ConfigStore::checkStartWithWindows(system_));
    EXPECT_EQ(contentOf(entry()), ownEntry());
    EXPECT_EQ(namesIn(entry().parent_path()), std::set<std::string> { "Quorvalinth.desktop" });

    ConfigStore::setStartWithWindows(system_, false);
    EXPECT_FALSE(somethingAt(entry()));
    EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
    ConfigStore::setStartWithWindows(system_, false); // absent already: no error
    EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
}

TEST_F(Autostart, WithoutAConfigFolderAtAllBothFoldersAreCreated)
{
    // XDG_CONFIG_HOME points two levels below anything that exists, so the save has to create both
    // the config folder and the autostart folder.
    const auto configHome = folder_.path() / "not yet" / "config";
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ConfigStore::setStartWithWindows(system_, true);
    EXPECT_TRUE(fs::is_regular_file(configHome / "autostart" / "Quorvalinth.desktop"));
}

TEST_F(Autostart, AnyExistingEntryReadsAsOnAndIsReplacedByOn)
{
    fs::create_directories(entry().parent_path());
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Each case leaves something else at the entry path. Every one of them, even a dangling link,
    // reads as on, and turning on overwrites it with ownEntry. The binary case passes its length
    // so that the bytes after the embedded NUL are kept.
    const Case cases[] = {
        { "empty", [&] { writeBytes(entry(), ""); } },
        { "another program", [&] { writeBytes(entry(), "[Desktop Entry]\nExec=/usr/bin/other\n"); } },
        { "not an entry at all", [&] { writeBytes(entry(), std::string("\xff\xfe\0garbage", 10)); } },
        { "a link to nothing", [&] { fs::create_symlink(folder_.path() / "nowhere", entry()); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(entry());
        c.make();
        EXPECT_TRUE(ConfigStore::checkStartWithWindows(system_));
        ConfigStore::setStartWithWindows(system_, true);
        EXPECT_EQ(contentOf(entry()), ownEntry());
    }
}

// Run as root with another user's XDG_CONFIG_HOME, a link that user planted at
// the entry is not root's entry, and the entry root writes replaces it: nothing
// is written through it into root's folders.
TEST_F(Autostart, AStrangersLinkIsNoEntryAndGivesWayToTheEntry)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the test makes the links and files of a second user";
    const uid_t stranger = uniqueTestUid();
    fs::create_directories(entry().parent_path());
    // The stranger owns the config home and the autostart folder, so anything there could be the
    // stranger's.
    for (const auto& owned : { folder_.configHome(), entry().parent_path() })
        ASSERT_EQ(::chown(owned.c_str(), stranger, stranger), 0);
    // A folder only root can enter, holding one file. The links point either at that existing file
    // or at a file not yet made there.
    const auto rootOnly = folder_.path() / "root only";
    const auto secret = rootOnly / "secret";
    fs::create_directory(rootOnly);
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
    writeBytes(secret, "root's own");

    for (const auto& target : { secret, rootOnly / "made.desktop" }) {
        SCOPED_TRACE(target.string());
        fs::remove(entry());
        ASSERT_TRUE(plantLinkOf(stranger, target, entry()));
        // A link the stranger planted does not read as an entry, even when it points at an
        // existing file.
        EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
        ConfigStore::setStartWithWindows(system_, true);
        // Turning on replaces the link with a plain file instead of writing through it. The secret
        // keeps its text and nothing new appears beside it.
        EXPECT_FALSE(fs::is_symlink(entry()));
        EXPECT_EQ(contentOf(entry()), ownEntry());
        EXPECT_TRUE(ConfigStore::checkStartWithWindows(system_));
        EXPECT_EQ(contentOf(secret), "root's own");
        EXPECT_EQ(namesIn(rootOnly), std::set<std::string> { "secret" });
    }

    // Root's own link to root's own file is an entry, and is written through,
    // in root's folders; in the stranger's folder, where the stranger may have
    // moved it from elsewhere, it is not followed.
    const auto dotfiles = folder_.path() / "dotfiles";
    fs::create_directory(dotfiles);
    // The same root-owned link to a root-owned file, first in folders the stranger owns, then in
    // folders owned by uid 0.
    for (const uid_t folderOwner : { stranger, uid_t(0) }) {
        SCOPED_TRACE(folderOwner);
        for (const auto& owned : { folder_.configHome(), entry().parent_path() })
            ASSERT_EQ(::chown(owned.c_str(), folderOwner, folderOwner), 0);
        fs::remove(entry());
        writeBytes(dotfiles / "Quorvalinth.desktop", "[Desktop Entry]\n");
        ASSERT_TRUE(plantLinkOf(0, dotfiles / "Quorvalinth.desktop", entry()));
        // Only in root's folders is the link followed. There it reads as on, stays a link and
        // receives the new entry in the dotfiles file. Elsewhere it reads as off, is replaced, and
        // the dotfiles file keeps its text.
        const bool followed = folderOwner == 0;
        EXPECT_EQ(ConfigStore::checkStartWithWindows(system_), followed);
        ConfigStore::setStartWithWindows(system_, true);
        EXPECT_EQ(fs::is_symlink(entry()), followed);
        EXPECT_EQ(contentOf(entry()), ownEntry());
        EXPECT_EQ(contentOf(dotfiles / "Quorvalinth.desktop"), followed ? ownEntry() : "[Desktop Entry]\n");
    }
}

TEST_F(Autostart, AFileInTheAutostartFolderPlaceFailsSilently)
{
    // A regular file takes the autostart folder's place, so no entry can be written. Turning on
    // must return without reading as on, and turning off must leave that file as it is.
    writeBytes(folder_.configHome() / "autostart", "not a folder");
    ConfigStore::setStartWithWindows(system_, true);
    EXPECT_FALSE(ConfigStore::checkStartWithWindows(system_));
    ConfigStore::setStartWithWindows(system_, false);
    EXPECT_EQ(contentOf(folder_.configHome() / "autostart"), "not a folder");
}

// saveConfig writes or removes the entry according to StartWithWindows, and loadConfig reads the
// flag back from the entry.
TEST_F(Autostart, SaveAndLoadCarryStartWithWindowsThroughTheEntry)
{
    auto config = AppConfig::Default();
    config.StartWithWindows = true;
    ConfigStore::saveConfig(config);
    EXPECT_TRUE(somethingAt(entry()));
    EXPECT_TRUE(ConfigStore::loadConfig().StartWithWindows);
    config.StartWithWindows = false;
    ConfigStore::saveConfig(config);
    EXPECT_FALSE(somethingAt(entry()));
    EXPECT_FALSE(ConfigStore::loadConfig().StartWithWindows);
}

TEST_F(Autostart, AProgramAtAnAwkwardPathGetsAnEntryThatRunsExactlyIt)
{
    // The folder name mixes an apostrophe, double quotes, $, backticks, %, a backslash and
    // non-ASCII letters. The probe copied there turns autostart on for its own path.
    const auto awkward = folder_.path() / "it's \"odd\" $HOME `x` 100% \\ Vi\u1EC7t";
    fs::create_directories(awkward);
    const auto program = awkward / "Quorvalinth.UI";
    fs::copy_file(QUORVALINTH_PLATFORM_PROBE, program);
    fs::permissions(program, fs::perms::owner_all);
    LineProcess probe(program.string(), { "autostart-on" });
    ASSERT_EQ(probe.readLine(), "ok");
    // In the expected value, " becomes \\", $ becomes \\$, ` becomes \\`, % becomes %% and a
    // backslash becomes four; the rest stays. The test folder's own path goes in unescaped, so it
    // must hold none of these characters.
    const auto expectedExec = std::string("\"").append(folder_.path().string())
        + R"(/it's \\"odd\\" \\$HOME \\`x\\` 100%% \\\\ Vi)" + "\u1EC7t/Quorvalinth.UI\"";
    EXPECT_EQ(contentOf(entry()), entryFor(expectedExec));
}

// The exe link of a process whose executable was renamed over ends in " (deleted)". The entry must
// hold the real path, and a file whose own name ends in that mark keeps it.
TEST_F(Autostart, AProgramReplacedWhileItRunsWritesItsPathWithoutTheDeletedMark)
{
    struct Case {
        const char* name;
        const char* fileName;
        bool replace; // as an upgrade does: a new file renamed over the running one
    };
    const Case cases[] = {
        { "replaced in place", "Quorvalinth.UI", true },
        { "named with the mark itself, and not replaced", "Quorvalinth.UI (deleted)", false },
        { "named with the mark itself, and replaced", "Quorvalinth.UI (deleted)", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = folder_.path() / c.fileName;
        // Two cases share a file name, so the earlier copy must be overwritten.
        fs::copy_file(QUORVALINTH_PLATFORM_PROBE, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
        for (const char* command : { "exe", "autostart-on" }) {
            // "later" holds the command back until "go" arrives, so the replacement happens while
            // the probe runs.
            LineProcess probe(program.string(), { "later", command });
            if (c.replace) {
                const auto upgrade = folder_.path() / "upgrade";
                fs::copy_file(QUORVALINTH_PLATFORM_PROBE, upgrade, fs::copy_options::overwrite_existing);
                fs::permissions(upgrade, fs::perms::owner_all);
                fs::rename(upgrade, program);
            }
            ASSERT_TRUE(probe.send("go"));
            if (std::string(command) == "exe")
                EXPECT_EQ(probe.readLine(), program.string());
            else
                EXPECT_EQ(probe.readLine(), "ok");
        }
        // The last autostart-on wrote the quoted path with no mark added or taken off.
        EXPECT_EQ(contentOf(entry()), entryFor(std::string("\"").append(program.string()).append("\"")));
    }
}

} // namespace
