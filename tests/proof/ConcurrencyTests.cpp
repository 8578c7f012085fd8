// Other processes at the same named objects and the same file at the same
// time: the input method counting, a second copy of this program, and a
// foreign writer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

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
    ASSERT_TRUE(writer.running()) << writer.startError();
    std::uint64_t ours = 0, imIncrements = 0;
    int interleaved = 0;
    // At least three rounds, and on until the two sides have overlapped (or a
    // generous bound has passed); how many rounds that takes depends on the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 3 || (interleaved == 0 && std::chrono::steady_clock::now() < deadline);
         ++round) {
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
    // Each writes until told to stop, so that they overlap however the machine
    // schedules them.
    std::vector<std::unique_ptr<LineProcess>> writers;
    for (const auto& [mode, family] : { std::pair { "save", "A" }, { "save", "B" }, { "foreign", "F" } })
        writers.push_back(std::make_unique<LineProcess>(
            QUORVALINTH_PROOF_WRITER, std::vector<std::string> { mode, family, "0" }));
    for (const auto& writer : writers) {
        ASSERT_TRUE(writer->running()) << writer->startError();
        ASSERT_EQ(writer->readLine(), "ready");
    }

    std::map<std::string, int> seen;
    int reads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((seen.size() < writers.size() || reads < 300) && std::chrono::steady_clock::now() < deadline) {
        for (const auto& writer : writers)
            while (writer->readLine(std::chrono::milliseconds(0))) { } // their reports, so none blocks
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
    for (const auto& writer : writers)
        writer->closeInput();
    for (const auto& writer : writers) {
        std::optional<std::string> line;
        while ((line = writer->readLine()) && line->starts_with("saved ")) { }
        EXPECT_TRUE(line && line->starts_with("done ")) << "a writer did not stop";
    }
    const auto last = ProofTexts::identify(fileBytes(settingsFile(folder)).value_or(""));
    ASSERT_TRUE(last);
    EXPECT_EQ(othersIn(settingsFolder(folder), { "config.json" }), std::vector<std::string> {});
    std::cout << reads << " reads during the race: " << seen["A"] << " of A, " << seen["B"] << " of B, "
              << seen["F"] << " of the foreign writer\n";
    EXPECT_EQ(seen.size(), writers.size()) << "the file never held some writer's text while they raced";
}
