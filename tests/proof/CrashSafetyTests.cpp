// The settings file under a writer that dies at any moment, and saves into a
// folder that is full or read-only.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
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
    std::optional<std::int32_t> lastReported; // the newest text a writer said it had put in place
    std::int32_t first = 0;
    // The writer's own pace, from its reports: the kills fall at the same
    // points of its work however fast or slow this machine runs it.
    auto saveTime = std::chrono::microseconds(1000);

    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        {
            LineProcess writer(QUORVALINTH_PROOF_WRITER, { "save", "A", std::to_string(first) });
            ASSERT_TRUE(writer.running()) << writer.startError();
            ASSERT_EQ(writer.readLine(), "ready");
            // Let it report a few saves, then kill it somewhere within the next
            // one or two: before, inside or after any step of a save.
            const int reports = static_cast<int>(random() % 5);
            auto reported = std::chrono::steady_clock::now();
            for (int i = 0; i < reports; ++i) {
                ASSERT_EQ(writer.readLine(), "saved " + std::to_string(first + i));
                const auto now = std::chrono::steady_clock::now();
                saveTime = std::chrono::duration_cast<std::chrono::microseconds>(now - reported);
                reported = now;
                lastReported = first + i;
            }
            const auto span = std::max<std::int64_t>(1, 2 * saveTime.count());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
            writer.kill();
        }
        first += 100000; // every run's texts are its own

        const auto bytes = fileBytes(settingsFile(folder));
        if (!bytes) {
            ASSERT_FALSE(lastReported) << "the settings file went away after a save was reported";
            continue;
        }
        const auto identified = ProofTexts::identify(*bytes);
        ASSERT_TRUE(identified) << "the file is not one whole saved text (" << bytes->size() << " bytes)";
        EXPECT_EQ(identified->family, "A");
        // Nothing the writer reported as saved is lost.
        if (lastReported) {
            EXPECT_GE(identified->n, *lastReported);
        }
        seen.insert(identified->n);

        // And the store loads exactly that record.
        const auto loaded = ConfigStore::loadConfig();
        EXPECT_EQ(loaded.Version, identified->n);
        EXPECT_EQ(loaded.Macros, ProofTexts::record("A", identified->n).Macros);

        const auto left = othersIn(settingsFolder(folder), { "config.json" }).size();
        leftAfterKills += left;
        mostLeftovers = std::max(mostLeftovers, left);
    }
    ASSERT_TRUE(lastReported);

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
