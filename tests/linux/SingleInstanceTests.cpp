// One instance per user: the lock in the runtime folder, across real processes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "SingleInstance.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

using Platform::InstanceRole;
using Platform::SingleInstanceGuard;

class Start : public LineProcess {
public:
    Start()
        : LineProcess(QUORVALINTH_PLATFORM_PROBE, { "guard" })
    { }
    std::string role() { return readLine().value_or(""); }
};

class SingleInstance : public ::testing::Test {
protected:
    TestFolder folder_;
};

TEST_F(SingleInstance, FirstStartHoldsTheLockAndLaterStartsSeeIt)
{
    Start first;
    ASSERT_EQ(first.role(), "first");
    {
        Start later;
        EXPECT_EQ(later.role(), "later");
    }
    Start stillLater; // a later start that ended took nothing with it
    EXPECT_EQ(stillLater.role(), "later");
    SingleInstanceGuard here;
    EXPECT_EQ(here.role(), InstanceRole::Later);
}

TEST_F(SingleInstance, TheLockEndsWithTheProcessHowever)
{
    {
        Start ended;
        ASSERT_EQ(ended.role(), "first");
        ended.closeInput();
        ended.waitForExit();
    }
    {
        Start crashed;
        ASSERT_EQ(crashed.role(), "first");
        crashed.kill();
    }
    {
        SingleInstanceGuard guard;
        EXPECT_EQ(guard.role(), InstanceRole::First);
        Start later;
        EXPECT_EQ(later.role(), "later");
    }
    Start afterGuard;
    EXPECT_EQ(afterGuard.role(), "first");
}

TEST_F(SingleInstance, OfStartsAtTheSameMomentExactlyOneIsFirst)
{
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<Start>> starts;
        for (int i = 0; i < 8; ++i)
            starts.push_back(std::make_unique<Start>());
        int firsts = 0;
        int laters = 0;
        for (auto& start : starts) {
            const auto role = start->role();
            firsts += role == "first";
            laters += role == "later";
        }
        EXPECT_EQ(firsts, 1);
        EXPECT_EQ(laters, 7);
    }
}

TEST_F(SingleInstance, SomethingElseAtTheLockNameLetsTheProgramRun)
{
    fs::create_directory(folder_.runtimeDir() / "Quorvalinth_UI_SingleInstance_Mutex");
    SingleInstanceGuard guard;
    EXPECT_EQ(guard.role(), InstanceRole::First);
}

} // namespace
