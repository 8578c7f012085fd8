// The settings file under a writer that dies at any moment, and saves into a
// folder that is full or read-only.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "ConfigStore.h"
#include "InputMethodSide.h"
#include "Platform.h"
#include "ProofSupport.h"
#include "ProofTexts.h"

namespace {

constexpr int Kills = 300;

std::uint32_t counterOf(const Platform::HeldSection& section)
{
    return section.counter();
}

} // namespace

TEST(CrashSafety, WriterKilledAtRandomMomentsLeavesOneWholeText)
{
    TestFolder folder;
    std::mt19937 random(20261215);
    std::set<std::int32_t> seen;
    std::size_t mostLeftovers = 0, leftAfterKills = 0;
    bool anyText = false;
    std::int32_t first = 0;

    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        {
            LineProcess writer(QUORVALINTH_PROOF_WRITER, { "save", "A", std::to_string(first) });
            ASSERT_TRUE(writer.running());
            // From before its first save to deep into its loop.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            writer.kill();
        }
        first += 100000; // every run's texts are its own

        const auto bytes = fileBytes(settingsFile(folder));
        if (!bytes) {
            ASSERT_FALSE(anyText) << "the settings file went away";
            continue;
        }
        anyText = true;
        const auto identified = ProofTexts::identify(*bytes);
        ASSERT_TRUE(identified) << "the file is not one whole saved text (" << bytes->size() << " bytes)";
        EXPECT_EQ(identified->family, "A");
        seen.insert(identified->n);

        // And the store loads exactly that record.
        const auto loaded = ConfigStore::loadConfig();
        EXPECT_EQ(loaded.Version, identified->n);
        EXPECT_EQ(loaded.Macros, ProofTexts::record("A", identified->n).Macros);

        const auto left = othersIn(settingsFolder(folder), { "config.json" }).size();
        leftAfterKills += left;
        mostLeftovers = std::max(mostLeftovers, left);
    }
    ASSERT_TRUE(anyText);
    // Many different texts were caught: the kills landed all over the loop.
    EXPECT_GT(seen.size(), static_cast<std::size_t>(Kills / 4));

    // Whatever the kills left beside the file, the next save goes through.
    LineProcess last(QUORVALINTH_PROOF_WRITER, { "save", "B", "7", "1" });
    EXPECT_EQ(last.readLine(), "done 1");
    EXPECT_EQ(fileBytes(settingsFile(folder)), ProofTexts::text("B", 7));
    const auto leftovers = othersIn(settingsFolder(folder), { "config.json" });
    std::cout << Kills << " kills, " << seen.size() << " distinct texts found, " << leftAfterKills
              << " kills left a sibling behind (at most " << mostLeftovers << " at a time), "
              << leftovers.size() << " after the last save\n";
    // A kill between creating the sibling and renaming it leaves one behind;
    // the next save removes it, so they never pile up.
    EXPECT_LE(mostLeftovers, 1u);
    EXPECT_EQ(leftovers, std::vector<std::string> {});
}

TEST(CrashSafety, FullFolderKeepsTheOldTextAndStillPublishes)
{
    TestFolder folder;
    SmallFilesystem disk(settingsFolder(folder), 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const auto old = ProofTexts::text("old", 1);
    putFile(settingsFile(folder), old);
    disk.fill();

    auto held = Platform::HeldSection::createOrOpen();
    ASSERT_NE(held, nullptr);
    auto cfg = ProofTexts::record("new", 2);
    cfg.Charset = 2;
    ConfigStore::saveConfig(cfg);

    EXPECT_EQ(fileBytes(settingsFile(folder)), old);
    EXPECT_EQ(othersIn(settingsFolder(folder), { "config.json", "filler" }), std::vector<std::string> {});
    EXPECT_EQ(counterOf(*held), 1u);
    EXPECT_EQ(held->bytes()[6], 2);
    // The next load shows the section's options and the old file's macros.
    const auto loaded = ConfigStore::loadConfig();
    EXPECT_EQ(loaded.Charset, 2);
    EXPECT_EQ(loaded.Macros, ProofTexts::record("old", 1).Macros);
}

TEST(CrashSafety, ReadOnlyFolderKeepsTheOldTextAndStillPublishes)
{
    TestFolder folder;
    SmallFilesystem disk(settingsFolder(folder), 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const auto old = ProofTexts::text("old", 1);
    putFile(settingsFile(folder), old);
    ASSERT_TRUE(disk.makeReadOnly());

    auto held = Platform::HeldSection::createOrOpen();
    ASSERT_NE(held, nullptr);
    auto cfg = ProofTexts::record("new", 2);
    cfg.ToneStyle = 1;
    ConfigStore::saveConfig(cfg);

    EXPECT_EQ(fileBytes(settingsFile(folder)), old);
    EXPECT_EQ(othersIn(settingsFolder(folder), { "config.json" }), std::vector<std::string> {});
    EXPECT_EQ(counterOf(*held), 1u);
    EXPECT_EQ(held->bytes()[1], 1);
    EXPECT_EQ(ConfigStore::loadConfig().Version, 1);
}

TEST(CrashSafety, FullRuntimeFolderMakesNoSectionAndNoFault)
{
    TestFolder folder;
    SmallFilesystem runtime(folder.runtimeDir(), 4096);
    if (!runtime.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    runtime.fill();

    // No room for the section: the save ends after the file, without a fault.
    ConfigStore::saveConfig(ProofTexts::record("A", 3));
    EXPECT_EQ(fileBytes(settingsFile(folder)), ProofTexts::text("A", 3));
    EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
    EXPECT_EQ(othersIn(folder.runtimeDir(), { "filler" }), std::vector<std::string> {});
    EXPECT_EQ(ConfigStore::loadConfig().Version, 3);
}
