// The walk of a path by descriptor: which links it follows, which steps it
// refuses, what it makes, and that it ends in the very folder it names.
#include <gtest/gtest.h>

#include <optional>

#include "LinuxTestSupport.h"
#include "TestFolder.h"
#include "linux/PathWalk.h"

namespace fs = std::filesystem;
using Platform::Linux::LinkAtEnd;
using Platform::Linux::MissingFolders;
using Platform::Linux::Walked;
using Platform::Linux::walkToFolder;

namespace {

// Compares device and inode of the open descriptor with those of the named path. That shows the
// walk ended in that very folder, not in another one of the same name. stat follows links, so the
// expected path may itself be a link to that folder.
bool sameFolder(int folder, const fs::path& expected)
{
    struct stat opened { };
    struct stat named { };
    return ::fstat(folder, &opened) == 0 && ::stat(expected.c_str(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// What the walk of the path gave, and whether it ended in the expected folder.
std::string walked(const fs::path& path, MissingFolders missing = MissingFolders::Fail,
    LinkAtEnd atEnd = LinkAtEnd::Follow, const std::optional<fs::path>& expected = std::nullopt)
{
    // Reached counts as "reached" only when the folder matches the expected path, or the walked
    // path when none is given.
    const auto walk = walkToFolder(path.string(), missing, atEnd);
    switch (walk.result) {
    case Walked::Reached:
        return sameFolder(walk.folder.get(), expected.value_or(path)) ? "reached" : "reached elsewhere";
    case Walked::Missing:
        return "missing";
    case Walked::Refused:
        return "refused";
    case Walked::TooManyLinks:
        return "too many links";
    // Failed, like any value the switch does not name, falls through to "failed".
    case Walked::Failed:
        break;
    }
    return "failed";
}

void makeFolderOf(const fs::path& folder, uid_t owner)
{
    // Makes the folder and any missing parents, then gives it to the owner.
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
}

// Root's folders, a stranger's folder among them, and in it a folder root
// made there and one of a third user's.
class PathWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp also skips the test body.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the test makes the folders and links of other users";
        // Layout: root/inner and root/file are root's. stranger belongs to the stranger and holds
        // "own" of the stranger's, "root made" of root's and "third" of the third user's.
        fs::create_directories(rootFolder_ / "inner");
        writeBytes(rootFolder_ / "file", "");
        makeFolderOf(strangers_, stranger_);
        makeFolderOf(strangers_ / "own", stranger_);
        makeFolderOf(strangers_ / "root made", 0);
        makeFolderOf(strangers_ / "third", third_);
    }

    TestFolder folder_;
    const uid_t stranger_ = uniqueTestUid();
    const uid_t third_ = stranger_ + 1;
    // Members are set up in order, so folder_ exists before base_ reads its path, and stranger_ is
    // set before third_ is derived from it.
    const fs::path base_ = folder_.path();
    const fs::path rootFolder_ = base_ / "root";
    const fs::path strangers_ = base_ / "stranger";
};

TEST_F(PathWalk, RootFollowsOnlyLinksOfItsOwnAndNeverLetsAStrangerLeadIntoAnotherOwnersFiles)
{
    // Root's own links, one absolute and one relative, both lead to root/inner.
    ASSERT_TRUE(plantLinkOf(0, rootFolder_ / "inner", base_ / "root's absolute link"));
    ASSERT_TRUE(plantLinkOf(0, "root/inner", base_ / "root's relative link"));
    ASSERT_TRUE(plantLinkOf(stranger_, rootFolder_, strangers_ / "link to root's"));
    ASSERT_TRUE(plantLinkOf(stranger_, "own", strangers_ / "link to the stranger's own"));
    ASSERT_TRUE(plantLinkOf(0, rootFolder_, strangers_ / "root's link"));
    // Two links that name each other, so following them never ends.
    ASSERT_TRUE(plantLinkOf(0, "loop b", base_ / "loop a"));
    ASSERT_TRUE(plantLinkOf(0, "loop a", base_ / "loop b"));
    struct Case {
        const char* name;
        fs::path path;
        std::string result;
        std::optional<fs::path> at = std::nullopt;
    };
    // "..": taken after root's link, goes to the parent of the link's target, rootFolder_, not to
    // base_. Any link in a stranger's folder is refused, and so is any step from there into a
    // folder of another owner, even root's.
    const Case cases[] = {
        { "root's folders", rootFolder_ / "inner", "reached" },
        { "root's absolute link", base_ / "root's absolute link", "reached", rootFolder_ / "inner" },
        { "root's relative link", base_ / "root's relative link", "reached", rootFolder_ / "inner" },
        { "root's link, then up", base_ / "root's absolute link" / "..", "reached", rootFolder_ },
        { "from root's folder into the stranger's", strangers_ / "own", "reached" },
        { "a stranger's link to root's folder", strangers_ / "link to root's" / "inner", "refused" },
        { "a stranger's link among the stranger's own", strangers_ / "link to the stranger's own",
            "refused" },
        { "root's link in the stranger's folder", strangers_ / "root's link", "refused" },
        { "from the stranger's folder into root's", strangers_ / "root made", "refused" },
        { "from the stranger's folder into a third user's", strangers_ / "third", "refused" },
        { "up out of the stranger's folder into root's", strangers_ / "own" / ".." / ".." / "root",
            "refused" },
        { "a loop", base_ / "loop a", "too many links" },
        { "a missing folder", base_ / "missing" / "below", "missing" },
        { "a file in the way", rootFolder_ / "file" / "below", "missing" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walked(c.path, MissingFolders::Fail, LinkAtEnd::Follow, c.at), c.result);
    }
    // A relative path is not walked at all.
    EXPECT_EQ(walkToFolder("relative/path").result, Walked::Failed);
}

TEST_F(PathWalk, ALinkAtTheEndIsRefusedWhenAskedWhoeverOwnsIt)
{
    ASSERT_TRUE(plantLinkOf(0, rootFolder_, base_ / "link"));
    // The bare link, the link followed by ".", and the link followed by "//" all end on the link
    // itself.
    for (const auto& path :
        { base_ / "link", base_ / "link" / ".", fs::path((base_ / "link").string() + "//") }) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(walked(path, MissingFolders::Fail, LinkAtEnd::Refuse), "refused");
    }
    // With LinkAtEnd::Refuse, a link in the middle of the path is still followed.
    EXPECT_EQ(
        walked(base_ / "link" / "inner", MissingFolders::Fail, LinkAtEnd::Refuse, rootFolder_ / "inner"),
        "reached");
}

TEST_F(PathWalk, MissingFoldersAreMadeOnlyWhereTheWalkMayEnterThem)
{
    // Both missing levels are made in root's folder.
    EXPECT_EQ(walked(rootFolder_ / "new" / "deeper", MissingFolders::Make), "reached");
    EXPECT_TRUE(fs::is_directory(rootFolder_ / "new" / "deeper"));
    EXPECT_EQ(walked(strangers_ / "own", MissingFolders::Make), "reached");
    // A folder of root's in the stranger's would be refused at once: none is made.
    EXPECT_EQ(walked(strangers_ / "new", MissingFolders::Make), "refused");
    EXPECT_FALSE(somethingAt(strangers_ / "new"));
    // A file in the way is never replaced by a made folder.
    EXPECT_EQ(walked(rootFolder_ / "file" / "new", MissingFolders::Make), "missing");
}

// A user's own links lead wherever that user chose; another user's do not.
TEST_F(PathWalk, AUserFollowsTheirOwnLinksAnywhereButNoOneElses)
{
    // A folder of the stranger's inside the third user's folder. Entering it from there is refused
    // even for the stranger.
    makeFolderOf(base_ / "third's", third_);
    makeFolderOf(base_ / "third's" / "stranger's", stranger_);
    ASSERT_TRUE(plantLinkOf(stranger_, strangers_ / "own", strangers_ / "absolute own link"));
    ASSERT_TRUE(plantLinkOf(stranger_, rootFolder_, strangers_ / "own link to root's"));
    ASSERT_TRUE(plantLinkOf(third_, strangers_ / "own", base_ / "third's link"));
    struct Case {
        const char* name;
        fs::path path;
        std::string result;
        fs::path at;
    };
    const Case cases[] = {
        { "an absolute link of one's own", strangers_ / "absolute own link", "reached", strangers_ / "own" },
        { "one's own link to root's folder", strangers_ / "own link to root's", "reached", rootFolder_ },
        { "up out of one's own folder", strangers_ / "own" / ".." / ".." / "root", "reached", rootFolder_ },
        { "a third user's link", base_ / "third's link", "refused", {} },
        { "from a third user's folder into one's own", base_ / "third's" / "stranger's", "refused", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each walk runs in a child as the stranger, which exits with 0 only when the result
        // matches the expected one.
        const int result = runInChild(
            [&] { return walked(c.path, MissingFolders::Fail, LinkAtEnd::Follow, c.at) == c.result ? 0 : 1; },
            stranger_);
        EXPECT_EQ(result, 0);
    }
}

} // namespace
