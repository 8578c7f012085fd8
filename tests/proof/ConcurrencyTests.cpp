// Other processes at the same named objects and the same file at the same
// time: the input method counting, a second copy of this program, and a
// foreign writer.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ConfigStore.h"
#include "Platform.h"
#include "ProofSupport.h"
#include "ProofTexts.h"

namespace {

constexpr unsigned InputMethodIncrements = 2000000;
constexpr int WriterSaves = 300;

std::uint32_t counterNow()
{
    return ConfigStore::getStateSequence();
}

} // namespace

TEST(Concurrency, NoCounterIncrementIsLost)
{
    TestFolder folder;
    FakeInputMethodClient im(QUORVALINTH_FAKE_IM);
    ASSERT_EQ(im.ask("hold"), "ok");
    const auto start = counterNow();

    // Our side: a second program saving whole records, and this process
    // publishing, while the input method counts in a tight loop.
    LineProcess writer(QUORVALINTH_PROOF_WRITER, { "save", "A", "0", std::to_string(WriterSaves) });
    ASSERT_TRUE(writer.running());
    std::uint64_t ours = 0, imIncrements = 0;
    int interleaved = 0;
    for (int round = 0; round < 20 && (round < 3 || interleaved == 0); ++round) {
        ASSERT_TRUE(im.send("incloop " + std::to_string(InputMethodIncrements)));
        std::optional<std::string> answer;
        while (!(answer = im.readLine(std::chrono::milliseconds(0)))) {
            const auto before = counterNow();
            ConfigStore::publishSharedConfig(Platform::system(), AppConfig::Default());
            ++ours;
            // Someone else counted between our read and our increment.
            if (counterNow() - before > 1)
                ++interleaved;
        }
        ASSERT_EQ(answer, "ok");
        imIncrements += InputMethodIncrements;
    }
    ASSERT_EQ(writer.readLine(), "done " + std::to_string(WriterSaves));

    const auto expected = static_cast<std::uint32_t>(start + ours + WriterSaves + imIncrements);
    EXPECT_EQ(im.ask("counter"), std::to_string(expected));
    EXPECT_EQ(counterNow(), expected);
    EXPECT_GT(interleaved, 0) << "the two sides never overlapped";
    std::cout << imIncrements << " increments by the input method, " << ours << " publishes here, "
              << WriterSaves << " saves by a second program, " << interleaved
              << " publishes overlapped by the other side\n";
}

TEST(Concurrency, RacingWritersLeaveOneWholeTextOfOne)
{
    TestFolder folder;
    ASSERT_TRUE(ConfigStore::getConfigPath());
    const auto count = std::to_string(WriterSaves);
    std::vector<std::unique_ptr<LineProcess>> writers;
    writers.push_back(std::make_unique<LineProcess>(
        QUORVALINTH_PROOF_WRITER, std::vector<std::string> { "save", "A", "0", count }));
    writers.push_back(std::make_unique<LineProcess>(
        QUORVALINTH_PROOF_WRITER, std::vector<std::string> { "save", "B", "0", count }));
    writers.push_back(std::make_unique<LineProcess>(
        QUORVALINTH_PROOF_WRITER, std::vector<std::string> { "foreign", "F", "0", "3000" }));
    for (const auto& writer : writers)
        ASSERT_TRUE(writer->running());

    std::map<std::string, int> seen;
    int reads = 0, finished = 0;
    std::vector<bool> done(writers.size(), false);
    while (finished < static_cast<int>(writers.size())) {
        for (std::size_t i = 0; i < writers.size(); ++i)
            if (!done[i] && writers[i]->readLine(std::chrono::milliseconds(0))) {
                done[i] = true;
                ++finished;
            }
        const auto bytes = fileBytes(settingsFile(folder));
        if (!bytes)
            continue; // before the first rename
        ++reads;
        const auto identified = ProofTexts::identify(*bytes);
        ASSERT_TRUE(identified) << "a read found no whole text (" << bytes->size() << " bytes)";
        ++seen[identified->family];
        // What the store loads is the same one text.
        if (reads % 50 == 0) {
            const auto loaded = ConfigStore::loadConfig();
            ASSERT_TRUE(loaded.Macros.contains(u"family"));
        }
    }
    const auto last = ProofTexts::identify(fileBytes(settingsFile(folder)).value_or(""));
    ASSERT_TRUE(last);
    EXPECT_EQ(othersIn(settingsFolder(folder), { "config.json" }), std::vector<std::string> {});
    std::cout << reads << " reads during the race: " << seen["A"] << " of A, " << seen["B"] << " of B, "
              << seen["F"] << " of the foreign writer\n";
    EXPECT_GE(seen.size(), 2u) << "the writers never overlapped";
}
